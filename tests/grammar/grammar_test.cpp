// The grammar engine: loading grammar texts, hook sets, matching (first
// entry wins, "*" last), the walk's hook order and results, errors 301
// and 303, the context hooks get, and hooks that change the record while it
// is walked.
#include "grammar/grammar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gedlib/ged_error.h"
#include "gedlib/node.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"

namespace {

using enum WalkResult;

// What the hooks and the error hook saw, in order.
std::vector<std::string> calls;
// The result each hook name answers (kContinue when not listed).
std::map<std::string, WalkResult> answers;
// What the recording error hook answers.
int16_t errorAnswer = 1;

std::string firstWord(const char* s) {
  std::string w;
  for (; *s != '\0' && !is_blank(static_cast<unsigned char>(*s)); ++s) w.push_back(*s);
  return w;
}

// Logs "hook text @ line text" and answers what `answers` says.
WalkResult recordingHook(GedNode* line, const char* hookText, HookContext*) {
  calls.push_back(std::string(hookText) + " @ " + node_text(line));
  auto it = answers.find(firstWord(hookText));
  return it == answers.end() ? WalkResult::kContinue : it->second;
}

int16_t recordingErrorHook(int16_t number, GedNode* node) {
  calls.push_back("error " + std::to_string(number) + " @ " +
                  (node != nullptr && node->text != nullptr ? node->text : "(none)"));
  return errorAnswer;
}

// Detaches the line it is called for, as a line-removing hook does: the line
// keeps its next sibling so the walk goes on.
WalkResult detachHook(GedNode* line, const char* hookText, HookContext*) {
  recordingHook(line, hookText, nullptr);
  GedNode* next = line->next;
  node_detach(line);
  line->next = next;
  return WalkResult::kContinue;
}

// Detaches the first child of its line before the children are walked.
WalkResult dropFirstChildHook(GedNode* line, const char* hookText, HookContext*) {
  recordingHook(line, hookText, nullptr);
  node_detach(line->child);
  return WalkResult::kContinue;
}

// Adds a "NOTE added" child as the first child of its line.
WalkResult addChildHook(GedNode* line, const char* hookText, HookContext*) {
  recordingHook(line, hookText, nullptr);
  node_insert_child(line, node_create_copy("NOTE added", nullptr, nullptr), 1);
  return WalkResult::kContinue;
}

// Adds a "NOTE after" line behind its line.
WalkResult addSiblingHook(GedNode* line, const char* hookText, HookContext*) {
  recordingHook(line, hookText, nullptr);
  node_insert_after(line, node_create_copy("NOTE after", nullptr, nullptr), 1);
  return WalkResult::kContinue;
}

class GrammarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    answers.clear();
    errorAnswer = 1;
    hookSet.clear();
    set_error_hook(recordingErrorHook);
    pool_ = set_current_pool(pool_create(35000, sizeof(GedNode)));
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    forget_grammar(nullptr);
    set_current_pool(pool_);
    pool_destroy();
    set_current_pool(nullptr);
    set_error_hook(nullptr);
    hookSet.clear();
  }

  // A record tree from text, in the current pool.
  GedNode* record(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(pool_alloc(static_cast<uint32_t>(n)));
    std::memcpy(copy, text, n);
    int16_t status = 0;
    return ged_to_tree(&copy, &status);
  }

  GedNode* grammar(const char* text) {
    int16_t status = 0;
    GedNode* root = load_grammar(text, &status);
    EXPECT_EQ(status, 2) << text;
    return root;
  }

  // The record written back as "level text" lines joined by "|".
  static std::string dump(GedNode* node, int level = 0) {
    std::string s = std::to_string(level) + " " + node->text;
    for (GedNode* c = node->child; c != nullptr; c = c->next) s += "|" + dump(c, level + 1);
    return s;
  }

  void hooks(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_EQ(hookSet.add(name, recordingHook), 0);
  }

  MemPool* pool_ = nullptr;
  // The hooks the walks of a test run with.
  HookSet hookSet;
};

TEST_F(GrammarTest, LoadsGrammarFromACopyOfTheText) {
  const std::string text = "0 TOP\n1 HEAD\n2 - headCheck \n1 INDI individual here\n2 NAME";
  std::string original = text;
  int16_t status = 0;
  GedNode* top = load_grammar(text.c_str(), &status);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(text, original);  // the tree points into a copy
  EXPECT_EQ(dump(top), "0 TOP|1 HEAD|2 - headCheck |1 INDI individual here|2 NAME");
  EXPECT_STREQ(node_tag(top->child->child), "- headCheck ");
  EXPECT_STREQ(node_value(top->child->child), "headCheck ");

  // A line end after the last line, or a second top-level line, leaves the
  // text not read to its end.
  status = 0;
  ASSERT_NE(load_grammar("0 TOP\n1 HEAD\n", &status), nullptr);
  EXPECT_NE(status, 2);
  status = 0;
  top = load_grammar("0 TOP\n1 HEAD\n0 MORE", &status);
  ASSERT_NE(top, nullptr);
  EXPECT_NE(status, 2);
  EXPECT_EQ(dump(top), "0 TOP|1 HEAD");
  // A level jump gives no tree.
  EXPECT_EQ(load_grammar("0 TOP\n2 HEAD", &status), nullptr);

  status = 7;
  EXPECT_EQ(load_grammar(nullptr, &status), nullptr);
  EXPECT_EQ(status, 0);
  set_current_pool(nullptr);
  EXPECT_EQ(load_grammar("0 TOP", &status), nullptr);
}

TEST_F(GrammarTest, RegisterHookLimitsAndFindHook) {
  const std::string name24(24, 'h');
  const std::string name25(25, 'h');
  EXPECT_EQ(hookSet.add(name25.c_str(), recordingHook), 2);
  EXPECT_EQ(hookSet.find(name25.c_str()), 0);  // nothing was entered
  EXPECT_EQ(hookSet.add(name24.c_str(), recordingHook), 0);
  EXPECT_EQ(hookSet.add(nullptr, recordingHook), 2);
  EXPECT_EQ(hookSet.add("", recordingHook), 0);  // empty names are entered
  EXPECT_EQ(hookSet.add("twice", recordingHook), 0);
  EXPECT_EQ(hookSet.add("twice", detachHook), 0);  // so are repeated names
  EXPECT_EQ(hookSet.find(name24.c_str()), 0);
  EXPECT_EQ(hookSet.find("twice"), 2);  // the first one is found
  EXPECT_EQ(hookSet.find("twice 1 2"), 2);  // arguments are not compared
  EXPECT_EQ(hookSet.find("twice "), 2);  // nor a trailing blank
  EXPECT_EQ(hookSet.find("Twice"), 4);  // case counts: not found
  EXPECT_EQ(hookSet.find("twic"), 4);
  EXPECT_EQ(hookSet.find(""), 1);
  EXPECT_EQ(hookSet.find(nullptr), 4);

  for (int i = 4; i < kMaxHooks; ++i) {
    EXPECT_EQ(hookSet.add(("h" + std::to_string(i)).c_str(), recordingHook), 0);
  }
  EXPECT_EQ(hookSet.add("one_too_many", recordingHook), 3);
  EXPECT_EQ(hookSet.find("one_too_many"), kMaxHooks);
  EXPECT_EQ(hookSet.find("h34"), 34);
  EXPECT_EQ(hookSet.add(name25.c_str(), recordingHook), 2);  // length is tested first

  hookSet.clear();
  EXPECT_EQ(hookSet.find("h34"), 0);
  EXPECT_EQ(hookSet.add("h34", recordingHook), 0);
}

// A grammar walked with one hook set and then another calls each time the
// hooks of the set it is given, though its plan kept the first set's
// indexes; so do the planned and the scanned walk alike.
TEST_F(GrammarTest, EachWalkCallsTheHooksOfItsOwnSet) {
  static std::vector<std::string> seen;
  HookSet first;
  HookSet second;
  ASSERT_EQ(first.add("a", [](GedNode*, const char*, HookContext*) -> WalkResult {
              seen.push_back("first a");
              return WalkResult::kContinue;
            }), 0);
  ASSERT_EQ(first.add("b", [](GedNode*, const char*, HookContext*) -> WalkResult {
              seen.push_back("first b");
              return WalkResult::kContinue;
            }), 0);
  ASSERT_EQ(second.add("b", [](GedNode*, const char*, HookContext*) -> WalkResult {
              seen.push_back("second b");
              return WalkResult::kContinue;
            }), 0);
  const char* text = "0 TOP\n1 INDI\n2 - a\n2 - b";
  for (GedNode* top : {grammar(text), record(text)}) {
    seen.clear();
    EXPECT_EQ(walk_grammar(record("0 INDI"), top, first, nullptr), kContinue);
    calls.clear();
    // No "a" there: 303.
    EXPECT_EQ(walk_grammar(record("0 INDI"), top, second, nullptr), kContinue);
    EXPECT_EQ(calls, std::vector<std::string>{"error 303 @ INDI"});
    EXPECT_EQ(walk_grammar(record("0 INDI"), top, first, nullptr), kContinue);
    EXPECT_EQ(seen, (std::vector<std::string>{"first a", "first b", "second b", "first a",
                                              "first b"}));
  }
}

// The text of the child match_grammar picks for a record line, or "null".
std::string matched(GedNode* recordLine, GedNode* grammarLine) {
  GedNode* m = match_grammar(recordLine, grammarLine);
  return m == nullptr ? "null" : m->text;
}

// Short child lists are scanned and long ones indexed; both must give the
// first child with the tag, else the first "*", else null.
TEST_F(GrammarTest, MatchTakesTheFirstEntryThenTheStar) {
  struct Grammar {
    const char* name;
    const char* text;
  };
  const Grammar grammars[] = {
      {"short", "0 TOP\n1 NAME first\n1 *  star one\n1 NAME second\n1 - hook\n1 * star two"},
      {"long",
       "0 TOP\n1 AAAA\n1 NAME first\n1 BBBB\n1 CCCC\n1 *  star one\n1 DDDD\n"
       "1 NAME second\n1 - hook\n1 EEEE\n1 FFFF\n1 GGGG\n1 * star two\n1 HHHH"},
  };
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"NAME Joe", "NAME first"},       {"@N1@ NAME x", "NAME first"},
      {"NAME\tx", "NAME first"},        {"NAMEX", "*  star one"},
      {"name", "*  star one"},          {"XYZ", "*  star one"},
      {"*", "*  star one"},             {"- not a hook", "- hook"},
      {"", "*  star one"},
  };
  for (const Grammar& g : grammars) {
    GedNode* top = grammar(g.text);
    ASSERT_NE(top, nullptr);
    for (const Case& c : cases) {
      GedNode* line = node_create_copy(c.line, nullptr, nullptr);
      EXPECT_EQ(matched(line, top), c.expected) << g.name << ": " << c.line;
    }
  }
  // Without a "*" child an unknown tag matches nothing.
  for (const char* text :
       {"0 TOP\n1 A\n1 B", "0 TOP\n1 A\n1 B\n1 C\n1 D\n1 E\n1 F\n1 G\n1 H\n1 I\n1 J"}) {
    GedNode* top = grammar(text);
    EXPECT_EQ(matched(node_create_copy("X", nullptr, nullptr), top), "null");
    EXPECT_EQ(matched(node_create_copy("J", nullptr, nullptr), top->child), "null");
    EXPECT_EQ(matched(node_create_copy("B", nullptr, nullptr), top), "B");
  }
  EXPECT_EQ(match_grammar(nullptr, grammar("0 TOP\n1 A")), nullptr);
  EXPECT_EQ(match_grammar(node_create_copy("A", nullptr, nullptr), nullptr), nullptr);
}

// The index against a plain scan, over many grammars and tags. Each round
// builds its grammar in a new pool, often where the last one stood, in one
// of the three ways a pass may: load_grammar; ged_to_tree and index_grammar;
// ged_to_tree alone after forgetting the old grammar.
TEST_F(GrammarTest, IndexedMatchEqualsTheScan) {
  const char* tags[] = {"A", "B", "C", "D", "E", "*", "-", "+", "AB", "BA"};
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  GedNode* top = nullptr;
  for (int round = 0; round < 60; ++round) {
    int way = round % 3;
    if (way == 2) forget_grammar(top);
    set_current_pool(pool_);
    pool_destroy();
    pool_ = set_current_pool(pool_create(35000, sizeof(GedNode)));
    std::string text = "0 TOP";
    int n = 1 + static_cast<int>(next() % 30);
    for (int i = 0; i < n; ++i) {
      text += "\n1 ";
      text += tags[next() % 10];
      text += " #" + std::to_string(i);
    }
    if (way == 0) {
      top = grammar(text.c_str());
    } else {
      top = record(text.c_str());
      if (way == 1) index_grammar(top);
    }
    ASSERT_NE(top, nullptr);
    for (const char* tag : tags) {
      GedNode* line = node_create_copy(tag, nullptr, nullptr);
      GedNode* expected = nullptr;
      for (GedNode* c = top->child; c != nullptr && expected == nullptr; c = c->next) {
        if (word_equal(node_tag(c), tag) == 0) expected = c;
      }
      for (GedNode* c = top->child; c != nullptr && expected == nullptr; c = c->next) {
        if (word_equal(node_tag(c), "*") == 0) expected = c;
      }
      EXPECT_EQ(match_grammar(line, top), expected) << text << "\nfor " << tag;
    }
  }
}

// The walk finds a record line's tag from a packed head of its first eight
// bytes: read sixteen bytes at a time when the line's text holds that many,
// else a byte at a time, and compared beyond the eighth byte for longer tags.
// Both ways must match what word_equal finds: tags around eight bytes that
// share their heads, tags ended by a TAB or another blank, bytes above 127,
// a tag whose first byte begins no tag of the grammar.
TEST_F(GrammarTest, TheWalkMatchesTagsOfAnyLengthByTheirWholeWord) {
  hooks({"seen"});
  const std::string tags[] = {"A", "AB", "ABCDEFG", "ABCDEFGH", "ABCDEFGHI", "ABCDEFGHJ",
                              "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQRS", "_X\xC3\xA9"};
  std::string text = "0 TOP\n1 R";
  for (const std::string& tag : tags) text += "\n2 " + tag + "\n3 - seen " + tag;
  text += "\n2 *\n3 - seen *";
  GedNode* top = grammar(text.c_str());
  ASSERT_NE(top, nullptr);
  const std::string longValue = " " + std::string(20, 'v');
  struct Case {
    std::string tag;       // the record line's tag word
    const char* expected;  // the grammar tag it matches
  } cases[] = {
      {"A", "A"},
      {"AB", "AB"},
      {"ABC", "*"},
      {"BCD", "*"},  // no grammar tag begins with its first byte
      {"ABCDEFG", "ABCDEFG"},
      {"ABCDEFGH", "ABCDEFGH"},
      {"ABCDEFGHI", "ABCDEFGHI"},
      {"ABCDEFGHJ", "ABCDEFGHJ"},
      {"ABCDEFGHK", "*"},
      {"ABCDEFGH\x80", "*"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"ABCDEFGHIJKLMNOQ", "*"},
      {"ABCDEFGHIJKLMNOPQ", "*"},
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOPQRS"},
      {"ABCDEFGHIJKLMNOPQRT", "*"},
      {"_X\xC3\xA9", "_X\xC3\xA9"},
      {"_X\xC3", "*"},
  };
  // After the tag: nothing, a short or long value after a blank, a long
  // value after a TAB or a vertical tab, a CR.
  const std::string tails[] = {"", " v", longValue, "\t" + longValue, "\v" + longValue, "\r"};
  for (const Case& c : cases) {
    for (const std::string& tail : tails) {
      std::string lineText = c.tag + tail;
      GedNode* root = node_create_copy("R", node_create_copy(lineText.c_str(), nullptr, nullptr),
                                       nullptr);
      calls.clear();
      EXPECT_EQ(walk_grammar(root, top, hookSet, nullptr), kContinue);
      const std::vector<std::string> expected = {std::string("seen ") + c.expected + " @ " +
                                                 lineText};
      EXPECT_EQ(calls, expected) << lineText;
    }
    // A tag in front of an identifier is found behind it.
    std::string lineText = "@X1@ " + c.tag + longValue;
    GedNode* root = node_create_copy(
        "R", node_create_copy(lineText.c_str(), nullptr, nullptr), nullptr);
    calls.clear();
    walk_grammar(root, top, hookSet, nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{std::string("seen ") + c.expected + " @ " + lineText})
        << lineText;
  }
}

// The text of the line that the record path (tags from the record's root
// down) matches, line by line from grammar's root, or "null".
std::string matchedPath(GedNode* top, std::initializer_list<const char*> path) {
  GedNode* at = top;
  for (const char* tag : path) {
    at = match_grammar(node_create_copy(tag, nullptr, nullptr), at);
    if (at == nullptr) return "null";
  }
  return at->text;
}

// Groups and user-defined tags, each grammar loaded twice: planned by
// load_grammar, and built by ged_to_tree alone so that every line is
// scanned. Both must give the same line.
TEST_F(GrammarTest, GroupsAndUserTagsMatchAlikePlannedOrScanned) {
  const char* text =
      "0 TOP\n"
      "1 INDI\n"
      "2 NAME first\n"
      "3 GIVN\n"
      "2 = EVENTS\n"
      "2 _KNOWN named\n"
      "2 * star\n"
      "1 FAM\n"
      "2 _* local\n"
      "2 * star\n"
      "2 = NOBODY\n"
      "1 NOTE\n"
      "2 CONT\n"
      "1 _* user\n"
      "2 = ANY\n"
      "1 = EVENTS\n"
      "2 BIRT in group\n"
      "3 = DETAIL\n"
      "2 NAME in group\n"
      "2 = NESTED\n"
      "1 = NESTED\n"
      "2 DEAT nested\n"
      "2 = EVENTS\n"
      "1 = DETAIL\n"
      "2 DATE detail\n"
      "1 = ANY\n"
      "2 * any\n"
      "3 = ANY";
  struct Case {
    std::initializer_list<const char*> path;
    const char* expected;
  };
  const Case cases[] = {
      {{"INDI", "NAME"}, "NAME first"},  // the line before the use wins
      {{"INDI", "BIRT"}, "BIRT in group"},
      {{"INDI", "BIRT", "DATE"}, "DATE detail"},
      {{"INDI", "DEAT"}, "DEAT nested"},  // a group used in a group
      {{"INDI", "XYZ"}, "* star"},
      {{"INDI", "="}, "* star"},       // group lines match no record line
      {{"INDI", "EVENTS"}, "* star"},
      {{"="}, "null"},
      {{"FAM", "NOBODY"}, "* star"},  // an undefined group stands for nothing
      // User-defined tags: a line naming the tag, a local "_*", the root's
      // "_*" (before a local "*"), at any place and depth.
      {{"INDI", "_KNOWN"}, "_KNOWN named"},
      {{"INDI", "_UID"}, "_* user"},
      {{"FAM", "_UID"}, "_* local"},
      {{"FAM", "UID"}, "* star"},
      {{"INDI", "NAME", "_X"}, "_* user"},
      {{"INDI", "NAME", "GIVN", "_X"}, "_* user"},  // beneath a line without children
      {{"INDI", "NAME", "GIVN", "X"}, "null"},
      {{"NOTE", "_X"}, "_* user"},
      {{"NOTE", "X"}, "null"},
      {{"_REC"}, "_* user"},
      {{"_REC", "A", "B", "C", "D"}, "* any"},  // any subtree
      {{"_REC", "A", "_Y", "B"}, "* any"},
      {{"NOTE", "CONT", "_X", "NAME", "GIVN"}, "* any"},
  };
  GedNode* planned = grammar(text);
  ASSERT_NE(planned, nullptr);
  GedNode* scanned = record(text);
  ASSERT_NE(scanned, nullptr);
  for (const Case& c : cases) {
    std::string path;
    for (const char* tag : c.path) path += std::string(" ") + tag;
    EXPECT_EQ(matchedPath(planned, c.path), c.expected) << "planned:" << path;
    EXPECT_EQ(matchedPath(scanned, c.path), c.expected) << "scanned:" << path;
  }
  // Without a "_*" beneath the root, "_" tags fare as any other tag.
  for (GedNode* top : {grammar("0 TOP\n1 INDI\n2 * star\n2 NAME"),
                       record("0 TOP\n1 INDI\n2 * star\n2 NAME")}) {
    EXPECT_EQ(matchedPath(top, {"INDI", "_UID"}), "* star");
    EXPECT_EQ(matchedPath(top, {"INDI", "NAME", "_X"}), "null");
    EXPECT_EQ(matchedPath(top, {"_REC"}), "null");
  }
}

// The hook lines of a group run where the group is used, in order with the
// line's own; a group used within its own expansion adds nothing.
TEST_F(GrammarTest, GroupHooksRunInPlaceOfTheUse) {
  hooks({"own", "own2", "inGroup", "inner", "post"});
  const char* text =
      "0 TOP\n1 INDI\n2 - own\n2 = HOOKS\n2 - own2\n2 + post\n"
      "1 = HOOKS\n2 - inGroup\n2 = MORE\n2 = HOOKS\n1 = MORE\n2 - inner\n2 = HOOKS";
  for (GedNode* top : {grammar(text), record(text)}) {
    calls.clear();
    EXPECT_EQ(walk_grammar(record("0 INDI"), top, hookSet, nullptr), kContinue);
    EXPECT_EQ(calls, (std::vector<std::string>{"own @ INDI", "inGroup @ INDI", "inner @ INDI",
                                               "own2 @ INDI", "post @ INDI"}));
  }
}

// A record nested far deeper than any grammar text is walked to its end,
// each line's hooks in order, without the walk recursing per level.
TEST_F(GrammarTest, DeepRecordsAreWalkedToTheirEnd) {
  static int pre = 0;
  static int post = 0;
  static bool inOrder = true;
  static GedNode* lastPost = nullptr;
  pre = post = 0;
  inOrder = true;
  lastPost = nullptr;
  ASSERT_EQ(hookSet.add("pre", [](GedNode*, const char*, HookContext*) -> WalkResult {
              ++pre;
              return WalkResult::kContinue;
            }), 0);
  ASSERT_EQ(hookSet.add("post", [](GedNode* line, const char*, HookContext*) -> WalkResult {
              // Post-hooks run from the deepest line up: each line's after its child's.
              if (lastPost != nullptr && line->child != lastPost) inOrder = false;
              lastPost = line;
              ++post;
              return WalkResult::kContinue;
            }), 0);
  GedNode* top = grammar("0 TOP\n1 _*\n2 = ANY\n1 = ANY\n2 *\n3 - pre\n3 + post\n3 = ANY");
  constexpr int kDepth = 200000;
  std::string text = "0 _DEEP";
  for (int level = 1; level <= kDepth; ++level) text += "\n" + std::to_string(level) + " A";
  GedNode* deep = record(text.c_str());
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(walk_grammar(deep, top, hookSet, nullptr), kContinue);
  EXPECT_EQ(pre, kDepth);
  EXPECT_EQ(post, kDepth);
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(calls.empty());  // no line went unmatched
}

// More grammars than the engine keeps plans for, all alive at once: every
// one of them still matches as its text says.
TEST_F(GrammarTest, ManyLiveGrammarsAllMatch) {
  std::vector<GedNode*> tops;
  for (int g = 0; g < 150; ++g) {
    std::string text = "0 TOP";
    for (int i = 0; i < 9; ++i) {
      text += "\n1 T" + std::to_string(i) + " g" + std::to_string(g);
      text += "\n2 X" + std::to_string((g + i) % 5);
    }
    tops.push_back(grammar(text.c_str()));
    ASSERT_NE(tops.back(), nullptr);
  }
  for (int g = 0; g < 150; ++g) {
    GedNode* t3 = match_grammar(node_create_copy("T3", nullptr, nullptr), tops[g]);
    ASSERT_NE(t3, nullptr);
    EXPECT_EQ(std::string(t3->text), "T3 g" + std::to_string(g));
    std::string x = "X" + std::to_string((g + 3) % 5);
    EXPECT_EQ(matched(node_create_copy(x.c_str(), nullptr, nullptr), t3), x);
    EXPECT_EQ(matched(node_create_copy("X9", nullptr, nullptr), t3), "null");
  }
}

TEST_F(GrammarTest, HooksRunBeforeAndAfterTheChildrenInOrder) {
  hooks({"preA", "preA2", "postA", "preN", "postN", "preG", "preB", "postB"});
  GedNode* top = grammar(
      "0 TOP\n1 INDI\n2 - preA x y\n2 + postA\n2 NAME\n3 - preN\n3 GIVN\n4 - preG\n"
      "3 + postN\n2 - preA2\n2 BIRT\n3 + postB\n3 - preB");
  GedNode* indi = record("0 @I1@ INDI\n1 NAME Joe\n2 GIVN Joe\n1 BIRT\n1 NAME Ann");
  EXPECT_EQ(walk_grammar(indi, top, hookSet, nullptr), kContinue);
  const std::vector<std::string> expected = {
      "preA x y @ @I1@ INDI", "preA2 @ @I1@ INDI", "preN @ NAME Joe", "preG @ GIVN Joe",
      "postN @ NAME Joe",     "preB @ BIRT",       "postB @ BIRT",    "preN @ NAME Ann",
      "postN @ NAME Ann",     "postA @ @I1@ INDI"};
  EXPECT_EQ(calls, expected);
}

// The walk keeps, beside each tag of a planned line, the plan of the line the
// tag matched. A grammar built in the memory of one the walk has used must
// still be walked by its own lines and hooks, whether the old one was
// forgotten and the new one planned, or the new one was built unplanned over
// the old one's plans (which the contents check then drops). A kept grammar
// (keep_grammar) is forgotten before its memory is used again; the plans
// made there afterwards are not kept, so a grammar built over them unplanned
// is still noticed.
TEST_F(GrammarTest, AGrammarBuiltWhereAnotherWasIsWalkedByItsOwnHooks) {
  hooks({"h1", "h2"});
  const char* oldText = "0 TOP\n1 INDI\n2 NAME\n3 - h1\n3 GIVN";
  const char* newText = "0 TOP\n1 INDI\n2 NAME\n3 GIVN\n4 - h2";  // as long
  auto freshPool = [this]() {
    set_current_pool(pool_);
    pool_destroy();
    pool_ = set_current_pool(pool_create(35000, sizeof(GedNode)));
  };
  enum class Way { kForgotten, kBuiltOver, kKeptThenForgotten };
  for (Way way : {Way::kForgotten, Way::kBuiltOver, Way::kKeptThenForgotten}) {
    const bool forgotten = way != Way::kBuiltOver;
    forget_grammar(nullptr);
    freshPool();
    calls.clear();
    GedNode* old = grammar(oldText);
    if (way == Way::kKeptThenForgotten) keep_grammar(old);
    EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME Joe\n2 GIVN Joe"), old, hookSet, nullptr), kContinue);
    EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME Ann"), old, hookSet, nullptr), kContinue);
    if (forgotten) forget_grammar(old);
    freshPool();
    GedNode* top = forgotten ? grammar(newText) : record(newText);
    EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME Bob\n2 GIVN Bob"), top, hookSet, nullptr), kContinue);
    EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME Eve\n2 GIVN Eve"), top, hookSet, nullptr), kContinue);
    std::vector<std::string> expected = {"h1 @ NAME Joe", "h1 @ NAME Ann", "h2 @ GIVN Bob",
                                         "h2 @ GIVN Eve"};
    if (way == Way::kKeptThenForgotten) {
      // The old text again, unplanned, over the new grammar's plans.
      freshPool();
      top = record(oldText);
      EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME Max"), top, hookSet, nullptr), kContinue);
      expected.push_back("h1 @ NAME Max");
    }
    EXPECT_EQ(calls, expected) << static_cast<int>(way);
  }
}

// A hook's answer decides how far the walk goes: every answer but kContinue
// stops the walk where it stands and is the walk's answer.
TEST_F(GrammarTest, ResultsStopTheWalkOrLetItGoOn) {
  struct Case {
    const char* hook;
    WalkResult answer;
    WalkResult result;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all = {"preI @ INDI", "preN @ NAME a", "postN @ NAME a",
                                        "preN @ NAME b", "postN @ NAME b", "postI @ INDI"};
  const Case cases[] = {
      {"none", kContinue, kContinue, all},
      {"postN", kContinue, kContinue, all},
      {"preI", kSkipRecord, kSkipRecord, {"preI @ INDI"}},
      {"preI", kSkipDuplicate, kSkipDuplicate, {"preI @ INDI"}},
      {"preN", kDropRecord, kDropRecord, {"preI @ INDI", "preN @ NAME a"}},
      {"postN", kSkipRecord, kSkipRecord, {"preI @ INDI", "preN @ NAME a", "postN @ NAME a"}},
      {"postI", kStopPass, kStopPass, all},
      {"preN", kStopPass, kStopPass, {"preI @ INDI", "preN @ NAME a"}},
  };
  hooks({"preI", "postI", "preN", "postN"});
  GedNode* top = grammar("0 TOP\n1 INDI\n2 - preI\n2 + postI\n2 NAME\n3 - preN\n3 + postN");
  for (const Case& c : cases) {
    calls.clear();
    answers.clear();
    answers[c.hook] = c.answer;
    GedNode* indi = record("0 INDI\n1 NAME a\n1 NAME b");
    const int answer = static_cast<int>(c.answer);
    EXPECT_EQ(walk_grammar(indi, top, hookSet, nullptr), c.result) << c.hook << " " << answer;
    EXPECT_EQ(calls, c.calls) << c.hook << " " << answer;
  }
  // A walk where no hook runs and nothing is reported answers kContinue.
  EXPECT_EQ(walk_grammar(record("0 X"), grammar("0 TOP\n1 X"), hookSet, nullptr), kContinue);
}

// Every hook of a walk gets the context the walk was given, whichever line
// and group it runs for; the engine only hands it on.
TEST_F(GrammarTest, HooksGetTheContextTheWalkWasGiven) {
  struct Seen : HookContext {
    std::vector<std::string> lines;
  };
  ASSERT_EQ(hookSet.add("note", [](GedNode* line, const char*, HookContext* context) {
              static_cast<Seen*>(context)->lines.push_back(node_text(line));
              return WalkResult::kContinue;
            }), 0);
  const char* text = "0 TOP\n1 INDI\n2 - note\n2 NAME\n3 = G\n1 = G\n2 + note";
  for (GedNode* top : {grammar(text), record(text)}) {
    Seen first;
    Seen second;
    EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME a"), top, hookSet, &first), kContinue);
    EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME b"), top, hookSet, &second), kContinue);
    EXPECT_EQ(first.lines, (std::vector<std::string>{"INDI", "NAME a"}));
    EXPECT_EQ(second.lines, (std::vector<std::string>{"INDI", "NAME b"}));
  }
}

TEST_F(GrammarTest, UnmatchedLinesRaise301) {
  hooks({"preX", "preS"});
  GedNode* top = grammar(
      "0 TOP\n1 INDI\n2 NAME\n3 - preX\n1 FAM\n2 *\n3 - preS\n3 DATE\n4 - preX");
  // Unmatched lines are reported with their own node and not walked below;
  // the walk goes on with their siblings.
  GedNode* indi = record("0 INDI\n1 XYZ a\n2 NAME inner\n1 birt\n1 NAME b");
  EXPECT_EQ(walk_grammar(indi, top, hookSet, nullptr), kContinue);
  EXPECT_EQ(calls, (std::vector<std::string>{"error 301 @ XYZ a", "error 301 @ birt",
                                             "preX @ NAME b"}));
  // A "*" line matches any other tag; its own children are its grammar.
  // Nothing stopped the walk: it answers kContinue.
  calls.clear();
  EXPECT_EQ(walk_grammar(record("0 FAM\n1 ODD\n2 DATE x\n2 PLAC y"), top, hookSet, nullptr),
            kContinue);
  EXPECT_EQ(calls, (std::vector<std::string>{"preS @ ODD", "preX @ DATE x",
                                             "error 301 @ PLAC y"}));
  // A record type the grammar lacks: one report for the whole record.
  calls.clear();
  EXPECT_EQ(walk_grammar(record("0 @N1@ NOTE\n1 CONT x\n1 CONT y"), top, hookSet, nullptr),
            kContinue);
  EXPECT_EQ(calls, std::vector<std::string>{"error 301 @ @N1@ NOTE"});
  // An error hook answering 100 to 199 stops the walk of the record.
  calls.clear();
  errorAnswer = 120;
  EXPECT_EQ(walk_grammar(indi, top, hookSet, nullptr), kSkipRecord);
  EXPECT_EQ(calls, std::vector<std::string>{"error 301 @ XYZ a"});
}

TEST_F(GrammarTest, UnregisteredHookRaises303WhenItsLineRuns) {
  hooks({"known"});
  GedNode* top = grammar(
      "0 TOP\n1 INDI\n2 NAME\n3 - nosuchhook\n3 - known\n3 + alsomissing\n"
      "2 SEX\n3 + nosuchhook");
  EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME a\n1 NAME b\n1 SEX M"), top, hookSet, nullptr),
            kContinue);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "error 303 @ NAME a", "known @ NAME a", "error 303 @ NAME a",
                       "error 303 @ NAME b", "known @ NAME b", "error 303 @ NAME b",
                       "error 303 @ SEX M"}));
  // Nothing is raised for grammar lines no record line reaches.
  calls.clear();
  EXPECT_EQ(walk_grammar(record("0 INDI"), top, hookSet, nullptr), kContinue);
  EXPECT_TRUE(calls.empty());
  // An error hook answering 200 or more stops the walk at once, and the pass.
  calls.clear();
  errorAnswer = 301;
  EXPECT_EQ(walk_grammar(record("0 INDI\n1 NAME a\n1 NAME b"), top, hookSet, nullptr),
            kStopPass);
  EXPECT_EQ(calls, std::vector<std::string>{"error 303 @ NAME a"});
}

TEST_F(GrammarTest, HooksMayChangeTheRecordDuringTheWalk) {
  ASSERT_EQ(hookSet.add("kill", detachHook), 0);
  ASSERT_EQ(hookSet.add("dropFirst", dropFirstChildHook), 0);
  ASSERT_EQ(hookSet.add("addChild", addChildHook), 0);
  ASSERT_EQ(hookSet.add("addSibling", addSiblingHook), 0);
  hooks({"seen", "seenNote"});
  GedNode* top = grammar(
      "0 TOP\n1 INDI\n2 - addChild\n2 HUSB\n3 - kill\n2 NAME\n3 - dropFirst\n3 - seen\n"
      "3 GIVN\n4 - seen\n3 SURN\n4 - seen\n2 NOTE\n3 - seenNote\n2 BIRT\n3 + addSibling");
  GedNode* indi = record(
      "0 INDI\n1 HUSB @I2@\n2 GIVN inner\n1 NAME a\n2 GIVN a\n2 SURN a\n1 BIRT\n1 HUSB @I3@");
  EXPECT_EQ(walk_grammar(indi, top, hookSet, nullptr), kContinue);
  const std::vector<std::string> expected = {
      "addChild @ INDI",
      "seenNote @ NOTE added",  // added by a pre-hook: walked
      "kill @ HUSB @I2@",       // detached, but the walk goes on behind it
      "error 301 @ GIVN inner",  // and still walks its children
      "dropFirst @ NAME a",     // GIVN a removed before the children are read
      "seen @ NAME a",
      "seen @ SURN a",
      "addSibling @ BIRT",
      "seenNote @ NOTE after",  // added behind BIRT by a post-hook: walked
      "kill @ HUSB @I3@",
  };
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(dump(indi), "0 INDI|1 NOTE added|1 NAME a|2 SURN a|1 BIRT|1 NOTE after");
}

}  // namespace
