// Ending the run under way without a message.
//
// A grammar hook that answers -1 ends the run on the spot: end_program
// throws the run's one fatal error (gedlib/fatal_error.h) with no text, so
// the run's owners clean up as it unwinds, no report is kept and no box is
// shown, and the run driver returns status. The application, not the
// library, then decides to end the program.
#ifndef KINMEND_GEDLIB_PROGRAM_EXIT_H_
#define KINMEND_GEDLIB_PROGRAM_EXIT_H_

#include "gedlib/fatal_error.h"

[[noreturn]] inline void end_program(int status) {
  FatalError silent;
  silent.status = status;
  throw silent;
}

#endif  // KINMEND_GEDLIB_PROGRAM_EXIT_H_
