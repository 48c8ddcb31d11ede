// Fresh run files, on both ways of making them (unnamed, and under a hidden
// name where O_TMPFILE is missing): a file has no visible name until it is
// committed, the commit replaces what stood at the name (a link, never its
// target) in one step, a file not committed leaves nothing, and hidden files
// a killed run left are found and removed, and only those.
#include "fixrun/run_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fixrun/interrupt.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::CurrentDir;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// Writes text through the file's writer.
void fill(const RunFile& f, const std::string& text) {
  GedStream* s = f.writer();
  ASSERT_NE(s, nullptr);
  stream_write(s, text.data(), text.size());
  ASSERT_EQ(stream_close(s), 0);
}

class RunFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { useUnnamedRunFiles(GetParam()); }
  void TearDown() override {
    useUnnamedRunFiles(true);
    forgetRunFiles();
  }
  TempDir dir_{"kinmend_runfile"};
  TempDir elsewhere_{"kinmend_runfile"};
  CurrentDir here_{dir_.path()};
};

TEST_P(RunFileTest, ANameOnlyWhenCommittedAndNeverThroughALink) {
  writeFile(elsewhere_ / "target", "bystander");
  ASSERT_EQ(::symlink((elsewhere_ / "target").c_str(), "FAMILY.GE2"), 0);
  writeFile("FAMILY.TXT", "the earlier report");
  {
    RunFile report, copy;
    ASSERT_TRUE(report.create("FAMILY.TXT"));
    ASSERT_TRUE(copy.create("FAMILY.GE2"));
    fill(report, "the new report");
    fill(copy, "the repaired copy");
    // Until the commits, the names hold what they held.
    EXPECT_EQ(readFile("FAMILY.TXT"), "the earlier report");
    EXPECT_EQ(readFile("FAMILY.GE2"), "bystander");
    // The fallback path's hidden names are noted for the signal handler.
    EXPECT_EQ(notedRunFile(0) != nullptr, !GetParam());
    GedStream* back = copy.reader();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(stream_getc(back), 't');
    stream_close(back);
    ASSERT_TRUE(report.commit());
    ASSERT_TRUE(copy.commit());
  }
  EXPECT_EQ(names(dir_.path()), (std::set<std::string>{"FAMILY.GE2", "FAMILY.TXT"}));
  EXPECT_EQ(readFile("FAMILY.TXT"), "the new report");
  EXPECT_EQ(readFile("FAMILY.GE2"), "the repaired copy");
  struct stat st;
  ASSERT_EQ(::lstat("FAMILY.GE2", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(readFile(elsewhere_ / "target"), "bystander");
  for (int i = 0; i < kMaxRunFiles; ++i) EXPECT_EQ(notedRunFile(i), nullptr);
}

TEST_P(RunFileTest, AFileNotCommittedLeavesNothing) {
  writeFile("FAMILY.TXT", "the earlier report");
  {
    RunFile report, copy;
    ASSERT_TRUE(report.create("FAMILY.TXT"));
    ASSERT_TRUE(copy.create("FAMILY.GE1"));
    fill(report, "half a rep");
    copy.discard();
    EXPECT_FALSE(copy.exists());
  }
  EXPECT_EQ(names(dir_.path()), std::set<std::string>{"FAMILY.TXT"});
  EXPECT_EQ(readFile("FAMILY.TXT"), "the earlier report");
  for (int i = 0; i < kMaxRunFiles; ++i) EXPECT_EQ(notedRunFile(i), nullptr);
}

// A writer starts the file afresh: what an earlier writer left is gone, not
// overwritten in part (the file is truncated only when it holds something).
TEST_P(RunFileTest, EachWriterStartsTheFileAfresh) {
  RunFile copy;
  ASSERT_TRUE(copy.create("FAMILY.GE1"));
  fill(copy, "a longer first text");
  fill(copy, "short");
  GedStream* back = copy.reader();
  ASSERT_NE(back, nullptr);
  std::string text;
  for (int c; (c = stream_getc(back)) != EOF;) text.push_back(static_cast<char>(c));
  stream_close(back);
  EXPECT_EQ(text, "short");
}

INSTANTIATE_TEST_SUITE_P(BothWays, RunFileTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Unnamed" : "HiddenName";
                         });

TEST(LeftRunFiles, OnlyTheHiddenFilesOfTheNameAreRemoved) {
  TempDir dir("kinmend_runfile");
  CurrentDir here(dir.path());
  const char* left[] = {".FAMILY.TXT.kinmend-abc123", ".FAMILY.GE2.kinmend-x0y9zz"};
  const char* kept[] = {".OTHER.TXT.kinmend-abc123", ".FAMILY.TXT.kinmend-abc12",
                        "FAMILY.TXT", ".FAMILY.TXT.saved-abc123", "FAMILY.GE1"};
  for (const char* n : left) writeFile(n, "x");
  for (const char* n : kept) writeFile(n, "x");
  ASSERT_EQ(::mkdir(".FAMILY.GEA.kinmend-dirdir", 0755), 0);  // not a file: kept
  removeLeftRunFiles("FAMILY");
  std::set<std::string> want(std::begin(kept), std::end(kept));
  want.insert(".FAMILY.GEA.kinmend-dirdir");
  EXPECT_EQ(names(dir.path()), want);
}

}  // namespace
