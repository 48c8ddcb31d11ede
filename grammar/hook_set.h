// A hook set: the named functions a grammar's hook lines call. Each pass
// owns the set its grammars name and hands it to walk_grammar with the
// grammar, so no pass needs to know another pass's hooks.
//
// A set holds at most kMaxHooks entries, in the order they were added. A
// name of kMaxHookName + 1 characters or more, or a full set, is refused;
// empty names and names already present are entered like any other, and
// find gives the first entry that matches. Every change gives the set a
// generation number that no set has had before, so that the walk's plans,
// which keep the index of each hook line's hook, look the indexes up again
// when they meet another set or a changed one.
#ifndef KINMEND_GRAMMAR_HOOK_SET_H_
#define KINMEND_GRAMMAR_HOOK_SET_H_

#include <cstdint>

#include "gedlib/node.h"
#include "grammar/walk_result.h"

// What a pass hands walk_grammar for its hooks: the pass's own state, which
// derives from this. The grammar engine only passes the pointer on; each
// hook knows the type its pass gave and casts to it (static_cast).
class HookContext {
 protected:
  HookContext() = default;
  ~HookContext() = default;
};

// A hook gets the record line the grammar line matched, the hook line's text
// from the hook's name on ("storePointer 1") and the context the pass gave
// walk_grammar; it answers what the walk does next.
typedef WalkResult (*GrammarHook)(GedNode* line, const char* hookText, HookContext* context);

constexpr int kMaxHooks = 35;
constexpr int kMaxHookName = 24;

class HookSet {
 public:
  // An empty set.
  HookSet();

  // Enters name and function. Returns 0, 2 when name is null or has 25 or
  // more characters, 3 when the set already holds kMaxHooks entries.
  int add(const char* name, GrammarHook function);

  // Index of the first entry whose name equals the first word of line, or
  // size() when there is none (also for a null line).
  int find(const char* line) const;

  // Empties the set.
  void clear();

  int size() const { return count_; }

  // The function of entry index, which must be below size().
  GrammarHook function(int index) const { return entries_[index].function; }

  // Changes with every change of the set; a copy keeps its original's
  // number until either of them changes.
  uint32_t generation() const { return generation_; }

 private:
  struct Entry {
    char name[kMaxHookName + 2];
    GrammarHook function;
  };

  int count_ = 0;
  uint32_t generation_;
  Entry entries_[kMaxHooks];
};

#endif  // KINMEND_GRAMMAR_HOOK_SET_H_
