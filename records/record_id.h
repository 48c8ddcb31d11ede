// The identifier of the record being processed: the text between the "@"
// signs of its cross-reference, taken by the hooks of both record passes
// and named in their messages.
#ifndef KINMEND_RECORDS_RECORD_ID_H_
#define KINMEND_RECORDS_RECORD_ID_H_

#include "context/run_context.h"
#include "gedlib/node.h"

// The record's identifier (also copied into run.recordId, the identifier of
// the record being processed), or null when it has none or it is longer
// than kMaxIdLength (reported as an error, run.recordId kept). The answer is
// run.recordId itself: valid until the next identifier is taken.
const char* takeRecordId(RunContext& run, GedNode* record);

// The same for a record whose node_xref answer the caller holds (xref, null
// when it has none).
const char* takeRecordIdAt(RunContext& run, const char* xref);

#endif  // KINMEND_RECORDS_RECORD_ID_H_
