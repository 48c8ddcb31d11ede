// Batch runs side by side. See batch_jobs.h.
//
// Invariants of the loop in runJobs: jobs[0..head) are finished and their
// output written; jobs[head] (when started) has had everything it wrote so
// far copied through, and nothing of it is held back; every later started
// job holds back all it wrote. A job is finished once both its pipes gave
// their end and its process was reaped.
#include "app/batch_jobs.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Job {
  std::string file;
  std::string name;
  pid_t pid = -1;
  int fd[2] = {-1, -1};   // read ends: standard output, standard error
  std::string held[2];    // what the job wrote while it was not at the head
  bool started = false;
  bool finished = false;
  int status = 0;
};

void writeAll(std::FILE* f, const char* data, size_t n) {
  if (n > 0) std::fwrite(data, 1, n, f);
}

// The exit status of a reaped child: its own, or 128 + the signal that
// ended it.
int statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 255;
}

// Starts job in a child process; false (with the reason on err) when the
// pipes or the process cannot be made.
bool startJob(Job& job, const std::vector<Job>& all,
              const std::function<int(const std::string&)>& runInChild, std::FILE* out,
              std::FILE* err) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0) {
    std::fprintf(err, "kinmend: cannot run %s: %s\n", job.file.c_str(), std::strerror(errno));
    return false;
  }
  if (::pipe(errPipe) != 0) {
    std::fprintf(err, "kinmend: cannot run %s: %s\n", job.file.c_str(), std::strerror(errno));
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return false;
  }
  std::fflush(out);
  std::fflush(err);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(err, "kinmend: cannot run %s: %s\n", job.file.c_str(), std::strerror(errno));
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    // A child whose parent is gone cleans up as an interrupted run does.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(128 + SIGTERM);
    for (const Job& other : all) {
      for (int fd : other.fd) {
        if (fd >= 0) ::close(fd);
      }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (::dup2(outPipe[1], STDOUT_FILENO) < 0 || ::dup2(errPipe[1], STDERR_FILENO) < 0) ::_exit(255);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    int status = runInChild(job.file);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status & 0xff);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  job.pid = pid;
  job.fd[0] = outPipe[0];
  job.fd[1] = errPipe[0];
  job.started = true;
  return true;
}

}  // namespace

std::string runName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return base;
}

int runJobs(const std::vector<std::string>& files, int jobs,
            const std::function<int(const std::string&)>& runInChild, std::FILE* out,
            std::FILE* err, std::vector<int>* statuses) {
  std::vector<Job> all(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    all[i].file = files[i];
    all[i].name = runName(files[i]);
  }
  std::FILE* const streams[2] = {out, err};
  int highest = 0;
  size_t next = 0;  // the next job to start
  size_t head = 0;  // the first job whose output is not all written
  int running = 0;

  while (head < all.size()) {
    // Start what may start, in order: a job waits while one of the same
    // NAME runs.
    while (running < jobs && next < all.size()) {
      bool clash = false;
      for (size_t i = head; i < next; ++i) {
        if (all[i].started && !all[i].finished && all[i].name == all[next].name) clash = true;
      }
      if (clash) break;
      Job& job = all[next++];
      if (startJob(job, all, runInChild, out, err)) {
        ++running;
      } else {
        job.finished = true;
        job.status = 255;
      }
    }

    // Wait for output, or for a child whose pipes are both closed.
    std::vector<pollfd> polled;
    std::vector<std::pair<size_t, int>> owner;
    for (size_t i = head; i < next; ++i) {
      for (int k = 0; k < 2; ++k) {
        if (all[i].fd[k] >= 0) {
          polled.push_back({all[i].fd[k], POLLIN, 0});
          owner.emplace_back(i, k);
        }
      }
    }
    if (!polled.empty() && ::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) break;
    for (size_t p = 0; p < polled.size(); ++p) {
      if (polled[p].revents == 0) continue;
      auto [i, k] = owner[p];
      Job& job = all[i];
      char buffer[65536];
      ssize_t n = ::read(job.fd[k], buffer, sizeof buffer);
      if (n > 0) {
        if (i == head) {
          writeAll(streams[k], buffer, static_cast<size_t>(n));
        } else {
          job.held[k].append(buffer, static_cast<size_t>(n));
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(job.fd[k]);
        job.fd[k] = -1;
      }
    }

    // Reap the jobs whose output has ended.
    for (size_t i = head; i < next; ++i) {
      Job& job = all[i];
      if (!job.started || job.finished || job.fd[0] >= 0 || job.fd[1] >= 0) continue;
      int wstatus = 0;
      while (::waitpid(job.pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      job.status = statusOf(wstatus);
      job.finished = true;
      --running;
    }

    // Move the head on, writing what each new head held back.
    while (head < all.size() && all[head].finished) {
      if (all[head].status > highest) highest = all[head].status;
      if (statuses != nullptr) statuses->push_back(all[head].status);
      ++head;
      if (head < next) {
        for (int k = 0; k < 2; ++k) {
          writeAll(streams[k], all[head].held[k].data(), all[head].held[k].size());
          all[head].held[k].clear();
          all[head].held[k].shrink_to_fit();
        }
      }
    }
    std::fflush(out);
    std::fflush(err);
  }
  return highest;
}
