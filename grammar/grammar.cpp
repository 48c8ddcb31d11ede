// The grammar engine: grammar loading, matching and the walk.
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
// Groups. A line whose first word is "=" names a group: directly beneath
// the root it defines the group (its children are the group's lines, and it
// never matches a record line); anywhere deeper it stands for the group's
// lines, as if they were written in its place ("3 = SOURCE_CITATION"). A
// group's lines may use other groups, and a group may be used beneath its
// own lines, so a grammar can describe structures of any depth. Within a
// group's expansion a use of the same group stands for nothing (no line
// expands forever), and uses nest at most kMaxGroupNesting deep.
// The lines a grammar line has, with every group use replaced by the
// group's lines, are its "effective children"; matching, hooks and plans
// all go by them, so the first entry of a tag still wins across groups. A
// use of a group nobody defined stands for no lines.
//
// User-defined tags. A structure line "_*" matches any tag that begins with
// "_" and is not named by a sibling. When a grammar's root has a "_*" child,
// that line also stands at every place of the grammar: a record line whose
// tag begins with "_", named neither by a line nor by a local "_*" at its
// place, matches the root's "_*" line (before any local "*"). A grammar
// accepts user-defined lines with any subtree anywhere by giving the root a
// "_*" line whose children accept anything (a "*" that uses its own group).
// Grammars without such a root line match as before.
//
// The walk is iterative: a record may be nested far deeper than the grammar
// text (groups and "*" lines describe any depth), and the walk keeps its
// place in a stack on the heap, so that no record depth exhausts the call
// stack.
//
// Hooks: the walk calls the hooks of the set it is given (hook_set.h); each
// pass hands in its own, with the context its hooks get (the engine only
// hands the pointer on). A hook line is looked up by its hook's name in that
// set.
//
// Plans. The record passes walk millions of record lines, and a record
// type's grammar line may have a hundred children; scanning them for every
// record line (to match its tag, and twice more to find the hook lines)
// would dominate a pass. So index_grammar, which load_grammar calls, gives
// every grammar line that has children a plan, kept in memory the engine
// owns and keyed by the line's address:
//
//   * a small hash index from tag to the first effective child that
//     carries it, the first "_*" and "*" children and the root's "_*" line:
//     it gives exactly the answer of the scan, the first child whose tag
//     equals the record line's tag, else (for a "_" tag) the first "_*" or
//     the root's, else the first "*", else null; beside each tag the walk
//     keeps the plan of the child the tag leads to, so that a matched line's
//     plan is not looked up again for every record line: the kept plan
//     stands while the plan table has not changed since (a version number
//     counts every plan made, erased or dropped) and is checked as any plan
//     is before each use; and a table over a line's first byte that tells
//     whether its tag lies further on and whether any indexed tag begins
//     with it, so that a line no indexed tag can equal (most lines of a
//     record under the reference passes' small grammars) goes to the "_*"
//     and "*" lines without its tag's key being worked out;
//   * the line's "-" and "+" hook lines in order (those of used groups in
//     their place), each with its hook's function in the hook set it was
//     last walked with, looked up again whenever the walk is given another set
//     or the set has changed (its generation number tells).
//
// Lines without a plan (of grammars nobody planned) are scanned.
//
// A grammar never changes while it lives, so a plan only goes stale when its
// grammar's pool is destroyed and another node takes the address. Passes
// drop their plans with forget_grammar before destroying a grammar pool, and
// index_grammar drops any plan found at the address of a line it plans. As a
// last guard each plan keeps its line's text and first child, by address and
// by content, and is dropped when they differ: the addresses are compared
// at every use, the contents at the first use in each walk of a record.
// A pass that holds its grammar unchanged from its planning until it calls
// forget_grammar, before the grammar's pool goes, says so with keep_grammar:
// the contents of its plans are then not compared again (each such check
// reads two texts for nearly every record line), their addresses still are.
#include "grammar/grammar.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "gedlib/byte_copy.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "grammar/tag_start.h"

namespace {

// ---- Plans -----------------------------------------------------------------

// The most grammar lines planned at once. The program's grammars have about
// 350 lines with children together; lines beyond the limit are scanned.
constexpr size_t kMaxPlannedLines = 1024;

// How many group uses may be nested at one place.
constexpr int kMaxGroupNesting = 16;

// Counts the walks of whole records (walk_grammar entered from outside), so
// that a plan checks its line's contents once per record; and the depth of
// walk_grammar calls, 0 outside any walk.
uint64_t walkEpoch = 0;
int walkDepth = 0;

// The checked epoch of a kept plan: above every epoch a walk reaches.
constexpr uint64_t kKeptEpoch = UINT64_MAX;

// A word's key in a plan's tag index: its length, its first eight bytes
// packed with the first in the lowest byte (zeros beyond its end), and its
// hash. Two words are equal (what word_equal answers) when their lengths,
// heads and any bytes after the eighth are. A word of up to eight bytes,
// nearly every tag, is hashed from its head alone, with one multiplication.
struct WordKey {
  uint64_t head;
  uint32_t length;
  uint32_t hash;
};

inline uint32_t hashOfHead(uint64_t head) {
  return static_cast<uint32_t>((head * 0x9E3779B97F4A7C15ull) >> 32);
}

// The key of a word longer than eight bytes at p: its head and a hash of all
// its bytes.
[[gnu::noinline]] WordKey longWordKey(const unsigned char* p) {
  uint64_t head = 0;
  for (uint32_t n = 0; n < 8; ++n) head |= static_cast<uint64_t>(p[n]) << (8 * n);
  uint64_t h = head;
  uint32_t n = 8;
  for (; !ends_word(p[n]); ++n) h = (h ^ p[n]) * 0x100000001B3ull;
  return WordKey{head, n, static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h)};
}

// The key of the word at s (up to a blank or NUL), read a byte at a time.
inline WordKey wordKey(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  uint64_t head = 0;
  uint32_t n = 0;
  for (; n < 8 && !ends_word(p[n]); ++n) head |= static_cast<uint64_t>(p[n]) << (8 * n);
  if (n == 8 && !ends_word(p[8])) return longWordKey(p);
  return WordKey{head, n, hashOfHead(head)};
}

// wordKey(s), where the caller knows that `readable` bytes from s on lie in
// memory the word belongs to: with sixteen of them the word's end is found
// in one step.
inline WordKey wordKey(const char* s, size_t readable) {
#if defined(__SSE2__) && defined(__x86_64__)
  if (readable >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // The bytes that end a word: NUL, space, and 9 to 13 (the signed
    // comparisons leave bytes 128 to 255 out, as ends_word does).
    __m128i ends = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))),
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)), _mm_cmplt_epi8(v, _mm_set1_epi8(14))));
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(ends));
    if ((mask & 0x1FF) == 0) return longWordKey(reinterpret_cast<const unsigned char*>(s));
    auto n = static_cast<uint32_t>(__builtin_ctz(mask));
    // The lowest byte holds the first, as wordKey packs it.
    auto head = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    head &= n >= 8 ? ~0ull : (1ull << (8 * n)) - 1;
    return WordKey{head, n, hashOfHead(head)};
  }
#else
  (void)readable;
#endif
  return wordKey(s);
}

// Whether the word of key at tag equals the word of slotKey at slotTag.
inline bool sameWord(const WordKey& key, const char* tag, const WordKey& slotKey,
                     const char* slotTag) {
  return key.head == slotKey.head && key.length == slotKey.length &&
         (key.length <= 8 || equal_bytes(slotTag + 8, tag + 8, key.length - 8));
}

struct LinePlan;

// The bits of LinePlan::lead.
constexpr uint8_t kLeadTagFurtherOn = 1;
constexpr uint8_t kLeadMayMatch = 2;

struct TagSlot {
  const char* tag;  // the child's tag word, in the grammar text
  GedNode* child;   // the first child with this tag; null: the slot is free
  WordKey key;      // of the tag word
  // The walk's memo of planFor(child), valid while planVersion equals
  // plansVersion (0: none yet). It saves a look-up in the plan table for
  // every record line that matches a line with children.
  LinePlan* plan = nullptr;
  uint64_t planVersion = 0;
};

struct HookLine {
  GedNode* line;      // the hook line
  const char* value;  // its text from the hook's name on
  // The function of the set's find(value) as of the plan's generation, or
  // null when that set has no hook of the name.
  GrammarHook function;
};

struct LinePlan {
  GedNode* line;
  // The guard: what the line looked like when it was planned.
  const char* text;
  GedNode* firstChild;
  std::string textCopy;
  std::string firstChildTextCopy;
  // The walk epoch in which the contents were last found unchanged, or
  // kKeptEpoch for a plan of a kept grammar (keep_grammar), whose contents
  // are not compared again: it is never below the current epoch.
  uint64_t checkedEpoch;
  // The tag index.
  GedNode* star;        // the first "*" child, or null
  GedNode* underscore;  // the first "_*" child, or null
  GedNode* user;        // the root's "_*" line, or null
  uint32_t mask;  // slots.size() - 1
  std::vector<TagSlot> slots;
  // For each first byte of a line's text: kTagFurtherOn's answer
  // (kLeadTagFurtherOn), and whether a word beginning with it may be in the
  // index (kLeadMayMatch). A record line whose tag begins with a byte no
  // indexed tag begins with is matched without working out its key.
  uint8_t lead[256];
  // The hook lines of each sign, in order, and the generation of the hook
  // set their functions were looked up in (0: none yet).
  uint32_t generation;
  std::vector<HookLine> pre;
  std::vector<HookLine> post;
};

// Counts the changes of the plan table (a plan made, erased or dropped), so
// that a plan pointer kept elsewhere is known to be still the table's.
uint64_t plansVersion = 1;

// Open addressing with linear probing on the line pointer.
struct PlanTable {
  std::vector<LinePlan*> slots;
  size_t used = 0;
};

// Never destroyed: a fatal error unwinds a run with grammars still
// planned, and a table torn down at exit would strand the plans it holds.
PlanTable& plans = *new PlanTable;

inline size_t lineSlot(const GedNode* line) {
  uint64_t v = reinterpret_cast<uintptr_t>(line);
  v ^= v >> 17;
  v *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(v >> 40) & (plans.slots.size() - 1);
}

// The slot holding line's plan, or the free slot where it would go.
size_t findSlot(const GedNode* line) {
  if (plans.slots.empty()) plans.slots.assign(2 * kMaxPlannedLines, nullptr);
  size_t mask = plans.slots.size() - 1;
  size_t i = lineSlot(line);
  while (plans.slots[i] != nullptr && plans.slots[i]->line != line) i = (i + 1) & mask;
  return i;
}

// Removes the plan in slot i, moving later entries of its probe run back so
// that every entry stays reachable from its home slot.
void eraseSlot(size_t i) {
  size_t mask = plans.slots.size() - 1;
  delete plans.slots[i];
  plans.slots[i] = nullptr;
  --plans.used;
  ++plansVersion;
  for (size_t j = (i + 1) & mask; plans.slots[j] != nullptr; j = (j + 1) & mask) {
    size_t home = lineSlot(plans.slots[j]->line);
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    plans.slots[i] = plans.slots[j];
    plans.slots[j] = nullptr;
    i = j;
  }
}

void forgetLine(const GedNode* line) {
  if (plans.used == 0) return;
  size_t i = findSlot(line);
  if (plans.slots[i] != nullptr) eraseSlot(i);
}

void forgetAll() {
  for (LinePlan*& p : plans.slots) {
    delete p;
    p = nullptr;
  }
  plans.used = 0;
  ++plansVersion;
}

// Whether line is a group line ("=" as its first word).
inline bool isGroupLine(GedNode* line) {
  const char* tag = node_tag(line);
  return tag != nullptr && word_equal(tag, "=") == 0;
}

// Whether tag begins with "_".
inline bool isUserTag(const char* tag) { return tag != nullptr && tag[0] == '_'; }

// The root of the grammar tree that holds line.
GedNode* rootOf(GedNode* line) {
  while (line->parent != nullptr) line = line->parent;
  return line;
}

// The definition of the group that the group line use names: the first "="
// child of the root with the same name, or null.
GedNode* findGroup(GedNode* root, GedNode* use) {
  const char* name = node_value(use);
  if (name == nullptr) return nullptr;
  for (GedNode* c = root->child; c != nullptr; c = c->next) {
    if (c != use && isGroupLine(c) && node_value(c) != nullptr &&
        word_equal(node_value(c), name) == 0) {
      return c;
    }
  }
  return nullptr;
}

// The groups whose lines are being expanded, outermost first: a group used
// again within its own expansion stands for nothing there.
struct GroupPath {
  GedNode* groups[kMaxGroupNesting];
  int count = 0;
  bool holds(GedNode* group) const {
    for (int i = 0; i < count; ++i) {
      if (groups[i] == group) return true;
    }
    return false;
  }
};

// The group that the use line stands for, unless it is undefined, already
// being expanded on path, or nested too deep: then null.
GedNode* groupToExpand(GedNode* root, GedNode* use, const GroupPath& path) {
  if (path.count >= kMaxGroupNesting) return nullptr;
  GedNode* group = findGroup(root, use);
  return group != nullptr && !path.holds(group) ? group : nullptr;
}

// Calls visit(child) for every effective child of line in order: its
// children, each group use replaced by the group's effective lines. Stops
// and answers false as soon as visit answers false.
template <typename Visit>
bool eachEffectiveChild(GedNode* line, GedNode* root, Visit& visit, GroupPath path = {}) {
  for (GedNode* c = line->child; c != nullptr; c = c->next) {
    if (!isGroupLine(c)) {
      if (!visit(c)) return false;
      continue;
    }
    if (line == root) continue;  // a definition
    GedNode* group = groupToExpand(root, c, path);
    if (group == nullptr) continue;
    GroupPath inner = path;
    inner.groups[inner.count++] = group;
    if (!eachEffectiveChild(group, root, visit, inner)) return false;
  }
  return true;
}

// The first "_*" child of root, or null.
GedNode* underscoreChild(GedNode* root) {
  for (GedNode* c = root->child; c != nullptr; c = c->next) {
    if (word_equal(node_tag(c), "_*") == 0) return c;
  }
  return nullptr;
}

// Fills plan for line, which has children: every effective child's tag goes
// into the index once, the first child with a given tag keeping the slot;
// the hook lines go into their sign's list.
void buildPlan(LinePlan* plan, GedNode* line) {
  plan->line = line;
  plan->text = line->text;
  plan->firstChild = line->child;
  plan->textCopy = line->text;
  plan->firstChildTextCopy = line->child->text;
  plan->checkedEpoch = walkEpoch;
  plan->star = nullptr;
  plan->underscore = nullptr;
  GedNode* root = rootOf(line);
  plan->user = underscoreChild(root);
  plan->generation = 0;  // no hook looked up yet
  std::vector<GedNode*> children;
  auto collect = [&children](GedNode* c) {
    children.push_back(c);
    return true;
  };
  eachEffectiveChild(line, root, collect);
  size_t size = 8;
  while (size < 2 * children.size()) size *= 2;
  plan->slots.assign(size, TagSlot{nullptr, nullptr, WordKey{0, 0, 0}});
  plan->mask = static_cast<uint32_t>(size - 1);
  for (int c = 0; c < 256; ++c) plan->lead[c] = kTagFurtherOn.at[c] ? kLeadTagFurtherOn : 0;
  for (GedNode* c : children) {
    const char* tag = node_tag(c);
    if (tag == nullptr) continue;  // a child without text matches nothing
    // Equal words begin with the same byte, but for the empty word, which
    // any end of a word begins.
    if (ends_word(static_cast<unsigned char>(tag[0]))) {
      for (int b = 0; b < 256; ++b) {
        if (ends_word(static_cast<unsigned char>(b))) plan->lead[b] |= kLeadMayMatch;
      }
    } else {
      plan->lead[static_cast<unsigned char>(tag[0])] |= kLeadMayMatch;
    }
    if (plan->star == nullptr && word_equal(tag, "*") == 0) plan->star = c;
    if (plan->underscore == nullptr && word_equal(tag, "_*") == 0) plan->underscore = c;
    if (tag[0] == '-') plan->pre.push_back(HookLine{c, node_value(c), nullptr});
    if (tag[0] == '+') plan->post.push_back(HookLine{c, node_value(c), nullptr});
    WordKey key = wordKey(tag);
    for (uint32_t i = key.hash & plan->mask;; i = (i + 1) & plan->mask) {
      TagSlot& s = plan->slots[i];
      if (s.child == nullptr) {
        s = TagSlot{tag, c, key};
        break;
      }
      if (sameWord(key, tag, s.key, s.tag)) break;  // first one wins
    }
  }
}

// Whether text holds exactly copy. The node's length (its text's length
// when it was made) is compared first, so the bytes compared lie within the
// text.
inline bool sameText(const GedNode* node, const std::string& copy) {
  return node->length == copy.size() && equal_bytes(node->text, copy.c_str(), copy.size() + 1);
}

// stillValid's comparison of the contents, for a plan whose addresses
// still match: out of line, as the walk needs it at most once per plan and
// record, and never for a kept plan.
[[gnu::noinline]] bool sameContents(LinePlan* plan) {
  const GedNode* line = plan->line;
  if (!sameText(line, plan->textCopy) || !sameText(line->child, plan->firstChildTextCopy)) {
    return false;
  }
  if (plan->checkedEpoch < walkEpoch) plan->checkedEpoch = walkEpoch;
  return true;
}

// Whether plan still describes the node at its line's address. Within a
// walk the contents are compared once per record, and never for a kept plan.
// Inline: the walk asks it for nearly every record line that matches a line
// with children, and nearly always only the addresses are compared.
inline bool stillValid(LinePlan* plan) {
  const GedNode* line = plan->line;
  if (line->text != plan->text || line->child != plan->firstChild) return false;
  if (walkDepth > 0 && plan->checkedEpoch >= walkEpoch) return true;
  return sameContents(plan);
}

// The valid plan of line, or null when it has none.
LinePlan* planFor(GedNode* line) {
  if (plans.used == 0) return nullptr;
  size_t i = findSlot(line);
  LinePlan* plan = plans.slots[i];
  if (plan == nullptr) return nullptr;
  if (!stillValid(plan)) {
    eraseSlot(i);
    return nullptr;
  }
  return plan;
}

// The slot of the child that carries the word of key at tag in plan's
// index, or null.
inline TagSlot* slotOf(LinePlan* plan, const WordKey& key, const char* tag) {
  for (uint32_t i = key.hash & plan->mask;; i = (i + 1) & plan->mask) {
    TagSlot& s = plan->slots[i];
    if (s.child == nullptr) return nullptr;
    if (s.key.hash == key.hash && sameWord(key, tag, s.key, s.tag)) return &s;
  }
}

// matchPlanned's answer for a tag (or null) that no child carries.
inline GedNode* matchUnnamed(const LinePlan* plan, const char* tag) {
  if (isUserTag(tag)) {
    if (plan->underscore != nullptr) return plan->underscore;
    if (plan->user != nullptr) return plan->user;
  }
  return plan->star;
}

// match_grammar by the plan's index: the same answer as the scan.
GedNode* matchPlanned(LinePlan* plan, const char* tag) {
  if (tag != nullptr) {
    if (const TagSlot* s = slotOf(plan, wordKey(tag), tag)) return s->child;
  }
  return matchUnnamed(plan, tag);
}

// match_grammar by scanning the effective children in order.
GedNode* matchScan(GedNode* recordLine, GedNode* grammarNode) {
  const char* tag = node_tag(recordLine);
  // Beneath a line without children only the root's "_*" line can match.
  if (grammarNode->child == nullptr && !isUserTag(tag)) return nullptr;
  GedNode* root = rootOf(grammarNode);
  GedNode* exact = nullptr;
  GedNode* underscore = nullptr;
  GedNode* star = nullptr;
  auto scan = [&](GedNode* c) {
    const char* cTag = node_tag(c);
    if (tag_equal(recordLine, c) == 0) {
      exact = c;
      return false;
    }
    if (underscore == nullptr && word_equal(cTag, "_*") == 0) underscore = c;
    if (star == nullptr && word_equal(cTag, "*") == 0) star = c;
    return true;
  };
  eachEffectiveChild(grammarNode, root, scan);
  if (exact != nullptr) return exact;
  if (isUserTag(tag)) {
    if (underscore != nullptr) return underscore;
    if (GedNode* user = underscoreChild(root)) return user;
  }
  return star;
}

// Calls one hook line's hook (its index in hooks) for recordLine, or reports
// 303 when hooks has no hook of that name.
WalkResult callHook(int hook, const char* value, GedNode* recordLine, const HookSet& hooks,
                    HookContext* context) {
  if (hook >= hooks.size()) return walkResultOfAnswer(ged_error(303, recordLine));
  return hooks.function(hook)(recordLine, value, context);
}

// Looks the functions of plan's hook lines up again in hooks, whose
// generation the plan then keeps.
[[gnu::noinline]] void refreshHooks(LinePlan* plan, const HookSet& hooks) {
  auto functionOf = [&hooks](const char* value) -> GrammarHook {
    int hook = hooks.find(value);
    return hook < hooks.size() ? hooks.function(hook) : nullptr;
  };
  for (HookLine& h : plan->pre) h.function = functionOf(h.value);
  for (HookLine& h : plan->post) h.function = functionOf(h.value);
  plan->generation = hooks.generation();
}

// run_hooks over lines, a plan's hook lines of one sign. Inline, as the
// walk calls it twice for every record line that matches a line with
// children, and most such lines have no hook line of one sign or both.
inline WalkResult runPlanned(LinePlan* plan, const std::vector<HookLine>& lines,
                             GedNode* recordLine, const HookSet& hooks, HookContext* context) {
  // Nothing to look up for no hook line: the other sign's lines, if any, are
  // looked up when they run.
  if (lines.empty()) return WalkResult::kContinue;
  if (plan->generation != hooks.generation()) refreshHooks(plan, hooks);
  for (const HookLine& h : lines) {
    // A hook line naming no hook of the set reports 303, as callHook does.
    WalkResult result = h.function != nullptr
                            ? h.function(recordLine, h.value, context)
                            : walkResultOfAnswer(ged_error(303, recordLine));
    if (stopsWalk(result)) return result;
  }
  return WalkResult::kContinue;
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

// Counts walk_grammar's depth; the outermost call starts a new epoch.
struct WalkScope {
  WalkScope() {
    if (walkDepth++ == 0) ++walkEpoch;
  }
  ~WalkScope() { --walkDepth; }
};

}  // namespace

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
  // Plans of grammars whose passes never dropped them may fill the table
  // over many runs; they cannot be told from live ones without touching
  // memory that may be gone, so a full table is emptied and the grammars
  // still alive fall back to scanning.
  size_t needed = 0;
  eachLine(root, [&needed](GedNode* line) { needed += line->child != nullptr; });
  if (plans.used + needed > kMaxPlannedLines) forgetAll();
  eachLine(root, [](GedNode* line) {
    // Whatever was planned at this address belonged to a grammar now gone.
    forgetLine(line);
    if (line->child == nullptr || plans.used >= kMaxPlannedLines) return;
    auto* plan = new LinePlan;
    buildPlan(plan, line);
    plans.slots[findSlot(line)] = plan;
    ++plans.used;
    ++plansVersion;
  });
}

void keep_grammar(GedNode* root) {
  if (root == nullptr) return;
  eachLine(root, [](GedNode* line) {
    if (line->child == nullptr) return;
    if (LinePlan* plan = planFor(line)) plan->checkedEpoch = kKeptEpoch;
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
  if (LinePlan* plan = planFor(grammarNode)) {
    return matchPlanned(plan, node_tag(recordLine));
  }
  return matchScan(recordLine, grammarNode);
}

namespace {

// run_hooks over the chain that starts at list: the hook lines of sign in
// order. Group lines are uses, whose groups' hook lines run in their place,
// unless the chain is the root's children (uses is false), where they are
// definitions and passed over.
// result holds the answer of the last hook run before the chain.
WalkResult runChain(GedNode* list, GedNode* recordLine, char sign, bool uses,
                    const GroupPath& path, WalkResult result, const HookSet& hooks,
                    HookContext* context) {
  for (GedNode* l = list; l != nullptr; l = l->next) {
    const char* tag = node_tag(l);
    if (tag == nullptr) continue;
    if (isGroupLine(l)) {
      if (!uses) continue;
      GedNode* group = groupToExpand(rootOf(l), l, path);
      if (group == nullptr) continue;
      GroupPath inner = path;
      inner.groups[inner.count++] = group;
      result = runChain(group->child, recordLine, sign, true, inner, result, hooks, context);
      if (stopsWalk(result)) return result;
      continue;
    }
    if ((tag[0] != '-' && tag[0] != '+') || tag[0] != sign) continue;
    const char* value = node_value(l);
    result = callHook(hooks.find(value), value, recordLine, hooks, context);
    if (stopsWalk(result)) return result;
  }
  return result;
}

}  // namespace

WalkResult run_hooks(GedNode* list, GedNode* recordLine, char sign, const HookSet& hooks,
                     HookContext* context) {
  bool uses = list == nullptr || list->parent == nullptr || list->parent->parent != nullptr;
  return runChain(list, recordLine, sign, uses, GroupPath{}, WalkResult::kContinue, hooks,
                  context);
}

namespace {

// Where the walk stands in a record line's children: the record line, the
// grammar line whose children it is matched against (with its plan), and
// the line it matched (with its plan).
struct WalkFrame {
  GedNode* line;
  GedNode* grammarNode;
  LinePlan* plan;
  GedNode* matched;
  LinePlan* matchedPlan;
};

// The frames of the walks under way; a walk started from a hook stacks its
// frames above those of the walk that called the hook. Never destroyed, as
// the plan table.
std::vector<WalkFrame>& walkStack = *new std::vector<WalkFrame>;

// Gives the stack back to the size it had when a walk began, whichever way
// the walk ends; the outermost walk of an unusually deep record also gives
// the memory back.
struct StackMark {
  size_t base = walkStack.size();
  ~StackMark() {
    walkStack.resize(base);
    if (base == 0 && walkStack.capacity() > 4096) std::vector<WalkFrame>().swap(walkStack);
  }
};

// How many bytes from tag on, a place in line's text, lie within the text
// and its NUL as the line was made (the node's length).
inline size_t readableFrom(const GedNode* line, const char* tag) {
  size_t offset = static_cast<size_t>(tag - line->text);
  return offset <= line->length ? line->length + 1 - offset : 0;
}

// The line r matches beneath grammarNode (with its plan, or null), and in
// *mPlan that line's plan when it has children (planFor's answer), else
// null. A line matched through its tag's slot takes the plan kept there.
inline GedNode* matchLine(GedNode* r, GedNode* grammarNode, LinePlan* plan, LinePlan** mPlan) {
  GedNode* m;
  if (plan != nullptr) {
    // node_tag(r), with the bytes readable from the tag on: nearly every
    // line's text begins with its tag.
    // The plan's lead byte of the text tells both where the tag stands and,
    // for a tag at the start, whether the index may hold it.
    const char* tag = r->text;
    size_t readable = 0;
    uint8_t lead = 0;
    if (tag != nullptr &&
        !((lead = plan->lead[static_cast<unsigned char>(tag[0])]) & kLeadTagFurtherOn)) {
      readable = static_cast<size_t>(r->length) + 1;
    } else {
      tag = node_tag_slow(r);
      if (tag != nullptr) {
        readable = readableFrom(r, tag);
        lead = plan->lead[static_cast<unsigned char>(tag[0])];
      }
    }
    TagSlot* s = tag != nullptr && (lead & kLeadMayMatch) != 0
                     ? slotOf(plan, wordKey(tag, readable), tag)
                     : nullptr;
    if (s != nullptr) {
      m = s->child;
      if (m->child == nullptr) {
        *mPlan = nullptr;
        return m;
      }
      if (s->planVersion == plansVersion) {
        LinePlan* kept = s->plan;
        if (kept == nullptr || stillValid(kept)) {
          *mPlan = kept;
          return m;
        }
      }
      *mPlan = planFor(m);
      s->plan = *mPlan;
      s->planVersion = plansVersion;
      return m;
    }
    m = matchUnnamed(plan, tag);
  } else {
    m = grammarNode != nullptr ? matchScan(r, grammarNode) : nullptr;
  }
  *mPlan = m != nullptr && m->child != nullptr ? planFor(m) : nullptr;
  return m;
}

inline WalkResult runPre(GedNode* m, LinePlan* mPlan, GedNode* r, const HookSet& hooks,
                         HookContext* context) {
  return mPlan != nullptr ? runPlanned(mPlan, mPlan->pre, r, hooks, context)
                          : run_hooks(m->child, r, '-', hooks, context);
}

inline WalkResult runPost(GedNode* m, LinePlan* mPlan, GedNode* r, const HookSet& hooks,
                          HookContext* context) {
  return mPlan != nullptr ? runPlanned(mPlan, mPlan->post, r, hooks, context)
                          : run_hooks(m->child, r, '+', hooks, context);
}

// walk_grammar with the plan of grammarNode (null: scan its children). The
// plan of each matched line is looked up once and serves its hooks and the
// walk of the record line's children. The record line's children are read
// only after its pre-hooks ran and its next sibling only after its
// post-hooks ran; the walk of a record line's children starts its result
// afresh at kContinue, as a walk of its own would.
WalkResult walkLines(GedNode* recordLine, GedNode* grammarNode, LinePlan* plan,
                     const HookSet& hooks, HookContext* context) {
  StackMark mark;
  WalkResult result = WalkResult::kContinue;
  GedNode* r = recordLine;
  for (;;) {
    if (r == nullptr) {
      // The end of a chain: back to the line whose children it was.
      if (walkStack.size() == mark.base) return result;
      WalkFrame f = walkStack.back();
      walkStack.pop_back();
      if (f.matched->child != nullptr) {
        result = runPost(f.matched, f.matchedPlan, f.line, hooks, context);
        if (stopsWalk(result)) return result;
      }
      r = f.line->next;
      grammarNode = f.grammarNode;
      plan = f.plan;
      continue;
    }
    LinePlan* mPlan = nullptr;
    GedNode* m = matchLine(r, grammarNode, plan, &mPlan);
    if (m == nullptr) {
      result = walkResultOfAnswer(ged_error(301, r));
      if (stopsWalk(result)) return result;
      r = r->next;
      continue;
    }
    if (m->child != nullptr) {
      result = runPre(m, mPlan, r, hooks, context);
      if (stopsWalk(result)) return result;
    }
    if (r->child != nullptr) {
      walkStack.push_back(WalkFrame{r, grammarNode, plan, m, mPlan});
      r = r->child;
      grammarNode = m;
      plan = mPlan;
      result = WalkResult::kContinue;
      continue;
    }
    if (m->child != nullptr) {
      result = runPost(m, mPlan, r, hooks, context);
      if (stopsWalk(result)) return result;
    }
    r = r->next;
  }
}

}  // namespace

namespace {

// The grammar line the last walk started from and its plan, while the plan
// table stands as it was then (plansVersion): a pass walks every record
// against the same line, whose plan is then not looked up again.
struct StartMemo {
  GedNode* line = nullptr;
  LinePlan* plan = nullptr;
  uint64_t version = 0;
};
StartMemo startMemo;

// planFor(grammarNode), through the memo when it holds a valid plan of it.
inline LinePlan* startPlanFor(GedNode* grammarNode) {
  if (grammarNode == startMemo.line && startMemo.version == plansVersion &&
      startMemo.plan != nullptr && stillValid(startMemo.plan)) {
    return startMemo.plan;
  }
  LinePlan* plan = planFor(grammarNode);
  startMemo = StartMemo{grammarNode, plan, plansVersion};
  return plan;
}

}  // namespace

WalkResult walk_grammar(GedNode* recordLine, GedNode* grammarNode, const HookSet& hooks,
                        HookContext* context) {
  WalkScope scope;
  return walkLines(recordLine, grammarNode,
                   grammarNode != nullptr ? startPlanFor(grammarNode) : nullptr, hooks, context);
}
