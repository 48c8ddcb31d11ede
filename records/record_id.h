// The identifier of the record being processed: the text between the "@"
// signs of its cross-reference, taken by the hooks of both record passes
// and named in their messages.
#ifndef KINMEND_RECORDS_RECORD_ID_H_
#define KINMEND_RECORDS_RECORD_ID_H_

#include "gedlib/node.h"

// The longest identifier between its "@" signs; the record reader refuses
// a longer one (error 202), so every identifier the passes see fits.
constexpr int kMaxIdLength = 255;

// Identifier of the record being processed, without "@" signs. It keeps the
// last identifier taken, across records whose identifier was refused or
// missing; a run clears it at its start.
extern char currentRin[kMaxIdLength + 1];

// The record's identifier (also copied into currentRin), or null when it
// has none or it is longer than kMaxIdLength (reported, currentRin kept).
// The answer is currentRin itself: valid until the next identifier is taken.
const char* takeRecordId(GedNode* record);

#endif  // KINMEND_RECORDS_RECORD_ID_H_
