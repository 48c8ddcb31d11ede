// The run's memory budget (run_options.h).
#include "fixrun/run_options.h"

#include <algorithm>
#include <cstdio>
#include <sys/sysinfo.h>

uint64_t defaultMemoryBudget() {
  constexpr uint64_t kDefaultCeiling = uint64_t{256} << 20;
  uint64_t available = 0;
  bool known = false;
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        available = static_cast<uint64_t>(kb) * 1024;
        known = true;
        break;
      }
    }
    std::fclose(f);
  }
  if (!known) {
    struct sysinfo info;
    if (::sysinfo(&info) == 0) available = static_cast<uint64_t>(info.freeram) * info.mem_unit;
  }
  return std::min(kDefaultCeiling, available / 4);
}

uint64_t tableBudget(uint64_t runBudget) {
  return runBudget > kRunReserve ? runBudget - kRunReserve : 0;
}
