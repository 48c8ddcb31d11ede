// An error hook for tests that check which library errors an operation
// raises while it goes on: it notes each number and answers 1, as a caller
// that only takes note would.
#ifndef KINMEND_TESTS_SUPPORT_RAISED_ERRORS_H_
#define KINMEND_TESTS_SUPPORT_RAISED_ERRORS_H_

#include <cstdint>
#include <vector>

#include "gedlib/ged_error.h"

namespace testsupport {

// The numbers recordError was given, in order. A test clears it before the
// operation it checks.
inline std::vector<int> raised;

// Install with set_error_hook(recordError).
inline int16_t recordError(int16_t number, GedNode*) {
  raised.push_back(number);
  return 1;
}

}  // namespace testsupport

#endif  // KINMEND_TESTS_SUPPORT_RAISED_ERRORS_H_
