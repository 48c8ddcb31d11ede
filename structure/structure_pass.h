// The structure check pass: every record walked against the structure
// grammar, the kept records written to the output.
#ifndef KINMEND_STRUCTURE_STRUCTURE_PASS_H_
#define KINMEND_STRUCTURE_STRUCTURE_PASS_H_

#include <cstdint>

#include "context/run_context.h"
#include "gedlib/node.h"
#include "gedlib/stream.h"
#include "grammar/hook_set.h"

// Returns 1 when the pass changed something (outputPath is then the
// corrected copy), 0 when not. The pass checks the file as run.version,
// reports to run.sink and keeps the identifier it takes last in
// run.recordId.
int16_t structurePass(const char* inputPath, const char* outputPath, RunContext& run);

// The same pass over streams the caller opened, which it takes over and
// closes (the output with close_output, so a failed write raises 109).
// A null output stream is taken as one that could not be opened.
int16_t structurePassOnStreams(GedStream* input, GedStream* output, RunContext& run);

// Builds the structure grammar tree in the current pool; returns its root.
// *status (when not null) gets load_grammar's status: 2 when whole.
GedNode* loadStructureGrammar(int16_t* status = nullptr);

// Builds the GEDCOM 7.0 structure grammar tree (structure_grammar7.h) in the
// current pool; returns its root. *status as for loadStructureGrammar.
GedNode* loadStructureGrammar7(int16_t* status = nullptr);

// Joins every CONC line of record, a line GEDCOM 7.0 does not have, to the
// line it continues: the CONT line right before it, or else its parent. Its
// value is appended to that line's value (after a blank when that line has
// none), the CONC line is taken out, and each join is reported to sink as
// an error ("CONC line joined to the line above (RIN = I1)", or "(in the
// HEAD record)" for a record without an identifier). Answers whether it
// joined any: each join is a change of the pass. The joined texts come from
// the current pool. A CONC line's own CONC lines are joined to it first, so
// that it is joined in turn; one with other lines beneath it stays, and so
// does one beneath the header's GEDC VERS line (the version would no longer
// read as one).
bool joinConcLines(ReportSink& sink, GedNode* record);

// The structure grammar text.
extern const char* const structureGrammarText;

// The hook set the pass walks with: the hooks the structure grammars (5.x
// and 7.0) name, its own below and the record passes' shared status hooks
// (records/record_progress.h). Made on first use; it lives for the program.
const HookSet& structureHooks();

// The hooks the structure grammar names; their context is the pass's own
// walk state (structure_pass.cpp), which only the pass makes.
WalkResult headCheck(GedNode* line, const char* hookText, HookContext* context);
WalkResult countCheck(GedNode* line, const char* hookText, HookContext* context);
WalkResult killTree(GedNode* line, const char* hookText, HookContext* context);
WalkResult trlr_gram(GedNode* line, const char* hookText, HookContext* context);
WalkResult stuffXref(GedNode* line, const char* hookText, HookContext* context);

#endif  // KINMEND_STRUCTURE_STRUCTURE_PASS_H_
