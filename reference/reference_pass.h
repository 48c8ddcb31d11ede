// The reference repair pass: collection and repair of the pointers between
// individuals and families, in two walks over the current input.
#ifndef KINMEND_REFERENCE_REFERENCE_PASS_H_
#define KINMEND_REFERENCE_REFERENCE_PASS_H_

#include <cstdint>

#include "gedlib/node.h"
#include "gedlib/stream.h"
#include "grammar/hook_set.h"
#include "records/record_id.h"

// Room for a message that names up to two identifiers in full.
constexpr int kIdMessageRoom = 2 * kMaxIdLength + 100;

// A TRLR or EOF record has been walked in the current sub-pass.
extern int16_t refTrailerSeen;
// Record identifiers stored, less those removed as duplicates.
extern int32_t recordsCollected;
// An identifier occurred twice in the collection sub-pass.
extern int16_t duplicatesFound;

// Clears the pass state at the start of a run (refTrailerSeen 0).
void resetReferenceRun();
// Sets recordsCollected and duplicatesFound to 0 at the end of a run.
void endReferenceRun();

// Runs both sub-passes over input (the caller's; it stays open and at an
// unspecified position), keeping identifiers in xrefTable and writing
// refOutputFile. Returns the last walk's result when it is 100 or more, else
// the reader's last status; 200 or more means the run is abandoned. Returns 0
// at once without a table or an input.
int16_t referencePass(GedStream* input);

// The hook set both walks of the pass run with: the hooks the collection
// and repair grammars name, entered on the first call. It lives for the
// program. A test may change it before a run (to put a hook of its own
// ahead of one of the pass's, under the same name).
HookSet& referenceHooks();

// Enters into set the hooks the collection and repair grammars name, in a
// fixed order; answers 0, or what set.add answered for the first refused.
int addReferenceHooks(HookSet* set);

// The grammar texts of the two walks, and the loaders that build their trees
// in the current pool (the repair loader resets that pool first, so a grammar
// built there before must have been given to forget_grammar).
extern const char* const collectGrammarText;
extern const char* const repairGrammarText;
GedNode* loadCollectGrammar();
GedNode* loadRepairGrammar();

// Appends "SEX M" (hint 1) or "SEX F" (hint 2) to record; returns the letter,
// or null when the hint gives none.
const char* addSexLine(GedNode* record, int hint);

// The hooks the reference grammars name, besides the record passes' shared
// status hooks (records/record_progress.h).
int16_t storePointer(GedNode* line, const char* hookText);
int16_t store_xref(GedNode* line, const char* hookText);
int16_t trlr_hook(GedNode* line, const char* hookText);
int16_t stub(GedNode* line, const char* hookText);
int16_t dupCheck(GedNode* line, const char* hookText);
int16_t pntrCheck(GedNode* line, const char* hookText);
int16_t pntSyntax(GedNode* line, const char* hookText);
int16_t make_records(GedNode* line, const char* hookText);
int16_t recWrite(GedNode* line, const char* hookText);

#endif  // KINMEND_REFERENCE_REFERENCE_PASS_H_
