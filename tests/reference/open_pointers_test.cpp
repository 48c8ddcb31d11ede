// The counting filter that spares the repair walk a table lookup per
// linking line: it may answer "yes" wrongly, never "no".
#include "reference/open_pointers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Random notes against an exact count: wherever an identifier still has an
// element open, the filter must say so. Many identifiers share counters,
// and ten get more notes than a counter holds, most of them answered. The
// same filter at two sizes, reset from one to the other between the rounds:
// the larger one says "yes" wrongly less often.
TEST(OpenPointers, NeverSaysNoWhileAnElementIsOpen) {
  OpenPointers filter;
  size_t wrongBefore = SIZE_MAX;
  for (uint32_t counters : {OpenPointers::kMinCounters, 16 * OpenPointers::kMinCounters}) {
    SCOPED_TRACE(counters);
    std::mt19937 random(7);
    std::vector<std::string> ids;
    for (int i = 0; i < 100000; ++i) ids.push_back("I" + std::to_string(i));
    filter.reset(counters);
    std::map<std::string, int> open;
    for (int step = 0; step < 600000; ++step) {
      // A tenth of the notes go to ten identifiers.
      const std::string& id = step % 10 == 0 ? ids[random() % 10] : ids[random() % ids.size()];
      auto it = open.find(id);
      if (it != open.end() && it->second > 0 && random() % 2 == 0) {
        filter.noteAnswered(id.c_str());
        --it->second;
      } else {
        filter.noteOpened(id.c_str());
        ++open[id];
      }
    }
    // Past the counters' top and most of the way back: ten stay open.
    for (int k = 0; k < 10; ++k) {
      for (int i = 0; i < 300; ++i) filter.noteOpened(ids[k].c_str());
      for (int i = 0; i < 290; ++i) filter.noteAnswered(ids[k].c_str());
      open[ids[k]] += 10;
    }
    size_t wrongYes = 0, zero = 0;
    for (const std::string& id : ids) {
      // Asked of the identifier where it stands in a cross-reference, by
      // its length: the same answer.
      const std::string xref = "@" + id + "@";
      ASSERT_EQ(filter.mayHaveOpen(xref.c_str() + 1, id.size()), filter.mayHaveOpen(id.c_str()))
          << id;
      auto it = open.find(id);
      int count = it == open.end() ? 0 : it->second;
      if (count > 0) {
        EXPECT_TRUE(filter.mayHaveOpen(id.c_str())) << id << " has " << count << " open";
      } else {
        ++zero;
        wrongYes += filter.mayHaveOpen(id.c_str());
      }
    }
    // Not a promise, but a filter that says yes to everything spares nothing.
    EXPECT_LT(wrongYes, zero);
    EXPECT_LT(wrongYes, wrongBefore);
    wrongBefore = wrongYes;
  }
  filter.end();
}

// One counter for every eight records, as a power of two, within a 64th of
// the table's budget and the filter's own bounds.
TEST(OpenPointers, CountersGrowWithTheRecordsWithinTheBudget) {
  constexpr uint64_t kMiB = 1u << 20;
  const struct {
    uint64_t records, tableBudget;
    uint32_t counters;
  } cases[] = {
      {0, 240 * kMiB, OpenPointers::kMinCounters},
      {1'640'000, 240 * kMiB, OpenPointers::kMinCounters},   // a file of 1M individuals
      {16'600'000, 240 * kMiB, 2 * kMiB},                     // 10M
      {16'600'000, 16 * kMiB, OpenPointers::kMinCounters},    // 10M in --memory 32M
      {20'000'000, 240 * kMiB, 2 * kMiB},                     // the budget's share
      {20'000'000, 1024 * kMiB, 4 * kMiB},                    // a larger budget
      {uint64_t{1} << 40, uint64_t{1} << 40, 16 * kMiB},      // the most
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenPointers::countersFor(c.records, c.tableBudget), c.counters)
        << c.records << " records, " << c.tableBudget << " bytes";
  }
}

TEST(OpenPointers, AnswersYesOutsideAPassAndNoForWhatWasAllAnswered) {
  OpenPointers filter;
  EXPECT_TRUE(filter.mayHaveOpen("F1"));  // never reset: every answer is yes
  filter.end();
  EXPECT_TRUE(filter.mayHaveOpen("F1"));  // no pass: every answer is yes
  filter.reset();
  EXPECT_FALSE(filter.mayHaveOpen("F1"));
  filter.noteOpened("F1");
  filter.noteOpened("F1");
  EXPECT_TRUE(filter.mayHaveOpen("F1"));
  filter.noteAnswered("F1");
  EXPECT_TRUE(filter.mayHaveOpen("F1"));
  filter.noteAnswered("F1");
  EXPECT_FALSE(filter.mayHaveOpen("F1"));
  filter.end();
  EXPECT_TRUE(filter.mayHaveOpen("F1"));
}

}  // namespace
