// The structure grammar text: its exact size and form, the record types
// beneath TOP, the lines whose wording matters, and what the walk makes of
// the entries that repeat a tag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gedlib/node.h"
#include "gedlib/pool.h"
#include "grammar/grammar.h"
#include "structure/structure_pass.h"

namespace {

std::vector<std::string> textLines() {
  std::vector<std::string> lines;
  std::string text = structureGrammarText;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    lines.push_back(text.substr(start, lf - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Index of the first line equal to line at or after from, or -1.
int find(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == line) return i;
  }
  return -1;
}

TEST(StructureGrammar, TextHasItsExactSizeAndForm) {
  const std::string text = structureGrammarText;
  EXPECT_EQ(text.size(), 4875u);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  const std::vector<std::string> lines = textLines();
  ASSERT_EQ(lines.size(), 499u);
  EXPECT_EQ(lines.front(), "0 TOP");
  EXPECT_EQ(lines.back(), "2 - trlr_gram");

  // Every line is "level text" with the level one deeper at most than the
  // line before; hook lines name the pass's hooks, countCheck with 1.
  int previous = -1;
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), 3u) << line;
    int level = line[0] - '0';
    EXPECT_TRUE(level >= 0 && level <= 5 && line[1] == ' ' && line[2] != ' ') << line;
    EXPECT_LE(level, previous + 1) << line;
    previous = level;
    if (line[2] == '-' || line[2] == '+') {
      const std::string hook = line.substr(4);
      EXPECT_TRUE(hook == "headCheck" || hook == "headCheck " || hook == "stuffXref" ||
                  hook == "killTree" || hook == "trlr_gram" || hook == "countCheck 1" ||
                  hook == "indiRecord" || hook == "famRecord")
          << line;
      EXPECT_EQ(line[2], '-') << line;
    }
  }

  // The wording that stands as it always has, blanks included.
  EXPECT_EQ(lines[1], "1 HEAD");
  EXPECT_EQ(lines[2], "2 - headCheck ");
  EXPECT_EQ(lines[3], "1 INDI individual here");
  EXPECT_EQ(lines[4], "2 - headCheck");
  EXPECT_EQ(lines[5], "2 - stuffXref");
  EXPECT_GT(find(lines, "2 BIRT should I take off?"), 0);
  EXPECT_GT(find(lines, "2 FAMC Should I take off?"), 0);
  int fam = find(lines, "1 FAM fam record");
  ASSERT_GT(fam, 0);
  EXPECT_EQ(lines[fam + 1], "2 - headCheck");
  EXPECT_EQ(lines[fam + 2], "2 - stuffXref");
  EXPECT_EQ(lines[fam + 3], "2 - famRecord");
  int adop = find(lines, "2 ADOP  indi's that shouldn't be here.");
  ASSERT_GT(adop, fam);
  EXPECT_EQ(lines[adop + 1], "3 - killTree");

  // In a family's ANUL and DIV, ACTU stands beneath the countCheck line.
  for (const char* event : {"2 ANUL", "2 DIV"}) {
    int at = find(lines, event, fam);
    ASSERT_GT(at, fam) << event;
    EXPECT_EQ(lines[at + 1], "3 DATE");
    EXPECT_EQ(lines[at + 2], "4 - countCheck 1");
    EXPECT_EQ(lines[at + 3], "5 ACTU");
    EXPECT_EQ(lines[at + 4], "3 PLAC");
  }
  // Beneath an individual's NAME the Processing Record hook comes first.
  int name = find(lines, "2 NAME");
  ASSERT_GT(name, 0);
  EXPECT_EQ(lines[name + 1], "3 - indiRecord");
  EXPECT_EQ(lines[name + 2], "3 AFN");
  EXPECT_EQ(lines[name + 3], "3 - countCheck 1");
}

class StructureGrammarTree : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = set_current_pool(pool_create(7000, sizeof(GedNode)));
    ASSERT_NE(pool_, nullptr);
    top_ = loadStructureGrammar();
    ASSERT_NE(top_, nullptr);
  }
  void TearDown() override {
    forget_grammar(top_);
    set_current_pool(pool_);
    pool_destroy();
  }

  // The grammar line a record line of tag matches beneath the record type,
  // and the hook names beneath it, joined by blanks.
  std::string hooksFor(const char* recordType, const char* tag) {
    GedNode* type = match_grammar(node_create_copy(recordType, nullptr, nullptr), top_);
    if (type == nullptr) return "no type";
    GedNode* m = match_grammar(node_create_copy(tag, nullptr, nullptr), type);
    if (m == nullptr) return "no match";
    std::string hooks = m->text;
    for (GedNode* c = m->child; c != nullptr; c = c->next) {
      if (c->text[0] == '-') hooks += std::string(" [") + node_value(c) + "]";
    }
    return hooks;
  }

  MemPool* pool_ = nullptr;
  GedNode* top_ = nullptr;
};

TEST_F(StructureGrammarTree, NineRecordTypesBeneathTop) {
  std::vector<std::string> types;
  for (GedNode* c = top_->child; c != nullptr; c = c->next) {
    std::string tag = node_tag(c);
    types.push_back(tag.substr(0, tag.find(' ')));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"HEAD", "INDI", "FAM", "NOTE", "SOUR", "REPO",
                                             "SUBM", "EOF", "TRLR"}));
}

// The first entry of a tag is the one the walk uses.
TEST_F(StructureGrammarTree, FirstEntriesDecideWhatIsKeptAndCounted) {
  struct Case {
    const char* type;
    const char* tag;
    const char* expected;
  };
  const Case cases[] = {
      {"INDI", "SUBN", "SUBN"},            // not the later killTree entry
      {"INDI", "ALIA", "ALIA"},
      {"INDI", "DIV", "DIV [killTree]"},
      {"INDI", "HUSB", "HUSB [killTree]"},
      {"INDI", "NAME", "NAME [indiRecord] [countCheck 1]"},
      {"INDI", "BIRT", "BIRT should I take off? [countCheck 1]"},
      {"INDI", "birt", "*"},
      {"INDI", "_CUSTOM", "*"},
      {"FAM", "FORM", "FORM"},
      {"FAM", "SUBN", "SUBN"},
      {"FAM", "CHAN", "CHAN"},
      {"FAM", "ADOP", "ADOP  indi's that shouldn't be here. [killTree]"},
      {"FAM", "BIRT", "BIRT [killTree]"},
      {"FAM", "NCHI", "NCHI [countCheck 1]"},
      {"NOTE", "CONT", "*"},
      {"HEAD", "SOUR", "no match"},
      {"OBJE", "FILE", "no type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hooksFor(c.type, c.tag), c.expected) << c.type << " " << c.tag;
  }
}

}  // namespace
