// The hooks that show the record being processed in the Status box's
// Processing Record field. Both record passes' grammars name them.
#ifndef KINMEND_RECORDS_RECORD_PROGRESS_H_
#define KINMEND_RECORDS_RECORD_PROGRESS_H_

#include <cstdint>

#include "gedlib/node.h"

// Shows an individual's name and identifier ("Ann /Lee/ (RIN: I1)") for its
// NAME line; answers 99.
int16_t indiRecord(GedNode* line, const char* hookText);

// Shows a family's identifier ("MRIN: F1"); answers 99.
int16_t famRecord(GedNode* line, const char* hookText);

#endif  // KINMEND_RECORDS_RECORD_PROGRESS_H_
