// The run's memory budget (run_options.h).
#include "fixrun/run_options.h"

#include <algorithm>
#include <cstdio>
#include <sys/sysinfo.h>

uint64_t availableMemory() {
  // MemAvailable counts what can be had without swapping; the free figure
  // of sysinfo is the fallback on kernels that do not give it.
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        std::fclose(f);
        return static_cast<uint64_t>(kb) * 1024;
      }
    }
    std::fclose(f);
  }
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.freeram) * info.mem_unit;
}

uint64_t defaultMemoryBudget() {
  constexpr uint64_t kDefaultCeiling = uint64_t{256} << 20;
  return std::min(kDefaultCeiling, availableMemory() / 4);
}

uint64_t tableBudget(uint64_t runBudget) {
  return runBudget > kRunReserve ? runBudget - kRunReserve : 0;
}
