// The run state: what one fix run shares with the router and the passes.
// It lives for the whole program; between runs noErrorsFound is 1, the
// streams and xrefTable are null, inputPath is empty and checkedVersion is
// 5.x. Everything here is a handle: the run driver owns what it points at
// and puts the handles back when its owners let go, however the run ends.
#ifndef KINMEND_FIXRUN_RUN_STATE_H_
#define KINMEND_FIXRUN_RUN_STATE_H_

#include <cstdint>
#include <string>

#include "gedlib/gedcom_version.h"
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
// The GEDCOM version the run checks the file as, told from its header before
// the first pass (gedcom_version.h); 5.x between runs. The structure pass
// picks its grammar and the form of what it inserts by it, the reference
// pass the form of the records it makes.
extern GedcomVersion checkedVersion;
// The user's file of the run (its name completed); empty when unset.
extern std::string inputPath;

// Puts every field back to its between-runs value (for tests).
void resetRunState();

#endif  // KINMEND_FIXRUN_RUN_STATE_H_
