// The run state: what one fix run shares with the router and the front ends.
// It lives for the whole program; between runs noErrorsFound is 1, the
// streams and xrefTable are null and inputPath is empty. Everything here is
// a handle: the run driver owns what it points at and puts the handles back
// when its owners let go, however the run ends. The passes never see it:
// they get the run's RunContext (context/run_context.h).
#ifndef KINMEND_FIXRUN_RUN_STATE_H_
#define KINMEND_FIXRUN_RUN_STATE_H_

#include <cstdint>
#include <string>

#include "gedlib/stream.h"

struct XrefTable;

// 1 while nothing has been found that counts as an error.
extern int16_t noErrorsFound;
// NAME.TXT while a run has it open, else null.
extern GedStream* reportFile;
// NAME.GE2 while the reference pass writes it, else null.
extern GedStream* refOutputFile;
// The run's table while it exists, else null.
extern XrefTable* xrefTable;
// The user's file of the run (its name completed); empty when unset.
extern std::string inputPath;

// Puts every field back to its between-runs value (for tests).
void resetRunState();

#endif  // KINMEND_FIXRUN_RUN_STATE_H_
