// Hook sets: a fixed array of kMaxHooks entries per set, searched in order
// (a pass's set has about a dozen entries, and the walk looks a name up only
// when it plans a grammar line or scans an unplanned one). Generation
// numbers come from one counter for all sets, so two sets with different
// entries never share one; 0 is never given out, so a plan that has looked
// nothing up yet (generation 0) always looks up.
#include "grammar/hook_set.h"

#include <atomic>
#include <cstring>

#include "gedlib/node.h"

namespace {

std::atomic<uint32_t> lastGeneration{0};

uint32_t nextGeneration() {
  uint32_t g = lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
  // After four billion changes the counter wraps; skip the 0 a fresh plan
  // holds.
  return g != 0 ? g : nextGeneration();
}

}  // namespace

HookSet::HookSet() : generation_(nextGeneration()), entries_{} {}

int HookSet::add(const char* name, GrammarHook function) {
  if (name == nullptr || std::strlen(name) > static_cast<size_t>(kMaxHookName)) return 2;
  if (count_ >= kMaxHooks) return 3;
  Entry& e = entries_[count_];
  std::memcpy(e.name, name, std::strlen(name) + 1);
  e.function = function;
  ++count_;
  generation_ = nextGeneration();
  return 0;
}

int HookSet::find(const char* line) const {
  for (int i = 0; i < count_; ++i) {
    if (word_equal(entries_[i].name, line) == 0) return i;
  }
  return count_;
}

void HookSet::clear() {
  std::memset(entries_, 0, sizeof entries_);
  count_ = 0;
  generation_ = nextGeneration();
}
