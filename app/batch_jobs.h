// Batch runs side by side: each file in a child process of its own, at
// most N at once, with what each child writes replayed in the files' order.
//
// A child's standard output and standard error go to pipes; the parent
// copies the first unfinished file's output through as it comes and keeps
// the later files' output until every file before them is done, so the
// console shows exactly what a run one file after another would show. Two
// files with the same NAME (a/tree.ged and b/TREE.GED) write the same
// NAME.TXT and NAME.GE2, so such a file waits until the earlier one ended.
// A fatal error ends only its own child; the others go on. A child whose
// parent dies gets SIGTERM, which cleans its run up like an interrupt.
#ifndef KINMEND_APP_BATCH_JOBS_H_
#define KINMEND_APP_BATCH_JOBS_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The NAME a run gives its files for path: the base name up to its last
// ".", upper-cased (family.ged and FAMILY.GED both give FAMILY).
std::string runName(const std::string& path);

// Runs runInChild(file) for every file, each in a child process, at most
// jobs (>= 1) at once, starting them in order. runInChild runs in the child
// with standard output and error sent to the parent, must return the run's
// exit status and must not throw. What the children write is copied to out
// and err in the files' order. Returns the highest exit status of all
// files (a child ended by a signal counts as 128 + the signal); a child
// that cannot be started is reported on err and counts as 255. statuses,
// when given, gets each file's status in the files' order.
int runJobs(const std::vector<std::string>& files, int jobs,
            const std::function<int(const std::string&)>& runInChild, std::FILE* out,
            std::FILE* err, std::vector<int>* statuses = nullptr);

#endif  // KINMEND_APP_BATCH_JOBS_H_
