// Batch runs side by side: the output in the files' order whatever order
// the children end in, the highest status, files of one NAME never at the
// same time; and the built program with -j and --output-dir giving what a
// run one by one gives.
#include "app/batch_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/command_line.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::readRest;
using testsupport::runProgram;
using testsupport::TempDir;

std::string contents(std::FILE* f) {
  std::rewind(f);
  return readRest(f);
}

TEST(RunName, IsTheUpperCasedBaseNameWithoutExtension) {
  EXPECT_EQ(runName("family.ged"), "FAMILY");
  EXPECT_EQ(runName("a/b.c/Tree.GED"), "TREE");
  EXPECT_EQ(runName("/x/noext"), "NOEXT");
  EXPECT_EQ(runName("dots.in.name.ged"), "DOTS.IN.NAME");
}

TEST(RunJobs, OutputComesInTheFilesOrderAndTheStatusIsTheHighest) {
  // Later files end first; each writes to both streams.
  const std::vector<std::string> files{"a.ged", "b.ged", "c.ged", "d.ged"};
  const std::map<std::string, std::pair<int, int>> plan{// delay in ms, status
                                                        {"a.ged", {150, 1}},
                                                        {"b.ged", {100, 0}},
                                                        {"c.ged", {0, 255}},
                                                        {"d.ged", {50, 2}}};
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = runJobs(
      files, 3,
      [&](const std::string& f) {
        auto [delay, result] = plan.at(f);
        std::printf("%s begins\n", f.c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::printf("%s ends\n", f.c_str());
        std::fprintf(stderr, "%s err\n", f.c_str());
        return result;
      },
      out, err);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(contents(out),
            "a.ged begins\na.ged ends\nb.ged begins\nb.ged ends\n"
            "c.ged begins\nc.ged ends\nd.ged begins\nd.ged ends\n");
  EXPECT_EQ(contents(err), "a.ged err\nb.ged err\nc.ged err\nd.ged err\n");
  std::fclose(out);
  std::fclose(err);
}

TEST(RunJobs, FilesOfOneNameNeverRunTogether) {
  TempDir dir{"kinmend_jobs"};
  const std::string mark = dir / "running";
  // Each child makes the mark of its NAME fresh while it runs: a second
  // child of the same NAME at the same time fails to make it.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = runJobs(
      {"x/tree.ged", "y/TREE.GED", "z/tree"}, 3,
      [&](const std::string&) {
        int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) return 9;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ::close(fd);
        ::unlink(mark.c_str());
        return 0;
      },
      out, err);
  EXPECT_EQ(status, 0);
  std::fclose(out);
  std::fclose(err);
}

TEST(RunJobs, AChildEndedBySignalCountsAs128PlusTheSignal) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = runJobs(
      {"a.ged", "b.ged"}, 2,
      [](const std::string& f) {
        if (f == "b.ged") ::raise(SIGKILL);
        return 1;
      },
      out, err);
  EXPECT_EQ(status, 128 + SIGKILL);
  std::fclose(out);
  std::fclose(err);
}

// The built program over a folder of files, one of them missing.
class BatchOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"family.ged", "missing-links.ged", "duplicate-id.ged", "no-head.ged",
                             "blank-lines.ged", "lf-line-ends.ged"}) {
      std::string bytes = readFile(std::string(KINMEND_SOURCE_DIR) + "/examples/" + name);
      ASSERT_FALSE(bytes.empty()) << name;
      for (const std::string& d : {one_.path(), two_.path()}) testsupport::writeFile(d + "/" + name, bytes);
    }
  }

  // Every file of dir with its bytes.
  static std::map<std::string, std::string> filesOf(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      files[e.path().filename()] = e.is_regular_file() ? readFile(e.path()) : "(folder)";
    }
    return files;
  }

  TempDir one_{"kinmend_j1"};
  TempDir two_{"kinmend_j2"};
};

TEST_F(BatchOptions, TwoJobsGiveWhatOneGives) {
  auto one = runProgram({KINMEND_BINARY, "--batch", "-j", "1", "*.ged"}, one_.path());
  auto two = runProgram({KINMEND_BINARY, "--batch", "--jobs=2", "*.ged"}, two_.path());
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(two.status, one.status);
  EXPECT_EQ(two.out, one.out);
  EXPECT_EQ(two.err, one.err);
  EXPECT_EQ(filesOf(two_.path()), filesOf(one_.path()));
  // And both as a run without -j.
  TempDir plain{"kinmend_j0"};
  for (const auto& [name, bytes] : filesOf(one_.path())) {
    if (name.ends_with(".ged")) testsupport::writeFile(plain / name, bytes);
  }
  auto seq = runProgram({KINMEND_BINARY, "--batch", "*.ged"}, plain.path());
  EXPECT_EQ(seq.out, one.out);
  EXPECT_EQ(filesOf(plain.path()), filesOf(one_.path()));
}

TEST_F(BatchOptions, WithJobsAFatalErrorStopsOnlyItsOwnFile) {
  auto r = runProgram({KINMEND_BINARY, "--batch", "-j2", "family.ged", "absent.ged", "no-head.ged"},
                      one_.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("absent.ged"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(one_ / "FAMILY.GE2"));
  EXPECT_TRUE(fs::exists(one_ / "NO-HEAD.GE2")) << "the file after the fatal one ran";
}

TEST_F(BatchOptions, OutputDirTakesTheRunsFiles) {
  ASSERT_TRUE(fs::create_directory(one_ / "out"));
  auto r = runProgram({KINMEND_BINARY, "--batch", "--output-dir", "out", "family.ged", "lf-*.ged"},
                      one_.path());
  EXPECT_EQ(r.status, 1);
  std::map<std::string, std::string> out = filesOf(one_ / "out");
  EXPECT_EQ(out.size(), 3u);
  EXPECT_TRUE(out.count("FAMILY.TXT") && out.count("FAMILY.GE2") && out.count("LF-LINE-ENDS.TXT"));
  EXPECT_FALSE(fs::exists(one_ / "FAMILY.TXT"));
  // The same bytes as a run in the current directory.
  auto here = runProgram({KINMEND_BINARY, "--batch", "family.ged"}, two_.path());
  EXPECT_EQ(out["FAMILY.GE2"], readFile(two_ / "FAMILY.GE2"));
  EXPECT_EQ(out["FAMILY.TXT"], readFile(two_ / "FAMILY.TXT"));

  auto missing = runProgram({KINMEND_BINARY, "--batch", "--output-dir", "nowhere", "family.ged"},
                            one_.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "kinmend: output folder 'nowhere' does not exist\n");
}

}  // namespace
