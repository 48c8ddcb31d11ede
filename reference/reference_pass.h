// The reference repair pass: collection and repair of the pointers between
// individuals and families, in two walks over the current input.
#ifndef KINMEND_REFERENCE_REFERENCE_PASS_H_
#define KINMEND_REFERENCE_REFERENCE_PASS_H_

#include <cstdint>
#include <vector>

#include "context/run_context.h"
#include "gedlib/node.h"
#include "gedlib/stream.h"
#include "grammar/hook_set.h"
#include "records/record_walk.h"
#include "reference/open_pointers.h"
#include "reference/pending.h"

class CollectEvents;

// Room for a message that names up to two identifiers in full.
constexpr int kIdMessageRoom = 2 * kMaxIdLength + 100;

// The state of one reference pass: what its hooks get as their context. The
// pass makes one for its two walks; a test makes one to call a hook alone.
// It lives no longer than the run context it refers to.
struct ReferenceWalk : RecordWalk {
  using RecordWalk::RecordWalk;
  // The sex of the individual being collected, looked up once per record
  // at its first FAMS line (store_xref forgets it as a record begins).
  enum class Sex : uint8_t { kNotLookedUp, kMale, kOther };

  // The collection walk's reading half on a thread of its own
  // (collect_events.h): when set, the collection hooks put what they read
  // here instead of working the table and the walk's counts.
  CollectEvents* events = nullptr;
  // A TRLR or EOF record has been walked in the current walk.
  int16_t trailerSeen = 0;
  // Record identifiers stored, less those removed as duplicates.
  int32_t recordsCollected = 0;
  // An identifier occurred twice in the collection walk.
  int16_t duplicatesFound = 0;
  // Elements of the pending lists the collection walk added and has not
  // resolved: the lines and records the repair walk would add.
  int64_t elementsWaiting = 0;
  // The collection walk met an individual or family without a usable
  // identifier that has a linking line: such lines are not collected, and
  // only the repair walk tells whether each names a record of the right
  // kind, so the repair walk must run.
  bool linksWithoutId = false;
  // The identifiers such lines name (noted as opened; the filter is reset
  // when linksWithoutId is set, and asked only while it is): the repair
  // walk keeps the kind of such a record as it takes its record key away
  // (storeTakenKind), since a later line of that kind still needs it.
  OpenPointers namedWithoutId;
  Sex recordSex = Sex::kNotLookedUp;
  // The pending list of the record being collected, kept by storePointer
  // from one of the record's pointer lines to the next (PendingMatch):
  // store_xref lets it go as a record begins.
  PendingMatch ownList;
  // The record the repair walk is in, once dupCheck has taken its
  // identifier, so that the hooks of its lines and its end need not take
  // it again: recordIdOf is run.recordId, or null when the record has no
  // usable identifier; recordIdLength its length. walkAll forgets the
  // record as each record begins, pntrCheck as it ends (the pool reuses
  // the addresses of the records it frees).
  GedNode* idRecord = nullptr;
  const char* recordIdOf = nullptr;
  size_t recordIdLength = 0;
  // Where both filters count that identifier (when recordIdOf is not null).
  OpenPointers::Place recordPlace{0};
  // The pending list being worked on by a repair hook.
  std::vector<PendingRef> listWork;
  // Which records may still wait for an answer (open_pointers.h): filled by
  // the collection walk, asked by the repair walk.
  OpenPointers openPointers;
  // The same filter by list: for each identifier, the elements the
  // collection walk added to its pending list and resolved there, so that
  // storePointer searches and pntrCheck reads a record's list only when an
  // element may wait in it.
  OpenPointers openLists;
};

// What the pass tells its caller besides its answer.
struct ReferenceCounts {
  int32_t recordsCollected = 0;  // as the pass left it
  int16_t duplicatesFound = 0;
};

// Runs both walks over input (the caller's; it stays open and at an
// unspecified position), keeping identifiers in run.table, writing
// run.output and reporting to run.sink. Returns 201 when a walk stopped the
// pass (the run is then abandoned), else the reader's last status. Returns
// 0 at once without a table or an input. counts, when not null, gets the
// pass's counts as it ends.
int16_t referencePass(GedStream* input, RunContext& run, ReferenceCounts* counts = nullptr);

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
// built there before must have been given to forget_grammar). *status (when
// not null) gets load_grammar's status: 2 when whole.
extern const char* const collectGrammarText;
extern const char* const repairGrammarText;
GedNode* loadCollectGrammar(int16_t* status = nullptr);
GedNode* loadRepairGrammar(int16_t* status = nullptr);

// Appends "SEX M" (hint 1) or "SEX F" (hint 2) to record; returns the letter,
// or null when the hint gives none.
const char* addSexLine(GedNode* record, int hint);

// The hooks the reference grammars name, besides the record passes' shared
// status hooks (records/record_progress.h). Each takes a ReferenceWalk as its
// context.
WalkResult storePointer(GedNode* line, const char* hookText, HookContext* context);
WalkResult store_xref(GedNode* line, const char* hookText, HookContext* context);
WalkResult trlr_hook(GedNode* line, const char* hookText, HookContext* context);
WalkResult stub(GedNode* line, const char* hookText, HookContext* context);
WalkResult dupCheck(GedNode* line, const char* hookText, HookContext* context);
WalkResult pntrCheck(GedNode* line, const char* hookText, HookContext* context);
WalkResult pntSyntax(GedNode* line, const char* hookText, HookContext* context);
WalkResult make_records(GedNode* line, const char* hookText, HookContext* context);
WalkResult recWrite(GedNode* line, const char* hookText, HookContext* context);

// The repair walk's way past the record reader, for the individuals and
// families it would write as they stand (nearly all of a file): when the
// record at input's position is plain (plain_record_length), is "0 @ID@
// INDI" or "0 @ID@ FAM", no element may wait for it (openLists) and none of
// its pointers may name a record of the wrong kind (openPointers), and each
// of its linking lines the grammar lists is a well-formed pointer to
// another record, it does what dupCheck and pntrCheck would (the record key
// taken away, a duplicate reported and dropped) and copies the record's
// bytes to run.output, which is what write_tree would write; the record
// field shows what famRecord and indiRecord would. It needs a run whose
// error hook lets 301 go on without a word (quietErrorAnswer). Returns
// true with input standing at the next record and *result the walk's
// answer; false, having read and changed nothing, when the record must be
// read and walked.
bool repairPlainRecord(ReferenceWalk& walk, GedStream* input, WalkResult* result);

// Switches repairPlainRecord on (the program's default) or off for every
// pass after the call: tests and the fuzz target compare the two.
void setPlainRecordRepair(bool on);

// Sends the percentage a walk has reached after a record that ends at
// position in an input of inputLength bytes (nothing for an empty input):
// (quarter * L + position) * 100 / (4 * L), quarter 2 for the collection
// walk and 3 for the repair walk.
void sendWalkPercent(ReportSink& sink, int quarter, int64_t position, int64_t inputLength);

// The ReferenceWalk a hook of the pass gets as its context.
inline ReferenceWalk& referenceWalk(HookContext* context) {
  return static_cast<ReferenceWalk&>(recordWalk(context));
}

#endif  // KINMEND_REFERENCE_REFERENCE_PASS_H_
