// What a fix run is given besides its file: for now its memory budget.
//
// The budget is the whole run's. Today the cross-reference table is what
// spends it: the rest of a run holds about the same few megabytes whatever
// the file's size (kRunReserve), and the table may use the budget beyond
// that to stay in memory before it moves to its table file.
#ifndef KINMEND_FIXRUN_RUN_OPTIONS_H_
#define KINMEND_FIXRUN_RUN_OPTIONS_H_

#include <cstdint>

// Bytes a run keeps for everything but the table (pools, stream buffers,
// the table file's block cache).
constexpr uint64_t kRunReserve = uint64_t{16} << 20;

// The memory the system says is available: MemAvailable, else the free
// memory sysinfo gives; 0 when neither can be read.
uint64_t availableMemory();

// The default budget: the smaller of 256 MB and a quarter of the memory the
// system says is available (MemAvailable; the free memory where the kernel
// does not give it).
uint64_t defaultMemoryBudget();

// The part of a run's budget the table may hold in memory (0 when the
// budget leaves nothing beyond kRunReserve).
uint64_t tableBudget(uint64_t runBudget);

struct RunOptions {
  uint64_t memoryBudget = defaultMemoryBudget();  // bytes, the whole run's
};

#endif  // KINMEND_FIXRUN_RUN_OPTIONS_H_
