// Starting the user's shell and listing directories for Change Dir.
#include "app/tui_system.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::readFile;

// A fresh directory to make folders and files in.
class TempDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_ / name; }
  void makeDir(const std::string& name) { ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0); }
  void makeFile(const std::string& name, const std::string& text, mode_t mode = 0600) {
    testsupport::writeFile(path(name), text);
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  }
  testsupport::TempDir dir_{"kinmend_sys"};
};

TEST_F(TempDir, ShellRunsByItsNameAloneAndReportsItsStatus) {
  // The shell gets no arguments but its own name.
  makeFile("shell.sh", "#!/bin/sh\necho \"$# $0\" > \"" + path("out") + "\"\nexit 3\n", 0700);
  EXPECT_EQ(runShell(path("shell.sh").c_str()), 3);
  EXPECT_EQ(readFile(path("out")), "0 " + path("shell.sh") + "\n");
  // Found through PATH like a shell named by SHELL.
  EXPECT_EQ(runShell("true"), 0);
  EXPECT_EQ(runShell("false"), 1);
  // Nothing to start: the windows come back at once.
  EXPECT_EQ(runShell(nullptr), -1);
  EXPECT_EQ(runShell(""), -1);
  EXPECT_EQ(runShell(path("missing").c_str()), -1);
}

TEST_F(TempDir, ListsDirectoriesSortedWithTheParentFirst) {
  makeDir("beta");
  makeDir("Alpha");
  makeDir(".hidden");
  makeFile("file.ged", "0 HEAD\n");
  ASSERT_EQ(symlink(path("beta").c_str(), path("link").c_str()), 0);
  EXPECT_EQ(listSubdirectories(dir_.path()), (std::vector<std::string>{"..", "Alpha", "beta", "link"}));
  EXPECT_EQ(listSubdirectories(path("beta")), std::vector<std::string>{".."});
  EXPECT_TRUE(listSubdirectories(path("nowhere")).empty());
  auto root = listSubdirectories("/");
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root.front(), "..");
}

TEST(JoinDirectory, GoesDownUpAndAcross) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/a", "b", "/a/b"},     {"/a/", "b", "/a/b"},  {"/a/b", "..", "/a"},
      {"/a/b/", "..", "/a"},   {"/a", "..", "/"},     {"/", "..", "/"},
      {"/a", "/etc", "/etc"},  {"", "b", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinDirectory(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

}  // namespace
