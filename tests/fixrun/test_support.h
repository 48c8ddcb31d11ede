// Helpers shared by the fix-run tests: a front end that records what a run
// shows, fresh temporary directories, whole-file reads and writes, and a
// way to run a fatal path in a child process.
#ifndef KINMEND_TESTS_FIXRUN_TEST_SUPPORT_H_
#define KINMEND_TESTS_FIXRUN_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fixrun/front_end.h"
#include "gedlib/program_exit.h"

namespace testsupport {

// Records every call the router makes, in order, as "line:", "text:",
// "status5:" ... "fatal:" entries. dropLines imitates a window without room.
struct RecordingFrontEnd : FrontEnd {
  std::vector<std::string> calls;
  int editAnswer = 0;
  bool dropLines = false;
  std::function<void(const char*)> onFatal;

  void showReportLine(const char* text) override {
    if (!dropLines) calls.push_back(std::string("line:") + text);
  }
  void showReportText(const char* text) override {
    if (!dropLines) calls.push_back(std::string("text:") + text);
  }
  void setStatusField(uint16_t kind, const char* text) override {
    calls.push_back("status" + std::to_string(kind) + ":" + text);
  }
  int askManualEdit() override {
    calls.push_back("ask");
    return editAnswer;
  }
  void showFatal(const char* text) override {
    calls.push_back(std::string("fatal:") + text);
    if (onFatal) onFatal(text);
  }
};

// A new empty directory under the test temp dir; removed by the destructor
// together with what is in it (one level deep).
class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "kinmend_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
      // Leaving a temporary directory behind is no test failure.
    }
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string readFile(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs body in a child process. A ProgramExit ends the child with its
// status; returning normally ends it with 0; any other way out with 99.
// Returns the child's exit status, or -1 when it did not exit normally.
inline int runInChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    try {
      body();
    } catch (const ProgramExit& e) {
      status = e.status & 0xff;
    } catch (...) {
      status = 99;
    }
    std::fflush(nullptr);
    ::_exit(status);
  }
  int wstatus = 0;
  if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace testsupport

#endif  // KINMEND_TESTS_FIXRUN_TEST_SUPPORT_H_
