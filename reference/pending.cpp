// Pending lists: what each record is still expected to carry.
//
// The lists live in the run's cross-reference table (xrefTable) under
// KEY_PENDING keys; the layouts are documented in pending.h. A list is read
// whole into pendingBuffer, changed there and written back whole with
// hash_insert, which replaces the value of an existing key.
//
// Invariants: every stored list is 1 to kMaxPending elements long; element
// i (1-based) has next i + 1 (0 for the last) and previous i - 1; a list of
// one element is never left resolved, because resolving it deletes its key.
// A refused element is never found, resolved or taken over again.
// A list of several elements stays in the table when all its elements are
// resolved, and a later addPending reuses a resolved element before the
// list grows.
#include "reference/pending.h"

#include <cstring>

#include "fixrun/report.h"
#include "fixrun/run_state.h"
#include "xref/xref_table.h"

PendingRef pendingBuffer[kMaxPending];

namespace {

constexpr uint16_t kRefSize = sizeof(PendingRef);

// Reads key's value into pendingBuffer; the number of elements, or -1 when
// the key is absent.
int lookupList(XrefKey* key) {
  uint16_t length = 0;
  int status = 0;
  hash_lookup(xrefTable, key, sizeof(XrefKey), pendingBuffer, kPendingBufferSize, &length,
              &status);
  if (status != 1) return -1;
  int count = length / kRefSize;
  return count > kMaxPending ? kMaxPending : count;
}

bool sameElement(const PendingRef& a, const PendingRef& b) {
  return a.kind == b.kind && std::strncmp(a.id, b.id, sizeof a.id) == 0;
}

// Index of the first unresolved element of the count in pendingBuffer that
// matches element, or -1.
int findUnresolved(int count, const PendingRef* element) {
  for (int i = 0; i < count; ++i) {
    if (pendingBuffer[i].resolved == 0 && sameElement(pendingBuffer[i], *element)) return i;
  }
  return -1;
}

// Writes the first count elements of pendingBuffer back as key's value.
int storeList(XrefKey* key, int count) {
  if (hash_insert(xrefTable, key, sizeof(XrefKey), pendingBuffer,
                  static_cast<uint16_t>(count * kRefSize)) == 0) {
    reportMessage("Fatal Error.  Insert Failure.", msgFatal);
    return 0;
  }
  return 1;
}

}  // namespace

void setKeyKind(XrefKey* key, uint16_t kind) {
  key->kind[0] = static_cast<uint8_t>(kind & 0xff);
  key->kind[1] = static_cast<uint8_t>(kind >> 8);
}

uint16_t keyKind(const XrefKey* key) {
  return static_cast<uint16_t>(key->kind[0] | (key->kind[1] << 8));
}

void copyId(char* dest, const char* id) {
  size_t n = id != nullptr ? strnlen(id, kMaxIdLength) : 0;
  std::memset(dest, 0, kMaxIdLength + 1);
  if (n > 0) std::memcpy(dest, id, n);
}

void makeKey(XrefKey* key, const char* id, uint16_t kind) {
  copyId(key->id, id);
  setKeyKind(key, kind);
}

const char* linkTag(uint8_t kind) {
  static const char* const kTags[] = {"FAMS", "FAMC", "CHIL", "HUSB", "WIFE"};
  return kind < 5 ? kTags[kind] : "";
}

RecordKind linkOwner(uint8_t kind) {
  switch (kind) {
    case LINK_FAMS:
    case LINK_FAMC: return RECORD_INDI;
    case LINK_CHIL:
    case LINK_HUSB:
    case LINK_WIFE: return RECORD_FAM;
    default: return RECORD_OTHER;
  }
}

RecordKind recordKindOf(GedNode* record) {
  const char* tag = node_tag(record);
  if (tag == nullptr) return RECORD_OTHER;
  if (word_equal(tag, "INDI") == 0) return RECORD_INDI;
  if (word_equal(tag, "FAM") == 0) return RECORD_FAM;
  return RECORD_OTHER;
}

bool findRecordKey(XrefKey* key, RecordKind* kind) {
  setKeyKind(key, KEY_RECORD);
  PendingRef value;
  uint16_t length = 0;
  int status = 0;
  hash_lookup(xrefTable, key, sizeof(XrefKey), &value, sizeof value, &length, &status);
  if (status != 1) return false;
  if (kind != nullptr) {
    *kind = length == kRefSize ? static_cast<RecordKind>(value.kind) : RECORD_OTHER;
  }
  return true;
}

int findPending(XrefKey* key, const PendingRef* element) {
  setKeyKind(key, KEY_PENDING);
  int count = lookupList(key);
  if (count < 0) return -1;
  return findUnresolved(count, element) >= 0 ? 1 : -1;
}

int resolvePending(XrefKey* key, const PendingRef* element) {
  uint16_t length = 0;
  int status = 0;
  hash_lookup(xrefTable, key, sizeof(XrefKey), pendingBuffer, kPendingBufferSize, &length,
              &status);
  if (status != 1) return -1;

  if (length == kRefSize) {
    // One element, or a record key: settled by taking the key away.
    if (hash_delete(xrefTable, key, sizeof(XrefKey)) != 1) {
      char message[60];
      reportMessage(formatMessage(message, sizeof message, "Resolve error (RIN = %.*s)",
                                  kMaxIdLength, key->id),
                    msgFatal);
      return 0;
    }
    return 1;
  }

  int count = length / kRefSize;
  if (count > kMaxPending) count = kMaxPending;
  int i = findUnresolved(count, element);
  if (i < 0) return -1;
  pendingBuffer[i].resolved = 1;
  return storeList(key, count);
}

int loadPending(XrefKey* key, PendingRef* buffer, int* count) {
  setKeyKind(key, KEY_PENDING);
  uint16_t length = 0;
  int status = 0;
  hash_lookup(xrefTable, key, sizeof(XrefKey), buffer, kPendingBufferSize, &length, &status);
  int n = status == 1 ? length / kRefSize : 0;
  if (count != nullptr) *count = n > kMaxPending ? kMaxPending : n;
  return status == 1 ? 1 : -1;
}

int addPending(XrefKey* key, PendingRef* element) {
  element->next = 0;
  element->resolved = 0;
  setKeyKind(key, KEY_PENDING);
  int count = lookupList(key);

  if (count <= 0) {
    element->previous = 0;
    pendingBuffer[0] = *element;
    return storeList(key, 1);
  }

  // Every element but the last may be taken over once it is resolved; its
  // links stay as they are.
  for (int i = 0; i + 1 < count; ++i) {
    PendingRef& slot = pendingBuffer[i];
    if (slot.resolved == 1) {
      std::memcpy(slot.id, element->id, sizeof slot.id);
      slot.kind = element->kind;
      slot.sexHint = element->sexHint;
      slot.resolved = 0;
      return storeList(key, count);
    }
  }

  if (count >= kMaxPending) {
    reportMessage("Fatal Error.  Lookup length exceeded buffer size!", msgFatal);
    return 0;
  }
  // count >= 1 here: the last element now leads to the new one.
  pendingBuffer[count - 1].next = static_cast<uint8_t>(count + 1);
  element->previous = static_cast<uint8_t>(count);
  pendingBuffer[count] = *element;
  return storeList(key, count + 1);
}

int refusePending(XrefKey* key, const PendingRef* element) {
  int count = lookupList(key);
  if (count < 0) return -1;
  int i = findUnresolved(count, element);
  if (i < 0) return -1;
  pendingBuffer[i].resolved = kRefused;
  return storeList(key, count);
}
