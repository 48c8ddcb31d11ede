// The counting filter that spares the repair walk a table lookup per
// linking line: it may answer "yes" wrongly, never "no".
#include "reference/open_pointers.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Random notes against an exact count: wherever an identifier still has an
// element open, the filter must say so. Many identifiers share counters,
// and ten get more notes than a counter holds, most of them answered.
TEST(OpenPointers, NeverSaysNoWhileAnElementIsOpen) {
  std::mt19937 random(7);
  std::vector<std::string> ids;
  for (int i = 0; i < 100000; ++i) ids.push_back("I" + std::to_string(i));
  OpenPointers filter;
  filter.reset();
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
  filter.end();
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
