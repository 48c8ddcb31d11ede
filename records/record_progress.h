// The hooks that show the record being processed in the Status box's
// Processing Record field. Both record passes' grammars name them.
#ifndef KINMEND_RECORDS_RECORD_PROGRESS_H_
#define KINMEND_RECORDS_RECORD_PROGRESS_H_

#include <cstddef>
#include <cstdint>

#include "context/run_context.h"
#include "gedlib/node.h"
#include "grammar/hook_set.h"

// Both take the pass's RecordWalk (record_walk.h) as their context, and
// build and send nothing when the run's sink says no one sees the field
// (ReportSink::showsRecord).

// Shows an individual's name and identifier ("Ann /Lee/ (RIN: I1)") for its
// NAME line; answers kContinue.
WalkResult indiRecord(GedNode* line, const char* hookText, HookContext* context);

// Shows a family's identifier ("MRIN: F1"); answers kContinue.
WalkResult famRecord(GedNode* line, const char* hookText, HookContext* context);

// What the two hooks show, for a caller that has the record's text but no
// tree: "NAME (RIN: ID)" with the first 60 of the length bytes at name (a
// NUL among them ends the name sooner) and the first 14 bytes of
// run.recordId; and "MRIN: ID". Both send it whether or not anyone sees it.
void showIndividualName(RunContext& run, const char* name, size_t length);
void showFamilyId(RunContext& run);

#endif  // KINMEND_RECORDS_RECORD_PROGRESS_H_
