// The run context: what one fix run hands to each of its passes.
//
// The run makes one context before its first pass and keeps it until its
// last has returned; every pass of the run gets the same one, so what one
// pass leaves in it (the record identifier taken last) the next one finds.
// The context points at things the run owns (the sink, the table, the
// repaired copy's stream); it owns none of them, and each must stay alive
// while a pass may use it. A test makes a context of its own the same way.
#ifndef KINMEND_CONTEXT_RUN_CONTEXT_H_
#define KINMEND_CONTEXT_RUN_CONTEXT_H_

#include "gedlib/gedcom_version.h"
#include "gedlib/record_io.h"
#include "gedlib/stream.h"
#include "report/report_sink.h"

struct XrefTable;

// The longest identifier between its "@" signs; the record reader refuses
// a longer one (error 202), so every identifier the passes see fits.
constexpr int kMaxIdLength = kMaxXrefBytes;

struct RunContext {
  explicit RunContext(ReportSink& s) : sink(s) {}

  // Where the passes report; lives as long as the context.
  ReportSink& sink;
  // The GEDCOM version the run checks the file as (gedcom_version.h), told
  // from its header before the structure pass: that pass picks its grammar
  // and the form of what it inserts by it, the reference pass the form of
  // the records it makes.
  GedcomVersion version = GedcomVersion::k5;
  // The run's cross-reference table for the reference pass; null until the
  // run has made it.
  XrefTable* table = nullptr;
  // The repaired copy the reference pass writes; null until the run has
  // opened it.
  GedStream* output = nullptr;
  // Identifier of the record being processed, without "@" signs
  // (records/record_id.h): it keeps the last identifier taken, across
  // records whose identifier was refused or missing and from one pass to
  // the next; empty in a new context.
  char recordId[kMaxIdLength + 1] = {};
  // When not 0, the reference pass's input is a copy the run made and
  // reads last: the repair walk gives the bytes it has read back to the file
  // system in steps of this many (stream_give_back), so that a large copy
  // leaves the page cache as the repaired copy fills it, instead of being
  // written out to the disk first.
  int64_t inputGiveBackStep = 0;
  // The answer the run's error hook gives, without a word, to an error
  // number it lets go on, and 0 for any other: a thread that works for the
  // run answers those numbers itself and leaves every other one to the
  // run's thread. Null: every number is left to the run's thread.
  int16_t (*quietErrorAnswer)(int16_t number) = nullptr;
};

#endif  // KINMEND_CONTEXT_RUN_CONTEXT_H_
