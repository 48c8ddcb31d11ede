// The one error that ends a run.
//
// A fatal error (a library error number the program's hook turns into a
// message, or a message of the run's own) is thrown as a FatalError from
// wherever it is found. Nothing catches it but the run driver
// (fixrun/fix_run.h), which lets the run's owners remove its unnamed files,
// close its streams and destroy its table as the error unwinds, then writes
// the message to the report, shows it, and returns the status 255. The
// application decides whether the program ends. No other error unwinds a
// run: the libraries name their errors by number through ged_error and
// carry on when the hook lets them.
#ifndef KINMEND_GEDLIB_FATAL_ERROR_H_
#define KINMEND_GEDLIB_FATAL_ERROR_H_

#include <cstdint>
#include <string>

struct FatalError {
  // The library's error number, or 0 for a message of the run's own.
  int16_t number = 0;
  // The message: the number's text or the run's own words. Empty for a run
  // ended without a message, whose report is not kept.
  std::string text;
  // A second line in words (what was being done, the file, the system's
  // reason), or empty when there is none.
  std::string words;
  // The status the run ends with.
  int status = 255;
};

#endif  // KINMEND_GEDLIB_FATAL_ERROR_H_
