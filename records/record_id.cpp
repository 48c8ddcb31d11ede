// The identifier of the record being processed.
//
// An identifier is the text between the "@" signs of a record's
// cross-reference, at most kMaxIdLength (255) characters; the record reader
// refuses a longer one. takeRecordId still copies one character more than
// the longest identifier needs, so that an identifier one
// character too long, should one come from elsewhere, is seen and refused
// instead of silently cut.
//
// The run context's recordId keeps the last identifier accepted, also
// across records whose identifier was refused or missing; the hooks that
// name "the record being processed" in their messages read it.
#include "records/record_id.h"

#include <cstring>

#include "gedlib/record_io.h"
#include "report/format_message.h"

static_assert(kMaxIdLength == kMaxXrefBytes, "the pass keeps every identifier the reader reads");

namespace {

// Keeps the identifier from[0..n) as the record's (n at most kMaxIdLength),
// or reports one that is longer and keeps the last; the answer is
// takeRecordIdAt's.
const char* keepId(RunContext& run, const char* from, size_t n) {
  if (n > static_cast<size_t>(kMaxIdLength)) {
    // The identifier one character too long, and its NUL, for the message.
    char idWork[kMaxIdLength + 2];
    std::memcpy(idWork, from, kMaxIdLength + 1);
    idWork[kMaxIdLength + 1] = '\0';
    char message[kMaxIdLength + 60];
    run.sink.error(formatMessage(message, sizeof message, "RIN length greater than %d (%s)",
                                 kMaxIdLength + 1, idWork));
    return nullptr;
  }
  // Only the identifier and its NUL are copied: this runs for every record
  // in every walk.
  std::memcpy(run.recordId, from, n);
  run.recordId[n] = '\0';
  return run.recordId;
}

}  // namespace

// node_xref's question and the identifier's length in one scan of the
// record's line: blanks, "@", then the identifier up to the "@" that must
// close it before a blank or the end.
const char* takeRecordId(RunContext& run, GedNode* record) {
  if (record == nullptr || record->text == nullptr) return nullptr;
  const char* s = record->text;
  while (is_blank(static_cast<unsigned char>(*s))) ++s;
  if (*s != '@') return nullptr;
  const char* from = s + 1;
  size_t n = 0;
  while (from[n] != '@' && !ends_word(static_cast<unsigned char>(from[n]))) ++n;
  if (from[n] != '@') return nullptr;
  return keepId(run, from, n);
}

const char* takeRecordIdAt(RunContext& run, const char* xref) {
  if (xref == nullptr || xref[0] == '\0') return nullptr;

  // The identifier runs from after the "@" to the next "@" or the end; at
  // most kMaxIdLength + 1 characters of it are looked at.
  const char* from = xref + 1;
  size_t n = 0;
  while (n <= static_cast<size_t>(kMaxIdLength) && from[n] != '\0' && from[n] != '@') ++n;
  return keepId(run, from, n);
}
