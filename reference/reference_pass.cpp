// The reference repair pass: two walks over the current input.
//
// The caller hands in the input stream and keeps it: the pass only reads
// and rewinds it, and when the run context says so (inputGiveBackStep) the
// repair walk gives the bytes it has read back to the file system. That
// walk reads nothing the collection walk has not read before, so a reader
// error that counts lines from the file's start has ended the run by then.
//
// The collection walk (Status pass 3) stores every record identifier and
// every pointer between individuals and families in the run's
// cross-reference table and writes nothing. It reads and walks the records
// on a second thread while this one works the table (collect_ahead.h). The
// repair walk (pass 4) runs only when that left something to do: an element of a pending list
// still unresolved (lists whose elements were all resolved stay in the
// table and ask for nothing), a duplicate identifier, a linking line in an
// individual or family without a usable identifier (whose kind only this
// walk checks), or an error reported earlier in the run (a run without one
// keeps no copy). It reads the input again from its start and writes every
// record it keeps to the run's output.
//
// State: the pass's ReferenceWalk (reference_pass.h) lives for one pass and
// is its hooks' context; the table and the output are the run's.
//
// Memory: the grammar lives in a pool of its own for the whole pass (the
// repair grammar replaces the collection grammar in it); each record lives
// in the record pool from its read to the reset after its walk. Both pools
// are gone when the pass returns, and the pool that was current before is
// current again. The grammar engine's plans of a grammar are dropped before
// its pool is reset or destroyed, so each grammar is kept (keep_grammar) from
// its loading on: the walks compare its plans' addresses, not its texts. A
// fatal error that unwinds the pass leaves both pools alive, so no grammar
// is built in their memory while the plans stand.
//
// A file without a TRLR or EOF record ends the run (a fatal message) after the first
// walk: without a trailer the missing records would have nowhere to go. In a
// fix run this happens only to a file in which no record was found at all:
// the structure pass gives every other file a trailer at its end.
#include <cstring>

#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "grammar/grammar.h"
#include "records/record_progress.h"
#include "reference/collect_ahead.h"
#include "reference/open_pointers.h"
#include "reference/pending.h"
#include "reference/reference_pass.h"
#include "xref/xref_table.h"

namespace {

constexpr uint16_t kGrammarPoolBlock = 750;

// Reads and walks every record of the input against grammar (the repair
// walk, quarter 3, copies the plain records it would write as they stand:
// repairPlainRecord), sending the percentage (quarter * L + P) * 100 /
// (4 * L) after each, and giving the input's bytes before the next record
// back in steps of giveBackStep (0: none; the reader seeks back within a
// record only). Returns the last
// walk's result (kContinue when none ran); *status gets the reader's last
// status.
WalkResult walkAll(ReferenceWalk& walk, GedStream* input, GedNode* grammar, int quarter,
                   int64_t inputLength, int64_t giveBackStep, int16_t* status) {
  const HookSet& hooks = referenceHooks();
  const bool repair = quarter == 3;
  WalkResult result = WalkResult::kContinue;
  *status = kReadMore;
  while (*status != kReadLast) {
    walk.idRecord = nullptr;
    if (!repair || !repairPlainRecord(walk, input, &result)) {
      GedNode* record = read_record(input, status, kRecordBuffer);
      if (record == nullptr || *status == kReadNothing) break;
      result = walk_grammar(record, grammar, hooks, &walk);
      if (result == WalkResult::kStopPass) break;
    }
    const int64_t position = stream_tell(input);
    sendWalkPercent(walk.run.sink, quarter, position, inputLength);
    if (giveBackStep > 0) stream_give_back(input, position, giveBackStep);
    pool_reset();
  }
  return result;
}

// The collection walk: walkAll's, with the reading half on a second thread
// when one can be had (collect_ahead.h); the same results, lines and
// table.
WalkResult collectAll(ReferenceWalk& walk, GedStream* input, GedNode* grammar,
                      int64_t inputLength, int16_t* status) {
  if (!collectAheadOn()) return walkAll(walk, input, grammar, 2, inputLength, 0, status);
  CollectAhead ahead(walk.run, input, grammar);
  if (!ahead.start()) return walkAll(walk, input, grammar, 2, inputLength, 0, status);
  bool stopped = false;
  while (CollectEvents* events = ahead.next()) {
    if (!stopped) {
      stopped = applyCollectEvents(walk, events->data(), events->committed(), 2, inputLength)
                    .stopPass;
    }
    ahead.done(events);
  }
  if (stopped) return WalkResult::kStopPass;
  if (ahead.failed()) {
    // The rest is read here, from the record the thread could not take.
    stream_seek(input, ahead.resumeAt());
    return walkAll(walk, input, grammar, 2, inputLength, 0, status);
  }
  std::memcpy(walk.run.recordId, ahead.recordId(), sizeof walk.run.recordId);
  *status = ahead.status();
  return WalkResult::kContinue;
}

}  // namespace

void sendWalkPercent(ReportSink& sink, int quarter, int64_t position, int64_t inputLength) {
  // 64-bit: the products overflow 32 bits beyond a few megabytes.
  if (inputLength > 0) sink.percent((quarter * inputLength + position) * 100 / (4 * inputLength));
}

int addReferenceHooks(HookSet* set) {
  const struct {
    const char* name;
    GrammarHook hook;
  } entries[] = {
      {"storePointer", storePointer}, {"store_xref", store_xref},
      {"trlr_hook", trlr_hook},       {"stub", stub},
      {"dupCheck", dupCheck},         {"pntrCheck", pntrCheck},
      {"pntSyntax", pntSyntax},       {"make_records", make_records},
      {"recWrite", recWrite},         {"indiRecord", indiRecord},
      {"famRecord", famRecord},
  };
  for (const auto& e : entries) {
    if (int refused = set->add(e.name, e.hook)) return refused;
  }
  return 0;
}

HookSet& referenceHooks() {
  // Made on first use and never destroyed: a fatal message may end the
  // program from within a walk.
  static HookSet& hooks = *[] {
    auto* set = new HookSet;
    addReferenceHooks(set);
    return set;
  }();
  return hooks;
}

int16_t referencePass(GedStream* input, RunContext& run, ReferenceCounts* counts) {
  if (run.table == nullptr || input == nullptr) return 0;
  ReferenceWalk walk(run);
  int64_t inputLength = stream_length(input);
  MemPool* previous = current_pool();

  MemPool* grammarPool = pool_create(kGrammarPoolBlock, sizeof(GedNode));
  if (grammarPool == nullptr) return 201;
  set_current_pool(grammarPool);
  GedNode* grammar = loadCollectGrammar();
  keep_grammar(grammar);

  MemPool* recordPool = pool_create(kRecordPoolBlock, sizeof(GedNode));
  if (recordPool == nullptr) {
    forget_grammar(grammar);
    set_current_pool(grammarPool);
    pool_destroy();
    set_current_pool(previous);
    return 201;
  }
  set_current_pool(recordPool);

  run.sink.pass("3");
  const uint32_t counters =
      OpenPointers::countersFor(run.table->recordEstimate, run.table->roomsBudget);
  walk.openPointers.reset(counters);
  walk.openLists.reset(counters);
  int16_t status = kReadMore;
  WalkResult result = collectAll(walk, input, grammar, inputLength, &status);
  const bool stopped = result == WalkResult::kStopPass;

  if (!stopped && walk.trailerSeen == 0) {
    run.sink.fatal("Kinmend does not support GEDCOM files that span multiple disks.");
  }
  walk.trailerSeen = 0;

  if (!stopped && (walk.elementsWaiting != 0 || walk.duplicatesFound == 1 ||
                   walk.linksWithoutId || run.sink.errorsFound())) {
    set_current_pool(grammarPool);
    forget_grammar(grammar);
    pool_reset();
    int16_t grammarStatus = 0;
    grammar = loadRepairGrammar(&grammarStatus);
    if (grammarStatus != 2) run.sink.fatal("ged_to_tree() error.");
    keep_grammar(grammar);
    set_current_pool(recordPool);
    pool_reset();
    stream_seek(input, 0);
    run.sink.pass("4");
    // The last reading of the input: what it has read may go.
    result = walkAll(walk, input, grammar, 3, inputLength, run.inputGiveBackStep, &status);
    walk.trailerSeen = 0;
  }

  walk.openPointers.end();
  walk.openLists.end();
  forget_grammar(grammar);
  set_current_pool(recordPool);
  pool_destroy();
  set_current_pool(grammarPool);
  pool_destroy();
  set_current_pool(previous);
  if (counts != nullptr) {
    counts->recordsCollected = walk.recordsCollected;
    counts->duplicatesFound = walk.duplicatesFound;
  }
  return result == WalkResult::kStopPass ? 201 : status;
}
