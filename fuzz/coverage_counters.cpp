// The linker bounds the section the instrumentation puts its counters in
// with these two symbols. This file must be compiled without coverage
// instrumentation: an instrumented file declares the same names itself and
// the two declarations would part ways.
#include "fuzz/coverage_counters.h"

extern "C" __attribute__((weak)) uint8_t __start___sancov_cntrs[];
extern "C" __attribute__((weak)) uint8_t __stop___sancov_cntrs[];

namespace fuzz {

uint8_t* coverage_counters(size_t* n) {
  if (__start___sancov_cntrs == nullptr || __stop___sancov_cntrs == nullptr) {
    *n = 0;
    return nullptr;
  }
  *n = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
  return __start___sancov_cntrs;
}

}  // namespace fuzz
