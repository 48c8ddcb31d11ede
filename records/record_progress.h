// The hooks that show the record being processed in the Status box's
// Processing Record field. Both record passes' grammars name them.
#ifndef KINMEND_RECORDS_RECORD_PROGRESS_H_
#define KINMEND_RECORDS_RECORD_PROGRESS_H_

#include <cstdint>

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

#endif  // KINMEND_RECORDS_RECORD_PROGRESS_H_
