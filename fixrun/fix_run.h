// One fix run: a GEDCOM file through every pass, with its report.
#ifndef KINMEND_FIXRUN_FIX_RUN_H_
#define KINMEND_FIXRUN_FIX_RUN_H_

#include <cstdint>
#include <string>

#include "fixrun/run_options.h"

// The status of a run that a fatal error ended.
constexpr int kFatalRunStatus = 255;

// Runs the file the user named through the syntax, structure and reference
// passes, writes NAME.TXT and, when errors were found, NAME.GE2 in the
// current directory. Never writes to the user's file. Returns 1 when a
// repaired file was written, 0 when the file had no errors, 2 when the run
// was abandoned or the user stopped it (only NAME.TXT is left then, without
// an outcome line), kFatalRunStatus when a fatal error ended it (its lines
// shown and ending NAME.TXT, the fatal box shown, no other file left). It
// ends no program and lets no fatal error out: the caller decides what
// follows. The run keeps to options' memory budget (run_options.h).
int fixGedcomFile(const std::string& userPath, const RunOptions& options = RunOptions{});

// The memory allowance for the cross-reference table: the free memory the
// system reports less 40,500 bytes.
int32_t hashMemoryAllowance();

#endif  // KINMEND_FIXRUN_FIX_RUN_H_
