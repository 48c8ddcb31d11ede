// The structure check pass over whole files: the HEAD rules, the trailer at
// the end, moved lines, duplicate warnings, removed lines and what is kept as
// it came.
// Each case runs in a fresh temporary directory with a recording front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixrun/front_end.h"
#include "fixrun/report.h"
#include "fixrun/run_state.h"
#include "gedlib/ged_error.h"
#include "structure/structure_pass.h"
#include "tests/support/files.h"
#include "tests/support/raised_errors.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/router_context.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::raised;
using testsupport::readFile;
using testsupport::recordError;
using testsupport::writeFile;

// The HEAD record the pass inserts when a file lacks one. It is written with bare LF endings while
// every test input uses CRLF, and the expected outputs splice it in verbatim, so the inserted
// lines are expected to keep LF while the file's own lines keep CRLF.
const std::string kTemplate =
    "0 HEAD\n1 SOUR KINMEND\n2 VERS 1.1\n2 NAME Kinmend\n2 CORP Quillmark\n"
    "3 ADDR Quillmark Software\n4 CONT No street address\n3 PHON none\n1 GEDC\n2 VERS 5.0\n";

// One whole-file run: the text written to IN.GED, the exact text expected in IN.GEA, the front
// end's full transcript, the pass's answer and noErrorsFound. In every case here the answer is 1
// exactly where the output differs from the input; duplicate warnings alone leave it 0.
struct PassCase {
  const char* name;
  std::string input;
  std::string output;
  std::string report;
  int16_t result;
  // Expected 1 where a case only adds a trailer, inserts or deletes a HEAD, or warns of
  // duplicates. Expected 0 where a line is removed, moved or joined, or the file has no record.
  int16_t noErrors;  // noErrorsFound afterwards
};

class StructurePassTest : public ::testing::Test {
 protected:
  // Run state is reset before the front end and error hook are installed, so the pass's reports
  // and raised errors land in this fixture's recorder from a clean start.
  void SetUp() override {
    resetRunState();
    setFrontEnd(&frontEnd_);
    set_error_hook(gedErrorHandler);
  }
  // Both globals are cleared because frontEnd_ is destroyed with the fixture; left installed, they
  // would point at a dead object during the next test.
  void TearDown() override {
    setFrontEnd(nullptr);
    set_error_hook(nullptr);
    resetRunState();
  }

  // A fresh directory for one run, in place of the one before; returns its
  // path.
  std::string freshDir() {
    // The old directory object is destroyed before the next is made with the same name argument,
    // so at most one exists at a time.
    dir_.reset();
    dir_.emplace("kinmend_structure");
    return dir_->path();
  }

  // The percentages the Status box was given, in order.
  std::vector<int> percents() const {
    std::vector<int> shown;
    // atoi reads each status text's leading integer, so a text such as "37%" gives 37, and a text
    // without digits gives 0.
    for (const std::string& text : frontEnd_.statusTexts(msgPercent)) {
      shown.push_back(std::atoi(text.c_str()));
    }
    return shown;
  }

  // Runs the pass over input; returns its answer and leaves the output in
  // output_.
  int16_t run(const std::string& input) {
    // Every run starts from a reset run state and an empty transcript, so a case never sees
    // another case's reports. version_ is copied in on each run, so a test can switch versions
    // between runs.
    resetRunState();
    context_.run.version = version_;
    frontEnd_.clear();
    std::string dir = freshDir();
    writeFile(dir + "/IN.GED", input);
    // The pass gets the input path and a separate output path. output_ holds whatever the pass
    // left in IN.GEA, empty if it wrote nothing.
    int16_t result =
        structurePass((dir + "/IN.GED").c_str(), (dir + "/IN.GEA").c_str(), context_.run);
    output_ = readFile(dir + "/IN.GEA");
    // The pass must leave its input file untouched and write only to the .GEA path.
    EXPECT_EQ(readFile(dir + "/IN.GED"), input);
    return result;
  }

  // Runs each case; checks the pass's answer, output, report and
  // noErrorsFound.
  template <size_t N>
  void expectCases(const PassCase (&cases)[N]) {
    // SCOPED_TRACE tags each failure with the case's name. All four checks use EXPECT, so each
    // case reports every mismatch rather than stopping at the first.
    for (const PassCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(run(c.input), c.result);
      EXPECT_EQ(output_, c.output);
      EXPECT_EQ(frontEnd_.transcript, c.report);
      EXPECT_EQ(noErrorsFound, c.noErrors);
    }
  }

  // Collects the report text in transcript and the Status box texts by message kind, which
  // percents() reads back.
  testsupport::RecordingFrontEnd frontEnd_;
  // The pass reports through the router, so frontEnd_ shows it; the
  // context lives for the test, as a run's lives for all its passes.
  testsupport::RouterContext context_;
  // SevenFiles switches this to k7 and back; every other test checks its input as 5.x.
  GedcomVersion version_ = GedcomVersion::k5;  // what run() checks its input as
  std::string output_;
  // Empty until the first freshDir(); optional so that each run can replace it.
  std::optional<testsupport::TempDir> dir_;
};

// The output ends with exactly one trailer: one in the middle is removed as
// a line, one is added where the file ends without; only a file without any
// record is still refused (the message; the reference pass ends the run).
TEST_F(StructurePassTest, TheOutputEndsWithOneTrailer) {
  // CRLF-ended, like the inputs. The removal message puts the line's text after "Line removed: "
  // and a newline, and ends it with a period.
  const std::string trailer = "0 TRLR\r\n";
  const std::string removed = "Line removed: \nTRLR.\n";
  // In "two at the end", the EOF line is removed together with the NOTE beneath it, and the first
  // of two final trailers is removed, leaving one. A file of blank lines alone gives an empty
  // output and the multi-disk message, with noErrorsFound 0.
  const PassCase cases[] = {
      {"no trailer", "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME A\r\n",
       "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME A\r\n" + trailer, "Missing trailer record added.\n", 1,
       1},
      {"no trailer, no HEAD: the added trailer gets the HEAD before it",
       "0 @O1@ OBJE\r\n1 FILE x\r\n", "0 @O1@ OBJE\r\n1 FILE x\r\n" + kTemplate + trailer,
       "Missing trailer record added.\nInserting missing HEAD record\n", 1, 1},
      {"trailer in the middle", "0 HEAD\r\n" + trailer + "0 @I1@ INDI\r\n1 NAME A\r\n" + trailer,
       "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME A\r\n" + trailer, removed, 1, 0},
      {"two at the end, and one with a line beneath it",
       "0 HEAD\r\n0 EOF\r\n1 NOTE x\r\n0 @N1@ NOTE y\r\n" + trailer + trailer,
       "0 HEAD\r\n0 @N1@ NOTE y\r\n" + trailer, "Line removed: \nEOF.\n" + removed, 1, 0},
      {"the only trailer in the middle", "0 HEAD\r\n" + trailer + "0 @I1@ INDI\r\n",
       "0 HEAD\r\n0 @I1@ INDI\r\n" + trailer, removed + "Missing trailer record added.\n", 1, 0},
      {"EOF at the end is kept", "0 HEAD\r\n" + trailer + "0 @S1@ SOUR\r\n0 EOF\r\n",
       "0 HEAD\r\n0 @S1@ SOUR\r\n0 EOF\r\n", removed, 1, 0},
      {"a stray trailer first: removed, the file's own HEAD kept",
       trailer + "0 HEAD\r\n1 SOUR X\r\n0 @I1@ INDI\r\n" + trailer,
       "0 HEAD\r\n1 SOUR X\r\n0 @I1@ INDI\r\n" + trailer, removed, 1, 0},
      {"only a trailer: the HEAD goes before it", trailer, kTemplate + trailer,
       "Inserting missing HEAD record\n", 1, 1},
      {"no record at all", "\r\n\r\n", "",
       "Kinmend does not support GEDCOM files that span multiple disks.\n", 1, 0},
  };
  expectCases(cases);
}

// A line the reader moved up a level is reported once, with its record's
// identifier and its tag, before the record's walk; its lines are all kept.
TEST_F(StructurePassTest, MovedLinesAreReported) {
  const std::string trailer = "0 TRLR\r\n";
  // recordId is left from before the pass. The first case still expects "in the HEAD record", so a
  // HEAD line must never be reported with this leftover identifier.
  std::strcpy(context_.run.recordId, "I9");  // the identifier last taken: not HEAD's
  // A moved line carries its subtree up with it: NOTE at 3 goes to 2 and its CONT from 4 to 3, yet
  // only NOTE is reported. In the last case HUSB is first moved to level 1, then removed with its
  // NOTE, because an INDI does not allow it.
  const PassCase cases[] = {
      {"in a record without identifier, and twice in one record",
       "0 HEAD\r\n2 SOUR X\r\n3 VERS 1\r\n1 CHAR ASCII\r\n0 @N1@ NOTE a\r\n2 CONT b\r\n"
       "2 CONT c\r\n" + trailer,
       "0 HEAD\r\n1 SOUR X\r\n2 VERS 1\r\n1 CHAR ASCII\r\n0 @N1@ NOTE a\r\n1 CONT b\r\n"
       "1 CONT c\r\n" + trailer,
       "Level corrected (in the HEAD record): SOUR\nLevel corrected (RIN = N1): CONT\n"
       "Level corrected (RIN = N1): CONT\n", 1, 0},
      {"a note two levels below its name",
       "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME A /B/\r\n3 NOTE important\r\n4 CONT more\r\n" +
           trailer,
       "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME A /B/\r\n2 NOTE important\r\n3 CONT more\r\n" +
           trailer,
       "Level corrected (RIN = I1): NOTE\n", 1, 0},
      {"moved, then removed where its record does not allow it",
       "0 HEAD\r\n0 @I1@ INDI\r\n2 HUSB @I2@\r\n3 NOTE x\r\n1 SEX F\r\n" + trailer,
       "0 HEAD\r\n0 @I1@ INDI\r\n1 SEX F\r\n" + trailer,
       "Level corrected (RIN = I1): HUSB\nLine removed: \n@I1@ INDI-->HUSB @I2@.\n", 1, 0},
  };
  expectCases(cases);
}

TEST_F(StructurePassTest, EdgeCases) {
  const std::string trailer = "0 TRLR\r\n";
  // A record line with a long text. The duplicate warning must quote it whole.
  const std::string longRecord =
      "@I1@ INDI with a value that runs on well past the hundred bytes "
      "a fixed buffer would have held";
  // A missing HEAD goes before the first INDI, after any OBJE ahead of it, so OBJE followed by
  // HEAD needs nothing. Duplicates are warned once per occurrence, so two SEX lines give two
  // warnings, both lines are kept, and the answer stays 0. Repeated PLAC under CHR, AFN under
  // NAME, DATE under a family EVEN and the two SOUR lines raise no warning.
  const PassCase cases[] = {
      {"missing HEAD inserted before the first record",
       "0 @I1@ INDI\r\n1 NAME Joe /Smith/\r\n" + trailer,
       kTemplate + "0 @I1@ INDI\r\n1 NAME Joe /Smith/\r\n" + trailer,
       "Inserting missing HEAD record\n", 1, 1},
      {"INDI before HEAD: template inserted, own HEAD deleted",
       "0 @I1@ INDI\r\n1 SEX M\r\n0 HEAD\r\n1 SOUR X\r\n" + trailer,
       kTemplate + "0 @I1@ INDI\r\n1 SEX M\r\n" + trailer,
       "Inserting missing HEAD record\nDeleting extra HEAD record\n", 1, 1},
      {"second HEAD deleted",
       "0 HEAD\r\n1 SOUR A\r\n0 HEAD\r\n1 SOUR B\r\n0 @N1@ NOTE x\r\n" + trailer,
       "0 HEAD\r\n1 SOUR A\r\n0 @N1@ NOTE x\r\n" + trailer,
       "Deleting extra HEAD record\n", 1, 1},
      {"unlisted record type first, then HEAD",
       "0 @O1@ OBJE\r\n1 FILE x\r\n0 HEAD\r\n" + trailer,
       "0 @O1@ OBJE\r\n1 FILE x\r\n0 HEAD\r\n" + trailer, "", 0, 1},
      {"unlisted record type first, then INDI",
       "0 @O1@ OBJE\r\n0 @I1@ INDI\r\n" + trailer,
       "0 @O1@ OBJE\r\n" + kTemplate + "0 @I1@ INDI\r\n" + trailer,
       "Inserting missing HEAD record\n", 1, 1},
      {"EOF ends a file too", "0 HEAD\r\n0 EOF\r\n", "0 HEAD\r\n0 EOF\r\n", "", 0, 1},
      {"duplicate BIRT warned twice, both kept",
       "0 HEAD\r\n0 @I1@ INDI\r\n1 BIRT\r\n2 DATE 1900\r\n1 BIRT\r\n2 PLAC Here\r\n" + trailer,
       "0 HEAD\r\n0 @I1@ INDI\r\n1 BIRT\r\n2 DATE 1900\r\n1 BIRT\r\n2 PLAC Here\r\n" + trailer,
       "Warning: Duplicate BIRT tags were found in record @I1@ INDI. Check this record!\n"
       "Warning: Duplicate BIRT tags were found in record @I1@ INDI. Check this record!\n",
       0, 1},
      {"duplicate DATE beneath one event; not beneath CHR's PLAC or a family EVEN",
       "0 HEAD\r\n0 @I1@ INDI\r\n1 DEAT\r\n2 DATE a\r\n2 DATE b\r\n1 CHR\r\n2 PLAC a\r\n"
       "2 PLAC b\r\n1 NAME A\r\n2 AFN 1\r\n2 AFN 2\r\n0 @F1@ FAM\r\n1 EVEN\r\n2 DATE a\r\n"
       "2 DATE b\r\n" + trailer,
       "0 HEAD\r\n0 @I1@ INDI\r\n1 DEAT\r\n2 DATE a\r\n2 DATE b\r\n1 CHR\r\n2 PLAC a\r\n"
       "2 PLAC b\r\n1 NAME A\r\n2 AFN 1\r\n2 AFN 2\r\n0 @F1@ FAM\r\n1 EVEN\r\n2 DATE a\r\n"
       "2 DATE b\r\n" + trailer,
       "Warning: Duplicate DATE tags were found in record @I1@ INDI. Check this record!\n"
       "Warning: Duplicate DATE tags were found in record @I1@ INDI. Check this record!\n",
       0, 1},
      {"a long record text: the warning is not cut",
       "0 HEAD\r\n0 " + longRecord + "\r\n1 SEX M\r\n1 SEX F\r\n" + trailer,
       "0 HEAD\r\n0 " + longRecord + "\r\n1 SEX M\r\n1 SEX F\r\n" + trailer,
       "Warning: Duplicate SEX tags were found in record " + longRecord +
           ". Check this record!\n"
           "Warning: Duplicate SEX tags were found in record " + longRecord +
           ". Check this record!\n",
       0, 1},
      {"a duplicate with an identifier before its tag counts; another tag of that "
       "first letter does not",
       "0 HEAD\r\n0 @I1@ INDI\r\n1 @S1@ SOUR x\r\n1 SEX M\r\n1 @X1@ SEX F\r\n1 SOUR y\r\n" +
           trailer,
       "0 HEAD\r\n0 @I1@ INDI\r\n1 @S1@ SOUR x\r\n1 SEX M\r\n1 @X1@ SEX F\r\n1 SOUR y\r\n" +
           trailer,
       "Warning: Duplicate SEX tags were found in record @I1@ INDI. Check this record!\n"
       "Warning: Duplicate SEX tags were found in record @I1@ INDI. Check this record!\n",
       0, 1},
      {"HUSB removed from an individual with its subtree",
       "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME A\r\n1 HUSB @I2@\r\n2 NOTE x\r\n3 CONT y\r\n"
       "1 SEX F\r\n" + trailer,
       "0 HEAD\r\n0 @I1@ INDI\r\n1 NAME A\r\n1 SEX F\r\n" + trailer,
       "Line removed: \n@I1@ INDI-->HUSB @I2@.\n", 1, 0},
      {"lines a family does not allow removed, FORM SUBN CHAN kept",
       "0 HEAD\r\n0 @F1@ FAM\r\n1 FORM x\r\n1 BIRT\r\n2 DATE 1900\r\n1 SUBN y\r\n1 CHAN\r\n"
       "2 DATE 1 JAN 2000\r\n1 SEX M\r\n" + trailer,
       "0 HEAD\r\n0 @F1@ FAM\r\n1 FORM x\r\n1 SUBN y\r\n1 CHAN\r\n2 DATE 1 JAN 2000\r\n" +
           trailer,
       "Line removed: \n@F1@ FAM-->BIRT.\nLine removed: \n@F1@ FAM-->SEX M.\n", 1, 0},
      {"lower-case tag kept and not examined",
       "0 HEAD\r\n0 @I1@ INDI\r\n1 birt\r\n2 husb x\r\n2 DATE a\r\n2 DATE b\r\n" + trailer,
       "0 HEAD\r\n0 @I1@ INDI\r\n1 birt\r\n2 husb x\r\n2 DATE a\r\n2 DATE b\r\n" + trailer,
       "", 0, 1},
      {"unchanged input",
       "0 HEAD\r\n1 SOUR X\r\n0 @I1@ INDI\r\n1 NAME Ann /Lee/\r\n1 SEX F\r\n1 BIRT\r\n"
       "2 DATE 1 JAN 1900\r\n1 FAMS @F1@\r\n1 _UID abc\r\n0 @F1@ FAM\r\n1 WIFE @I1@\r\n"
       "1 MARR\r\n2 DATE 1920\r\n0 @S1@ SOUR\r\n1 TITL x\r\n" + trailer,
       "0 HEAD\r\n1 SOUR X\r\n0 @I1@ INDI\r\n1 NAME Ann /Lee/\r\n1 SEX F\r\n1 BIRT\r\n"
       "2 DATE 1 JAN 1900\r\n1 FAMS @F1@\r\n1 _UID abc\r\n0 @F1@ FAM\r\n1 WIFE @I1@\r\n"
       "1 MARR\r\n2 DATE 1920\r\n0 @S1@ SOUR\r\n1 TITL x\r\n" + trailer,
       "", 0, 1},
  };
  // A lower-case tag matches only the "*" line, so its husb and its doubled DATE are neither
  // removed nor counted.
  expectCases(cases);
}

// A GEDCOM 7.0 file: its own grammar, CONC lines joined to the lines they
// continue, a 7.0 header where one is missing.
TEST_F(StructurePassTest, SevenFiles) {
  version_ = GedcomVersion::k7;
  // A 7.0 file is recognised by GEDC VERS 7.0 in its own HEAD, and this prefix supplies it.
  const std::string head = "0 HEAD\r\n1 GEDC\r\n2 VERS 7.0\r\n";
  const std::string trailer = "0 TRLR\r\n";
  // The 7.0 header puts GEDC before SOUR, with LF endings like kTemplate.
  const std::string template7 =
      "0 HEAD\n1 GEDC\n2 VERS 7.0\n1 SOUR KINMEND\n2 VERS 1.1\n2 NAME Kinmend\n"
      "2 CORP Quillmark\n3 ADDR Quillmark Software\n4 CONT No street address\n"
      "3 PHON none\n";
  // One such message is expected for each CONC line joined, naming the record's identifier.
  const std::string joined = "CONC line joined to the line above (RIN = I1)\n";
  // Traced through the join case: "abc" plus "def" gives "NOTE abcdef". Then "ghi", "jkl" and "
  // mno" give "CONT ghijkl mno", because the blank after the tag's delimiter survives. "BIRT" plus
  // "CONC Y" gives "BIRT Y". That is four joins and four messages.
  const PassCase cases[] = {
      {"lines 7.0 allows are kept, unchanged",
       head + "0 @I1@ INDI\r\n1 NAME A /B/\r\n1 ASSO @VOID@\r\n2 PHRASE Mr X\r\n"
       "2 ROLE OTHER\r\n1 _EXT x\r\n2 HUSB y\r\n0 @F1@ FAM\r\n1 RESI Here\r\n"
       "1 ASSO @I3@\r\n2 ROLE WITN\r\n1 REFN 7\r\n1 CHIL @VOID@\r\n0 @N1@ SNOTE a\r\n" +
           trailer,
       head + "0 @I1@ INDI\r\n1 NAME A /B/\r\n1 ASSO @VOID@\r\n2 PHRASE Mr X\r\n"
       "2 ROLE OTHER\r\n1 _EXT x\r\n2 HUSB y\r\n0 @F1@ FAM\r\n1 RESI Here\r\n"
       "1 ASSO @I3@\r\n2 ROLE WITN\r\n1 REFN 7\r\n1 CHIL @VOID@\r\n0 @N1@ SNOTE a\r\n" +
           trailer,
       "", 0, 1},
      {"a family event in an individual and a name in a family are removed",
       head + "0 @I1@ INDI\r\n1 MARR\r\n2 DATE 1900\r\n0 @F1@ FAM\r\n1 NAME A\r\n" + trailer,
       head + "0 @I1@ INDI\r\n0 @F1@ FAM\r\n" + trailer,
       "Line removed: \n@I1@ INDI-->MARR.\nLine removed: \n@F1@ FAM-->NAME A.\n", 1, 0},
      {"CONC joined to its parent, or to the CONT before it, blanks kept",
       head + "0 @I1@ INDI\r\n1 NOTE abc\r\n2 CONC def\r\n2 CONT ghi\r\n2 CONC jkl\r\n"
       "2 CONC  mno\r\n2 CONT\r\n1 BIRT\r\n2 CONC Y\r\n2 DATE 1900\r\n" + trailer,
       head + "0 @I1@ INDI\r\n1 NOTE abcdef\r\n2 CONT ghijkl mno\r\n2 CONT\r\n1 BIRT Y\r\n"
       "2 DATE 1900\r\n" + trailer,
       joined + joined + joined + joined, 1, 0},
      {"CONC in a record without an identifier; one with lines beneath it is left",
       "0 HEAD\r\n1 GEDC\r\n2 VERS 7.0\r\n1 NOTE a\r\n2 CONC b\r\n0 SNOTE c\r\n"
       "1 CONC d\r\n2 _X e\r\n" + trailer,
       "0 HEAD\r\n1 GEDC\r\n2 VERS 7.0\r\n1 NOTE ab\r\n0 SNOTE c\r\n1 CONC d\r\n"
       "2 _X e\r\n" + trailer,
       "CONC line joined to the line above (in the HEAD record)\n", 1, 0},
      {"a CONC line whose lines beneath are CONC lines is joined after them, in one run",
       head + "0 @I1@ INDI\r\n1 NOTE a\r\n2 CONC b\r\n3 CONC c\r\n4 CONC d\r\n2 CONT e\r\n"
       "3 CONC f\r\n" + trailer,
       head + "0 @I1@ INDI\r\n1 NOTE abcd\r\n2 CONT ef\r\n" + trailer,
       joined + joined + joined + joined, 1, 0},
      {"a CONC beneath the version line stays: joined, the version would read otherwise",
       "0 HEAD\r\n1 GEDC\r\n2 VERS 7.0\r\n3 CONC x\r\n3 CONT y\r\n3 CONC z\r\n" + trailer,
       "0 HEAD\r\n1 GEDC\r\n2 VERS 7.0\r\n3 CONC x\r\n3 CONT yz\r\n" + trailer,
       "CONC line joined to the line above (in the HEAD record)\n", 1, 0},
      {"a missing header is inserted in 7.0 form",
       "0 @I1@ INDI\r\n1 SEX X\r\n0 HEAD\r\n1 GEDC\r\n2 VERS 7.0\r\n" + trailer,
       template7 + "0 @I1@ INDI\r\n1 SEX X\r\n" + trailer,
       "Inserting missing HEAD record\nDeleting extra HEAD record\n", 1, 1},
  };
  // Covers 7.0 rules that keep a CONC: under an SNOTE record without an identifier, a CONC with a
  // line beneath it is left. Under the version line, CONC x stays, while CONT y still absorbs its
  // own CONC z.
  expectCases(cases);

  // A 5.x file keeps its CONC lines: they are its own.
  version_ = GedcomVersion::k5;
  // The same NOTE/CONC pair that 7.0 would join must pass through a 5.x run byte for byte, with
  // answer 0.
  const std::string five = "0 HEAD\r\n0 @I1@ INDI\r\n1 NOTE a\r\n2 CONC b\r\n" + trailer;
  EXPECT_EQ(run(five), 0);
  EXPECT_EQ(output_, five);
}

// The Status box gets the percentage after every record, from 25 up to 50,
// and the record being processed from the individuals' NAME lines and the
// families.
TEST_F(StructurePassTest, ProgressRunsFromTwentyFiveToFifty) {
  // Four records (HEAD, INDI, FAM, TRLR) give four percentages. Only the INDI's NAME and the FAM
  // give record texts.
  EXPECT_EQ(run("0 HEAD\r\n0 @I7@ INDI\r\n1 NAME Ann /Lee/\r\n0 @F3@ FAM\r\n0 TRLR\r\n"), 0);
  const std::vector<int> shown = percents();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown.back(), 50);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_GE(shown[i], 25);
    if (i > 0) {
      EXPECT_GE(shown[i], shown[i - 1]);
    }
  }
  EXPECT_EQ(frontEnd_.statusTexts(msgRecord).size(), 2u);
  // recordId ends as the last identifier taken, without its @ signs.
  EXPECT_STREQ(context_.run.recordId, "F3");
}

// A file large enough that 100 times its length does not fit 32 bits.
TEST_F(StructurePassTest, PercentageHoldsForLargeFiles) {
  std::string input = "0 HEAD\r\n";
  const std::string note(200, 'x');
  // Stops past 24 MiB, and 100 × 25,165,824 = 2,516,582,400, beyond the signed 32-bit limit of
  // 2,147,483,647. Each NOTE line is about 220 bytes, so the file holds over a hundred thousand
  // records.
  for (int i = 0; input.size() < 24u * 1024 * 1024; ++i) {
    input += "0 @N" + std::to_string(i) + "@ NOTE " + note + "\r\n";
  }
  input += "0 TRLR\r\n";
  EXPECT_EQ(run(input), 0);
  // Nothing in this file needs changing, so the output matches the input in size.
  EXPECT_EQ(output_.size(), input.size());
  const std::vector<int> shown = percents();
  ASSERT_FALSE(shown.empty());
  // Starts at 25, the lowest value the pass shows. Each later percentage must not fall or pass 50,
  // and the last must reach 50.
  int last = 25;
  for (int p : shown) {
    ASSERT_GE(p, last);
    ASSERT_LE(p, 50);
    last = p;
  }
  EXPECT_EQ(last, 50);
}

// An output that cannot be written raises error 109 when it is closed.
TEST_F(StructurePassTest, FailedWriteRaises109) {
  std::string dir = freshDir();
  writeFile(dir + "/IN.GED", "0 HEAD\r\n0 TRLR\r\n");
  raised.clear();
  // Swaps the shared handler for one that collects error codes in raised, cleared first so only
  // this pass's errors are seen.
  set_error_hook(recordError);
  // /dev/full opens but fails every write with no space left. The pass still answers 0, and the
  // error is expected at close.
  EXPECT_EQ(structurePass((dir + "/IN.GED").c_str(), "/dev/full", context_.run), 0);
  EXPECT_NE(std::find(raised.begin(), raised.end(), 109), raised.end());
}

}  // namespace
