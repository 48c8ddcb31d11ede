// A fresh temporary directory for one test, and a way to work inside it.
//
// Tests that write files each work in a directory of their own under the
// test temporary directory, so that runs side by side never meet and nothing
// is left behind: TempDir makes one and removes it with all it holds.
// CurrentDir makes a directory the current one for as long as it lives, for
// code that writes to the current directory (the passes' temporary files,
// the report beside the input).
#ifndef KINMEND_TESTS_SUPPORT_TEMP_DIR_H_
#define KINMEND_TESTS_SUPPORT_TEMP_DIR_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace testsupport {

// A new empty directory, named prefix and six random characters, under the
// test temporary directory; removed with everything below it when the object
// goes. The test cannot go on without it, so failing to make it ends the
// test program.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kinmend") {
    std::string pattern = ::testing::TempDir() + prefix + "_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      std::fprintf(stderr, "cannot make a temporary directory %s\n", pattern.c_str());
      std::abort();
    }
    path_ = buffer.data();
  }
  ~TempDir() {
    std::error_code ignored;  // a directory left behind is no test failure
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of name inside the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes dir the current directory; the one before comes back when the
// object goes. The caller keeps dir in place for as long as the object
// lives. Failing to enter dir ends the test program rather than let the
// test write where it was.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir) {
    std::error_code ec;
    before_ = std::filesystem::current_path(ec).string();
    if (ec || ::chdir(dir.c_str()) != 0) {
      std::fprintf(stderr, "cannot make %s the current directory\n", dir.c_str());
      std::abort();
    }
  }
  ~CurrentDir() { EXPECT_EQ(::chdir(before_.c_str()), 0) << before_; }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::string before_;
};

}  // namespace testsupport

#endif  // KINMEND_TESTS_SUPPORT_TEMP_DIR_H_
