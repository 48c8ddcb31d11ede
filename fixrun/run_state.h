// The run state: what one fix run shares with the router and the front ends.
// It lives for the whole program; between runs noErrorsFound is 1, the paths
// are empty and xrefTable is null. The passes never see it: they get the
// run's RunContext (context/run_context.h).
#ifndef KINMEND_FIXRUN_RUN_STATE_H_
#define KINMEND_FIXRUN_RUN_STATE_H_

#include <cstdint>
#include <string>

#include "gedlib/stream.h"

struct XrefTable;
class RunFile;

// 1 while nothing has been found that counts as an error.
extern int16_t noErrorsFound;
// NAME.TXT while a run has it open, else null.
extern GedStream* reportFile;
// NAME.GE2 while the reference pass writes it, else null.
extern GedStream* refOutputFile;
// The run's table while it exists, else null; the fatal path destroys it.
extern XrefTable* xrefTable;
// The report's fresh file while a run writes it, else null; the fatal path
// names it (run_files.h) once reportFile is closed whole.
extern RunFile* reportOutput;
// Files made by name that a fatal message deletes; empty when unset. The
// run's own files are RunFiles (run_files.h), which go by themselves, so
// fixGedcomFile sets neither; they serve a file made by name outside it.
extern std::string partialOutputPath;
extern std::string intermediatePath;
// The user's file of the run (its name completed); empty when unset.
extern std::string inputPath;

// Puts every field back to its between-runs value (for tests).
void resetRunState();

#endif  // KINMEND_FIXRUN_RUN_STATE_H_
