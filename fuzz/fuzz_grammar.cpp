// Fuzz target: the grammar walk over the program's own grammars.
//
// The input is GEDCOM text, optionally followed by a NUL and a control part:
// its first byte chooses whether hooks may change the record, the rest is a
// tape of hook actions (go on, stop the record in one of its ways, stop the
// pass, or, when changes are allowed, remove the line, add a child, add a
// sibling or remove the first child). Every hook name the structure (5.x
// and 7.0), collection and repair grammars call is registered as one hook
// that takes its next action from the tape (kContinue once the tape is used
// up).
//
// Invariants:
//  1. Every record line matches, through the grammar's planned tag index,
//     exactly what a scan of the grammar line's children (groups expanded)
//     finds: the first child with the same tag, else for a "_" tag the
//     first "_*" or the root's "_*", else the first "*".
//  2. Without changes, the walk calls exactly the hooks a plain reading of
//     the walk's rules gives, in the same order, for the same lines, raises
//     301 for the same lines, stops where a result other than kContinue
//     says, and answers the same result.
//  3. With hooks that change the record as the walk goes, the walk ends,
//     and touches no memory it does not own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fixrun/run_state.h"
#include "fuzz/fuzz_support.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "grammar/grammar.h"
#include "reference/reference_pass.h"
#include "structure/structure_pass.h"

namespace {

fuzz::QuietFrontEnd screen;
MemPool* recordPool = nullptr;
GedNode* grammars[4] = {nullptr, nullptr, nullptr, nullptr};
// One hook set for all four grammars: every name they use, each calling
// tape_hook.
HookSet hooks;

struct Call {
  GedNode* line;
  std::string text;
  bool operator==(const Call& o) const { return line == o.line && text == o.text; }
};

std::vector<Call> calls;
std::vector<GedNode*> unmatched;  // lines that raised 301, in order
const uint8_t* tape = nullptr;
size_t tapeSize = 0;
size_t tapePos = 0;
bool changes = false;

constexpr size_t kMaxCalls = 1000000;

const char* const kAddedTexts[] = {"NAME Ann /Lee/", "FAMS @F1@", "CHIL @I2@", "SEX M",
                                   "DATE 1 JAN 1900", "@X1@ NOTE x", "CONC y", "_UID 1"};

// Takes the next action and carries it out on line; returns the hook's result.
WalkResult act(GedNode* line, bool mayChange) {
  if (tapePos >= tapeSize) return WalkResult::kContinue;
  uint8_t a = tape[tapePos++];
  int arg = a >> 4;
  switch (a & 15) {
    case 8:
    case 9:
      return WalkResult::kContinue;  // go on
    case 10: {
      // stop the record, one way or another
      const WalkResult stops[] = {WalkResult::kSkipDuplicate, WalkResult::kSkipRecord,
                                  WalkResult::kDropRecord};
      return stops[arg % 3];
    }
    case 11:
      return WalkResult::kStopPass;  // stop the pass
    case 12:
      if (mayChange && line->parent != nullptr) {
        // As removeLine does: detached, but still leading to its follower.
        GedNode* following = line->next;
        node_detach(line);
        line->next = following;
      }
      return WalkResult::kContinue;
    case 13:
      if (mayChange) {
        node_insert_child(line, node_create_copy(kAddedTexts[arg % 8], nullptr, nullptr),
                          arg < 8 ? 1 : -1);
      }
      return WalkResult::kContinue;
    case 14:
      if (mayChange && line->parent != nullptr) {
        node_insert_after(line, node_create_copy(kAddedTexts[arg % 8], nullptr, nullptr), 1);
      }
      return WalkResult::kContinue;
    case 15:
      if (mayChange && line->child != nullptr) node_detach(line->child);
      return WalkResult::kContinue;
    default:
      return WalkResult::kContinue;
  }
}

WalkResult tape_hook(GedNode* line, const char* hookText, HookContext*) {
  calls.push_back(Call{line, hookText != nullptr ? hookText : "(null)"});
  fuzz::check(calls.size() < kMaxCalls, "a walk ends");
  return act(line, changes);
}

int16_t record_301(int16_t number, GedNode* node) {
  if (number == 301) unmatched.push_back(node);
  return fuzz::record_error(number, node);
}

// The lines that stand beneath g, plainly read: its children in order, a
// group line ("= NAME") replaced by the lines of the group the root defines
// under that name (root-level group lines are definitions, never lines of
// the root; a group is not expanded again inside its own expansion).
void effective(GedNode* g, GedNode* root, std::vector<GedNode*>* out,
               std::vector<GedNode*>* open) {
  for (GedNode* c = g->child; c != nullptr; c = c->next) {
    if (word_equal(node_tag(c), "=") != 0) {
      out->push_back(c);
      continue;
    }
    if (g == root || node_value(c) == nullptr) continue;
    for (GedNode* d = root->child; d != nullptr; d = d->next) {
      if (word_equal(node_tag(d), "=") != 0 || node_value(d) == nullptr ||
          word_equal(node_value(d), node_value(c)) != 0) {
        continue;
      }
      bool expanding = false;
      for (GedNode* o : *open) expanding = expanding || o == d;
      if (!expanding && open->size() < 16) {
        open->push_back(d);
        effective(d, root, out, open);
        open->pop_back();
      }
      break;
    }
  }
}

std::vector<GedNode*> effective(GedNode* g) {
  GedNode* root = g;
  while (root->parent != nullptr) root = root->parent;
  std::vector<GedNode*> out;
  std::vector<GedNode*> open;
  effective(g, root, &out, &open);
  return out;
}

// The line r matches beneath g: the first line with r's tag; else, for a tag
// beginning with "_", the first "_*" line, else the root's "_*" line; else
// the first "*".
GedNode* scan(GedNode* r, GedNode* g) {
  std::vector<GedNode*> lines = effective(g);
  for (GedNode* c : lines)
    if (tag_equal(r, c) == 0) return c;
  const char* tag = node_tag(r);
  if (tag != nullptr && tag[0] == '_') {
    for (GedNode* c : lines)
      if (word_equal(node_tag(c), "_*") == 0) return c;
    GedNode* root = g;
    while (root->parent != nullptr) root = root->parent;
    for (GedNode* c = root->child; c != nullptr; c = c->next)
      if (word_equal(node_tag(c), "_*") == 0) return c;
  }
  for (GedNode* c : lines)
    if (word_equal(node_tag(c), "*") == 0) return c;
  return nullptr;
}

// Invariant 1 over the record below r, matched against g.
void check_matching(GedNode* r, GedNode* g) {
  for (; r != nullptr; r = r->next) {
    GedNode* want = scan(r, g);
    fuzz::check(match_grammar(r, g) == want, "the planned match is the scanned match");
    if (want != nullptr && r->child != nullptr) check_matching(r->child, want);
  }
}

// The walk's rules read plainly, for invariant 2.
std::vector<Call> expected;
std::vector<GedNode*> expectedUnmatched;

WalkResult model_hooks(GedNode* m, GedNode* r, char sign) {
  WalkResult result = WalkResult::kContinue;
  for (GedNode* l : effective(m)) {
    const char* tag = node_tag(l);
    if (tag == nullptr || tag[0] != sign) continue;
    expected.push_back(Call{r, node_value(l)});
    result = act(r, false);
    if (stopsWalk(result)) return result;
  }
  return result;
}

WalkResult model_walk(GedNode* first, GedNode* g) {
  WalkResult result = WalkResult::kContinue;
  for (GedNode* r = first; r != nullptr; r = r->next) {
    GedNode* m = g != nullptr ? scan(r, g) : nullptr;
    if (m == nullptr) {
      expectedUnmatched.push_back(r);
      result = WalkResult::kContinue;  // what the error hook's answer stands for
      continue;
    }
    if (m->child != nullptr && stopsWalk(result = model_hooks(m, r, '-'))) return result;
    if (r->child != nullptr && stopsWalk(result = model_walk(r->child, m))) return result;
    if (m->child != nullptr && stopsWalk(result = model_hooks(m, r, '+'))) return result;
  }
  return result;
}

// Collects the name of every hook the grammar below g calls.
void collect_hook_names(GedNode* g, std::set<std::string>* names) {
  for (GedNode* c = g->child; c != nullptr; c = c->next) {
    const char* tag = node_tag(c);
    if (tag != nullptr && (tag[0] == '-' || tag[0] == '+')) {
      std::string value = node_value(c);
      names->insert(value.substr(0, value.find_first_of(" \t")));
    }
    collect_hook_names(c, names);
  }
}

MemPool* grammar_pool() {
  MemPool* p = pool_create(7000, sizeof(GedNode));
  set_current_pool(p);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setFrontEnd(&screen);
  set_error_hook(record_301);
  // The 7.0 structure grammar first: it has more lines than the engine
  // plans, so the grammars loaded after it keep their plans, as in a run,
  // and it is walked by scanning.
  grammar_pool();
  grammars[3] = loadStructureGrammar7();
  grammar_pool();
  grammars[0] = loadStructureGrammar();
  grammar_pool();
  grammars[1] = loadCollectGrammar();
  grammar_pool();
  grammars[2] = loadRepairGrammar();
  std::set<std::string> names;
  for (GedNode* g : grammars) {
    fuzz::check(g != nullptr, "the program's grammars load");
    collect_hook_names(g, &names);
  }
  for (const std::string& name : names) {
    fuzz::check(hooks.add(name.c_str(), tape_hook) == 0, "every hook name registers");
  }
  recordPool = pool_create(35000, sizeof(GedNode));
  set_current_pool(recordPool);
  // The grammars live as long as the process; their plans go before the
  // engine's table of them does.
  std::atexit([] { forget_grammar(nullptr); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(memrchr(data, 0, size));
  size_t textSize = nul != nullptr ? static_cast<size_t>(nul - data) : size;
  const uint8_t* control = nul != nullptr ? nul + 1 : data + size;
  size_t controlSize = static_cast<size_t>(data + size - control);
  changes = controlSize > 0 && (control[0] & 1) != 0;
  tape = controlSize > 0 ? control + 1 : nullptr;
  tapeSize = controlSize > 0 ? controlSize - 1 : 0;
  tapePos = 0;

  const std::string path = fuzz::scratch_path("input.ged");
  fuzz::write_file(path, data, textSize);
  GedStream* in = stream_open(path.c_str(), "rb");
  fuzz::check(in != nullptr, "the input opens");
  set_current_pool(recordPool);
  int16_t status = kReadMore;
  while (status == kReadMore) {
    GedNode* record = read_record(in, &status, 20000);
    if (record == nullptr || status == kReadNothing) break;
    if (changes) {
      // One walk, against the grammar the control byte names.
      calls.clear();
      walk_grammar(record, grammars[(control[0] >> 1) % 4], hooks, nullptr);
    } else {
      for (GedNode* g : grammars) {
        check_matching(record, g);
        size_t start = tapePos;
        expected.clear();
        expectedUnmatched.clear();
        WalkResult want = model_walk(record, g);
        tapePos = start;
        calls.clear();
        unmatched.clear();
        WalkResult got = walk_grammar(record, g, hooks, nullptr);
        fuzz::check(calls == expected, "the walk calls the hooks its rules give, in order");
        fuzz::check(unmatched == expectedUnmatched, "the walk raises 301 for the unmatched lines");
        fuzz::check(got == want, "the walk answers the result its rules give");
      }
    }
    pool_reset();
  }
  stream_close(in);
  return 0;
}
