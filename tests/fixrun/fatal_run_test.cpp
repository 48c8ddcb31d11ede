// A fatal error ends a run, not the process. Thrown wherever it is found
// (before the input is read, between the passes, inside a pass), it unwinds
// to the run driver, whose owners remove the run's copies, close its
// streams and destroy its table; the driver then shows the fatal lines,
// ends the report with them and names it, shows the box, and returns 255.
// Every descriptor the run opened is closed and the run state is back to
// its between-runs values, so the next run in the same process starts
// afresh. Each case runs in a child process of its own and writes what it
// observed to a file, which the test compares.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "fixrun/fix_run.h"
#include "fixrun/front_end.h"
#include "fixrun/run_state.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_dir.h"

using testsupport::CurrentDir;
using testsupport::RecordingFrontEnd;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::runInChild;
using testsupport::writeFile;

namespace {

using testsupport::openDescriptors;

// The names in dir (not "." and ".."), in order, each followed by a blank.
std::string listDir(const std::string& dir) {
  std::string list;
  for (const std::string& n : testsupport::dirNames(dir)) list += n + " ";
  return list;
}

// The last n of lines, joined with "|".
std::string lastLines(const std::vector<std::string>& lines, size_t n) {
  std::string joined;
  for (size_t i = lines.size() >= n ? lines.size() - n : 0; i < lines.size(); ++i) {
    joined += (joined.empty() ? "" : "|") + lines[i];
  }
  return joined;
}

// The lines of a report (CR LF after each), or "-" when there is none.
std::vector<std::string> reportLines(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {"-"};
  std::string bytes = readFile(path);
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

const char kClean[] =
    "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n0 @I1@ INDI\r\n1 NAME Harriet /Inchbold/\r\n"
    "1 SEX F\r\n0 TRLR\r\n";

TEST(FatalRun, EndsTheRunWithTheReportAloneAndTheNextRunStartsAfresh) {
  const std::string longId = "@I" + std::string(255, '7') + "@";  // one more than is read
  struct Case {
    const char* what;
    std::string input;
    int editAnswer;
    bool reportIsDirectory;
    std::vector<std::string> fatalLines;
    std::string filesLeft;
  };
  const Case cases[] = {
      {"before the input is read: the report cannot be made", kClean, 0, true,
       {"Could not open report file\n", "Cannot create FAMILY.TXT: Is a directory"},
       "FAMILY.TXT clean.ged family.ged "},
      {"between the passes: the user edits by hand",
       "0 HEAD\r\n1 SOUR TEST\r\n1 NOTE a\vb\r\n0 TRLR\r\n", 1, false,
       {"Kinmend is now aborting to allow you to edit your GEDCOM file."},
       "FAMILY.TXT clean.ged family.ged "},
      {"inside the structure pass, with the mended copy and the table alive",
       "0 HEAD\r\n1 SOUR TEST\r\n1 NOTE a\vb\r\n0 " + longId + " INDI\r\n0 TRLR\r\n", 0, false,
       {"GEDCOM ERROR:  Bad GEDCOM Error Number 202 has occurred"}, "FAMILY.TXT clean.ged family.ged "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("kinmend_fatal");
    writeFile(dir / "family.ged", c.input);
    writeFile(dir / "clean.ged", kClean);
    if (c.reportIsDirectory) {
      ASSERT_EQ(::mkdir((dir / "FAMILY.TXT").c_str(), 0755), 0);
    }
    const std::string observed = dir.path() + ".observed";
    int status = runInChild([&] {
      CurrentDir here(dir.path());
      RecordingFrontEnd fe;
      fe.editAnswer = c.editAnswer;
      std::string atBox;
      fe.onFatal = [&](const char*) {
        atBox = "files at the box: " + listDir(".") + "\n" +
                "report at the box: " + lastLines(reportLines("FAMILY.TXT"), 99) + "\n";
      };
      setFrontEnd(&fe);
      const size_t descriptors = openDescriptors();
      const int result = fixGedcomFile("family.ged");
      std::string seen = "status: " + std::to_string(result) + "\n";
      seen += "shown: " + lastLines(fe.lines, c.fatalLines.size()) + "\n";
      seen += "box: " + fe.fatal + "\n";
      seen += atBox;
      seen += "report: " + lastLines(reportLines("FAMILY.TXT"), 99) + "\n";
      seen += "files: " + listDir(".") + "\n";
      seen += "input kept: " + std::string(readFile("family.ged") == c.input ? "yes" : "no") + "\n";
      seen += "descriptors: " + std::string(openDescriptors() == descriptors ? "as before" : "left open") + "\n";
      const bool between = xrefTable == nullptr && reportFile == nullptr && refOutputFile == nullptr &&
                           noErrorsFound == 1 && inputPath.empty();
      seen += "run state: " + std::string(between ? "between runs" : "left set") + "\n";
      fe.clear();
      fe.editAnswer = 0;
      const int again = fixGedcomFile("clean.ged");
      seen += "next run: " + std::to_string(again) + ", " + lastLines(reportLines("CLEAN.TXT"), 1) +
              (fe.fatal.empty() ? "" : ", box") + "\n";
      setFrontEnd(nullptr);
      writeFile(observed, seen);
    });
    ASSERT_EQ(status, 0);

    const std::string fatal = lastLines(c.fatalLines, c.fatalLines.size());
    std::string box = c.fatalLines[0];
    if (c.fatalLines.size() > 1) box += "\n" + c.fatalLines[1];
    // The report holds what the run found, then the fatal lines as its last.
    const std::string report = c.reportIsDirectory ? "-" : lastLines(reportLines(dir / "FAMILY.TXT"), 99);
    if (!c.reportIsDirectory) {
      EXPECT_EQ(lastLines(reportLines(dir / "FAMILY.TXT"), c.fatalLines.size()), fatal);
    }
    EXPECT_EQ(readFile(observed),
              "status: 255\n"
              "shown: " + fatal + "\n"
              "box: " + box + "\n"
              "files at the box: " + c.filesLeft + "\n"
              "report at the box: " + report + "\n"
              "report: " + report + "\n"
              "files: " + c.filesLeft + "\n"
              "input kept: yes\n"
              "descriptors: as before\n"
              "run state: between runs\n"
              "next run: 0, There are no errors found in this gedcom file!\n\n");
    ::unlink(observed.c_str());
  }
}

}  // namespace
