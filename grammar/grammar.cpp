// The grammar engine: the hook table, grammar loading, matching and the walk.
//
// A grammar is a tree of GedNodes built by ged_to_tree from a grammar text;
// its root is the TOP line. The walk matches each record line against the
// children of the grammar line its parent matched, runs the matched line's
// "-" hook lines, walks the record line's children, runs the "+" hook lines
// and goes on with the next sibling. The record line's children are read
// only after the pre-hooks ran, and its next sibling only after the
// post-hooks ran, so hooks may detach lines or add them while the walk is
// under way.
//
// Hook table: a fixed array of kMaxHooks entries, filled in order and never
// emptied during a program run (reset_hook_table exists for tests). A name
// of kMaxHookName + 1 characters or more, or a full table, is refused;
// empty names and names already present are entered like any other, and
// find_hook gives the first entry that matches.
//
// Matching index. The record passes match millions of record lines, and a
// record type's grammar line may have a hundred children; scanning them for
// every line would dominate a pass. So index_grammar (which load_grammar
// calls) gives every grammar line with many children a small hash index from
// tag to the first child that carries it, plus the first "*" child; it gives
// exactly the answer of the scan: the first child whose tag equals the
// record line's tag, else the first "*", else null. Lines without an index
// are scanned.
//
// The indexes live in memory the engine owns, keyed by the grammar line's
// address. A grammar never changes while it lives, so an index only goes
// stale when its grammar's pool is destroyed and another node takes the
// address. Passes drop their indexes with forget_grammar before destroying a
// grammar pool, and index_grammar drops any index found at the address of a
// line it indexes. As a last guard each index keeps its line's text and
// first child, by address and by content, and is dropped when they differ.

#include "grammar/grammar.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/program_exit.h"
#include "gedlib/record_io.h"

namespace {

struct HookEntry {
  char name[kMaxHookName + 2];
  GrammarHook function;
};

struct HookTable {
  int count;
  HookEntry entries[kMaxHooks];
};

HookTable hookTable;

// ---- The matching index ----------------------------------------------------

// Grammar lines with fewer children than this are scanned; the scan of a
// handful of children costs less than hashing the tag.
constexpr int kIndexMinChildren = 8;
// The most grammar lines indexed at once. The program's grammars have a few
// dozen lines with that many children; lines beyond the limit are scanned.
constexpr size_t kMaxIndexedLines = 1024;

// Hashes the word at s (up to a blank or NUL).
inline uint32_t hashWord(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s != '\0' && !is_blank(static_cast<unsigned char>(*s)); ++s) {
    h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
  }
  return h;
}

struct TagSlot {
  const char* tag;  // the child's tag word, in the grammar text
  GedNode* child;   // the first child with this tag; null: the slot is free
  uint32_t hash;
};

// The index of one grammar line. Besides the tags it keeps what it needs to
// notice that the line it was built for is gone and another node stands at
// its address: the line's text pointer and first child, and copies of both
// texts.
struct LineIndex {
  GedNode* line;
  const char* text;
  GedNode* firstChild;
  std::string textCopy;
  std::string firstChildTextCopy;
  GedNode* star;  // the first "*" child, or null
  uint32_t mask;  // slots.size() - 1
  std::vector<TagSlot> slots;
};

// Open addressing with linear probing on the line pointer.
struct IndexTable {
  std::vector<LineIndex*> slots;
  size_t used = 0;
  LineIndex* last = nullptr;  // the index found last: the lines of a record
                              // mostly match under the same grammar line
};

IndexTable indexes;

inline size_t lineSlot(const GedNode* line) {
  uint64_t v = reinterpret_cast<uintptr_t>(line);
  v ^= v >> 17;
  v *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(v >> 40) & (indexes.slots.size() - 1);
}

// The slot holding line's index, or the free slot where it would go.
size_t findSlot(const GedNode* line) {
  if (indexes.slots.empty()) indexes.slots.assign(2 * kMaxIndexedLines, nullptr);
  size_t mask = indexes.slots.size() - 1;
  size_t i = lineSlot(line);
  while (indexes.slots[i] != nullptr && indexes.slots[i]->line != line) i = (i + 1) & mask;
  return i;
}

// Removes the index in slot i, moving later entries of its probe run back so
// that every entry stays reachable from its home slot.
void eraseSlot(size_t i) {
  size_t mask = indexes.slots.size() - 1;
  if (indexes.last == indexes.slots[i]) indexes.last = nullptr;
  delete indexes.slots[i];
  indexes.slots[i] = nullptr;
  --indexes.used;
  for (size_t j = (i + 1) & mask; indexes.slots[j] != nullptr; j = (j + 1) & mask) {
    size_t home = lineSlot(indexes.slots[j]->line);
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    indexes.slots[i] = indexes.slots[j];
    indexes.slots[j] = nullptr;
    i = j;
  }
}

void forgetLine(const GedNode* line) {
  if (indexes.used == 0) return;
  size_t i = findSlot(line);
  if (indexes.slots[i] != nullptr) eraseSlot(i);
}

void forgetAll() {
  for (LineIndex*& p : indexes.slots) {
    delete p;
    p = nullptr;
  }
  indexes.used = 0;
  indexes.last = nullptr;
}

// Fills index for line: every child's tag goes in once, the first child
// with a given tag keeping the slot.
void buildIndex(LineIndex* index, GedNode* line, size_t children) {
  index->line = line;
  index->text = line->text;
  index->firstChild = line->child;
  index->textCopy = line->text;
  index->firstChildTextCopy = line->child->text;
  index->star = nullptr;
  size_t size = 16;
  while (size < 2 * children) size *= 2;
  index->slots.assign(size, TagSlot{nullptr, nullptr, 0});
  index->mask = static_cast<uint32_t>(size - 1);
  for (GedNode* c = line->child; c != nullptr; c = c->next) {
    const char* tag = node_tag(c);
    if (tag == nullptr) continue;  // a child without text matches nothing
    if (index->star == nullptr && word_equal(tag, "*") == 0) index->star = c;
    uint32_t h = hashWord(tag);
    for (uint32_t i = h & index->mask;; i = (i + 1) & index->mask) {
      TagSlot& s = index->slots[i];
      if (s.child == nullptr) {
        s = TagSlot{tag, c, h};
        break;
      }
      if (s.hash == h && word_equal(s.tag, tag) == 0) break;  // first one wins
    }
  }
}

// Whether index still describes the node at its line's address.
inline bool stillValid(const LineIndex* index) {
  const GedNode* line = index->line;
  return line->text == index->text && line->child == index->firstChild &&
         line->child != nullptr && index->textCopy == line->text &&
         index->firstChildTextCopy == line->child->text;
}

// The valid index of line, or null when it has none.
const LineIndex* indexFor(GedNode* line) {
  LineIndex* p = indexes.last;
  if (p == nullptr || p->line != line) {
    if (indexes.used == 0) return nullptr;
    size_t i = findSlot(line);
    p = indexes.slots[i];
    if (p == nullptr) return nullptr;
    if (!stillValid(p)) {
      eraseSlot(i);
      return nullptr;
    }
    indexes.last = p;
    return p;
  }
  if (!stillValid(p)) {
    forgetLine(line);
    return nullptr;
  }
  return p;
}

// match_grammar by the index: the same answer as the scan.
GedNode* matchIndexed(const LineIndex* index, const char* tag) {
  if (tag != nullptr) {
    uint32_t h = hashWord(tag);
    for (uint32_t i = h & index->mask;; i = (i + 1) & index->mask) {
      const TagSlot& s = index->slots[i];
      if (s.child == nullptr) break;
      if (s.hash == h && word_equal(s.tag, tag) == 0) return s.child;
    }
  }
  return index->star;
}

// Calls visit for root and every node below it, in pre-order.
template <typename Visit>
void eachLine(GedNode* root, Visit visit) {
  GedNode* n = root;
  while (n != nullptr) {
    visit(n);
    if (n->child != nullptr) {
      n = n->child;
      continue;
    }
    while (n != root && n->next == nullptr) n = n->parent;
    if (n == root) break;
    n = n->next;
  }
}

// match_grammar by scanning the children in order.
GedNode* matchScan(GedNode* recordLine, GedNode* grammarNode) {
  for (GedNode* c = grammarNode->child; c != nullptr; c = c->next) {
    if (tag_equal(recordLine, c) == 0) return c;
  }
  for (GedNode* c = grammarNode->child; c != nullptr; c = c->next) {
    if (word_equal(node_tag(c), "*") == 0) return c;
  }
  return nullptr;
}

}  // namespace

// ---- Hook table -------------------------------------------------------------

int register_hook(const char* name, GrammarHook function) {
  if (name == nullptr || std::strlen(name) > static_cast<size_t>(kMaxHookName)) return 2;
  if (hookTable.count >= kMaxHooks) return 3;
  HookEntry& e = hookTable.entries[hookTable.count];
  std::memcpy(e.name, name, std::strlen(name) + 1);
  e.function = function;
  ++hookTable.count;
  return 0;
}

int find_hook(const char* line) {
  for (int i = 0; i < hookTable.count; ++i) {
    if (word_equal(hookTable.entries[i].name, line) == 0) return i;
  }
  return hookTable.count;
}

void reset_hook_table() {
  std::memset(&hookTable, 0, sizeof hookTable);
}

// ---- Loading ----------------------------------------------------------------

GedNode* load_grammar(const char* text, int16_t* status) {
  int16_t localStatus = 0;
  if (status == nullptr) status = &localStatus;
  *status = 0;
  if (text == nullptr) return nullptr;
  // ged_to_tree writes NULs into the text it reads and the nodes point into
  // it, so it reads a copy. The copy's size is rounded up to eight bytes so
  // that the nodes taken after it stay aligned.
  size_t length = std::strlen(text);
  size_t size = (length + 1 + 7) & ~static_cast<size_t>(7);
  if (size > UINT32_MAX) return nullptr;
  char* copy = static_cast<char*>(pool_alloc(static_cast<uint32_t>(size)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length + 1);
  char* cursor = copy;
  GedNode* root = ged_to_tree(&cursor, status);
  index_grammar(root);
  return root;
}

void index_grammar(GedNode* root) {
  if (root == nullptr) return;
  eachLine(root, [](GedNode* line) {
    // Whatever was indexed at this address belonged to a grammar now gone.
    forgetLine(line);
    size_t n = 0;
    for (GedNode* c = line->child; c != nullptr; c = c->next) ++n;
    if (n < static_cast<size_t>(kIndexMinChildren) || indexes.used >= kMaxIndexedLines) return;
    auto* index = new LineIndex;
    buildIndex(index, line, n);
    indexes.slots[findSlot(line)] = index;
    ++indexes.used;
  });
}

void forget_grammar(GedNode* root) {
  if (root == nullptr) {
    forgetAll();
    return;
  }
  eachLine(root, [](GedNode* line) { forgetLine(line); });
}

// ---- Matching and the walk --------------------------------------------------

GedNode* match_grammar(GedNode* recordLine, GedNode* grammarNode) {
  if (recordLine == nullptr || grammarNode == nullptr) return nullptr;
  if (const LineIndex* index = indexFor(grammarNode)) {
    return matchIndexed(index, node_tag(recordLine));
  }
  return matchScan(recordLine, grammarNode);
}

int16_t run_hooks(GedNode* list, GedNode* recordLine, char sign) {
  int16_t result = 99;
  for (GedNode* l = list; l != nullptr; l = l->next) {
    const char* tag = node_tag(l);
    if (tag == nullptr || (tag[0] != '-' && tag[0] != '+') || tag[0] != sign) continue;
    const char* value = node_value(l);
    int i = find_hook(value);
    if (i < hookTable.count) {
      result = hookTable.entries[i].function(recordLine, value);
      // -1 ends the program as a normal exit with status -1, which the
      // system reports as 255.
      if (result == -1) end_program(255);
    } else {
      result = ged_error(303, recordLine);
    }
    if (result >= 100) return result;
  }
  return result;
}

int16_t walk_grammar(GedNode* recordLine, GedNode* grammarNode) {
  int16_t result = 99;
  for (GedNode* r = recordLine; r != nullptr; r = r->next) {
    GedNode* m = match_grammar(r, grammarNode);
    if (m == nullptr) {
      result = ged_error(301, r);
      if (result >= 100) return result;
      continue;
    }
    // The children of r and of m, and the next sibling of r, are read only
    // after the hooks that may change them have run.
    if (m->child != nullptr) {
      result = run_hooks(m->child, r, '-');
      if (result >= 100) return result;
    }
    if (r->child != nullptr) {
      result = walk_grammar(r->child, m);
      if (result >= 100) return result;
    }
    if (m->child != nullptr) {
      result = run_hooks(m->child, r, '+');
      if (result >= 100) return result;
    }
  }
  return result;
}
