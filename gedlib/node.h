// GEDCOM lines as tree nodes, and the accessors that split a line's text.
//
// One node per line; the children of a node form a singly linked chain
// through `next` in line order, each with `parent` set to that node. There is
// no link to a previous sibling. A chain may also stand alone.
//
// A node's text is the line without its level number, the blanks after it and
// its line end: ‘@I1@ INDI’ or ‘NAME John /Smith/’. The node does not own
// it: it points into the record buffer, a grammar text, or a copy taken from
// the current pool. Nodes themselves come from the current pool (pool.h).
//
// Every operation accepts null arguments and answers null (or 1 for
// word_equal) instead of failing; node_create and node_create_copy need a
// text.
#ifndef KINMEND_GEDLIB_NODE_H_
#define KINMEND_GEDLIB_NODE_H_

#include <cstddef>
#include <cstdint>

#include "gedlib/pool.h"

struct GedNode {
  char* text;       // NUL-terminated line text, not owned
  GedNode* parent;  // null for a root
  GedNode* child;   // first child, null for a leaf
  GedNode* next;    // next sibling, null at the end of a chain
  uint32_t length;  // strlen(text) (lines may be longer than 64 KB): whoever
                    // points text elsewhere or cuts it in place sets it
                    // again, since write_tree writes length bytes
};

// A blank is space or one of the bytes 9 to 13; bytes 128-255 are neither
// blanks nor digits.
inline bool is_blank(int c) { return c == ' ' || (c >= 9 && c <= 13); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether byte c ends a word: NUL or a blank. A table, as the word loops
// (word_equal, the grammar's tag hash) test it for every byte they pass.
struct WordEndTable {
  bool at[256];
  constexpr WordEndTable() : at() {
    at[0] = true;
    at[static_cast<unsigned char>(' ')] = true;
    for (int c = 9; c <= 13; ++c) at[c] = true;
  }
};
inline constexpr WordEndTable kWordEnds{};
inline bool ends_word(unsigned char c) { return kWordEnds.at[c]; }

// Returns a new node over text (stored, not copied) with the chain children
// below it (each of them gets the new node as parent) and `next` as its next
// sibling; null when no memory or no text.
GedNode* node_create(char* text, GedNode* children, GedNode* next);

// Makes n a lone node over text whose length the caller already knows (no
// children, no next, no parent).
inline void node_init(GedNode* n, char* text, size_t length) {
  n->text = text;
  n->parent = nullptr;
  n->child = nullptr;
  n->next = nullptr;
  n->length = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

// A lone node over text whose length the caller already knows (no children,
// no next); null when no memory. The reader uses it to avoid measuring each
// line twice; it is inline because the reader makes one for every line.
inline GedNode* node_create_sized(char* text, size_t length) {
  MemPool* pool = current_pool();
  if (pool == nullptr) return nullptr;
  uint32_t size = pool->nodeSize < sizeof(GedNode) ? sizeof(GedNode) : pool->nodeSize;
  auto* n = static_cast<GedNode*>(pool_alloc_aligned(size, alignof(GedNode)));
  if (n == nullptr) return nullptr;
  node_init(n, text, length);
  return n;
}

// As node_create, but first copies text with its NUL into the current pool.
GedNode* node_create_copy(const char* text, GedNode* children, GedNode* next);

char* node_text(GedNode* n);
GedNode* node_parent(GedNode* n);
GedNode* node_child(GedNode* n);

// The last node of the chain that starts at n.
GedNode* node_last_sibling(GedNode* n);

// Puts chain among the children of parent: position 1 first, k >= 2 after
// the (k-1)-th child (or the last), < 1 after the last. Returns the chain's
// first node, or null.
GedNode* node_insert_child(GedNode* parent, GedNode* chain, int position);

// Puts chain after the node at position along node's sibling chain (node
// counts as 1; < 1 or beyond the end: after the last). Returns the chain's
// last node; with a null node links nothing and returns chain.
GedNode* node_insert_after(GedNode* node, GedNode* chain, int position);

// Unlinks node from its parent's children. Returns the root of the tree node
// was in, or null when node has no parent. node keeps its children; its
// parent and next become null.
GedNode* node_detach(GedNode* node);

// The n-th node (n <= 1: the first) below start reached by path, a list of
// blank-separated tags (‘MARR DATE’), in file order. Null path: start for
// n < 2, else null.
GedNode* node_find(GedNode* start, const char* path, int n);

// Pointers into the node's own text: the opening "@" of the identifier (or
// null when the line has none), the tag word, the value (at the NUL when
// there is none).
// node_tag takes a text that begins with neither a blank nor "@" (nearly
// every line) as its own tag inline; node_tag_slow does the rest.
char* node_xref(GedNode* n);
char* node_tag_slow(GedNode* n);
inline char* node_tag(GedNode* n) {
  if (n != nullptr && n->text != nullptr && n->text[0] != '@' &&
      !is_blank(static_cast<unsigned char>(n->text[0]))) {
    return n->text;
  }
  return node_tag_slow(n);
}
char* node_value(GedNode* n);

// 0 when the words at a and b are equal (case-sensitive; a word ends at a
// blank or NUL), 1 otherwise or when either is null. Words whose first
// bytes differ (most of the tags a walk compares) are told apart inline;
// word_equal_rest compares the rest.
int word_equal_rest(const char* a, const char* b);
inline int word_equal(const char* a, const char* b) {
  if (a != nullptr && b != nullptr && *a != *b) {
    return ends_word(static_cast<unsigned char>(*a)) && ends_word(static_cast<unsigned char>(*b))
               ? 0
               : 1;
  }
  return word_equal_rest(a, b);
}

// word_equal of the tags of x and y.
int tag_equal(GedNode* x, GedNode* y);

// Start of the word after the word at s, or null.
char* next_word(char* s);

// Start of the word before the word at cur in the string that begins at
// start, or null when cur is the first word.
char* prev_word(char* cur, char* start);

// Ends the string at its first blank.
void cut_word(char* s);

#endif  // KINMEND_GEDLIB_NODE_H_
