// Running a piece of a test in a forked child process: for paths that leave
// the process in a state no later test may see (a fatal error thrown past
// the run driver, limits on files) and for writes that must fail as on a
// full disk, which a file-size limit makes happen without filling one. The child never returns into the test; its exit status is the answer.
#ifndef KINMEND_TESTS_SUPPORT_CHILD_H_
#define KINMEND_TESTS_SUPPORT_CHILD_H_

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

#include "gedlib/fatal_error.h"

namespace testsupport {

// Runs body in a child process and returns the status the child exited
// with: what body returns (0 when it returns nothing), a FatalError's
// status (255, what the run driver returns for it), or 99 for any other
// exception. -1 when the child could not be
// started or did not exit (a signal ended it). Output the parent has
// buffered is flushed before the fork, so the child does not write it again.
// Checks made inside body do not reach the test: body must answer through
// its status (or through files).
template <class Body>
int runInChild(Body&& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        body();
      } else {
        status = body();
      }
    } catch (const FatalError& e) {
      status = e.status;
    } catch (...) {
      status = 99;
    }
    std::fflush(nullptr);
    ::_exit(status & 0xff);
  }
  int wstatus = 0;
  if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// As runInChild, with every file the child writes limited to maxBytes:
// a write beyond the limit fails (SIGXFSZ is ignored, so it does not end the
// child) the way it fails on a full disk.
template <class Body>
int runInChildWithFileLimit(rlim_t maxBytes, Body&& body) {
  return runInChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {maxBytes, maxBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return body();
  });
}

}  // namespace testsupport

#endif  // KINMEND_TESTS_SUPPORT_CHILD_H_
