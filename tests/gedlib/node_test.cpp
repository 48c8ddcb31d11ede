// Nodes: creation, insertion, detaching, the path search, the text
// accessors and the word functions.
#include "gedlib/node.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gedlib/pool.h"

namespace {

// Each test installs a fresh pool as the current one, and every node the test makes comes from it.
// No test frees a node; TearDown's pool_destroy ends them all at once.
class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override { set_current_pool(pool_create(35000, sizeof(GedNode))); }
  void TearDown() override { pool_destroy(); }

  // A node with a copied text, no children and no sibling.
  static GedNode* make(const char* text) { return node_create_copy(text, nullptr, nullptr); }

  // A chain of nodes named by the letters of names.
  static GedNode* chain(const char* names) {
    GedNode* head = nullptr;
    // Building from the last letter back makes each new node's next the chain built so far. "ABC"
    // gives A, then B, then C; an empty string gives null.
    for (const char* p = names + std::string(names).size(); p != names; --p) {
      std::string t(1, p[-1]);
      head = node_create_copy(t.c_str(), nullptr, head);
    }
    return head;
  }

  // The texts of the chain from n on, joined by blanks.
  static std::string texts(GedNode* n) {
    std::string out;
    for (; n; n = n->next) out += std::string(out.empty() ? "" : " ") + n->text;
    return out;
  }

  // Builds a tree from (level, text) lines, the first at level 0.
  static GedNode* tree(const std::vector<std::pair<int, const char*>>& lines) {
    // last[level] holds the latest node seen at each level, and a line is appended (position -1)
    // to the children of the latest node one level up. Levels must stay below 16, and the result
    // is the last level-0 line.
    std::vector<GedNode*> last(16, nullptr);
    for (const auto& [level, text] : lines) {
      GedNode* n = make(text);
      if (level > 0) node_insert_child(last[level - 1], n, -1);
      last[level] = n;
    }
    return last[0];
  }
};

TEST_F(NodeTest, CreateSetsTheParentOfEveryChild) {
  GedNode* kids = chain("ABC");
  GedNode* sib = make("S");
  char text[] = "@F1@ FAM";
  // node_create stores the given pointer; the next check compares addresses. It sets the parent of
  // every child but not of the sibling, and a null text yields no node.
  GedNode* n = node_create(text, kids, sib);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->text, text);  // stored, not copied
  EXPECT_EQ(n->length, 8);
  EXPECT_EQ(n->parent, nullptr);
  EXPECT_EQ(n->next, sib);
  EXPECT_EQ(sib->parent, nullptr);
  for (GedNode* k = kids; k; k = k->next) EXPECT_EQ(k->parent, n);
  EXPECT_EQ(node_create(nullptr, nullptr, nullptr), nullptr);

  GedNode* copy = node_create_copy(text, nullptr, nullptr);
  EXPECT_NE(copy->text, text);
  EXPECT_STREQ(copy->text, text);
  EXPECT_EQ(node_text(nullptr), nullptr);
  EXPECT_EQ(node_parent(nullptr), nullptr);
  EXPECT_EQ(node_child(nullptr), nullptr);
  EXPECT_EQ(node_last_sibling(nullptr), nullptr);
  // The last sibling of n is sib, since node_create linked it as n's next.
  EXPECT_EQ(node_last_sibling(n), sib);
}

// Positions count from 1, and position k puts the chain before the k-th child: "ABC" plus X at 2
// gives "A X B C". A position of 0, -1 or past the end appends, and an empty child list just takes
// the chain.
TEST_F(NodeTest, InsertChildPutsTheChainAtItsPosition) {
  struct Case {
    const char* kids;
    const char* insert;
    int position;
    const char* want;
  } cases[] = {
      {"ABC", "X", 1, "X A B C"},  {"ABC", "XY", 1, "X Y A B C"}, {"ABC", "X", 2, "A X B C"},
      {"ABC", "X", 3, "A B X C"},  {"ABC", "X", 4, "A B C X"},    {"ABC", "X", 9, "A B C X"},
      {"ABC", "XY", -1, "A B C X Y"}, {"ABC", "X", 0, "A B C X"}, {"", "X", 2, "X"},
      {"", "XY", -1, "X Y"},
  };
  for (const Case& c : cases) {
    GedNode* parent = node_create_copy("P", *c.kids ? chain(c.kids) : nullptr, nullptr);
    GedNode* ins = chain(c.insert);
    // The call returns the chain's first node, and every child ends up with the parent set, the
    // inserted nodes included.
    EXPECT_EQ(node_insert_child(parent, ins, c.position), ins);
    EXPECT_EQ(texts(parent->child), c.want) << c.kids << " + " << c.insert << " at " << c.position;
    for (GedNode* k = parent->child; k; k = k->next) EXPECT_EQ(k->parent, parent);
  }
  GedNode* parent = node_create_copy("P", chain("AB"), nullptr);
  // A null chain or a null parent returns null and leaves the children as they were.
  EXPECT_EQ(node_insert_child(parent, nullptr, -1), nullptr);
  EXPECT_EQ(texts(parent->child), "A B");
  EXPECT_EQ(node_insert_child(nullptr, make("X"), -1), nullptr);
  GedNode* x = make("X");
  node_insert_child(parent, x, -1);
  // node_last_sibling(node_child(parent)) is the last child, so this confirms that -1 appends.
  EXPECT_EQ(node_last_sibling(node_child(parent)), x);
}

// Here the anchor itself counts as 1. With anchor B, position 1 puts X Y right after B, and
// position 2 puts them after C: "A B C X Y D". The call returns the last inserted node (Y), and
// the inserted nodes take the anchor's parent.
TEST_F(NodeTest, InsertAfterCountsTheNodeAsOne) {
  struct Case {
    int position;
    const char* want;
  } cases[] = {{1, "A B X Y C D"}, {2, "A B C X Y D"}, {3, "A B C D X Y"}, {7, "A B C D X Y"},
               {-1, "A B C D X Y"}};
  for (const Case& c : cases) {
    GedNode* parent = node_create_copy("P", chain("ABCD"), nullptr);
    GedNode* b = parent->child->next;
    GedNode* ins = chain("XY");
    EXPECT_EQ(node_insert_after(b, ins, c.position), ins->next);
    EXPECT_EQ(texts(parent->child), c.want) << c.position;
    EXPECT_EQ(ins->parent, parent);
    EXPECT_EQ(ins->next->parent, parent);
  }
  GedNode* lone = make("X");
  // With no anchor, the call just returns the lone node; a null chain returns null and leaves the
  // anchor's chain unchanged.
  EXPECT_EQ(node_insert_after(nullptr, lone, 1), lone);
  GedNode* a = chain("AB");
  EXPECT_EQ(node_insert_after(a, nullptr, -1), nullptr);
  EXPECT_EQ(texts(a), "A B");
}

// The root has no parent, so detaching it gives null. Detaching any node below it returns the top
// of its tree.
TEST_F(NodeTest, DetachUnlinksTheNodeAndReturnsTheRoot) {
  GedNode* root = tree({{0, "R"}, {1, "P"}, {2, "A"}, {2, "B"}, {2, "C"}, {3, "K"}});
  GedNode* p = root->child;
  GedNode* c = p->child->next->next;
  EXPECT_EQ(node_detach(root), nullptr);
  EXPECT_EQ(node_detach(nullptr), nullptr);
  // Removing C, the last child, leaves "A B". C loses its parent and next links but keeps its own
  // child K.
  EXPECT_EQ(node_detach(c), root);
  EXPECT_EQ(texts(p->child), "A B");
  EXPECT_EQ(c->parent, nullptr);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_STREQ(c->child->text, "K");  // keeps its children
  GedNode* a = p->child;
  EXPECT_EQ(node_detach(a), root);
  EXPECT_EQ(texts(p->child), "B");
  // Detaching the only child left empties the parent's child list.
  EXPECT_EQ(node_detach(p->child), root);
  EXPECT_EQ(p->child, nullptr);
}

// Each line's text is tag first, so paths match the children's tags. The same tree serves every
// case below.
TEST_F(NodeTest, FindEnumeratesMatchesInLineOrder) {
  GedNode* fam = tree({{0, "@F1@ FAM"},
                       {1, "MARR"},
                       {2, "DATE 1850"},
                       {2, "PLAC Here"},
                       {1, "CHIL @I1@"},
                       {1, "MARR"},
                       {2, "DATE 1851"},
                       {1, "CHIL @I2@"},
                       {1, "NOTE"},
                       {2, "MARR"},
                       {3, "DATE 1852"}});
  struct Case {
    const char* path;
    int n;
    const char* want;  // text of the result, "" for start, null for none
  } cases[] = {
      {nullptr, 1, ""},        {nullptr, 2, nullptr},      {"", 1, nullptr},
      {"MARR DATE", 1, "DATE 1850"}, {"MARR DATE", 2, "DATE 1851"}, {"MARR DATE", 3, nullptr},
      {"MARR DATE", 0, "DATE 1850"}, {"  CHIL", 1, "CHIL @I1@"},    {"CHIL ", 2, "CHIL @I2@"},
      {"DATE", 1, nullptr},    {"MARR PLAC", 2, nullptr},  {"NOTE MARR DATE", 1, "DATE 1852"},
      {"FAM", 1, nullptr},     {"marr", 1, nullptr},
  };
  for (const Case& c : cases) {
    GedNode* got = node_find(fam, c.path, c.n);
    std::string label = std::string(c.path ? c.path : "(null)") + " #" + std::to_string(c.n);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << label;
    } else if (*c.want == '\0') {
      EXPECT_EQ(got, fam) << label;
    } else {
      ASSERT_NE(got, nullptr) << label;
      EXPECT_STREQ(got->text, c.want) << label;
    }
  }
  // A node with no children finds nothing.
  EXPECT_EQ(node_find(make("LEAF"), "X", 1), nullptr);
}

// An xref is taken only when the text, after leading blanks, starts with "@" and has a closing
// "@"; an empty "@@" still counts. "@I1 INDI" and " @" lack the closing "@", so the tag is the
// text from its first word on. node_tag returns the rest of the text from the tag, not a cut-off
// word, and node_value the part after the tag's first word.
TEST_F(NodeTest, AccessorsSplitTheText) {
  struct Case {
    const char* text;
    int xref;  // offset of the identifier's "@", -1 for none
    const char* tag;
    const char* value;
  } cases[] = {
      {"@I1@ INDI", 0, "INDI", ""},
      {"NAME John /Smith/", -1, "NAME John /Smith/", "John /Smith/"},
      {"@I1 INDI", -1, "@I1 INDI", "INDI"},
      {"@F1@FAM", 0, "FAM", ""},
      {"  @I2@\tINDI  x ", 2, "INDI  x ", "x "},
      {"   ", -1, "", ""},
      {"", -1, "", ""},
      {"NOTE @I1@ text", -1, "NOTE @I1@ text", "@I1@ text"},
      {"@I1@@X y", 0, "@X y", "y"},
      {"@@ X", 0, "X", ""},
      {" @", -1, "@", ""},
  };
  for (const Case& c : cases) {
    GedNode* n = make(c.text);
    char* x = node_xref(n);
    if (c.xref < 0) {
      EXPECT_EQ(x, nullptr) << c.text;
    } else {
      EXPECT_EQ(x, n->text + c.xref) << c.text;
    }
    EXPECT_STREQ(node_tag(n), c.tag) << c.text;
    EXPECT_STREQ(node_value(n), c.value) << c.text;
  }
  EXPECT_EQ(node_xref(nullptr), nullptr);
  EXPECT_EQ(node_tag(nullptr), nullptr);
  EXPECT_EQ(node_value(nullptr), nullptr);
  // tag_equal compares the tags after any xref: "@I1@ INDI" and "INDI x" match (0). A null side
  // gives 1.
  EXPECT_EQ(tag_equal(make("@I1@ INDI"), make("INDI x")), 0);
  EXPECT_EQ(tag_equal(make("INDI"), nullptr), 1);
}

TEST_F(NodeTest, WordFunctions) {
  struct Eq {
    const char* a;
    const char* b;
    int want;
  } eqs[] = {{"HEAD", "HEAD", 0},   {"Head", "HEAD", 1},     {"HEAD", "HEAD SOUR", 0},
             {"HEAD\tSOUR", "HEAD", 0}, {"HEAD", "HEADER", 1}, {"HEADER", "HEAD", 1},
             {"", " ", 0},          {"A", "", 1},            {nullptr, "A", 1},
             {"A", nullptr, 1},     {"\xC3\xA9", "\xC3\xA9 x", 0},
             // A word ends at NUL and at bytes 9 to 13 and space, at no other.
             {"AB\x0B", "AB\rX", 0},  {"AB\f", "AB\n", 0},    {"AB\x08", "AB", 1},
             {"AB\x0E", "AB", 1},    {"AB\xA0", "AB", 1},    {"AB\x85", "AB\x85", 0}};
  // word_equal gives 0 when the first words match byte for byte, and 1 otherwise, or when either
  // side is null. "" and " " both hold an empty first word, so they match. Bytes such as 0xA0 and
  // 0x85 belong to the word.
  for (const Eq& e : eqs) {
    EXPECT_EQ(word_equal(e.a, e.b), e.want) << (e.a ? e.a : "(null)") << " | " << (e.b ? e.b : "(null)");
  }

  // In "MARR  DATE\tPLAC ", offset 6 starts DATE after two blanks and offset 11 starts PLAC after
  // the tab. next_word skips the current word and the blanks after it, and gives null when only
  // blanks or nothing follow.
  char path[] = "MARR  DATE\tPLAC ";
  char* date = path + 6;
  char* plac = path + 11;
  EXPECT_EQ(next_word(path), date);
  EXPECT_EQ(next_word(date), plac);
  EXPECT_EQ(next_word(plac), nullptr);
  EXPECT_EQ(next_word(nullptr), nullptr);
  char empty[] = "";
  EXPECT_EQ(next_word(empty), nullptr);

  // prev_word first backs up to the start of the word holding the pointer, so plac + 2 gives the
  // same as plac. It then returns the start of the word before, or null when there is none, even
  // when only leading blanks precede the word.
  EXPECT_EQ(prev_word(path, path), nullptr);
  EXPECT_EQ(prev_word(date, path), path);
  EXPECT_EQ(prev_word(plac, path), date);
  EXPECT_EQ(prev_word(plac + 2, path), date);  // inside a word
  EXPECT_EQ(prev_word(nullptr, path), nullptr);
  EXPECT_EQ(prev_word(date, nullptr), nullptr);
  char indented[] = "  SOUR NAME";
  EXPECT_EQ(prev_word(indented, indented), nullptr);
  EXPECT_EQ(prev_word(indented + 2, indented), nullptr);
  EXPECT_EQ(prev_word(indented + 7, indented), indented + 2);

  // cut_word ends the string after its first word. A single word, an empty string and null are
  // left as they are.
  cut_word(path);
  EXPECT_STREQ(path, "MARR");
  cut_word(nullptr);
  cut_word(empty);
  char one[] = "WORD";
  cut_word(one);
  EXPECT_STREQ(one, "WORD");
}

}  // namespace
