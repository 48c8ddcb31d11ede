// The structure pass run ahead on a second thread, while the syntax pass
// writes its copy, must leave everything a user sees as a run in turn
// leaves it: the report's bytes and the order of its lines, the lines
// shown, the repaired copy, the status, the files left. Each case runs the
// same input both ways, with a front end that stops at the Syntax Errors
// question or goes on; a stage that fails ahead (a fatal error inside the
// structure pass) is done again in turn and gives the run's own message.
// No thread of a run outlives it, the collection walk's reading thread
// included (a run stopped during that walk). The stage's report sink keeps
// its lines in order whether they stay in memory or go to its file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fixrun/fix_run.h"
#include "fixrun/front_end.h"
#include "fixrun/router_sink.h"
#include "fixrun/stage_sink.h"
#include "fixrun/structure_ahead.h"
#include "tests/support/files.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

using testsupport::CurrentDir;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::RecordingFrontEnd;
using testsupport::RecordingSink;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The process's thread count, from /proc.
int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// The thread count once it is at most n, or after two seconds the count
// then: a joined thread leaves the kernel's list a moment after the join.
int threadCountSettledTo(int n) {
  int count = threadCount();
  for (int i = 0; i < 200 && count > n; ++i) {
    ::usleep(10000);
    count = threadCount();
  }
  return count;
}

// The names in the current directory, sorted, each followed by a blank.
std::string filesHere() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(".")) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& n : names) list += n + " ";
  return list;
}

// What a user sees of one run: status, the lines shown, the box, the
// report's and the repaired copy's bytes, and the files left.
struct Seen {
  int status;
  std::vector<std::string> shown;
  std::string box;
  std::string report;
  std::string repaired;
  std::string files;
  int threadsAfter;
};

// The threads of the process between runs (a sanitizer may add its own
// after the first thread is made), taken before the cases.
int threadsBefore = 0;

Seen runOnce(const std::string& input, bool ahead, int editAnswer) {
  TempDir dir("kinmend_ahead");
  writeFile(dir / "family.ged", input);
  CurrentDir here(dir.path());
  RecordingFrontEnd fe;
  fe.editAnswer = editAnswer;
  setFrontEnd(&fe);
  runStructureAhead(ahead);
  Seen seen;
  seen.status = fixGedcomFile("family.ged");
  seen.threadsAfter = threadCountSettledTo(threadsBefore);
  runStructureAhead(true);
  setFrontEnd(nullptr);
  seen.shown = fe.lines;
  seen.box = fe.fatal;
  seen.report = fileExists("FAMILY.TXT") ? readFile("FAMILY.TXT") : "-";
  seen.repaired = fileExists("FAMILY.GE2") ? readFile("FAMILY.GE2") : "-";
  seen.files = filesHere();
  return seen;
}

// n individuals, every seventh with a line the syntax pass mends (unless
// syntaxFaults is false) and every
// fifth with a level the structure pass corrects and a second SEX line it
// warns of, so that both stages have lines to tell and the copy is long
// enough to be followed block by block.
std::string manyRecords(int n, const char* header, bool syntaxFaults = true) {
  std::string text = header;
  for (int i = 1; i <= n; ++i) {
    text += "0 @I" + std::to_string(i) + "@ INDI\r\n1 NAME Person /Number" + std::to_string(i) + "/\r\n";
    if (syntaxFaults && i % 7 == 0) text += "1 NOTE bad\vbyte\r\n";
    if (i % 5 == 0) text += "1 SEX M\r\n1 BIRT\r\n3 DATE 1900\r\n";
    text += "1 SEX F\r\n";
  }
  return text + "0 TRLR\r\n";
}

const char kHead5[] = "0 HEAD\r\n1 SOUR TEST\r\n1 GEDC\r\n2 VERS 5.5.1\r\n1 CHAR UTF-8\r\n";
const char kHead7[] = "0 HEAD\r\n1 GEDC\r\n2 VERS 7.0\r\n";

TEST(StructureAhead, GivesWhatARunInTurnGives) {
  const std::string longId = "@I" + std::string(255, '7') + "@";
  struct Case {
    const char* what;
    std::string input;
    int editAnswer;
  };
  const Case cases[] = {
      {"a clean file", std::string(kHead5) + "0 @I1@ INDI\r\n1 NAME A /B/\r\n0 TRLR\r\n", 0},
      {"syntax and structure findings, a long copy", manyRecords(4000, kHead5), 0},
      {"no syntax findings in a long file: the stage reads the copy, which is the input",
       manyRecords(3000, kHead5, false), 0},
      {"a 7.0 header told from the copy", manyRecords(2000, kHead7), 0},
      {"the user stops at the Syntax Errors question", manyRecords(4000, kHead5), 1},
      {"a fatal error inside the structure pass, done again in turn",
       std::string(kHead5) + "1 NOTE a\vb\r\n0 " + longId + " INDI\r\n0 TRLR\r\n", 0},
      {"a fatal error far into a long file", manyRecords(3000, kHead5) + "0 " + longId + " INDI\r\n", 0},
  };
  threadsBefore = threadCount();
  runOnce(cases[0].input, true, 0);
  threadsBefore = threadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Seen inTurn = runOnce(c.input, false, c.editAnswer);
    const Seen ahead = runOnce(c.input, true, c.editAnswer);
    EXPECT_EQ(ahead.status, inTurn.status);
    EXPECT_EQ(ahead.shown, inTurn.shown);
    EXPECT_EQ(ahead.box, inTurn.box);
    EXPECT_EQ(ahead.report, inTurn.report);
    EXPECT_EQ(ahead.repaired, inTurn.repaired);
    EXPECT_EQ(ahead.files, inTurn.files);
    EXPECT_EQ(ahead.threadsAfter, threadsBefore);
  }
}

// The cases above must show what they claim: the long file has lines of
// both passes, in the passes' order, and the stopped run none of the
// structure pass's.
TEST(StructureAhead, KeepsTheSyntaxPassLinesFirstAndDropsTheStageWhenStopped) {
  const std::string input = manyRecords(4000, kHead5);
  const Seen goesOn = runOnce(input, true, 0);
  const size_t removed = goesOn.report.find("Removed syntax errors.");
  ASSERT_NE(removed, std::string::npos);
  EXPECT_EQ(goesOn.report.rfind("Syntax error: line"), goesOn.report.rfind("Syntax error: line", removed));
  const size_t firstLater = goesOn.report.find("Level corrected (RIN = I5)");
  ASSERT_NE(firstLater, std::string::npos);
  EXPECT_GT(firstLater, removed);

  const Seen stopped = runOnce(input, true, 1);
  EXPECT_EQ(stopped.status, 255);
  EXPECT_EQ(stopped.report.find("Level corrected"), std::string::npos);
  EXPECT_EQ(stopped.files, "FAMILY.TXT family.ged ");
}

// The user stops the run while the collection walk's thread reads far
// ahead of the table's side and waits for it: the run ends as a stopped run
// (its report named, nothing else left) and takes the thread with it.
TEST(CollectAhead, AStopDuringTheCollectionWalkEndsItsThreadWithTheRun) {
  struct StopsInPassThree : RecordingFrontEnd {
    bool inPassThree = false;
    int percentsLeft = 100;
    void setStatusField(uint16_t kind, const char* text) override {
      RecordingFrontEnd::setStatusField(kind, text);
      if (kind == 5) inPassThree = std::string(text) == "3";
      if (kind == 6 && inPassThree && --percentsLeft == 0) throw RunStopped{};
    }
  };
  threadsBefore = threadCount();
  TempDir dir("kinmend_collect_stop");
  writeFile(dir / "family.ged", manyRecords(20000, kHead5));
  CurrentDir here(dir.path());
  StopsInPassThree fe;
  setFrontEnd(&fe);
  const int status = fixGedcomFile("family.ged");
  setFrontEnd(nullptr);
  EXPECT_EQ(fe.percentsLeft, 0);  // it did stop in the collection walk
  EXPECT_EQ(status, 2);
  EXPECT_EQ(filesHere(), "FAMILY.TXT family.ged ");
  EXPECT_EQ(threadCountSettledTo(threadsBefore), threadsBefore);
}

TEST(StageSink, ReplaysItsLinesInOrderFromMemoryAndFromItsFile) {
  for (size_t inMemory : {size_t{1} << 20, size_t{0}, size_t{40}}) {
    SCOPED_TRACE(inMemory);
    TempDir dir("kinmend_stage_sink");
    CurrentDir here(dir.path());
    StageSink sink(inMemory);
    sink.pass("2");
    sink.error("first finding");
    sink.record("@I1@");
    sink.percent(30);
    sink.partial("INDI ");
    sink.partial("FAMS");
    sink.reportLineEnd();
    sink.note("");
    sink.record("@I2@");
    sink.reportLine(std::string(300, 'x').c_str());
    sink.screenLine("last");
    RecordingSink to;
    sink.replay(to);
    EXPECT_EQ(to.lines, (std::vector<std::string>{"error:first finding", "partial:INDI ", "partial:FAMS",
                                                  "lineEnd", "note:", "report:" + std::string(300, 'x'),
                                                  "screen:last"}));
    EXPECT_EQ(to.status, (std::vector<std::string>{"pass:2", "record:@I2@", "percent:50"}));
    EXPECT_EQ(filesHere(), "");  // a spilled sink's file has no name
  }
}

TEST(StageSink, EndsTheStageOnAFatalMessageAQuestionOrACancel) {
  StageSink sink;
  EXPECT_THROW(sink.fatal("no"), StageFailed);
  EXPECT_THROW(static_cast<void>(sink.errorsFound()), StageFailed);
  sink.note("kept");
  sink.cancel();
  EXPECT_THROW(sink.note("after"), StageFailed);
  EXPECT_THROW(sink.percent(1), StageFailed);
}

// The record field is built only for a front end that shows the status
// fields: the run's sink asks the installed one each time, a stage's sink
// keeps the answer given when it was made (its thread never asks).
TEST(StageSink, AsksForRecordTextsOnlyWhenTheFrontEndShowsThem) {
  struct Unshown : RecordingFrontEnd {
    bool showsStatus() const override { return false; }
  };
  RecordingFrontEnd shown;
  Unshown unshown;
  const struct {
    FrontEnd* installed;
    bool asked;
  } cases[] = {{nullptr, false}, {&shown, true}, {&unshown, false}};
  for (const auto& c : cases) {
    setFrontEnd(c.installed);
    EXPECT_EQ(RouterSink().showsRecord(), c.asked);
    StageSink stage;
    setFrontEnd(c.installed == &shown ? nullptr : &shown);
    EXPECT_EQ(stage.showsRecord(), c.asked);
    EXPECT_EQ(RouterSink().showsRecord(), c.installed != &shown);
  }
  setFrontEnd(nullptr);
}

}  // namespace
