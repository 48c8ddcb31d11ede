// The identifier of the record being processed, and the bounded copy that
// every fixed-size field of the reference pass is filled through.
//
// An identifier is the text between the "@" signs of a record's
// cross-reference, at most kMaxIdLength (255) characters; the record reader
// refuses a longer one. takeRecordId still copies one character more than
// the sign and the longest identifier need, so that an identifier one
// character too long, should one come from elsewhere, is seen and refused
// instead of silently cut.
//
// currentRin keeps the last identifier accepted, also across records whose
// identifier was refused or missing; the hooks that name "the record being
// processed" in their messages read it.
#include <cstring>

#include "fixrun/report.h"
#include "gedlib/record_io.h"
#include "reference/reference_pass.h"

static_assert(kMaxIdLength == kMaxXrefBytes, "the pass keeps every identifier the reader reads");

char currentRin[kMaxIdLength + 1];

namespace {

// The "@", at most kMaxIdLength + 1 identifier characters, and a NUL;
// zero-filled behind the copy.
char idWork[kMaxIdLength + 3];

}  // namespace

char* copyBounded(char* destination, const char* source, unsigned n) {
  if (destination == nullptr) return nullptr;
  if (source == nullptr) source = "";
  unsigned i = 0;
  for (; i < n && source[i] != '\0'; ++i) destination[i] = source[i];
  bool longer = i == n && source[i] != '\0';
  for (; i < n; ++i) destination[i] = '\0';
  if (longer) {
    char message[100];
    reportMessage(formatMessage(message, sizeof message, "WARNING: %.60s is greater than %u",
                                source, n),
                  msgReport);
    destination[n] = '\0';
  }
  return destination;
}

const char* takeRecordId(GedNode* record) {
  const char* xref = node_xref(record);
  if (xref == nullptr || xref[0] == '\0') return nullptr;

  // "@" and up to kMaxIdLength + 1 characters after it.
  constexpr size_t kCopy = kMaxIdLength + 2;
  static_assert(kCopy < sizeof idWork, "the copy keeps a NUL behind it");
  std::memset(idWork, 0, sizeof idWork);
  std::strncpy(idWork, xref, kCopy);
  char* id = idWork + 1;  // past the leading "@"
  if (char* close = std::strchr(id, '@')) *close = '\0';

  if (std::strlen(id) > static_cast<size_t>(kMaxIdLength)) {
    char message[kMaxIdLength + 60];
    reportMessage(formatMessage(message, sizeof message, "RIN length greater than %d (%s)",
                                kMaxIdLength + 1, id),
                  msgError);
    return nullptr;
  }
  copyBounded(currentRin, id, kMaxIdLength);
  currentRin[kMaxIdLength] = '\0';
  return currentRin;
}
