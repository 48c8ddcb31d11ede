// The command line: options, the choice of batch mode, patterns and their
// expansion, and the exit status of a batch of runs; and the console front
// end's streams.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "app/console_front_end.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Puts a program name in front so the test's arguments start at argv[1], as parseCommandLine
// receives them; the literals outlive the call, so the pointers in args stay valid.
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "kinmend");
  return parseCommandLine(static_cast<int>(args.size()), args.data());
}

// Options may stand before, between or after files: "-" alone counts as a file, and after "--"
// every argument is a file, even "--help" and "-x.ged".
TEST(CommandLine, ReadsOptionsAndFilesInAnyOrder) {
  CommandLine cl = parse({"a.ged", "--batch", "b", "--edit", "-", "--", "--help", "-x.ged"});
  EXPECT_TRUE(cl.batch);
  EXPECT_TRUE(cl.edit);
  EXPECT_FALSE(cl.help);
  EXPECT_FALSE(cl.version);
  EXPECT_TRUE(cl.error.empty());
  EXPECT_EQ(cl.files, (std::vector<std::string>{"a.ged", "b", "-", "--help", "-x.ged"}));

  // Help and version may both be asked for; neither needs a file.
  cl = parse({"--version", "--help"});
  EXPECT_TRUE(cl.help && cl.version);
  EXPECT_TRUE(cl.files.empty());

  // A misspelt option is refused by name in cl.error.
  cl = parse({"--bach", "a.ged", "-e"});
  EXPECT_EQ(cl.error, "unknown option '--bach'");
}

// Jobs take their number as the next argument, joined to -j, or after "=" on --jobs, within 1 to
// 256; a refused value is quoted as typed, so an empty one after "=" shows as ''.
TEST(CommandLine, ReadsTheValuesOfJobsAndOutputDir) {
  struct Case {
    std::vector<const char*> args;
    int jobs;
    std::string outputDir;
    // An empty error marks an accepted case, whose jobs, folder and file list are then checked;
    // jobs stay 0 when not given.
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{"-j", "2", "a.ged"}, 2, "", ""},
      {{"-j4", "a.ged"}, 4, "", ""},
      {{"--jobs", "256", "a.ged"}, 256, "", ""},
      {{"--jobs=3", "--output-dir", "out", "a.ged"}, 3, "out", ""},
      {{"--output-dir=out dir", "a.ged"}, 0, "out dir", ""},
      {{"-j", "0", "a.ged"}, 0, "", "'-j' takes a number of files to run at once, from 1 to 256 (not '0')"},
      {{"--jobs", "257"}, 0, "", "'--jobs' takes a number of files to run at once, from 1 to 256 (not '257')"},
      {{"-j", "2x"}, 0, "", "'-j' takes a number of files to run at once, from 1 to 256 (not '2x')"},
      {{"--jobs=", "a.ged"}, 0, "", "'--jobs=' takes a number of files to run at once, from 1 to 256 (not '')"},
      {{"-j", "-3"}, 0, "", "'-j' takes a number of files to run at once, from 1 to 256 (not '-3')"},
      {{"a.ged", "-j"}, 0, "", "'-j' takes a value"},
      {{"a.ged", "--output-dir"}, 0, "", "'--output-dir' takes a value"},
      {{"--output-dir=", "a.ged"}, 0, "", "'--output-dir' takes a folder"},
      {{"--jobsx", "a.ged"}, 0, "", "unknown option '--jobsx'"},
  };
  for (const Case& c : cases) {
    CommandLine cl = parse(c.args);
    std::string shown;
    // The arguments joined by spaces, printed with any failed expectation to tell which case
    // failed.
    for (const char* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(cl.error, c.error) << shown;
    // A refused line is checked for its message alone.
    if (!c.error.empty()) continue;
    EXPECT_EQ(cl.jobs, c.jobs) << shown;
    EXPECT_EQ(cl.outputDir, c.outputDir) << shown;
    EXPECT_EQ(cl.files, std::vector<std::string>{"a.ged"}) << shown;
  }
}

// Sizes take K, M or G, or none for bytes: 2048K is 2 × 1024 × 1024 bytes, the same as 2M, and
// 1048576 alone is 1M. 1024G (2^40 bytes) is the highest accepted; 1025G, 0, an unknown or
// two-letter suffix, a sign and a number too long for 64 bits are refused with the same message.
TEST(CommandLine, ReadsTheMemoryBudget) {
  const std::string taken = "' takes a size from 1M to 1024G, such as 64M or 1G (not '";
  struct Case {
    std::vector<const char*> args;
    uint64_t bytes;  // 0: refused with error
    std::string error;
  };
  const Case cases[] = {
      {{"--memory", "64M", "a.ged"}, uint64_t{64} << 20, ""},
      {{"--memory=1G", "a.ged"}, uint64_t{1} << 30, ""},
      {{"--memory", "512k", "a.ged"}, 0, "'--memory" + taken + "512k')"},
      {{"--memory", "2048K", "a.ged"}, uint64_t{2} << 20, ""},
      {{"--memory", "1048576", "a.ged"}, uint64_t{1} << 20, ""},
      {{"--memory", "1024G", "a.ged"}, uint64_t{1} << 40, ""},
      {{"--memory", "1025G", "a.ged"}, 0, "'--memory" + taken + "1025G')"},
      {{"--memory", "0", "a.ged"}, 0, "'--memory" + taken + "0')"},
      {{"--memory", "12Q", "a.ged"}, 0, "'--memory" + taken + "12Q')"},
      {{"--memory", "64MB", "a.ged"}, 0, "'--memory" + taken + "64MB')"},
      {{"--memory", "-64M", "a.ged"}, 0, "'--memory" + taken + "-64M')"},
      {{"--memory", "99999999999999999999999G"}, 0,
       "'--memory" + taken + "99999999999999999999999G')"},
      {{"--memory=", "a.ged"}, 0, "'--memory" + taken + "')"},
      {{"a.ged", "--memory"}, 0, "'--memory' takes a value"},
  };
  for (const Case& c : cases) {
    CommandLine cl = parse(c.args);
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(cl.error, c.error) << shown;
    if (c.error.empty()) {
      EXPECT_EQ(cl.memory, c.bytes) << shown;
    }
  }
  // With no --memory, memory stays 0.
  EXPECT_EQ(parse({"a.ged"}).memory, 0u);  // not given: the run's default
}

// Going by the test's name, the two flags say whether there is a terminal: without --batch, the
// run is interactive only when both are true; with --batch it is a batch in every case.
TEST(CommandLine, BatchWhenAskedOrWithoutATerminal) {
  CommandLine plain = parse({"a.ged"});
  CommandLine batch = parse({"--batch", "a.ged"});
  EXPECT_FALSE(useBatch(plain, true, true));
  EXPECT_TRUE(useBatch(plain, false, true));
  EXPECT_TRUE(useBatch(plain, true, false));
  EXPECT_TRUE(useBatch(batch, true, true));
}

// The rows of exit statuses are found by their two-space indent, so a status number elsewhere in
// the text does not count.
TEST(CommandLine, HelpNamesEveryOptionAndExitStatus) {
  std::string help = usageText();
  for (const char* word : {"--batch", "--edit", "--memory", "--help", "--version", "FILE...", "  0 ", "  1 ",
                           "  2 ", "  255 "}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// A "*" or "?" makes an argument a pattern; so does a trailing "/", which is completed to every
// .GED file of that folder. A path without either stays a plain name.
TEST(Patterns, AreRecognisedAndCompleted) {
  const struct {
    const char* arg;
    bool pattern;
    const char* completed;
  } cases[] = {
      {"family.ged", false, "family.ged"},
      {"*.ged", true, "*.ged"},
      {"fam?ly", true, "fam?ly"},
      {"gen/", true, "gen/*.GED"},
      {"/", true, "/*.GED"},
      {"gen/family", false, "gen/family"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPattern(c.arg), c.pattern) << c.arg;
    EXPECT_EQ(completePattern(c.arg), c.completed) << c.arg;
  }
}

// Only the extension ignores case: "F*.ged" misses "family.ged", and "fam*" misses "FAMILY.GED". A
// name starting with a dot matches only a pattern starting with one, and "*" also takes names with
// no extension.
TEST(Patterns, MatchTheExtensionInAnyCaseAndTheRestExactly) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.GED", "family.ged", true},
      {"*.GED", "FAMILY.GED", true},
      {"*.GED", "Family.Ged", true},
      {"*.GED", "family.gd", false},
      {"*.GED", "family", false},
      {"*.GED", "a.b.ged", true},
      {"*.GED", ".hidden.ged", false},
      {".*.ged", ".hidden.ged", true},
      {"F*.ged", "family.ged", false},
      {"f*.ged", "family.ged", true},
      {"fam?ly.G?D", "family.ged", true},
      {"*", "family.ged", true},
      {"*", "notes", true},
      {"fam*", "FAMILY.GED", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(patternMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

class TempTree : public ::testing::Test {
 protected:
  // The tree goes whole, its fifo and its folders too.
  void TearDown() override {
    // The error_code form reports a failed removal instead of throwing from TearDown.
    std::error_code ec;
    std::filesystem::remove_all(tree_.path(), ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  // Makes an empty file of that name in the tree, leaving an existing one as it is.
  void touch(const std::string& name) {
    int fd = ::open((tree_ / name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  testsupport::TempDir tree_{"kinmend_cl"};
  // Declared after tree_, so tree_ exists when its path is taken.
  const std::string dir_ = tree_.path();
};

// Folders and fifos named like .GED files are left out, as are hidden names and other extensions.
// The order is by bytes, so "C.Ged" comes before "a.ged"; a missing folder yields no files rather
// than an error.
TEST_F(TempTree, ExpandsToRegularFilesInNameOrder) {
  for (const char* f : {"b.GED", "a.ged", "C.Ged", "d.gd", "e.txt", ".h.ged"}) touch(f);
  ASSERT_EQ(::mkdir((dir_ + "/dir.ged").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.ged").c_str(), 0644), 0);
  const std::string p = dir_ + "/";
  EXPECT_EQ(expandPattern(p), (std::vector<std::string>{p + "C.Ged", p + "a.ged", p + "b.GED"}));
  EXPECT_EQ(expandPattern(p + "?.ged"),
            (std::vector<std::string>{p + "C.Ged", p + "a.ged", p + "b.GED"}));
  // The bracket set is matched against the name as written: "b.GED" is in, "C.Ged" is not.
  EXPECT_EQ(expandPattern(p + "[ab]*"), (std::vector<std::string>{p + "a.ged", p + "b.GED"}));
  EXPECT_TRUE(expandPattern(p + "*.xyz").empty());
  EXPECT_TRUE(expandPattern(dir_ + "/nowhere/*.ged").empty());
}

// The batch status is the worst of the runs: repairs (1) outrank clean runs and trouble (2)
// outranks repairs. A pattern that matches nothing is complained of on err and counts as trouble,
// while the files after it still run. A fatal result (255) ends the batch at once.
TEST_F(TempTree, BatchRunsEveryFileAndSumsUpTheStatus) {
  for (const char* f : {"b.ged", "a.ged"}) touch(f);
  const std::string p = dir_ + "/";
  struct Case {
    std::vector<std::string> args;
    std::vector<int> results;  // what the runs answer, in order
    std::vector<std::string> ran;
    int status;
    bool complaint;
  };
  const Case cases[] = {
      {{"x.ged"}, {0}, {"x.ged"}, kExitClean, false},
      {{"x.ged", "y"}, {0, 1}, {"x.ged", "y"}, kExitRepaired, false},
      {{p + "*.ged", "z.ged"}, {1, 0, 0}, {p + "a.ged", p + "b.ged", "z.ged"}, kExitRepaired, false},
      {{p + "*.none", "z.ged"}, {1}, {"z.ged"}, kExitTrouble, true},
      {{"x.ged", "y.ged"}, {2, 1}, {"x.ged", "y.ged"}, kExitTrouble, false},
      // A fatal error ends the batch at its file, before any later pattern.
      {{"x.ged", "y.ged", "z.ged"}, {1, 255, 0}, {"x.ged", "y.ged"}, kExitFatal, false},
      {{"x.ged", p + "*.none"}, {255}, {"x.ged"}, kExitFatal, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ran;
    size_t next = 0;
    std::FILE* err = std::tmpfile();
    int status = runBatch(
        c.args,
        [&](const std::string& f) {
          ran.push_back(f);
          // The runs answer in order; any run past the listed answers returns 0.
          return next < c.results.size() ? c.results[next++] : 0;
        },
        err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ran, c.ran);
    // A complaint shows as bytes written to err, so its position has moved past 0.
    EXPECT_EQ(std::ftell(err) > 0, c.complaint);
    std::fclose(err);
  }
}

// Everything written to f so far.
std::string contents(std::FILE* f) {
  // Rewinds first, because the stream stands at its end after the writes.
  std::rewind(f);
  return testsupport::readRest(f);
}

// Report text goes to out without a line end until showReportLine ends the line, and the fatal
// message goes to err. Status fields leave no trace while err is not a terminal.
TEST(ConsoleFrontEnd, ReportLinesToOutFatalToErrNoProgressOffATerminal) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  {
    ConsoleFrontEnd console(out, err, 1);
    console.showReportLine("  Kinmend Version 1.1");
    console.showReportText("@I1@ INDI");
    console.showReportText("-->HUSB @F1@");
    console.showReportLine(".");
    console.setStatusField(5, "3");
    console.setStatusField(6, "57");
    EXPECT_FALSE(console.showsStatus());  // no pass builds a record text for it
    // askManualEdit answers with the third constructor argument here: 1 in this case, and 0 in the
    // case below.
    EXPECT_EQ(console.askManualEdit(), 1);
    console.showFatal("GEDCOM file, x.GED, does not exist.");
    console.shutdown();
  }
  EXPECT_EQ(contents(out), "  Kinmend Version 1.1\n@I1@ INDI-->HUSB @F1@.\n");
  EXPECT_EQ(contents(err), "GEDCOM file, x.GED, does not exist.\n");
  std::fclose(out);
  std::fclose(err);

  ConsoleFrontEnd no(std::tmpfile(), std::tmpfile(), 0);
  EXPECT_EQ(no.askManualEdit(), 0);
}

TEST(ConsoleFrontEnd, ProgressOnATerminalIsDrawnInPlaceAndWipedBeforeReportLines) {
  // A pseudo-terminal pair: its slave end, used as err, makes the front end see a terminal, and
  // the master end reads back what was drawn.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::FILE* err = ::fdopen(slave, "w");
  std::FILE* out = std::tmpfile();
  {
    ConsoleFrontEnd console(out, err, 0);
    EXPECT_TRUE(console.showsStatus());
    console.setStatusField(5, "3");
    console.showReportLine("Relinked individual to family (RIN = I1 and F1)");
    console.endRun();
  }
  std::fclose(err);
  std::string seen;
  char buf[512];
  ssize_t n;
  // Non-blocking, so reading stops once everything written has been drained instead of waiting for
  // more.
  int flags = ::fcntl(master, F_GETFL);
  ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
  while ((n = ::read(master, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  ::close(master);
  // The progress line is drawn from the start of the terminal line with "\r"; the "\r\033[K" after
  // it returns to that start and clears the line before the report line, which itself goes to out
  // only.
  size_t drawn = seen.find("\rPass: 3");
  ASSERT_NE(drawn, std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\033[K", drawn), std::string::npos) << seen;
  EXPECT_EQ(contents(out), "Relinked individual to family (RIN = I1 and F1)\n");
  std::fclose(out);
}

}  // namespace
