// The coverage counters of the instrumented code, so that a harness that
// runs its work in a child process can hand the child's counts back to the
// parent, where libFuzzer reads them.
#ifndef KINMEND_FUZZ_COVERAGE_COUNTERS_H_
#define KINMEND_FUZZ_COVERAGE_COUNTERS_H_

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The inline 8-bit counters of the whole program; *n gets their number
// (0, and null, when the program is not instrumented).
uint8_t* coverage_counters(size_t* n);

}  // namespace fuzz

#endif  // KINMEND_FUZZ_COVERAGE_COUNTERS_H_
