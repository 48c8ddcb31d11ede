// Inputs large enough to move the cross-reference table onto its file and
// to overflow 32-bit percentage arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pass_harness.h"

namespace {

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LargeInputs : public PassTest {};

// n families, each with a husband who lists it, a wife who does not, a
// child who lists it and a child who does not exist.
std::string families(int n) {
  std::string s = "0 HEAD\r\n";
  for (int i = 1; i <= n; ++i) {
    std::string k = std::to_string(i);
    s += "0 @H" + k + "@ INDI\r\n1 NAME H /" + k + "/\r\n1 SEX M\r\n1 FAMS @F" + k + "@\r\n";
    s += "0 @W" + k + "@ INDI\r\n1 NAME W /" + k + "/\r\n1 SEX F\r\n";
    s += "0 @C" + k + "@ INDI\r\n1 NAME C /" + k + "/\r\n1 FAMC @F" + k + "@\r\n";
    s += "0 @F" + k + "@ FAM\r\n1 HUSB @H" + k + "@\r\n1 WIFE @W" + k + "@\r\n1 CHIL @C" + k +
         "@\r\n1 CHIL @M" + k + "@\r\n";
  }
  s += "0 TRLR\r\n";
  return s;
}

TEST_F(LargeInputs, TableOnItsFileRepairsEveryFamily) {
  const int n = 800;
  PassRun r = run(families(n));
  EXPECT_TRUE(r.spilled);
  EXPECT_EQ(r.result, 3);
  EXPECT_EQ(countOf(r.report, "Relinked individual to family (RIN = W"), static_cast<size_t>(n));
  EXPECT_EQ(countOf(r.report, "Creating INDI record (RIN = M"), static_cast<size_t>(n));
  EXPECT_EQ(countOf(r.report, "\r\n"), static_cast<size_t>(2 * n));
  EXPECT_NE(r.output.find("0 @W17@ INDI\r\n1 NAME W /17/\r\n1 SEX F\r\n1 FAMS @F17@\r\n"),
            std::string::npos);

  // The created individuals stand between the last family and the trailer.
  size_t lastFamily = r.output.find("0 @F" + std::to_string(n) + "@ FAM\r\n");
  size_t created = r.output.find("0 @M17@ INDI\r\n1 NAME Unknown\r\n1 FAMC @F17@\r\n");
  ASSERT_NE(lastFamily, std::string::npos);
  ASSERT_NE(created, std::string::npos);
  EXPECT_GT(created, lastFamily);
  EXPECT_EQ(r.output.substr(r.output.size() - 8), "0 TRLR\r\n");

  // The repaired file has nothing left to repair. The family lists of
  // three elements stay in the table, all resolved: nothing waits, so the
  // repair walk does not run and writes nothing (a run keeps no copy of a
  // file without errors).
  std::string repaired = r.output;
  PassRun again = run(repaired);
  EXPECT_TRUE(again.spilled);
  EXPECT_EQ(again.result, 3);
  EXPECT_EQ(again.report, "");
  EXPECT_EQ(again.output, "");
}

TEST_F(LargeInputs, PercentagesStayInRangeBeyondThirtyTwoBits) {
  // About 9 MB of notes, and a child without its family so that both walks
  // run.
  std::string s = "0 HEAD\r\n";
  std::string cont = "1 CONT " + std::string(90, 'n') + "\r\n";
  for (int i = 0; i < 600; ++i) {
    s += "0 @N" + std::to_string(i) + "@ NOTE\r\n";
    for (int j = 0; j < 160; ++j) s += cont;
  }
  s += "0 @I1@ INDI\r\n1 FAMC @F1@\r\n0 TRLR\r\n";
  ASSERT_GT(s.size(), 8u * 1024 * 1024);

  PassRun r = run(s);
  EXPECT_EQ(r.result, 3);
  std::vector<long> pass3, pass4;
  std::vector<long>* current = nullptr;
  for (const auto& [kind, text] : front.status) {
    if (kind == 5) current = text == "3" ? &pass3 : &pass4;
    if (kind == 6 && current != nullptr) current->push_back(std::strtol(text.c_str(), nullptr, 10));
  }
  ASSERT_EQ(pass3.size(), 603u);
  ASSERT_EQ(pass4.size(), 603u);
  for (size_t i = 0; i < pass3.size(); ++i) {
    EXPECT_GE(pass3[i], 50);
    EXPECT_LE(pass3[i], 75);
    EXPECT_GE(pass4[i], 75);
    EXPECT_LE(pass4[i], 100);
    if (i > 0) {
      EXPECT_GE(pass3[i], pass3[i - 1]);
      EXPECT_GE(pass4[i], pass4[i - 1]);
    }
  }
  EXPECT_EQ(pass3.back(), 75);
  EXPECT_EQ(pass4.back(), 100);
  EXPECT_EQ(r.output.size(), s.size() + std::string("0 @F1@ FAM\r\n1 CHIL @I1@\r\n").size());
}

}  // namespace
