// One fix run: a GEDCOM file through every pass, with its report.
#ifndef KINMEND_FIXRUN_FIX_RUN_H_
#define KINMEND_FIXRUN_FIX_RUN_H_

#include <cstdint>
#include <string>

#include "fixrun/run_options.h"

// Runs the file the user named through the syntax, structure and reference
// passes, writes NAME.TXT and, when errors were found, NAME.GE2 in the
// current directory. Never writes to the user's file. A fatal message does
// not return (end_program). Returns 1 when a repaired file was written, 0
// when the file had no errors, 2 when the run was abandoned (only NAME.TXT
// is left then, without an outcome line). The run keeps to options'
// memory budget (run_options.h).
int fixGedcomFile(const std::string& userPath, const RunOptions& options = RunOptions{});

// The memory allowance for the cross-reference table: the free memory the
// system reports less 40,500 bytes.
int32_t hashMemoryAllowance();

#endif  // KINMEND_FIXRUN_FIX_RUN_H_
