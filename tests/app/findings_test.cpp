// The batch summary and the JSON results: the report's lines read into
// findings by kind, the summary and total lines, and the built program's
// --json output parsed back and checked against its report.
#include "app/findings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;

// Each case feeds its lines to a fresh collector, plain lines through line() and "+" lines through
// piece(), and expects exactly one finding of that kind, record and text. An empty kind means the
// lines are banner or closing text that yields no finding.
TEST(Findings, ReportLinesAreReadIntoKindsWithTheRecordTheyName) {
  struct Case {
    std::vector<std::string> lines;  // "+" before a piece of a line
    std::string kind;                // empty: no finding
    std::string record;
    std::string text;
  };
  // For the removed case, "Line removed: ", the pieces "@I2@ INDI" and "-->DIV 1880", and "." join
  // into one finding. Its record is I2, taken without its "@" signs. In the warning case only the
  // first identifier, F1, becomes the record. The note case loses its trailing "\n".
  const Case cases[] = {
      {{"Syntax error: line 29"}, "syntax", "", "Syntax error: line 29"},
      {{"Line removed: ", "+@I2@ INDI", "+-->DIV 1880", "."}, "removed", "I2", "Line removed: @I2@ INDI-->DIV 1880."},
      {{"Relinked individual to family (RIN = I3 and F1)"}, "link", "I3", "Relinked individual to family (RIN = I3 and F1)"},
      {{"Creating FAM record (RIN = F7)"}, "created", "F7", "Creating FAM record (RIN = F7)"},
      {{"Duplicate record deleted (RIN = I2)"}, "duplicate", "I2", "Duplicate record deleted (RIN = I2)"},
      {{"Duplicate RIN or MRIN (I2)"}, "note", "I2", "Duplicate RIN or MRIN (I2)"},
      {{"record deleted.\n"}, "note", "", "record deleted."},
      {{"Level corrected (in the HEAD record): SOUR"}, "level", "", "Level corrected (in the HEAD record): SOUR"},
      {{"CONC line joined to the line above (RIN = N1)"}, "conc", "N1", "CONC line joined to the line above (RIN = N1)"},
      {{"Inserting missing HEAD record"}, "header", "", "Inserting missing HEAD record"},
      {{"Missing trailer record added."}, "trailer", "", "Missing trailer record added."},
      {{"Bad pointer syntax (RIN = I9)"}, "pointer", "I9", "Bad pointer syntax (RIN = I9)"},
      {{"Warning: Incorrect sex (MRIN = F1 RIN = I1)"}, "warning", "F1", "Warning: Incorrect sex (MRIN = F1 RIN = I1)"},
      {{"Unreadable UTF-16 character replaced: line 4"}, "encoding", "", "Unreadable UTF-16 character replaced: line 4"},
      {{"                             Kinmend Version 1.1"}, "", "", ""},
      {{"Removed syntax errors.  Remember to check your records.\n"}, "", "", ""},
      {{"A new GEDCOM file called FAMILY.GE2 has been created."}, "", "", ""},
      {{"Checked as GEDCOM 7.0."}, "", "", ""},
  };
  for (const Case& c : cases) {
    // Names a failing case by its first line, since all cases share one test.
    SCOPED_TRACE(c.lines.front());
    FindingsCollector f;
    for (const std::string& l : c.lines) {
      // No case holds an empty string, so l[0] can be read. The "+" is skipped by passing the text
      // one character in.
      if (l[0] == '+') f.piece(l.c_str() + 1);
      else f.line(l.c_str());
    }
    if (c.kind.empty()) {
      EXPECT_TRUE(f.findings().empty());
      continue;
    }
    // ASSERT ends this case before findings()[0] is read when the count is wrong.
    ASSERT_EQ(f.findings().size(), 1u);
    EXPECT_EQ(f.findings()[0].kind, c.kind);
    EXPECT_EQ(f.findings()[0].record, c.record);
    EXPECT_EQ(f.findings()[0].text, c.text);
    // Even when the finding's kind is "note", the counts hold no "note" key.
    EXPECT_EQ(f.counts().count("note"), 0u) << "notes are not counted";
  }
}

// Of the five lines, the "Duplicate RIN or MRIN" note is not counted. The other four give 2
// syntax, 1 duplicate and 1 link, which the summary words in that order, with plurals where the
// count exceeds one.
TEST(Findings, SummaryAndTotalLinesSayWhatWasDone) {
  FindingsCollector f;
  for (const char* l : {"Syntax error: line 2", "Syntax error: line 5", "Relinked individual to family (RIN = I1 and F1)",
                        "Duplicate RIN or MRIN (I2)", "Duplicate record deleted (RIN = I2)"}) {
    f.line(l);
  }
  // Status 1 with a repaired name gives "repaired copy" followed by that name from the fourth
  // field.
  EXPECT_EQ(f.summaryLine({"tree.ged", 1, "TREE.TXT", "TREE.GE2", ""}),
            "tree.ged: 2 syntax errors mended, 1 duplicate record deleted, 1 link repaired; repaired copy TREE.GE2");
  // Counting alone (no list kept) gives the same summary.
  FindingsCollector counting;
  // With the list switched off, only the counts are kept. Replaying f's finding texts must
  // therefore rebuild the same counts and summary.
  counting.keepFindings(false);
  for (const Finding& finding : f.findings()) counting.line(finding.text.c_str());
  EXPECT_TRUE(counting.findings().empty());
  EXPECT_EQ(counting.summaryLine({"tree.ged", 1, "TREE.TXT", "TREE.GE2", ""}),
            f.summaryLine({"tree.ged", 1, "TREE.TXT", "TREE.GE2", ""}));
  // Status 255 with a fatal message keeps the counts but ends in "not repaired (fatal error)"
  // instead of naming a copy.
  EXPECT_EQ(f.summaryLine({"tree.ged", 255, "TREE.TXT", "", "Disk full"}),
            "tree.ged: 2 syntax errors mended, 1 duplicate record deleted, 1 link repaired; not repaired (fatal error)");
  // reset() clears the counts. Status 0 with nothing found then gives "no errors found".
  f.reset();
  EXPECT_EQ(f.summaryLine({"clean.ged", 0, "CLEAN.TXT", "", ""}), "clean.ged: no errors found");
  f.line("Warning: Duplicate NAME tags were found in record @I1@ INDI. Check this record!");
  // A warning on a clean run is counted, yet status 0 still says no repair was needed.
  EXPECT_EQ(f.summaryLine({"clean.ged", 0, "CLEAN.TXT", "", ""}), "clean.ged: 1 warning; no repair needed");
  // totalLine sorts statuses: 0 is clean, 1 is repaired, and 255, 2 and 130 are not repaired. The
  // not-repaired part appears only in the second line here, where it is nonzero.
  EXPECT_EQ(totalLine({0, 1, 1}), "3 files: 1 clean, 2 repaired");
  EXPECT_EQ(totalLine({1, 255, 2, 130}), "4 files: 0 clean, 1 repaired, 3 not repaired");
}

// Quotes in names and identifiers, a byte that is not UTF-8, a backslash and a control byte must
// all survive as JSON that parses.
TEST(Findings, JsonIsValidWhateverBytesTheReportHolds) {
  FindingsCollector f;
  f.line("Line removed: ");
  f.piece("@I\"1@ INDI");
  f.piece("-->NOTE caf\xE9 \\ \x01");  // a CP1252 byte, a backslash, a control byte
  f.line(".");
  // parse throws, failing the test, if json() emits anything but one valid object.
  nlohmann::json j = nlohmann::json::parse(f.json({"a \"b\".ged", 1, "A \"B\".TXT", "A \"B\".GE2", ""}));
  EXPECT_EQ(j["file"], "a \"b\".ged");
  EXPECT_EQ(j["outcome"], "repaired");
  // An empty fatal message becomes JSON null.
  EXPECT_TRUE(j["fatal"].is_null());
  EXPECT_EQ(j["counts"]["removed"], 1);
  ASSERT_EQ(j["findings"].size(), 1u);
  EXPECT_EQ(j["findings"][0]["record"], "I\"1");
  // The lone 0xE9 byte comes back as U+FFFD, encoded as EF BF BD. The backslash and 0x01 come back
  // unchanged once parsed.
  EXPECT_EQ(j["findings"][0]["text"], "Line removed: @I\"1@ INDI-->NOTE caf\xEF\xBF\xBD \\ \x01.");
}

// The built program's JSON, read back: one object a file, and every finding
// stands in that file's report.
TEST(Findings, TheProgramsJsonAgreesWithItsReports) {
  TempDir dir{"kinmend_json"};
  for (const char* name : {"family.ged", "duplicate-id.ged", "lf-line-ends.ged"}) {
    testsupport::writeFile(dir / name, readFile(std::string(KINMEND_SOURCE_DIR) + "/examples/" + name));
  }
  auto r = runProgram({KINMEND_BINARY, "--batch", "--json", "family.ged", "duplicate-id.ged", "lf-line-ends.ged"},
                      dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<nlohmann::json> objects;
  while (std::getline(lines, line)) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 3u) << r.out;
  for (const nlohmann::json& o : objects) {
    SCOPED_TRACE(o["file"].get<std::string>());
    std::string report = readFile(dir / o["report"].get<std::string>());
    ASSERT_FALSE(report.empty());
    int counted = 0;
    for (const auto& finding : o["findings"]) {
      std::string text = finding["text"];
      // The removed-line message stands on two report lines.
      if (text.rfind("Line removed: ", 0) == 0) text.insert(14, "\r\n");
      EXPECT_NE(report.find(text), std::string::npos) << text;
      // Notes are left out of the counts, so the counts must sum to the number of non-note
      // findings.
      if (finding["kind"] != "note") ++counted;
    }
    int total = 0;
    for (const auto& [kind, n] : o["counts"].items()) total += n.get<int>();
    EXPECT_EQ(total, counted);
    // "repaired" is null exactly when the file's status is not 1.
    EXPECT_EQ(o["repaired"].is_null(), o["status"] != 1);
    if (o["status"] == 1) {
      EXPECT_FALSE(readFile(dir / o["repaired"].get<std::string>()).empty());
    }
  }
  EXPECT_EQ(objects[0]["counts"], nlohmann::json::parse(R"({"created":1,"link":1,"removed":1,"syntax":1})"));
  EXPECT_EQ(objects[2]["outcome"], "clean");

  // --quiet: the reports as ever, no summary and no total.
  auto quiet = runProgram({KINMEND_BINARY, "--batch", "--quiet", "family.ged", "lf-line-ends.ged"}, dir.path());
  // --quiet drops the summary ("repaired copy") and total ("files:") lines but not the report
  // text.
  EXPECT_EQ(quiet.out.find("repaired copy"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find("files:"), std::string::npos) << quiet.out;
  EXPECT_NE(quiet.out.find("Kinmend completed."), std::string::npos);
  auto loud = runProgram({KINMEND_BINARY, "--batch", "family.ged", "lf-line-ends.ged"}, dir.path());
  // The clean file's summary is followed at once by the total line.
  EXPECT_NE(loud.out.find("\nlf-line-ends.ged: no errors found\n2 files: 1 clean, 1 repaired\n"), std::string::npos)
      << loud.out;
}

}  // namespace
