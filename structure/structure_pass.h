// The structure check pass: every record walked against the structure
// grammar, the kept records written to the output.
#ifndef KINMEND_STRUCTURE_STRUCTURE_PASS_H_
#define KINMEND_STRUCTURE_STRUCTURE_PASS_H_

#include <cstdint>

#include "gedlib/node.h"
#include "gedlib/stream.h"
#include "grammar/hook_set.h"

// Returns 1 when the pass changed something (outputPath is then the
// corrected copy), 0 when not.
int16_t structurePass(const char* inputPath, const char* outputPath);

// The same pass over streams the caller opened, which it takes over and
// closes (the output with close_output, so a failed write raises 109).
// A null output stream is taken as one that could not be opened.
int16_t structurePassOnStreams(GedStream* input, GedStream* output);

// Builds the structure grammar tree in the current pool; returns its root.
GedNode* loadStructureGrammar();

// Builds the GEDCOM 7.0 structure grammar tree (structure_grammar7.h) in the
// current pool; returns its root.
GedNode* loadStructureGrammar7();

// Joins every CONC line of record, a line GEDCOM 7.0 does not have, to the
// line it continues: the CONT line right before it, or else its parent. Its
// value is appended to that line's value (after a blank when that line has
// none), the CONC line is taken out, and each join is reported (msgError:
// "CONC line joined to the line above (RIN = I1)", or "(in the HEAD record)"
// for a record without an identifier) and counts as a change of the pass.
// The joined texts come from the current pool. A CONC line with lines
// beneath it is left as it is.
void joinConcLines(GedNode* record);

// The structure grammar text.
extern const char* const structureGrammarText;

// The hook set the pass walks with: the hooks the structure grammars (5.x
// and 7.0) name, its own below and the record passes' shared status hooks
// (records/record_progress.h). Made on first use; it lives for the program.
const HookSet& structureHooks();

// The hooks the structure grammar names.
int16_t headCheck(GedNode* line, const char* hookText);
int16_t countCheck(GedNode* line, const char* hookText);
int16_t killTree(GedNode* line, const char* hookText);
int16_t trlr_gram(GedNode* line, const char* hookText);
int16_t stuffXref(GedNode* line, const char* hookText);

#endif  // KINMEND_STRUCTURE_STRUCTURE_PASS_H_
