// The keys the reference pass puts into the cross-reference table, and the
// pending lists stored under them.
//
// XrefKey, 23 bytes:
//   0  21  identifier without "@" signs, at most 20 characters, zero-filled
//   21  2  kind, little-endian: 0 KEY_RECORD, 1 KEY_PENDING
//
// A KEY_RECORD key says that a record with the identifier exists; its value
// is one PendingRef (26 bytes, so that resolvePending settles it like a
// one-element list), all zero but its kind byte, which holds the record's
// RecordKind (that of the first record with the identifier, the one the
// repair keeps). A KEY_PENDING key holds the pending list of the identifier.
//
// PendingRef, 26 bytes, one element of a pending list:
//   0  21  identifier of the other record, at most 20 characters, zero-filled
//   21  1  LinkKind: 0 FAMS, 1 FAMC, 2 CHIL, 3 HUSB, 4 WIFE
//   22  1  next: 1-based index of the following element, 0 for the last
//   23  1  previous: 1-based index of the preceding element, 0 for the first
//   24  1  resolved: 0 pending, 1 resolved, 2 refused (kRefused)
//   25  1  sex hint: 0 none, 1 male, 2 female
//
// An element E in the list of identifier X means: the record E.id points to
// X and expects the record X to carry a line of kind E.kind pointing back to
// E.id. An individual carries FAMS and FAMC lines, a family HUSB, WIFE and
// CHIL lines (linkOwner); when X is a record of the other kind, E is
// refused: no line answers it, and the repair removes the pointer line that
// made it. A list's value is its elements in list order, so its length is 26
// times the number of elements; the element after element i is element
// i + 1. A list holds at most kMaxPending elements, so the largest value
// (936 bytes) plus its key fits one block of the table file.
//
// Every list is read into the one pendingBuffer and changed there; the
// functions below overwrite it.
#ifndef KINMEND_REFERENCE_PENDING_H_
#define KINMEND_REFERENCE_PENDING_H_

#include <cstdint>

#include "reference/reference_pass.h"

enum KeyKind : uint16_t { KEY_RECORD = 0, KEY_PENDING = 1 };

enum LinkKind : uint8_t { LINK_FAMS = 0, LINK_FAMC = 1, LINK_CHIL = 2, LINK_HUSB = 3, LINK_WIFE = 4 };

// The type of a record, as its KEY_RECORD value tells it.
enum RecordKind : uint8_t { RECORD_OTHER = 0, RECORD_INDI = 1, RECORD_FAM = 2 };

// The resolved value of a refused element.
constexpr uint8_t kRefused = 2;

struct XrefKey {
  char id[kMaxIdLength + 1];
  uint8_t kind[2];  // KeyKind, little-endian
};

struct PendingRef {
  char id[kMaxIdLength + 1];
  uint8_t kind;      // LinkKind
  uint8_t next;      // 1-based element index, 0 none
  uint8_t previous;  // 1-based element index, 0 none
  uint8_t resolved;  // 0 pending, 1 resolved
  uint8_t sexHint;   // 0 none, 1 male, 2 female
};

static_assert(sizeof(XrefKey) == 23, "XrefKey is 23 bytes");
static_assert(sizeof(PendingRef) == 26, "PendingRef is 26 bytes");

constexpr int kMaxPending = 36;
constexpr int kPendingBufferSize = kMaxPending * static_cast<int>(sizeof(PendingRef));

// The list most recently read; zeroed at the start of every run.
extern PendingRef pendingBuffer[kMaxPending];

// Copies at most kMaxIdLength characters of id into the identifier field
// dest (kMaxIdLength + 1 bytes), zero-filling the rest.
void copyId(char* dest, const char* id);

// Fills key with id (bounded, zero-filled) and kind.
void makeKey(XrefKey* key, const char* id, uint16_t kind);
void setKeyKind(XrefKey* key, uint16_t kind);
uint16_t keyKind(const XrefKey* key);

// The tag of a LinkKind ("FAMS" ... "WIFE"), or "" for another value.
const char* linkTag(uint8_t kind);

// The kind of record that carries lines of a LinkKind: RECORD_INDI for FAMS
// and FAMC, RECORD_FAM for CHIL, HUSB and WIFE, RECORD_OTHER for another
// value.
RecordKind linkOwner(uint8_t kind);

// The kind of a record by its level-0 line's tag.
RecordKind recordKindOf(GedNode* record);

// Looks up the record key of key's identifier (key's kind becomes
// KEY_RECORD). Returns true when it stands, with *kind (when not null) the
// RecordKind its value tells.
bool findRecordKey(XrefKey* key, RecordKind* kind);

// Each returns 1 on success, -1 when the list or the element is not there,
// 0 after a fatal message (which ends the program; the 0 is never seen
// there). key and element are the caller's and may be changed (the key's
// kind, the element's links); neither may point into pendingBuffer.

// Looks for an unresolved element with element's id and kind in key's
// pending list (the key's kind is set to KEY_PENDING).
int findPending(XrefKey* key, const PendingRef* element);

// Settles element in key's value (kind as the caller set it): a one-element
// value goes with its key, in a longer list the element is marked resolved.
int resolvePending(XrefKey* key, const PendingRef* element);

// Reads key's pending list into buffer (kMaxPending elements); *count gets
// its number of elements when count is not null. 1 found, -1 absent.
int loadPending(XrefKey* key, PendingRef* buffer, int* count);

// Adds element to key's pending list, reusing a resolved element first.
int addPending(XrefKey* key, PendingRef* element);

// Marks the first unresolved element of key's list (kind as the caller set
// it) with element's id and kind as refused; the list stays whatever its
// length, so that a later pointer to the record can still tell its kind.
int refusePending(XrefKey* key, const PendingRef* element);

#endif  // KINMEND_REFERENCE_PENDING_H_
