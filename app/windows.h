// The text-mode program: menu bar, status line, clock, report windows,
// Status box and dialogs around each fix run.
#ifndef KINMEND_APP_WINDOWS_H_
#define KINMEND_APP_WINDOWS_H_

#include <string>
#include <vector>

#include "fixrun/run_options.h"

// Runs the windowed program on the terminal. args are the command-line file
// names and patterns, taken in turn before the event loop starts. Returns
// the exit status: 0 after Exit, 255 after a fatal message (the terminal is
// restored in both cases). Every run gets options.
int runWindows(const std::vector<std::string>& args, const RunOptions& options);

#endif  // KINMEND_APP_WINDOWS_H_
