// Running a program as a user's shell would, and taking back what it wrote
// and how it ended: the built program for the end-to-end tests, tmux and
// other tools for the terminal tests.
#ifndef KINMEND_TESTS_SUPPORT_RUN_PROGRAM_H_
#define KINMEND_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/files.h"

namespace testsupport {

struct RunResult {
  int status = -1;  // the exit status; -1 when the program did not exit
  std::string out;  // what it wrote to standard output
  std::string err;  // what it wrote to standard error
};

// Runs argv[0] (looked up in PATH when it holds no "/") with the rest of
// argv as its arguments, in cwd (this process's current directory when
// empty), with standard input from /dev/null; waits for it to end. Its
// output goes to unnamed temporary files, so nothing new appears in cwd.
// A program that cannot be started ends with 127, a cwd that cannot be
// entered with 120.
inline RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd = "") {
  RunResult r;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (argv.empty() || out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return r;
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(120);
    int in = ::open("/dev/null", O_RDONLY);
    if (in < 0) ::_exit(121);
    ::dup2(in, STDIN_FILENO);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int wstatus = 0;
  if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  }
  std::rewind(out);
  r.out = readRest(out);
  std::fclose(out);
  std::rewind(err);
  r.err = readRest(err);
  std::fclose(err);
  return r;
}

}  // namespace testsupport

#endif  // KINMEND_TESTS_SUPPORT_RUN_PROGRAM_H_
