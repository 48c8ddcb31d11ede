// The reference pass end to end: input records in, NAME.GE2 bytes and
// report lines out, for the repairs the two walks make and the faults
// mended in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pass_harness.h"
#include "reference/collect_ahead.h"
#include "reference/reference_pass.h"
#include "tests/support/files.h"
#include "xref/xref_table.h"

namespace {

using testsupport::readFile;

// Identifiers at and past the longest the pass keeps whole.
const std::string kLong255 = std::string(254, 'A') + "Z";
const std::string kOther255 = "1" + std::string(254, '2');
const std::string kLong258 = kLong255 + "XYZ";

struct PassCase {
  const char* name;
  std::string input;
  int16_t startNoErrors;  // 0: an earlier pass already reported an error
  std::string output;     // X.GE2
  std::string report;     // X.TXT
  int16_t result;
  int32_t entries;        // table entries left; -1: not checked
};

std::vector<PassCase> passCases() {
  return {
      {"reciprocal found, individual first",
       crlfLines({"0 HEAD", "0 @I1@ INDI", "1 NAME Ann /Lee/", "1 SEX M", "1 FAMS @F1@",
                  "0 @F1@ FAM", "1 HUSB @I1@", "0 TRLR"}),
       1, "", "", 3, 2},
      {"reciprocal found, family first",
       crlfLines({"0 HEAD", "0 @F1@ FAM", "1 HUSB @I1@", "0 @I1@ INDI", "1 SEX M",
                  "1 FAMS @F1@", "0 TRLR"}),
       1, "", "", 3, 2},
      {"child and family agree in both directions",
       crlfLines({"0 @I1@ INDI", "1 FAMC @F1@", "0 @F1@ FAM", "1 CHIL @I1@", "0 @I2@ INDI",
                  "1 SEX F", "1 FAMS @F1@", "0 @F2@ FAM", "1 WIFE @I2@", "0 @I3@ INDI",
                  "1 FAMC @F2@", "0 @F3@ FAM", "0 TRLR"}),
       // I2's FAMS names F1, which has no WIFE; F2's WIFE line expects I2 to
       // list F2; I3's FAMC expects F2 to list I3.
       1,
       crlfLines({"0 @I1@ INDI", "1 FAMC @F1@", "0 @F1@ FAM", "1 CHIL @I1@", "1 WIFE @I2@",
                  "0 @I2@ INDI", "1 SEX F", "1 FAMS @F1@", "1 FAMS @F2@", "0 @F2@ FAM",
                  "1 WIFE @I2@", "1 CHIL @I3@", "0 @I3@ INDI", "1 FAMC @F2@", "0 @F3@ FAM",
                  "0 TRLR"}),
       crlfLines({"Relinked individual to family (RIN = F1 and I2)",
                  "Relinked individual to family (RIN = I2 and F2)",
                  "Relinked individual to family (RIN = F2 and I3)"}),
       3, 6},
      {"husband without a SEX line: incorrect-sex warning, nothing else",
       crlfLines({"0 @I1@ INDI", "1 NAME Pat", "1 FAMS @F1@", "0 @F1@ FAM", "1 HUSB @I1@",
                  "0 TRLR"}),
       1, "", crlfLines({"Warning: Incorrect sex (MRIN = F1 RIN = I1)"}), 3, 2},
      {"wife who is male and listed later: no warning",
       crlfLines({"0 @F1@ FAM", "1 WIFE @I1@", "0 @I1@ INDI", "1 SEX M", "1 FAMS @F1@",
                  "0 TRLR"}),
       1, "", "", 3, 2},
      {"CHIL without FAMC back: the child is relinked",
       crlfLines({"0 HEAD", "1 SOUR X", "0 @F1@ FAM", "1 CHIL @I1@", "0 @I1@ INDI",
                  "1 NAME Kim", "1 BIRT", "2 DATE 1900", "0 TRLR"}),
       1,
       crlfLines({"0 HEAD", "1 SOUR X", "0 @F1@ FAM", "1 CHIL @I1@", "0 @I1@ INDI",
                  "1 NAME Kim", "1 BIRT", "2 DATE 1900", "1 FAMC @F1@", "0 TRLR"}),
       crlfLines({"Relinked individual to family (RIN = I1 and F1)"}), 3, 2},
      {"FAMS to a family lacking HUSB and WIFE",
       crlfLines({"0 @I1@ INDI", "1 SEX M", "1 FAMS @F1@", "0 @I2@ INDI", "1 SEX F",
                  "1 FAMS @F1@", "0 @F1@ FAM", "1 MARR", "0 TRLR"}),
       1,
       crlfLines({"0 @I1@ INDI", "1 SEX M", "1 FAMS @F1@", "0 @I2@ INDI", "1 SEX F",
                  "1 FAMS @F1@", "0 @F1@ FAM", "1 MARR", "1 HUSB @I1@", "1 WIFE @I2@",
                  "0 TRLR"}),
       crlfLines({"Relinked individual to family (RIN = F1 and I1)",
                  "Relinked individual to family (RIN = F1 and I2)"}),
       // F1's list of two stays in the table, all resolved.
       3, 4},
      {"CHIL to a missing individual: created before the trailer",
       crlfLines({"0 HEAD", "0 @F1@ FAM", "1 CHIL @I9@", "0 @N1@ NOTE text", "0 TRLR"}),
       1,
       crlfLines({"0 HEAD", "0 @F1@ FAM", "1 CHIL @I9@", "0 @N1@ NOTE text", "0 @I9@ INDI",
                  "1 NAME Unknown", "1 FAMC @F1@", "0 TRLR"}),
       // I9's list went with its element; F1's and N1's record keys stay.
       crlfLines({"Creating INDI record (RIN = I9)"}), 3, 2},
      {"HUSB to a missing individual: created with SEX M",
       crlfLines({"0 @F1@ FAM", "1 HUSB @I8@", "0 TRLR"}), 1,
       crlfLines({"0 @F1@ FAM", "1 HUSB @I8@", "0 @I8@ INDI", "1 NAME Unknown", "1 SEX M",
                  "1 FAMS @F1@", "0 TRLR"}),
       crlfLines({"Creating INDI record (RIN = I8)"}), 3, 1},
      {"WIFE to a missing individual: created with SEX F, before EOF",
       crlfLines({"0 @F1@ FAM", "1 WIFE @I8@", "0 EOF"}), 1,
       crlfLines({"0 @F1@ FAM", "1 WIFE @I8@", "0 @I8@ INDI", "1 NAME Unknown", "1 SEX F",
                  "1 FAMS @F1@", "0 EOF"}),
       crlfLines({"Creating INDI record (RIN = I8)"}), 3, 1},
      {"missing individual whose first pointer gives no sex: SEX after the pointer that does",
       crlfLines({"0 @F1@ FAM", "1 CHIL @I9@", "0 @F2@ FAM", "1 HUSB @I9@", "0 TRLR"}), 1,
       crlfLines({"0 @F1@ FAM", "1 CHIL @I9@", "0 @F2@ FAM", "1 HUSB @I9@", "0 @I9@ INDI",
                  "1 NAME Unknown", "1 FAMC @F1@", "1 FAMS @F2@", "1 SEX M", "0 TRLR"}),
       crlfLines({"Creating INDI record (RIN = I9)"}), 3, 3},
      {"FAMS to a missing family: created without SEX",
       crlfLines({"0 @I1@ INDI", "1 SEX F", "1 FAMS @F7@", "0 TRLR"}), 1,
       crlfLines({"0 @I1@ INDI", "1 SEX F", "1 FAMS @F7@", "0 @F7@ FAM", "1 WIFE @I1@",
                  "0 TRLR"}),
       crlfLines({"Creating FAM record (RIN = F7)"}), 3, 1},
      {"bad pointer syntax: not collected, removed with the removed-line report",
       crlfLines({"0 @I1@ INDI", "1 NAME Al", "1 FAMC nonsense", "1 FAMS @F1", "1 SEX M",
                  "0 TRLR"}),
       1, crlfLines({"0 @I1@ INDI", "1 NAME Al", "1 SEX M", "0 TRLR"}),
       crlfLines({"Unrecoverable pointer error, (RIN = I1)",
                  "Unrecoverable pointer error, (RIN = I1)", "Bad pointer syntax (RIN = I1)",
                  "Line removed: ", "@I1@ INDI-->FAMC nonsense.", "",
                  "Bad pointer syntax (RIN = I1)", "Line removed: ", "@I1@ INDI-->FAMS @F1.",
                  ""}),
       3, 1},
      {"long pointer: warned, cut to 255 characters, shortened to 257 in the output",
       crlfLines({"0 @I1@ INDI", "1 FAMC @" + kLong258 + "@", "0 TRLR"}), 1,
       crlfLines({"0 @I1@ INDI", "1 FAMC @" + kLong255 + "@", "0 @" + kLong255 + "@ FAM",
                  "1 CHIL @I1@", "0 TRLR"}),
       crlfLines({"WARNING: @" + kLong258.substr(0, 59) + " is greater than 257",
                  "Pointer length greater than 257 (RIN = @" + kLong258.substr(0, 49) + ")",
                  "Creating FAM record (RIN = " + kLong255 + ")"}),
       3, 1},
      {"identifiers of 255 characters link like short ones, and are made and relinked whole",
       crlfLines({"0 @" + kLong255 + "@ INDI", "1 FAMC @" + kOther255 + "@", "1 FAMS @X" +
                  kLong255.substr(1) + "@", "0 @" + kOther255 + "@ FAM", "1 CHIL @" +
                  kLong255 + "@", "1 CHIL @C" + kLong255.substr(1) + "@", "0 TRLR"}),
       1,
       crlfLines({"0 @" + kLong255 + "@ INDI", "1 FAMC @" + kOther255 + "@", "1 FAMS @X" +
                  kLong255.substr(1) + "@", "0 @" + kOther255 + "@ FAM", "1 CHIL @" +
                  kLong255 + "@", "1 CHIL @C" + kLong255.substr(1) + "@", "0 @C" +
                  kLong255.substr(1) + "@ INDI", "1 NAME Unknown", "1 FAMC @" + kOther255 + "@",
                  "0 @X" + kLong255.substr(1) + "@ FAM", "1 WIFE @" + kLong255 + "@",
                  "0 TRLR"}),
       // Both missing records share bucket 0 (no digits): the newer list first.
       crlfLines({"Creating INDI record (RIN = C" + kLong255.substr(1) + ")",
                  "Creating FAM record (RIN = X" + kLong255.substr(1) + ")"}),
       3, 2},
      {"three records with one identifier: the first is kept",
       crlfLines({"0 @I1@ INDI", "1 NAME First", "0 @I1@ INDI", "1 NAME Second",
                  "1 FAMS @F1@", "0 INDI", "1 NAME Nobody", "0 @I1@ INDI", "1 NAME Third",
                  "0 TRLR"}),
       1,
       crlfLines({"0 @I1@ INDI", "1 NAME First", "0 INDI", "1 NAME Nobody", "0 TRLR"}),
       crlfLines({"Duplicate RIN or MRIN (I1)", "record deleted.\n", "Duplicate RIN or MRIN (I1)",
                  "record deleted.\n", "Duplicate record deleted (RIN = I1)",
                  "Duplicate record deleted (RIN = I1)"}),
       3, 0},
      {"record without identifier first: the last record's lines stay with it",
       crlfLines({"0 HEAD", "0 INDI", "1 NAME Nobody", "0 @F1@ FAM", "1 CHIL @I1@",
                  "0 @I1@ INDI", "1 NAME Kim", "0 TRLR"}),
       1,
       crlfLines({"0 HEAD", "0 INDI", "1 NAME Nobody", "0 @F1@ FAM", "1 CHIL @I1@",
                  "0 @I1@ INDI", "1 NAME Kim", "1 FAMC @F1@", "0 TRLR"}),
       crlfLines({"Relinked individual to family (RIN = I1 and F1)"}), 3, 2},
      {"nothing pending after an earlier error: the records come out in their order",
       crlfLines({"0 HEAD", "0 @I1@ INDI", "1 FAMS @F1@", "1 SEX M", "0 @F1@ FAM",
                  "1 HUSB @I1@", "0 @S1@ SUBM", "0 TRLR"}),
       0,
       crlfLines({"0 HEAD", "0 @I1@ INDI", "1 FAMS @F1@", "1 SEX M", "0 @F1@ FAM",
                  "1 HUSB @I1@", "0 @S1@ SUBM", "0 TRLR"}),
       // The record keys of I1, F1 and the submitter S1.
       "", 3, 3},
      {"HEAD and SOUR are written after their pointer lines were repaired",
       crlfLines({"0 HEAD", "1 SUBM junk", "0 @I1@ INDI", "0 @S1@ SOUR",
                  "1 REFS @" + kLong258 + "@", "1 SUBM @U1", "1 TITL Book", "0 TRLR"}),
       0,
       crlfLines({"0 HEAD", "0 @I1@ INDI", "0 @S1@ SOUR", "1 REFS @" + kLong255 + "@",
                  "1 TITL Book", "0 TRLR"}),
       crlfLines({"Bad pointer syntax (RIN = I1)", "Line removed: ", "HEAD-->SUBM junk.", "",
                  "Pointer length greater than 257 (RIN = @" + kLong258.substr(0, 49) + ")",
                  "Bad pointer syntax (RIN = I1)", "Line removed: ", "@S1@ SOUR-->SUBM @U1.",
                  ""}),
       3, 2},
      {"pointers to records of the wrong kind: removed, and no line answers them",
       crlfLines({"0 @F1@ FAM", "1 WIFE @F1@", "0 @I1@ INDI", "1 SEX M", "1 FAMS @I1@",
                  "0 @I2@ INDI", "1 FAMC @I1@", "1 FAMS @F2@", "0 @F2@ FAM", "1 CHIL @F1@",
                  "0 TRLR"}),
       1,
       crlfLines({"0 @F1@ FAM", "0 @I1@ INDI", "1 SEX M", "0 @I2@ INDI", "1 FAMS @F2@",
                  "0 @F2@ FAM", "1 WIFE @I2@", "0 TRLR"}),
       crlfLines({"Line removed: ", "@F1@ FAM-->WIFE @F1@.", "", "Line removed: ",
                  "@I1@ INDI-->FAMS @I1@.", "", "Line removed: ", "@I2@ INDI-->FAMC @I1@.", "",
                  "Line removed: ", "@F2@ FAM-->CHIL @F1@.", "",
                  "Relinked individual to family (RIN = F2 and I2)"}),
       // Four record keys and the refused lists of F1 and I1.
       3, 6},
      {"a family without an identifier: its pointer to a family is removed, though nothing "
       "else asks for the repair walk",
       crlfLines({"0 @F1@ FAM", "0 FAM", "1 WIFE @F1@", "0 TRLR"}), 1,
       crlfLines({"0 @F1@ FAM", "0 FAM", "0 TRLR"}),
       crlfLines({"Line removed: ", "FAM-->WIFE @F1@.", ""}), 3, 1},
      {"records without an identifier whose pointers name the right kind: walked, unchanged",
       crlfLines({"0 @I1@ INDI", "1 SEX F", "0 FAM", "1 WIFE @I1@", "0 INDI", "1 FAMS @F1@",
                  "0 @F1@ FAM", "0 TRLR"}),
       1,
       crlfLines({"0 @I1@ INDI", "1 SEX F", "0 FAM", "1 WIFE @I1@", "0 INDI", "1 FAMS @F1@",
                  "0 @F1@ FAM", "0 TRLR"}),
       "", 3, 2},
      {"a long pointer cut to its own record's identifier: of the wrong kind, removed",
       crlfLines({"0 @" + kLong255 + "@ INDI", "1 FAMS @" + kLong258 + "@", "0 TRLR"}), 1,
       crlfLines({"0 @" + kLong255 + "@ INDI", "0 TRLR"}),
       crlfLines({"WARNING: @" + kLong258.substr(0, 59) + " is greater than 257",
                  "Pointer length greater than 257 (RIN = @" + kLong258.substr(0, 49) + ")",
                  "Line removed: ", "@" + kLong255 + "@ INDI-->FAMS @" + kLong255 + "@.", ""}),
       // The record's key and its refused list.
       3, 2},
      {"a missing record takes the kind its first pointer asks; the others are removed",
       crlfLines({"0 @I1@ INDI", "1 SEX F", "1 FAMS @X1@", "0 @F1@ FAM", "1 CHIL @X1@",
                  "0 TRLR"}),
       1,
       crlfLines({"0 @I1@ INDI", "1 SEX F", "1 FAMS @X1@", "0 @F1@ FAM", "0 @X1@ FAM",
                  "1 WIFE @I1@", "0 TRLR"}),
       crlfLines({"Line removed: ", "@F1@ FAM-->CHIL @X1@.", "",
                  "Creating FAM record (RIN = X1)"}),
       3, 3},
      {"after an early trailer, a pointer asking the other kind of the record made there",
       crlfLines({"0 @I1@ INDI", "1 FAMC @X1@", "0 TRLR", "0 @F1@ FAM", "1 HUSB @X1@",
                  "0 TRLR"}),
       1,
       crlfLines({"0 @I1@ INDI", "1 FAMC @X1@", "0 @X1@ FAM", "1 CHIL @I1@", "0 TRLR",
                  "0 @F1@ FAM", "0 TRLR"}),
       crlfLines({"Creating FAM record (RIN = X1)", "Line removed: ", "@F1@ FAM-->HUSB @X1@.",
                  ""}),
       3, 3},
      {"with duplicates found, a walked record's refused list still tells its kind",
       // F2's key is gone when F3 is walked; F2's elements were both refused.
       crlfLines({"0 @I9@ INDI", "0 @I9@ INDI", "0 @F1@ FAM", "1 CHIL @F2@", "0 @F2@ FAM",
                  "0 @F3@ FAM", "1 HUSB @F2@", "0 TRLR"}),
       1, crlfLines({"0 @I9@ INDI", "0 @F1@ FAM", "0 @F2@ FAM", "0 @F3@ FAM", "0 TRLR"}),
       crlfLines({"Duplicate RIN or MRIN (I9)", "record deleted.\n",
                  "Duplicate record deleted (RIN = I9)", "Line removed: ",
                  "@F1@ FAM-->CHIL @F2@.", "", "Line removed: ", "@F3@ FAM-->HUSB @F2@.", ""}),
       3, 1},
      {"with duplicates found, a record naming itself is told by itself",
       // dupCheck has taken F4's key when its WIFE line is checked.
       crlfLines({"0 @I9@ INDI", "0 @I9@ INDI", "0 @F4@ FAM", "1 WIFE @F4@", "0 @I4@ INDI",
                  "1 FAMS @I4@", "0 TRLR"}),
       1, crlfLines({"0 @I9@ INDI", "0 @F4@ FAM", "0 @I4@ INDI", "0 TRLR"}),
       crlfLines({"Duplicate RIN or MRIN (I9)", "record deleted.\n",
                  "Duplicate record deleted (RIN = I9)", "Line removed: ",
                  "@F4@ FAM-->WIFE @F4@.", "", "Line removed: ", "@I4@ INDI-->FAMS @I4@.", ""}),
       3, 2},
      {"with duplicates found, records without an identifier are told the kind of walked "
       "records by what dupCheck kept",
       // F1's and I9's keys are gone when the records without an identifier
       // are walked: the family's WIFE @F1@ goes, HUSB @I9@ stays.
       crlfLines({"0 @I9@ INDI", "1 SEX M", "0 @I9@ INDI", "0 @F1@ FAM", "0 FAM",
                  "1 WIFE @F1@", "1 HUSB @I9@", "0 INDI", "1 FAMC @I9@", "0 TRLR"}),
       1,
       crlfLines({"0 @I9@ INDI", "1 SEX M", "0 @F1@ FAM", "0 FAM", "1 HUSB @I9@", "0 INDI",
                  "0 TRLR"}),
       crlfLines({"Duplicate RIN or MRIN (I9)", "record deleted.\n",
                  "Duplicate record deleted (RIN = I9)", "Line removed: ",
                  "FAM-->WIFE @F1@.", "", "Line removed: ", "INDI-->FAMC @I9@.", ""}),
       // The kinds kept for I9 and F1.
       3, 2},
      {"a CHIL line repeated after the child's FAMC: answered already, nothing added",
       crlfLines({"0 @I1@ INDI", "1 FAMC @F1@", "0 @F1@ FAM", "1 CHIL @I1@", "1 CHIL @I1@",
                  "0 TRLR"}),
       1,
       crlfLines({"0 @I1@ INDI", "1 FAMC @F1@", "0 @F1@ FAM", "1 CHIL @I1@", "1 CHIL @I1@",
                  "0 TRLR"}),
       "", 3, 2},
      {"a CHIL line repeated before a child without FAMC: one FAMC line is added",
       crlfLines({"0 @F1@ FAM", "1 CHIL @I1@", "1 CHIL @I1@", "0 @I1@ INDI", "1 NAME Kim",
                  "0 TRLR"}),
       1,
       crlfLines({"0 @F1@ FAM", "1 CHIL @I1@", "1 CHIL @I1@", "0 @I1@ INDI", "1 NAME Kim",
                  "1 FAMC @F1@", "0 TRLR"}),
       crlfLines({"Relinked individual to family (RIN = I1 and F1)"}),
       // I1's list of two stays, all resolved.
       3, 3},
      {"a CHIL line repeated to a missing child: the record made has one FAMC line",
       crlfLines({"0 @F1@ FAM", "1 CHIL @I9@", "1 CHIL @I9@", "0 TRLR"}), 1,
       crlfLines({"0 @F1@ FAM", "1 CHIL @I9@", "1 CHIL @I9@", "0 @I9@ INDI", "1 NAME Unknown",
                  "1 FAMC @F1@", "0 TRLR"}),
       crlfLines({"Creating INDI record (RIN = I9)"}), 3, 2},
      {"inline notes and an empty REPO under a source are left alone",
       crlfLines({"0 @I1@ INDI", "0 @S1@ SOUR", "1 NOTE A long text, with @ in it",
                  "2 CONT more text", "1 NOTE", "2 CONC joined", "1 REPO", "2 CALN 12",
                  "1 NOTE @N1@", "1 NOTE @N2", "1 REPO text", "0 TRLR"}),
       0,
       crlfLines({"0 @I1@ INDI", "0 @S1@ SOUR", "1 NOTE A long text, with @ in it",
                  "2 CONT more text", "1 NOTE", "2 CONC joined", "1 REPO", "2 CALN 12",
                  "1 NOTE @N1@", "0 TRLR"}),
       crlfLines({"Bad pointer syntax (RIN = I1)", "Line removed: ", "@S1@ SOUR-->NOTE @N2.", "",
                  "Bad pointer syntax (RIN = I1)", "Line removed: ", "@S1@ SOUR-->REPO text.",
                  ""}),
       3, 2},
      {"@VOID@ points to nothing: kept, not answered, no record made for it",
       crlfLines({"0 @F1@ FAM", "1 HUSB @VOID@", "1 CHIL @VOID@", "1 CHIL @I2@", "0 @I1@ INDI",
                  "1 FAMS @VOID@", "1 FAMC @VOID@", "0 TRLR"}),
       1,
       crlfLines({"0 @F1@ FAM", "1 HUSB @VOID@", "1 CHIL @VOID@", "1 CHIL @I2@", "0 @I1@ INDI",
                  "1 FAMS @VOID@", "1 FAMC @VOID@", "0 @I2@ INDI", "1 NAME Unknown",
                  "1 FAMC @F1@", "0 TRLR"}),
       crlfLines({"Creating INDI record (RIN = I2)"}), 3, 2},
      {"@VOID@ alone leaves nothing to repair",
       crlfLines({"0 @F1@ FAM", "1 CHIL @VOID@", "0 @I1@ INDI", "1 FAMS @VOID@", "0 TRLR"}), 1,
       "", "", 3, 2},
      {"linking pointers to records of other types: removed, no record made with their "
       "identifiers",
       crlfLines({"0 @F1@ FAM", "1 CHIL @N1@", "1 HUSB @S1@", "1 WIFE @I1@", "0 @I1@ INDI",
                  "1 SEX F", "1 FAMS @F1@", "1 FAMC @O1@", "1 FAMS @R1@", "0 @N1@ NOTE text",
                  "0 @S1@ SOUR", "1 TITL Book", "0 @O1@ OBJE", "0 @R1@ REPO", "0 @U1@ SUBM",
                  "0 @X1@ _CUSTOM", "0 @F2@ FAM", "1 CHIL @U1@", "1 HUSB @X1@", "0 TRLR"}),
       1,
       crlfLines({"0 @F1@ FAM", "1 WIFE @I1@", "0 @I1@ INDI", "1 SEX F", "1 FAMS @F1@",
                  "0 @N1@ NOTE text", "0 @S1@ SOUR", "1 TITL Book", "0 @O1@ OBJE", "0 @R1@ REPO",
                  "0 @U1@ SUBM", "0 @X1@ _CUSTOM", "0 @F2@ FAM", "0 TRLR"}),
       crlfLines({"Line removed: ", "@F1@ FAM-->CHIL @N1@.", "", "Line removed: ",
                  "@F1@ FAM-->HUSB @S1@.", "", "Line removed: ", "@I1@ INDI-->FAMC @O1@.", "",
                  "Line removed: ", "@I1@ INDI-->FAMS @R1@.", "", "Line removed: ",
                  "@F2@ FAM-->CHIL @U1@.", "", "Line removed: ", "@F2@ FAM-->HUSB @X1@.", ""}),
       // Nine record keys and the lists that named the other records.
       3, -1},
      {"an individual and a note with one identifier: the pointer links the individual",
       crlfLines({"0 @X1@ NOTE text", "0 @X1@ INDI", "1 SEX M", "1 FAMS @F1@", "0 @F1@ FAM",
                  "1 HUSB @X1@", "0 @N2@ NOTE", "0 @F2@ FAM", "1 CHIL @N2@", "0 @N2@ INDI",
                  "0 TRLR"}),
       1,
       crlfLines({"0 @X1@ NOTE text", "0 @X1@ INDI", "1 SEX M", "1 FAMS @F1@", "0 @F1@ FAM",
                  "1 HUSB @X1@", "0 @N2@ NOTE", "0 @F2@ FAM", "1 CHIL @N2@", "0 @N2@ INDI",
                  "1 FAMC @F2@", "0 TRLR"}),
       crlfLines({"Relinked individual to family (RIN = N2 and F2)"}), 3, -1},
  };
}

class ReferencePassCases : public PassTest {};

// Expects a run of the pass to have left what another left: the same copy,
// report, answer and counts.
void expectSameRun(const PassRun& got, const PassRun& want) {
  EXPECT_EQ(got.output, want.output);
  EXPECT_EQ(got.report, want.report);
  EXPECT_EQ(got.result, want.result);
  EXPECT_EQ(got.entries, want.entries);
  EXPECT_EQ(got.collected, want.collected);
  EXPECT_EQ(got.duplicates, want.duplicates);
}

TEST_F(ReferencePassCases, RepairsAsExpected) {
  for (const PassCase& c : passCases()) {
    SCOPED_TRACE(c.name);
    front.transcript.clear();
    PassRun r = run(c.input, c.startNoErrors);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.report, c.report);
    EXPECT_EQ(r.result, c.result);
    if (c.entries >= 0) {
      EXPECT_EQ(r.entries, c.entries);
    }
  }
}

TEST_F(ReferencePassCases, DuplicatesDoNotHideMissingRecords) {
  // Once duplicates were seen, the second walk takes every record key away
  // as it goes and counts it off, so the pending list of I9 is still found
  // at the trailer.
  PassRun r = run(crlfLines({"0 @I1@ INDI", "0 @I1@ INDI", "0 @F1@ FAM", "1 CHIL @I9@",
                             "0 TRLR"}));
  EXPECT_EQ(r.output, crlfLines({"0 @I1@ INDI", "0 @F1@ FAM", "1 CHIL @I9@", "0 @I9@ INDI",
                                 "1 NAME Unknown", "1 FAMC @F1@", "0 TRLR"}));
  EXPECT_EQ(r.report, crlfLines({"Duplicate RIN or MRIN (I1)", "record deleted.\n",
                                 "Duplicate record deleted (RIN = I1)",
                                 "Creating INDI record (RIN = I9)"}));
  EXPECT_EQ(r.collected, 0);
  EXPECT_EQ(r.entries, 0);
  EXPECT_EQ(r.duplicates, 1);
}

TEST_F(ReferencePassCases, StatusBoxShowsPassesRecordsAndPercentages) {
  PassRun r = run(crlfLines({"0 @F1@ FAM", "1 CHIL @I1@", "0 @I1@ INDI", "1 NAME Kim /Lee/",
                             "0 TRLR"}));
  std::vector<std::string> passes, records, percents;
  for (const auto& [kind, text] : front.status) {
    if (kind == 5) passes.push_back(text);
    if (kind == 6) percents.push_back(text);
    if (kind == 7) records.push_back(text);
  }
  EXPECT_EQ(passes, (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(records, (std::vector<std::string>{"MRIN: F1", "Kim /Lee/ (RIN: I1)", "MRIN: F1",
                                               "Kim /Lee/ (RIN: I1)"}));
  ASSERT_EQ(percents.size(), 6u);
  EXPECT_EQ(percents[2], "75");
  EXPECT_EQ(percents[5], "100");
}

// Pending lists whose elements were all resolved stay in the table; with
// nothing waiting and no error, the repair walk has nothing to add or
// remove, so it does not run (its copy would only be thrown away). After an
// error it runs and writes the records as they stand.
TEST_F(ReferencePassCases, TheRepairWalkRunsOnlyWhenSomethingWaits) {
  const std::string input =
      crlfLines({"0 @I1@ INDI", "1 SEX M", "1 FAMS @F1@", "0 @I2@ INDI", "1 SEX F",
                 "1 FAMS @F1@", "0 @I3@ INDI", "1 FAMC @F1@", "0 @F1@ FAM", "1 HUSB @I1@",
                 "1 WIFE @I2@", "1 CHIL @I3@", "0 TRLR"});
  for (int16_t startNoErrors : {1, 0}) {
    SCOPED_TRACE(startNoErrors == 1 ? "no error" : "an error reported before");
    front.status.clear();
    PassRun r = run(input, startNoErrors);
    std::vector<std::string> passes;
    for (const auto& [kind, text] : front.status) {
      if (kind == 5) passes.push_back(text);
    }
    EXPECT_EQ(r.entries, 5);  // four record keys and F1's list of three, resolved
    EXPECT_EQ(r.report, "");
    if (startNoErrors == 1) {
      EXPECT_EQ(passes, (std::vector<std::string>{"3"}));
      EXPECT_EQ(r.output, "");
    } else {
      EXPECT_EQ(passes, (std::vector<std::string>{"3", "4"}));
      EXPECT_EQ(r.output, input);
    }
  }
}

// The record field shows at most 60 bytes of the name and 14 of the
// identifier; the percentage goes out after every record, repeated while it
// stays the same.
TEST_F(ReferencePassCases, StatusTextsAreCutToTheirWidths) {
  const std::string name(70, 'n');
  PassRun r = run(crlfLines({"0 @F123456789012345678@ FAM", "1 CHIL @I123456789012345678@",
                             "0 @I123456789012345678@ INDI", "1 NAME " + name,
                             "0 @I2@ INDI", "1 NAME", "0 TRLR"}));
  std::vector<std::string> records, percents;
  for (const auto& [kind, text] : front.status) {
    if (kind == 6) percents.push_back(text);
    if (kind == 7) records.push_back(text);
  }
  const std::string indi = name.substr(0, 60) + " (RIN: I1234567890123)";
  // Both walks: the child's missing FAMC line makes the second one run.
  EXPECT_EQ(records, (std::vector<std::string>{"MRIN: F1234567890123", indi, " (RIN: I2)",
                                               "MRIN: F1234567890123", indi, " (RIN: I2)"}));
  ASSERT_EQ(percents.size(), 8u);
  for (size_t i = 1; i < percents.size(); ++i) {
    EXPECT_LE(std::stoi(percents[i - 1]), std::stoi(percents[i]));
  }
  EXPECT_EQ(percents[3], "75");
  EXPECT_EQ(percents[7], "100");
}

TEST_F(ReferencePassCases, FileWithoutTrailerIsFatal) {
  EXPECT_EQ(runExpectingExit(crlfLines({"0 HEAD", "0 @I1@ INDI", "1 NAME Al"})), 255);
  EXPECT_EQ(readFile("X.FATAL"), "Kinmend does not support GEDCOM files that span multiple disks.");
  EXPECT_EQ(readFile("X.TXT"), "");  // the run driver ends the report with it
}

// Families F1..Fn each naming I1 as a child before I1 appears: I1's list
// grows by one element per family.
std::string childOfMany(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) {
    lines.push_back("0 @F" + std::to_string(i) + "@ FAM");
    lines.push_back("1 CHIL @I1@");
  }
  lines.push_back("0 @I1@ INDI");
  lines.push_back("0 TRLR");
  return crlfLines(lines);
}

// An individual named as a child by any number of families before it
// appears, and listing none of them: each family is relinked, in the order
// the families came, and the repaired file runs clean. 36 elements fill one
// piece of the list; more take further pieces. Both table forms.
TEST_F(ReferencePassCases, PendingListsHaveNoFixedLength) {
  for (int32_t allowance : {kTableMemoryCap, 0}) {
    for (int n : {36, 37, 67, 500}) {
      SCOPED_TRACE(std::to_string(allowance) + " " + std::to_string(n));
      PassRun r = run(childOfMany(n), 1, allowance);
      std::string expectedTail = "0 @I1@ INDI\r\n";
      std::string report;
      for (int i = 1; i <= n; ++i) {
        expectedTail += "1 FAMC @F" + std::to_string(i) + "@\r\n";
        report += "Relinked individual to family (RIN = I1 and F" + std::to_string(i) + ")\r\n";
      }
      expectedTail += "0 TRLR\r\n";
      ASSERT_GE(r.output.size(), expectedTail.size());
      EXPECT_EQ(r.output.substr(r.output.size() - expectedTail.size()), expectedTail);
      EXPECT_EQ(r.report, report);
      PassRun again = run(r.output, 1, allowance);
      EXPECT_EQ(again.report, "");
    }
  }
}

// A family of 5,000 children listed before it; it lists the odd ones, from
// the last to the first, and forgets the even ones, which it gets back in
// their order. Both table forms; the repaired file runs clean.
TEST_F(ReferencePassCases, AFamilyOfFiveThousandChildren) {
  const int n = 5000;
  std::vector<std::string> lines = {"0 HEAD"};
  for (int i = 1; i <= n; ++i) {
    lines.push_back("0 @I" + std::to_string(i) + "@ INDI");
    lines.push_back("1 FAMC @F1@");
  }
  lines.push_back("0 @F1@ FAM");
  for (int i = n - 1; i >= 1; i -= 2) lines.push_back("1 CHIL @I" + std::to_string(i) + "@");
  std::vector<std::string> output = lines;
  std::string report;
  for (int i = 2; i <= n; i += 2) {
    output.push_back("1 CHIL @I" + std::to_string(i) + "@");
    report += "Relinked individual to family (RIN = F1 and I" + std::to_string(i) + ")\r\n";
  }
  lines.push_back("0 TRLR");
  output.push_back("0 TRLR");
  for (int32_t allowance : {kTableMemoryCap, 0}) {
    SCOPED_TRACE(allowance);
    PassRun r = run(crlfLines(lines), 1, allowance);
    EXPECT_TRUE(r.spilled);
    EXPECT_EQ(r.output, crlfLines(output));
    EXPECT_EQ(r.report, report);
    PassRun again = run(r.output, 1, allowance);
    EXPECT_EQ(again.report, "");
  }
}

// The records made at the trailer write their lists back, and a table in
// its small memory form can outgrow it part way (here after about a third
// of the lists): every missing record is still made, once, and the
// repaired file has nothing left to repair.
TEST_F(ReferencePassCases, EveryMissingRecordIsMadeWhenTheTableOutgrowsItsSmallForm) {
  std::vector<std::string> lines = {"0 HEAD"};
  std::vector<std::string> missing;
  int person = 0;
  for (int f = 1; f <= 20; ++f) {
    for (int k = 0; k < 8; ++k) {
      ++person;
      lines.push_back("0 @I" + std::to_string(person) + "@ INDI");
      lines.push_back("1 FAMC @F" + std::to_string(f) + "@");
    }
    missing.push_back("Creating FAM record (RIN = F" + std::to_string(f) + ")");
  }
  for (int g = 1; g <= 20; ++g) {
    lines.push_back("0 @G" + std::to_string(g) + "@ FAM");
    for (int k = 0; k < 5; ++k) {
      const std::string child = "X" + std::to_string(g * 100 + k);
      lines.push_back("1 CHIL @" + child + "@");
      missing.push_back("Creating INDI record (RIN = " + child + ")");
    }
  }
  lines.push_back("0 TRLR");
  PassRun r = run(crlfLines(lines));
  EXPECT_TRUE(r.spilled);  // it left the small form
  std::vector<std::string> made;
  for (size_t at = 0; (at = r.report.find("Creating", at)) != std::string::npos;) {
    size_t end = r.report.find("\r\n", at);
    made.push_back(r.report.substr(at, end - at));
    at = end;
  }
  std::sort(made.begin(), made.end());
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(made, missing);
  EXPECT_EQ(run(r.output).report, "");
}

// The repair walk gives its input back record by record when allowed (step
// 1): it never reads below the record it is at, so the repaired copy and the
// report are those of a run that keeps the input whole, whatever the records'
// sizes, line ends and blanks before levels at the pages' edges.
TEST_F(ReferencePassCases, GivingBackTheInputChangesNothingTheWalkWrites) {
  std::vector<std::string> lines = {"0 HEAD"};
  for (int i = 1; i <= 3000; ++i) {
    const std::string id = std::to_string(i);
    lines.push_back(std::string(i % 7 == 0 ? "  " : "") + "0 @I" + id + "@ INDI");
    lines.push_back("1 NAME Person " + std::string(i % 13, 'x') + " /" + id + "/");
    if (i % 3 == 0) lines.push_back("1 SEX F");
    lines.push_back("1 FAMC @F" + std::to_string(i / 4) + "@");  // families made at the end
    if (i % 5 == 0) lines.push_back("0 @F" + std::to_string(10000 + i) + "@ FAM");
    if (i % 5 == 0) lines.push_back("1 CHIL @I" + id + "@");  // relinked
    if (i % 1000 == 0) {
      // Larger than the reader's first buffer and the stream's: read again
      // from its start, which the stream no longer holds.
      for (int k = 0; k < 4000; ++k) lines.push_back("1 NOTE long record line " + id);
    }
  }
  lines.push_back("0 @I1@ INDI");  // a duplicate: the walk drops record keys
  lines.push_back("0 TRLR");
  std::string input = crlfLines(lines);
  input[input.size() / 2 + 1] = '\n';  // a lone LF somewhere
  const PassRun whole = run(input);
  ASSERT_GT(input.size(), 4u * 4096);
  ASSERT_FALSE(whole.output.empty());
  const PassRun givenBack = run(input, 1, kTableMemoryCap, 1);
  EXPECT_EQ(givenBack.output, whole.output);
  EXPECT_EQ(givenBack.report, whole.report);
  EXPECT_EQ(givenBack.result, whole.result);
  // It did give the input back: its first page reads as zero bytes now.
  const std::string after = readFile("X.GED");
  EXPECT_EQ(after.size(), input.size());
  EXPECT_EQ(after.substr(0, 4096), std::string(4096, '\0'));
}

// The collection walk reads on a second thread and works the table on the
// run's thread; what it leaves must be what the walk on one thread leaves:
// the repaired copy, the report, the status fields in order and the
// counts. The file needs many runs of events (more than the thread may
// keep waiting), and every kind of thing a collection hook reads: other
// records, one whose identifier an individual takes later, a duplicate
// (whose pointer lines are not collected), an individual without an
// identifier with linking lines, pointer errors, an overlong pointer, an
// incorrect sex. Its second half has lines the collection grammar does not
// list, for which the run's error hook answers; a context that does not
// say which numbers go on sends the thread's work back to the run's thread
// at the first such line.
TEST_F(ReferencePassCases, TheCollectionWalkOnASecondThreadChangesNothing) {
  const int n = 16000;
  std::vector<std::string> lines = {"0 HEAD", "0 @N1@ NOTE a note",
                                    "0 @I7@ SOUR a source taking an individual's identifier"};
  for (int i = 1; i <= n; ++i) {
    const std::string id = std::to_string(i);
    lines.push_back("0 @I" + id + "@ INDI");
    lines.push_back("1 NAME Person /" + id + "/");
    // Neither SEX nor BIRT is in the collection grammar.
    if (i > n / 2 && i % 2 == 0) lines.push_back("1 SEX M");
    if (i > n / 2 && i % 3 == 0) lines.push_back("1 BIRT");
    lines.push_back("1 FAMS @F" + std::to_string(i / 2) + "@");
    if (i % 4 == 0) lines.push_back("1 FAMC @F" + std::to_string(i / 4 + 1) + "@");
    if (i % 2 == 1) {
      lines.push_back("0 @F" + std::to_string(i / 2) + "@ FAM");
      lines.push_back("1 HUSB @I" + id + "@");  // odd individuals have no SEX line
      if (i % 7 == 0) lines.push_back("1 CHIL @I" + std::to_string(i + 2) + "@");
    }
    if (i == 500) lines.insert(lines.end(), {"0 @I5@ INDI", "1 FAMS @F99999@"});  // a duplicate
    if (i == 900) lines.insert(lines.end(), {"0 INDI", "1 FAMS @N1@", "1 FAMC @F3@"});
    if (i == 1200) lines.insert(lines.end(), {"0 @I1200X@ INDI", "1 FAMC nonsense"});
    if (i == 1300) lines.push_back("0 @I1300X@ INDI\r\n1 FAMS @" + std::string(300, 'L') + "@");
  }
  lines.push_back("0 TRLR");
  const std::string input = crlfLines(lines);

  struct Seen {
    PassRun run;
    std::vector<std::pair<uint16_t, std::string>> status;
    std::vector<std::string> shown;
  };
  auto runWith = [&](bool ahead, bool quiet) {
    setCollectAhead(ahead);
    quietErrors = quiet;
    front.status.clear();
    front.lines.clear();
    Seen seen{run(input), front.status, front.lines};
    setCollectAhead(true);
    quietErrors = true;
    return seen;
  };
  const Seen one = runWith(false, true);
  ASSERT_NE(one.run.report.find("Duplicate"), std::string::npos);
  ASSERT_NE(one.run.report.find("Unrecoverable pointer error"), std::string::npos);
  ASSERT_NE(one.run.report.find("is greater than"), std::string::npos);
  ASSERT_NE(one.run.report.find("Incorrect sex"), std::string::npos);
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "the thread answers the numbers that go on"
                       : "the run's thread takes over at the first number");
    const Seen two = runWith(true, quiet);
    expectSameRun(two.run, one.run);
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.shown, one.shown);
  }
}

// The repair walk copies the individuals and families it would write as
// they stand straight from the input's buffer (repairPlainRecord) and reads
// and walks every other record. Records on both sides of that line,
// repeated until they have fallen at every place of the stream's 64 KB
// buffer and with each of the line ends the reader takes, give the same
// copy, report, status fields and counts with the copying switched off.
// Each record is there for what would make the copy wrong: a pointer to
// itself or to a record of the wrong kind, bad pointer syntax, lines the
// reader would read otherwise than they stand (blanks, a level jump or a
// leading zero, a blank line, a tab, a line's own identifier), a
// duplicate, the longest identifier, lines to add, status texts to show.
TEST_F(ReferencePassCases, CopyingPlainRecordsChangesNothing) {
  const std::string longId = std::string(252, 'L') + "#";
  const std::vector<std::string> block = {
      // Plain, and agreeing with each other.
      "0 @IA#@ INDI", "1 NAME Ann /Lee#/", "1 SEX F", "1 FAMS @FA#@", "1 BIRT",
      "2 DATE 1 JAN 1900", "2 FAMC @IA#@", "0 @FA#@ FAM", "1 WIFE @IA#@", "1 CHIL @IB#@",
      "0 @IB#@ INDI", "1 NAME   Bob  /Lee#/", "1 FAMC @FA#@", "1 famc @FA#@",
      "0 @" + longId + "@ INDI", "1 SEX M", "1 FAMS @FL#@", "0 @FL#@ FAM",
      "1 HUSB @" + longId + "@", "0 @IU#@ INDI",
      "1 NAME A name longer than the sixty bytes the record field shows /Lee#/",
      "1 NOTE trailing blanks  ",
      // Pointers that the repair removes or that leave elements waiting.
      "0 @IS#@ INDI", "1 FAMS @IS#@", "0 @IC#@ INDI", "1 FAMS @N#@", "0 @N#@ NOTE a note",
      "0 @ID#@ INDI", "1 FAMC @@", "0 @IX#@ INDI", "1 FAMS @#DGREG@", "0 @FB#@ FAM",
      "1 HUSB @IA#@ after", "0 @FC#@ FAM", "1 CHIL", "0 @FV#@ FAM", "1 CHIL @VOID@",
      "0 @IG#@ INDI", "1 FAMS @FM#@", "0 @IG#@ INDI", "1 NAME The second of its identifier",
      // Lines the reader reads otherwise than they stand.
      "0 @IE#@ INDI", "1  NAME Two blanks", "0 @IF#@ INDI", "1 BIRT", "3 DATE 1900",
      "0 @IT#@ INDI", "1 NOTE a\ttab", "0 @IH#@ INDI more", "0 @FD#@ FAM",
      "1 @X#@ NOTE a line's own identifier", "0 @IJ#@ INDI", "1 NAME Ends in LF\n\n1 SEX M",
      "0 @IK#@ INDI", "01 NAME Leading zero"};
  // The blocks end their lines in CR LF, LF and CR in turn.
  std::string input = crlfLines({"0 HEAD", "1 CHAR ASCII"});
  for (int k = 100; k < 400; ++k) {
    const char* const lineEnd = k % 3 == 0 ? "\r\n" : k % 3 == 1 ? "\n" : "\r";
    for (std::string line : block) {
      for (size_t at; (at = line.find('#')) != std::string::npos;) {
        line.replace(at, 1, std::to_string(k));
      }
      input += line + lineEnd;
    }
  }
  input += "0 TRLR\r\n";
  ASSERT_GT(input.size(), 5 * 64 * 1024u);

  struct Seen {
    PassRun run;
    std::vector<std::pair<uint16_t, std::string>> status;
  };
  auto runWith = [&](bool plain) {
    setPlainRecordRepair(plain);
    front.status.clear();
    Seen seen{run(input), front.status};
    setPlainRecordRepair(true);
    return seen;
  };
  const Seen walked = runWith(false);
  ASSERT_NE(walked.run.report.find("Duplicate record deleted (RIN = IG100)"), std::string::npos);
  ASSERT_NE(walked.run.report.find("Creating FAM record (RIN = FM100)"), std::string::npos);
  const Seen copied = runWith(true);
  expectSameRun(copied.run, walked.run);
  EXPECT_EQ(copied.status, walked.status);
}

}  // namespace
