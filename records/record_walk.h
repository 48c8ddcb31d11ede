// What the hooks of a record pass are handed: the run's context. Each pass's
// own hook state derives from RecordWalk, so the hooks both passes share
// (record_progress.h) reach the context whichever pass walks.
#ifndef KINMEND_RECORDS_RECORD_WALK_H_
#define KINMEND_RECORDS_RECORD_WALK_H_

#include "context/run_context.h"
#include "grammar/hook_set.h"

struct RecordWalk : HookContext {
  explicit RecordWalk(RunContext& context) : run(context) {}
  // The run's context; it outlives the walk.
  RunContext& run;
};

// The RecordWalk a pass handed walk_grammar, as a hook gets it.
inline RecordWalk& recordWalk(HookContext* context) { return *static_cast<RecordWalk*>(context); }

#endif  // KINMEND_RECORDS_RECORD_WALK_H_
