// Record trees: node creation and linking, the text accessors, the word
// functions and the path search.
//
// Nodes come from the current pool (pool_alloc_aligned, so they are aligned
// for their pointers) and are never freed one by one. Children of a node
// form a singly linked chain through `next`, each pointing back through
// `parent`; inserting into or detaching from a chain keeps both links right.
// Texts are not owned: node_create stores the pointer it is given.
//
// Every function accepts null arguments and answers null (word_equal: 1).
#include "gedlib/node.h"

#include <cstring>

#include "gedlib/pool.h"

namespace {

bool blank(char c) { return is_blank(static_cast<unsigned char>(c)); }

const char* skip_blanks(const char* s) {
  while (blank(*s)) ++s;
  return s;
}

const char* skip_word(const char* s) {
  while (!ends_word(static_cast<unsigned char>(*s))) ++s;
  return s;
}

// Start of the word after the word at s, or null.
const char* following_word(const char* s) {
  if (s == nullptr || *s == '\0') return nullptr;
  s = skip_blanks(skip_word(s));
  return *s == '\0' ? nullptr : s;
}

// Depth-first search of the children of parent for the path's words from
// word on; counts matches down in *left and returns the one that takes it
// to 0. The recursion is as deep as the path has words.
GedNode* find_below(GedNode* parent, const char* word, int* left) {
  const char* rest = following_word(word);
  for (GedNode* c = parent->child; c != nullptr; c = c->next) {
    if (word_equal(node_tag(c), word) != 0) continue;
    if (rest == nullptr) {
      if (--*left == 0) return c;
    } else if (GedNode* found = find_below(c, rest, left)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace

GedNode* node_create(char* text, GedNode* children, GedNode* next) {
  if (text == nullptr) return nullptr;
  GedNode* n = node_create_sized(text, std::strlen(text));
  if (n == nullptr) return nullptr;
  n->child = children;
  n->next = next;
  for (GedNode* c = children; c != nullptr; c = c->next) c->parent = n;
  return n;
}

GedNode* node_create_copy(const char* text, GedNode* children, GedNode* next) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  if (n >= UINT32_MAX) return nullptr;
  auto* copy = static_cast<char*>(pool_alloc(static_cast<uint32_t>(n + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n + 1);
  return node_create(copy, children, next);
}

char* node_text(GedNode* n) { return n ? n->text : nullptr; }
GedNode* node_parent(GedNode* n) { return n ? n->parent : nullptr; }
GedNode* node_child(GedNode* n) { return n ? n->child : nullptr; }

GedNode* node_last_sibling(GedNode* n) {
  if (n == nullptr) return nullptr;
  while (n->next != nullptr) n = n->next;
  return n;
}

GedNode* node_insert_child(GedNode* parent, GedNode* chain, int position) {
  if (parent == nullptr || chain == nullptr) return nullptr;
  GedNode* last = chain;
  for (GedNode* c = chain;; c = c->next) {
    c->parent = parent;
    last = c;
    if (c->next == nullptr) break;
  }
  if (parent->child == nullptr) {
    parent->child = chain;
    return chain;
  }
  if (position == 1) {
    last->next = parent->child;
    parent->child = chain;
    return chain;
  }
  // After the (position-1)-th child, or after the last one.
  GedNode* after = parent->child;
  for (int k = 1; after->next != nullptr && (position < 1 || k < position - 1); ++k) {
    after = after->next;
  }
  last->next = after->next;
  after->next = chain;
  return chain;
}

GedNode* node_insert_after(GedNode* node, GedNode* chain, int position) {
  if (node == nullptr) return chain;
  if (chain == nullptr) return nullptr;
  GedNode* last = chain;
  for (GedNode* c = chain;; c = c->next) {
    c->parent = node->parent;
    last = c;
    if (c->next == nullptr) break;
  }
  GedNode* after = node;
  for (int k = 1; after->next != nullptr && (position < 1 || k < position); ++k) {
    after = after->next;
  }
  last->next = after->next;
  after->next = chain;
  return last;
}

GedNode* node_detach(GedNode* node) {
  if (node == nullptr || node->parent == nullptr || node->parent->child == nullptr) {
    return nullptr;
  }
  GedNode* parent = node->parent;
  if (parent->child == node) {
    parent->child = node->next;
  } else {
    GedNode* before = parent->child;
    while (before != nullptr && before->next != node) before = before->next;
    if (before == nullptr) return nullptr;  // not among its parent's children
    before->next = node->next;
  }
  GedNode* root = node;
  while (root->parent != nullptr) root = root->parent;
  node->parent = nullptr;
  node->next = nullptr;
  return root;
}

GedNode* node_find(GedNode* start, const char* path, int n) {
  if (path == nullptr) return n < 2 ? start : nullptr;
  if (*path == '\0' || start == nullptr) return nullptr;
  path = skip_blanks(path);
  if (start->child == nullptr) return nullptr;
  int left = n < 1 ? 1 : n;
  return find_below(start, path, &left);
}

namespace {

// The bytes that stop the scan over an identifier: its closing "@" and
// every byte that ends a word.
struct XrefStopTable {
  bool at[256];
  constexpr XrefStopTable() : at() {
    for (int c = 0; c < 256; ++c) at[c] = kWordEnds.at[c];
    at[static_cast<unsigned char>('@')] = true;
  }
};
constexpr XrefStopTable kXrefStops{};

}  // namespace

char* node_xref(GedNode* n) {
  if (n == nullptr || n->text == nullptr) return nullptr;
  char* s = n->text;
  while (blank(*s)) ++s;
  if (*s != '@') return nullptr;
  char* p = s + 1;
  while (!kXrefStops.at[static_cast<unsigned char>(*p)]) ++p;
  return *p == '@' ? s : nullptr;
}

// One scan: the identifier node_xref finds ends at the first "@" after its
// opening one, before any blank or NUL; the tag follows it.
char* node_tag_slow(GedNode* n) {
  if (n == nullptr || n->text == nullptr) return nullptr;
  char* s = n->text;
  while (blank(*s)) ++s;
  if (*s == '@') {
    char* p = s + 1;
    while (!kXrefStops.at[static_cast<unsigned char>(*p)]) ++p;
    if (*p == '@') {
      s = p + 1;
      while (blank(*s)) ++s;
      return s;
    }
  }
  // No identifier: the tag is the text's first word.
  s = n->text;
  while (blank(*s)) ++s;
  return s;
}

char* node_value(GedNode* n) {
  char* s = node_tag(n);
  if (s == nullptr) return nullptr;
  while (!ends_word(static_cast<unsigned char>(*s))) ++s;
  while (blank(*s)) ++s;
  return s;
}

int word_equal_rest(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 1;
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x == *y && !ends_word(*x)) {
    ++x;
    ++y;
  }
  if (*x == *y) return 0;
  return ends_word(*x) && ends_word(*y) ? 0 : 1;
}

int tag_equal(GedNode* x, GedNode* y) { return word_equal(node_tag(x), node_tag(y)); }

char* next_word(char* s) { return const_cast<char*>(following_word(s)); }

char* prev_word(char* cur, char* start) {
  if (cur == nullptr || *cur == '\0' || start == nullptr) return nullptr;
  char* s = start;
  while (blank(*s)) ++s;
  char* p = cur;
  while (blank(*p)) ++p;
  if (p == s) return nullptr;
  char* q = cur;
  while (q > s && !blank(*q)) --q;  // the blank in front of the current word
  while (q > s && blank(*q)) --q;   // the last byte of the previous word
  while (q > s && !blank(*q)) --q;  // the byte in front of that word
  while (blank(*q)) ++q;
  return q;
}

void cut_word(char* s) {
  if (s == nullptr) return;
  while (*s != '\0' && !blank(*s)) ++s;
  if (*s != '\0') *s = '\0';
}
