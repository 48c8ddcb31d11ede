// The memory budget changes where the cross-reference table lives, never
// the results: a file with thousands of missing records (made in the order
// the table iterates) gives the same report and repaired file whether its
// table goes from its small memory form straight to its file (the least
// budget), keeps its rooms in memory until they outgrow a small budget and
// then moves them to the file, or stays in memory (the default budget).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// n individuals, each a child of a family that is missing (two to a
// family), every third also a spouse in a missing family: the repair makes
// every one of those families.
std::string missingFamilies(int n) {
  std::string s = "0 HEAD\r\n1 SOUR TEST\r\n1 GEDC\r\n2 VERS 5.5\r\n1 CHAR ASCII\r\n";
  for (int i = 1; i <= n; ++i) {
    s += "0 @I" + std::to_string(i) + "@ INDI\r\n1 NAME Ann /Row" + std::to_string(i % 97) +
         "/\r\n1 FAMC @F" + std::to_string(i / 2) + "@\r\n";
    if (i % 3 == 0) s += "1 FAMS @G" + std::to_string(i) + "@\r\n";
  }
  return s + "0 TRLR\r\n";
}

TEST(MemoryBudget, WhereTheTableLivesDoesNotChangeTheResults) {
  const std::string input = missingFamilies(16000);
  struct Run {
    std::vector<std::string> memory;  // the option, or none for the default
    std::string report, repaired;
    int status;
  };
  // 18M leaves the table 2M: its rooms start in memory and move to the
  // table file when the index outgrows it (about 13000 keys).
  std::vector<Run> runs = {{{"--memory", "1M"}, "", "", -1},
                           {{"--memory", "18M"}, "", "", -1},
                           {{}, "", "", -1}};
  for (Run& run : runs) {
    TempDir dir("kinmend_budget");
    writeFile(dir / "FAMILY.GED", input);
    std::vector<std::string> argv = {KINMEND_BINARY, "--batch", "--quiet"};
    argv.insert(argv.end(), run.memory.begin(), run.memory.end());
    argv.push_back("FAMILY.GED");
    run.status = testsupport::runProgram(argv, dir.path()).status;
    run.report = readFile(dir / "FAMILY.TXT");
    run.repaired = readFile(dir / "FAMILY.GE2");
  }
  ASSERT_EQ(runs[0].status, 1);
  // Every missing family was made: the order of the records counts.
  ASSERT_NE(runs[0].repaired.find("0 @F7999@ FAM\r\n"), std::string::npos);
  ASSERT_NE(runs[0].repaired.find("0 @G15999@ FAM\r\n"), std::string::npos);
  for (size_t i = 1; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].status, runs[0].status);
    EXPECT_TRUE(runs[i].report == runs[0].report) << "the reports differ";
    EXPECT_TRUE(runs[i].repaired == runs[0].repaired) << "the repaired files differ";
  }
}

}  // namespace
