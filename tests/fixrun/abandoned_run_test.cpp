// A run that the reference pass abandons (a walk result of 200 or more)
// writes no outcome line and leaves nothing but its report: not the
// unfinished NAME.GE2, not the intermediate copy that was its input. The
// pass is made to abandon by a hook put ahead of the pass's own in its hook
// set under the same name (the walk calls the first hook of a name), each
// run in a child process of its own, in a fresh directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "fixrun/fix_run.h"
#include "fixrun/front_end.h"
#include "fixrun/run_state.h"
#include "grammar/grammar.h"
#include "reference/reference_pass.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/temp_dir.h"

using testsupport::CurrentDir;
using testsupport::RecordingFrontEnd;
using testsupport::TempDir;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::runInChild;
using testsupport::writeFile;

namespace {

// The records recWrite writes (HEAD, SOUR and other records; individuals
// and families are written by pntrCheck) before the hook abandons the pass;
// whether NAME.GE2 was being written when it did, and what the directory
// held then (nothing but the input: no copy has a name before it is whole).
int writesLeft = 0;
bool outputExisted = false;
std::string inputCopy = "unseen";

void noteMoment() {
  outputExisted = refOutputFile != nullptr;
  inputCopy.clear();
  for (const std::string& n : testsupport::dirNames(".")) {
    if (n != "FAMILY.GED") inputCopy += n + " ";
  }
}

WalkResult abandonCollection(GedNode*, const char*, HookContext*) {
  noteMoment();
  return WalkResult::kStopPass;
}

WalkResult abandonAfterWrites(GedNode* line, const char* hookText, HookContext* context) {
  if (writesLeft-- > 0) return recWrite(line, hookText, context);
  noteMoment();
  return WalkResult::kStopPass;
}

const char kCleanBody[] =
    "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n"
    "0 @I1@ INDI\r\n1 NAME Dora /Fenwick/\r\n1 SEX F\r\n1 FAMS @F1@\r\n"
    "0 @I2@ INDI\r\n1 NAME Edmund /Hale/\r\n1 SEX M\r\n1 FAMS @F1@\r\n"
    "0 @F1@ FAM\r\n1 HUSB @I2@\r\n1 WIFE @I1@\r\n";

TEST(AbandonedRun, LeavesOnlyTheReportWithoutAnOutcome) {
  struct Case {
    const char* what;
    std::string input;
    const char* hookName;  // the program's hook that abandons
    GrammarHook hook;
    int writes;                // records written before (repair walk)
    const char* intermediate;  // the copy that is the input then
  } cases[] = {
      // A blank first line: NAME.GE1 is the input; NAME.GE2 is still empty.
      {"in the collection walk, from NAME.GE1", std::string("\r\n") + kCleanBody + "0 TRLR\r\n",
       "store_xref", abandonCollection, 0, "FAMILY.GE1"},
      // A family event the structure pass removes: NAME.GEA is the input,
      // and NAME.GE2 holds every record but the trailer when the pass stops.
      {"in the repair walk, from NAME.GEA",
       std::string(kCleanBody) + "1 BIRT\r\n2 DATE 1 JAN 1880\r\n0 TRLR\r\n", "recWrite",
       abandonAfterWrites, 1, "FAMILY.GEA"},
      // Only a missing FAMS: the user's file is the input.
      {"in the repair walk, from the user's file",
       "0 HEAD\r\n1 SOUR TEST\r\n1 CHAR ASCII\r\n0 @I1@ INDI\r\n1 NAME Dora /Fenwick/\r\n"
       "0 @F1@ FAM\r\n1 WIFE @I1@\r\n0 TRLR\r\n",
       "recWrite", abandonAfterWrites, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("kinmend_abandon");
    writeFile(dir / "FAMILY.GED", c.input);
    RecordingFrontEnd fe;
    int status = runInChild([&] {
      CurrentDir here(dir.path());
      setFrontEnd(&fe);
      HookSet& hooks = referenceHooks();
      hooks.clear();
      hooks.add(c.hookName, c.hook);
      addReferenceHooks(&hooks);
      // The pass's hooks must stand behind the test's: without them the
      // run could not get as far as the reference pass.
      if (hooks.find("storePointer") == hooks.find("no such hook")) return 90;
      writesLeft = c.writes;
      int result = fixGedcomFile("FAMILY.GED");
      if (!outputExisted) return 91;  // the pass was not abandoned mid-output
      if (!inputCopy.empty()) return 93;
      // The window saw no end of a run either.
      for (const std::string& line : fe.lines) {
        if (line == "Kinmend completed.") return 92;
      }
      return result;
    });
    ASSERT_NE(status, 90) << "could not put the abandoning hook ahead of the program's";
    ASSERT_NE(status, 91) << "the pass did not stop while NAME.GE2 was open";
    ASSERT_NE(status, 93) << "a file of the run had a name while it was written (from "
                          << c.intermediate << ")";
    EXPECT_NE(status, 92) << "an abandoned run told the window it completed";
    EXPECT_EQ(status, 2);
    EXPECT_EQ(testsupport::dirNames(dir.path()), (std::set<std::string>{"FAMILY.GED", "FAMILY.TXT"}));
    EXPECT_EQ(readFile(dir / "FAMILY.GED"), c.input);
    std::string report = readFile(dir / "FAMILY.TXT");
    EXPECT_NE(report.find("Error Report For FAMILY.GED"), std::string::npos);
    EXPECT_EQ(report.find("A new GEDCOM file called"), std::string::npos) << report;
    EXPECT_EQ(report.find("There are no errors found"), std::string::npos) << report;
  }
}

}  // namespace
