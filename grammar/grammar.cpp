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
// every line would dominate a pass. So match_grammar keeps, for each grammar
// line with many children, a small hash index from tag to the first child
// that carries it, and the first "*" child. The index is built on the first
// match under that line, lives in memory the engine owns (never in a pool),
// and gives exactly the answer of the linear scan: the first child whose tag
// equals the record line's tag, else the first "*", else null.
//
// A grammar never changes while it lives, so an index only goes stale when
// its grammar's pool is destroyed and a new grammar is built where the old
// one was. Every load_grammar call therefore forgets all indexes (they are
// rebuilt on demand, at a cost of one scan per grammar line), and so does
// forget_grammar_indexes, which a pass calls when it destroys its grammar
// pool. As a second guard, each index remembers the grammar line's text and
// first-child pointers and is rebuilt whenever they differ.
#include "grammar/grammar.h"

#include <cstdlib>
#include <cstring>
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
// The most grammar lines remembered at once (indexed, or known to be too
// small for an index); when more are met, everything is dropped and rebuilt
// on demand. The program's grammars have about 600 lines together.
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
  const char* tag;  // the child's tag word, in the grammar text; null: empty
  GedNode* child;   // the first child with this tag
  uint32_t hash;
};

struct LineIndex {
  GedNode* line;        // the grammar line indexed
  bool scan;            // too few children: match_grammar scans them
  const char* text;     // its text and first child when indexed, the guard
  GedNode* firstChild;
  GedNode* star;        // the first "*" child, or null
  uint32_t mask;        // slots.size() - 1
  std::vector<TagSlot> slots;
};

struct IndexCache {
  std::vector<LineIndex*> byLine;  // open addressing on the line pointer
  size_t used = 0;
  LineIndex* last = nullptr;  // the index used last: consecutive lines of a
                              // record mostly match under the same line
};

IndexCache cache;

void clearCache() {
  for (LineIndex*& p : cache.byLine) {
    delete p;
    p = nullptr;
  }
  cache.used = 0;
  cache.last = nullptr;
}

inline size_t lineSlot(const GedNode* line, size_t mask) {
  uintptr_t v = reinterpret_cast<uintptr_t>(line);
  v ^= v >> 17;
  v *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(v >> 32) & mask;
}

// Fills index for its line: every child's tag goes in once, the first child
// with a given tag keeping the slot.
void buildIndex(LineIndex* index, GedNode* line) {
  index->line = line;
  index->text = line->text;
  index->firstChild = line->child;
  index->star = nullptr;
  size_t n = 0;
  for (GedNode* c = line->child; c != nullptr; c = c->next) ++n;
  index->scan = n < static_cast<size_t>(kIndexMinChildren);
  if (index->scan) {
    index->slots.clear();
    index->mask = 0;
    return;
  }
  size_t size = 16;
  while (size < 2 * n) size *= 2;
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

// The index of line, built when missing or stale.
LineIndex* indexFor(GedNode* line) {
  LineIndex* last = cache.last;
  if (last != nullptr && last->line == line && last->text == line->text &&
      last->firstChild == line->child) {
    return last;
  }
  if (cache.byLine.empty()) cache.byLine.assign(2 * kMaxIndexedLines, nullptr);
  size_t mask = cache.byLine.size() - 1;
  size_t i = lineSlot(line, mask);
  for (; cache.byLine[i] != nullptr; i = (i + 1) & mask) {
    LineIndex* p = cache.byLine[i];
    if (p->line == line) {
      if (p->text != line->text || p->firstChild != line->child) buildIndex(p, line);
      cache.last = p;
      return p;
    }
  }
  if (cache.used >= kMaxIndexedLines) {
    clearCache();
    i = lineSlot(line, mask);
  }
  LineIndex* p = new LineIndex;
  buildIndex(p, line);
  cache.byLine[i] = p;
  ++cache.used;
  cache.last = p;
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
  // A new grammar may stand where an old one was: forget every index.
  clearCache();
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
  return ged_to_tree(&cursor, status);
}

void forget_grammar_indexes() { clearCache(); }

// ---- Matching and the walk --------------------------------------------------

GedNode* match_grammar(GedNode* recordLine, GedNode* grammarNode) {
  if (recordLine == nullptr || grammarNode == nullptr) return nullptr;
  const LineIndex* index = indexFor(grammarNode);
  if (index->scan) return matchScan(recordLine, grammarNode);
  return matchIndexed(index, node_tag(recordLine));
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
