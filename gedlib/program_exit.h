// Ending the program from deep inside a run.
//
// A fatal message, or a hook that answers -1, ends the whole program. The
// text-mode front end must restore the terminal first, so the end is not an
// exit() on the spot: end_program throws ProgramExit, which nothing but main
// catches; main lets the front end restore the terminal and returns the
// status. Nothing between a pass and main catches it. The passes hold no
// resources that need unwinding (pools and streams are released by the fatal
// clean-up before the throw); the fix run's owners (its fresh files, the
// input's descriptor, the directory lock) let theirs go as it unwinds.
#ifndef KINMEND_GEDLIB_PROGRAM_EXIT_H_
#define KINMEND_GEDLIB_PROGRAM_EXIT_H_

struct ProgramExit {
  int status;
};

[[noreturn]] inline void end_program(int status) { throw ProgramExit{status}; }

#endif  // KINMEND_GEDLIB_PROGRAM_EXIT_H_
