// Pending lists: what each record is still expected to carry.
//
// The lists live in the run's cross-reference table (RunContext::table); the
// layouts are documented in pending.h. A list of one piece is read whole,
// changed and written back whole with table_insert, which replaces the value
// of an existing key; the common changes (a new list, an element found,
// resolved, put in a resolved element's room of its size or after the last)
// are made in its stored bytes, since they run for every pointer of the
// file, and those of an existing list are written back with table_rewrite,
// told which bytes before and after the change stayed as they were; the
// others are made on its decoded elements. A list of several pieces is
// changed a piece at a time, with its shape (KEY_LIST) and its index
// (KEY_INDEX) kept up to date in the same call.
//
// Invariants: every stored piece holds at least one element; a list of one
// element in one piece is never left resolved, because resolving it
// deletes its key; a list that has grown a second piece keeps its pieces
// (they only get fuller) until the run ends. The index of a list of several
// pieces counts, for each kind and identifier, its unresolved elements
// piece by piece, unless it has overflowed. A refused element is never
// found, resolved or taken over again. A list of several elements stays in
// the table when all its elements are resolved, and a later addPending
// reuses a resolved element before the list grows.
#include "reference/pending.h"

#include <algorithm>
#include <cstring>

#include "report/format_message.h"
#include "xref/table_file.h"
#include "xref/xref_table.h"

namespace {

constexpr int kElementTail = 5;  // kind, next, previous, resolved, sex hint
constexpr uint32_t kIndexOverflow = 0xFFFFFFFFu;
constexpr int kPieceSuffix = 10;  // the piece number of a KEY_PIECE key

// Raw bytes of one value, and of a key.
unsigned char valueBytes[kTableMaxEntryBytes];
unsigned char keyBytes[kMaxKeyBytes + kPieceSuffix];

// The piece read last (the first piece of the list an operation works on)
// and another for the pieces after it.
std::vector<PendingRef> firstPiece;
std::vector<PendingRef> otherPiece;

static_assert(kListPieceBytes == kTableMaxEntryBytes, "a held list takes any piece");

// The length of an identifier held in at most max bytes. A plain loop:
// identifiers are short, and this runs several times for every pointer.
inline size_t idLength(const char* id, size_t max) {
  size_t n = 0;
  while (n < max && id[n] != '\0') ++n;
  return n;
}

size_t fieldSize(size_t length) { return std::max<size_t>(kIdField, length + 1); }

size_t elementSize(const PendingRef& e) {
  return fieldSize(idLength(e.id, kMaxIdLength)) + kElementTail;
}

size_t piecebytes(const std::vector<PendingRef>& piece) {
  size_t n = 0;
  for (const PendingRef& e : piece) n += elementSize(e);
  return n;
}

// Writes the identifier field of id into out; returns its size. The zero
// bytes of a short field go in with a few word stores before the
// identifier, not one by one after it.
size_t putField(unsigned char* out, const char* id) {
  std::memset(out, 0, kIdField);
  size_t n = 0;
  for (; n < static_cast<size_t>(kMaxIdLength) && id[n] != '\0'; ++n) {
    out[n] = static_cast<unsigned char>(id[n]);
  }
  out[n] = 0;
  return fieldSize(n);
}

// The stored key of key's identifier with kind, and piece number n when
// kind is KEY_PIECE; returns its length.
uint16_t listKey(const XrefKey* key, uint16_t kind, uint32_t n) {
  size_t at = putField(keyBytes, key->id);
  keyBytes[at++] = static_cast<unsigned char>(kind & 0xff);
  keyBytes[at++] = static_cast<unsigned char>(kind >> 8);
  if (kind == KEY_PIECE) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (k > 0) keyBytes[at++] = static_cast<unsigned char>(digits[--k]);
  }
  return static_cast<uint16_t>(at);
}

// The KEY_INDEX key of key's list for elements like e.
uint16_t indexKey(const XrefKey* key, const PendingRef& e) {
  size_t at = putField(keyBytes, key->id);
  keyBytes[at++] = static_cast<unsigned char>(KEY_INDEX & 0xff);
  keyBytes[at++] = static_cast<unsigned char>(KEY_INDEX >> 8);
  keyBytes[at++] = e.kind;
  size_t n = strnlen(e.id, kMaxIdLength);
  std::memcpy(keyBytes + at, e.id, n);
  return static_cast<uint16_t>(at + n);
}

// Room a piece has under a key of kl bytes: for appending (kPieceBytes at
// most) and at all (what a block holds).
size_t appendRoom(uint16_t kl) {
  return std::min<size_t>(kPieceBytes, kTableMaxEntryBytes - kl);
}
size_t fullRoom(uint16_t kl) { return kTableMaxEntryBytes - kl; }

// Decodes a stored piece into piece; *more tells whether the list goes on
// beyond it (its last element's next is not 0).
void decodePiece(const unsigned char* bytes, size_t length, std::vector<PendingRef>& piece,
                 bool* more) {
  // The vector keeps its elements from call to call; they are overwritten
  // in place, so that decoding costs no allocation and no zero-filling.
  size_t count = 0;
  *more = false;
  size_t at = 0;
  while (at + kIdField + kElementTail <= length) {
    // A field whose 21st byte is 0 is 21 bytes long and holds its NUL.
    bool shortField = bytes[at + kIdField - 1] == 0;
    size_t n = shortField ? kIdField : idLength(reinterpret_cast<const char*>(bytes + at),
                                                std::min<size_t>(length - at, kMaxIdLength));
    size_t field = shortField ? kIdField : fieldSize(n);
    if (at + field + kElementTail > length) break;
    if (count == piece.size()) piece.emplace_back();
    PendingRef& e = piece[count++];
    std::memcpy(e.id, bytes + at, n);
    if (!shortField) e.id[n] = '\0';
    const unsigned char* tail = bytes + at + field;
    e.kind = tail[0];
    e.next = tail[1];
    e.previous = tail[2];
    e.resolved = tail[3];
    e.sexHint = tail[4];
    at += field + kElementTail;
  }
  piece.resize(count);
  if (!piece.empty()) *more = piece.back().next != 0;
}

// Encodes piece into valueBytes with its links; returns the length.
uint16_t encodePiece(const std::vector<PendingRef>& piece, bool more) {
  size_t at = 0;
  size_t count = piece.size();
  for (size_t i = 0; i < count; ++i) {
    const PendingRef& e = piece[i];
    at += putField(valueBytes + at, e.id);
    valueBytes[at++] = e.kind;
    valueBytes[at++] = static_cast<unsigned char>(i + 1 < count || more ? i + 2 : 0);
    valueBytes[at++] = static_cast<unsigned char>(i);
    valueBytes[at++] = e.resolved;
    valueBytes[at++] = e.sexHint;
  }
  return static_cast<uint16_t>(at);
}

// Reads piece n of key's list (n = 0: the value under key's own kind).
// Returns false when it is absent.
bool readPiece(RunContext& run, const XrefKey* key, uint32_t n, std::vector<PendingRef>& piece,
               bool* more) {
  uint16_t kl = n == 0 ? listKey(key, keyKind(key), 0) : listKey(key, KEY_PIECE, n);
  uint16_t length = 0;
  int status = 0;
  table_lookup(run.table, keyBytes, kl, valueBytes, sizeof valueBytes, &length, &status);
  if (status != 1) {
    piece.clear();
    *more = false;
    return false;
  }
  decodePiece(valueBytes, std::min<size_t>(length, sizeof valueBytes), piece, more);
  return true;
}

// The raw form of a first piece, for the common lists of one piece: the
// operations below look at and change the stored bytes in valueBytes
// without decoding them.
struct RawPiece {
  uint16_t kl = 0;      // the key's length, in keyBytes
  uint16_t length = 0;  // the value's length, in valueBytes
  int count = 0;        // its elements
  bool more = false;    // the list goes on in further pieces
  int firstResolved = -1;      // offset of the first resolved element but the last, or -1
  size_t firstResolvedField = 0;  // its identifier field's size
  int lastTail = -1;           // offset of the last element's kind byte
  int foundAt = -1;            // offset of the element rawScan found, or -1
};

// Looks up key's first piece (key's own kind) into valueBytes. Returns
// false when it is absent.
bool readRaw(RunContext& run, const XrefKey* key, RawPiece* raw) {
  raw->kl = listKey(key, keyKind(key), 0);
  int status = 0;
  table_lookup(run.table, keyBytes, raw->kl, valueBytes, sizeof valueBytes, &raw->length,
               &status);
  if (status != 1) return false;
  raw->length = std::min<uint16_t>(raw->length, sizeof valueBytes);
  return true;
}

// Whether the n bytes at a equal those at b (n is small: an identifier).
bool sameBytes(const unsigned char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Walks the piece in valueBytes once: fills raw's count and more, and
// returns the offset of the resolved byte of its first unresolved element
// matching element (when not null), or -1.
int rawScan(RawPiece* raw, const PendingRef* element) {
  size_t wanted = element != nullptr ? idLength(element->id, kMaxIdLength) : 0;
  int found = -1;
  raw->count = 0;
  raw->more = false;
  raw->firstResolved = -1;
  raw->lastTail = -1;
  raw->foundAt = -1;
  int resolvedAt = -1;  // the first resolved element, the last one included
  size_t resolvedField = 0;
  for (size_t at = 0; at + kIdField + kElementTail <= raw->length;) {
    const unsigned char* p = valueBytes + at;
    // A field whose 21st byte is 0 holds at most 20 characters and is 21
    // bytes long: the common case needs no count of its characters.
    size_t field = p[kIdField - 1] == 0
                       ? kIdField
                       : fieldSize(idLength(reinterpret_cast<const char*>(p),
                                            std::min<size_t>(raw->length - at, kMaxIdLength)));
    size_t tail = at + field;
    size_t next = tail + kElementTail;
    if (next > raw->length) break;
    ++raw->count;
    if (found < 0 && element != nullptr && valueBytes[tail] == element->kind &&
        valueBytes[tail + 3] == 0 && wanted < field && p[wanted] == 0 &&
        sameBytes(p, element->id, wanted)) {
      found = static_cast<int>(tail + 3);
      raw->foundAt = static_cast<int>(at);
    }
    raw->more = valueBytes[tail + 1] != 0 &&
                next + kIdField + kElementTail > raw->length;  // the last element
    if (resolvedAt < 0 && valueBytes[tail + 3] == 1) {
      resolvedAt = static_cast<int>(at);
      resolvedField = field;
    }
    if (raw->firstResolved < 0 && resolvedAt >= 0 && resolvedAt < static_cast<int>(at)) {
      raw->firstResolved = resolvedAt;  // a later element exists: it is not the last
      raw->firstResolvedField = resolvedField;
    }
    raw->lastTail = static_cast<int>(tail);
    at = next;
  }
  return found;
}

// Whether the unresolved element at offset from of the piece in valueBytes,
// whose resolved byte is at offset at, is element (id and kind).
bool heldElement(int from, int at, const PendingRef* element) {
  if (from < 0 || at < from + kIdField + 3) return false;
  const unsigned char* p = valueBytes + from;
  size_t field = static_cast<size_t>(at - 3 - from);
  size_t wanted = idLength(element->id, kMaxIdLength);
  return valueBytes[at - 3] == element->kind && valueBytes[at] == 0 && wanted < field &&
         p[wanted] == 0 && sameBytes(p, element->id, wanted);
}

// Whether match holds the list under the kl bytes in keyBytes on run's
// table; when it does, its bytes are copied into valueBytes.
bool takeHeld(const PendingMatch* match, const RunContext& run, uint16_t kl) {
  if (match == nullptr || !match->held || match->table != run.table || match->keyLength != kl ||
      std::memcmp(match->key, keyBytes, kl) != 0) {
    return false;
  }
  std::memcpy(valueBytes, match->bytes, match->length);
  return true;
}

// Makes match hold the list now in keyBytes (kl bytes) and valueBytes
// (length bytes; 0 for an absent list).
void hold(PendingMatch* match, const RunContext& run, uint16_t kl, uint16_t length) {
  match->held = kl <= sizeof match->key;
  if (!match->held) return;
  match->table = run.table;
  match->keyLength = kl;
  match->length = length;
  std::memcpy(match->key, keyBytes, kl);
  std::memcpy(match->bytes, valueBytes, length);
}

// The stored key of id with kind (KEY_RECORD or KEY_TAKEN) into keyBytes;
// returns its length.
uint16_t kindKey(const char* id, uint16_t kind) {
  size_t at = putField(keyBytes, id);
  keyBytes[at++] = static_cast<unsigned char>(kind & 0xff);
  keyBytes[at++] = static_cast<unsigned char>(kind >> 8);
  return static_cast<uint16_t>(at);
}

int insertFailure(RunContext& run) {
  run.sink.fatal("Fatal Error.  Insert Failure.");
  return 0;
}

// Writes piece n of key's list back.
int writePiece(RunContext& run, const XrefKey* key, uint32_t n,
               const std::vector<PendingRef>& piece, bool more) {
  uint16_t vl = encodePiece(piece, more);
  uint16_t kl = n == 0 ? listKey(key, keyKind(key), 0) : listKey(key, KEY_PIECE, n);
  if (table_insert(run.table, keyBytes, kl, valueBytes, vl) == 0) return insertFailure(run);
  return 1;
}

uint32_t getU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void putU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct ListShape {
  uint32_t pieces;
  uint32_t resolved;
  uint32_t firstResolved;
};

ListShape readShape(RunContext& run, const XrefKey* key) {
  ListShape shape{1, 0, 0};
  uint16_t kl = listKey(key, KEY_LIST, 0);
  unsigned char out[12];
  uint16_t length = 0;
  int status = 0;
  table_lookup(run.table, keyBytes, kl, out, sizeof out, &length, &status);
  if (status == 1 && length == sizeof out) {
    shape.pieces = std::max<uint32_t>(getU32(out), 1);
    shape.resolved = getU32(out + 4);
    shape.firstResolved = getU32(out + 8);
  }
  return shape;
}

int writeShape(RunContext& run, const XrefKey* key, const ListShape& shape) {
  unsigned char out[12];
  putU32(out, shape.pieces);
  putU32(out + 4, shape.resolved);
  putU32(out + 8, shape.firstResolved);
  uint16_t kl = listKey(key, KEY_LIST, 0);
  if (table_insert(run.table, keyBytes, kl, out, sizeof out) == 0) return insertFailure(run);
  return 1;
}

struct IndexPair {
  uint32_t piece;
  uint16_t count;
};

// The index pairs of elements like e in key's list; empty when none.
std::vector<IndexPair> readIndex(RunContext& run, const XrefKey* key, const PendingRef& e) {
  std::vector<IndexPair> pairs;
  uint16_t kl = indexKey(key, e);
  unsigned char out[kTableMaxEntryBytes];
  uint16_t length = 0;
  int status = 0;
  table_lookup(run.table, keyBytes, kl, out, sizeof out, &length, &status);
  if (status != 1) return pairs;
  for (size_t at = 0; at + 6 <= std::min<size_t>(length, sizeof out); at += 6) {
    pairs.push_back({getU32(out + at), static_cast<uint16_t>(out[at + 4] | out[at + 5] << 8)});
  }
  return pairs;
}

bool overflowed(const std::vector<IndexPair>& pairs) {
  return pairs.size() == 1 && pairs[0].piece == kIndexOverflow;
}

int writeIndex(RunContext& run, const XrefKey* key, const PendingRef& e,
               std::vector<IndexPair>& pairs) {
  uint16_t kl = indexKey(key, e);
  if (pairs.empty()) {
    table_delete(run.table, keyBytes, kl);
    return 1;
  }
  if (pairs.size() * 6 > fullRoom(kl)) pairs = {{kIndexOverflow, 0}};
  unsigned char out[kTableMaxEntryBytes];
  size_t at = 0;
  for (const IndexPair& p : pairs) {
    putU32(out + at, p.piece);
    out[at + 4] = static_cast<unsigned char>(p.count & 0xff);
    out[at + 5] = static_cast<unsigned char>(p.count >> 8);
    at += 6;
  }
  if (table_insert(run.table, keyBytes, kl, out, static_cast<uint16_t>(at)) == 0) {
    return insertFailure(run);
  }
  return 1;
}

// Counts one more unresolved element like e in piece n.
int indexAdd(RunContext& run, const XrefKey* key, const PendingRef& e, uint32_t n) {
  std::vector<IndexPair> pairs = readIndex(run, key, e);
  if (overflowed(pairs)) return 1;
  auto at = std::lower_bound(pairs.begin(), pairs.end(), n,
                             [](const IndexPair& p, uint32_t v) { return p.piece < v; });
  if (at != pairs.end() && at->piece == n && at->count < UINT16_MAX) {
    ++at->count;
  } else {
    pairs.insert(at, {n, 1});
  }
  return writeIndex(run, key, e, pairs);
}

// Counts one unresolved element like e in piece n less.
int indexRemove(RunContext& run, const XrefKey* key, const PendingRef& e, uint32_t n) {
  std::vector<IndexPair> pairs = readIndex(run, key, e);
  if (overflowed(pairs)) return 1;
  for (auto at = pairs.begin(); at != pairs.end(); ++at) {
    if (at->piece != n) continue;
    if (--at->count == 0) pairs.erase(at);
    return writeIndex(run, key, e, pairs);
  }
  return 1;
}

bool sameElement(const PendingRef& a, const PendingRef& b) {
  return a.kind == b.kind && std::strncmp(a.id, b.id, kMaxIdLength + 1) == 0;
}

// Index of the first unresolved element of piece that matches element, or -1.
int findUnresolved(const std::vector<PendingRef>& piece, const PendingRef& element) {
  for (size_t i = 0; i < piece.size(); ++i) {
    if (piece[i].resolved == 0 && sameElement(piece[i], element)) return static_cast<int>(i);
  }
  return -1;
}

// In a list of several pieces whose first piece is in firstPiece: finds the
// first unresolved element matching element. Returns its piece number (the
// piece is then in *piece, firstPiece or otherPiece) and *index, or -1.
int64_t locate(RunContext& run, const XrefKey* key, const PendingRef& element,
               std::vector<PendingRef>** piece, int* index) {
  std::vector<IndexPair> pairs = readIndex(run, key, element);
  if (pairs.empty()) return -1;
  std::vector<uint32_t> candidates;
  if (overflowed(pairs)) {
    ListShape shape = readShape(run, key);
    for (uint32_t n = 0; n < shape.pieces; ++n) candidates.push_back(n);
  } else {
    for (const IndexPair& p : pairs) candidates.push_back(p.piece);
  }
  for (uint32_t n : candidates) {
    std::vector<PendingRef>* p = &firstPiece;
    if (n != 0) {
      bool more;
      if (!readPiece(run, key, n, otherPiece, &more)) continue;
      p = &otherPiece;
    }
    int i = findUnresolved(*p, element);
    if (i >= 0) {
      *piece = p;
      *index = i;
      return n;
    }
  }
  return -1;
}

// Reads the first piece of key's list (kind KEY_PENDING) into firstPiece.
bool readFirst(RunContext& run, XrefKey* key, bool* more) {
  setKeyKind(key, KEY_PENDING);
  return readPiece(run, key, 0, firstPiece, more);
}

// Marks an unresolved element of a list of several pieces resolved (1) or
// refused (kRefused). firstPiece holds the first piece.
int settleInPieces(RunContext& run, XrefKey* key, const PendingRef& element, uint8_t mark) {
  std::vector<PendingRef>* piece = nullptr;
  int i = 0;
  int64_t n = locate(run, key, element, &piece, &i);
  if (n < 0) return -1;
  (*piece)[i].resolved = mark;
  ListShape shape = readShape(run, key);
  bool more = static_cast<uint32_t>(n) + 1 < shape.pieces;
  if (writePiece(run, key, static_cast<uint32_t>(n), *piece, more) != 1) return 0;
  if (indexRemove(run, key, element, static_cast<uint32_t>(n)) != 1) return 0;
  if (mark == 1) {
    ++shape.resolved;
    shape.firstResolved = std::min(shape.firstResolved, static_cast<uint32_t>(n));
    return writeShape(run, key, shape);
  }
  return 1;
}

// Adds element to a list of several pieces (firstPiece holds the first).
int addToPieces(RunContext& run, XrefKey* key, const PendingRef& element) {
  ListShape shape = readShape(run, key);
  size_t size = elementSize(element);
  uint32_t last = shape.pieces - 1;
  bool shapeChanged = false;

  if (shape.resolved > 0) {
    uint32_t firstSeen = shape.pieces;  // the first piece holding a resolved element
    for (uint32_t n = shape.firstResolved; n < shape.pieces; ++n) {
      std::vector<PendingRef>* piece = &firstPiece;
      bool more = n < last;
      if (n != 0) {
        if (!readPiece(run, key, n, otherPiece, &more)) continue;
        piece = &otherPiece;
      }
      uint16_t kl = n == 0 ? listKey(key, KEY_PENDING, 0) : listKey(key, KEY_PIECE, n);
      size_t bytes = piecebytes(*piece);
      for (size_t i = 0; i < piece->size(); ++i) {
        PendingRef& slot = (*piece)[i];
        if (slot.resolved != 1) continue;
        firstSeen = std::min(firstSeen, n);
        if (n == last && i + 1 == piece->size()) continue;  // the list's last element
        if (bytes - elementSize(slot) + size > fullRoom(kl)) continue;
        std::memcpy(slot.id, element.id, sizeof slot.id);
        slot.kind = element.kind;
        slot.sexHint = element.sexHint;
        slot.resolved = 0;
        if (writePiece(run, key, n, *piece, more) != 1) return 0;
        if (indexAdd(run, key, element, n) != 1) return 0;
        --shape.resolved;
        shape.firstResolved = firstSeen;
        return writeShape(run, key, shape);
      }
    }
    if (firstSeen != shape.firstResolved) {
      shape.firstResolved = firstSeen;
      shapeChanged = true;
    }
  }

  std::vector<PendingRef>* piece = &firstPiece;
  bool more = false;
  if (last != 0 && !readPiece(run, key, last, otherPiece, &more)) otherPiece.clear();
  if (last != 0) piece = &otherPiece;
  uint16_t kl = listKey(key, KEY_PIECE, last);
  if (!piece->empty() && piecebytes(*piece) + size > appendRoom(kl)) {
    // The last piece is full: the element opens a new one.
    if (writePiece(run, key, last, *piece, true) != 1) return 0;
    ++last;
    ++shape.pieces;
    shapeChanged = true;
    otherPiece.clear();
    piece = &otherPiece;
  }
  piece->push_back(element);
  piece->back().resolved = 0;
  if (writePiece(run, key, last, *piece, false) != 1) return 0;
  if (indexAdd(run, key, element, last) != 1) return 0;
  return shapeChanged ? writeShape(run, key, shape) : 1;
}

// Turns the one-piece list in firstPiece, which has no room for element,
// into a list of two pieces, element alone in the second.
int growToPieces(RunContext& run, XrefKey* key, const PendingRef& element) {
  ListShape shape{2, 0, 0};
  for (const PendingRef& e : firstPiece) {
    if (e.resolved == 1) ++shape.resolved;
    if (e.resolved == 0 && indexAdd(run, key, e, 0) != 1) return 0;
  }
  if (writePiece(run, key, 0, firstPiece, true) != 1) return 0;
  otherPiece.assign(1, element);
  otherPiece[0].resolved = 0;
  if (writePiece(run, key, 1, otherPiece, false) != 1) return 0;
  if (indexAdd(run, key, element, 1) != 1) return 0;
  return writeShape(run, key, shape);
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
  size_t n = id != nullptr ? idLength(id, kMaxIdLength) : 0;
  if (n > 0) std::memcpy(dest, id, n);
  dest[n] = '\0';
}

void makeKey(XrefKey* key, const char* id, uint16_t kind) {
  copyId(key->id, id);
  setKeyKind(key, kind);
}

uint16_t encodeKey(const XrefKey* key, unsigned char* out) {
  size_t at = putField(out, key->id);
  out[at++] = key->kind[0];
  out[at++] = key->kind[1];
  return static_cast<uint16_t>(at);
}

bool decodeKey(const unsigned char* bytes, uint16_t length, XrefKey* key) {
  if (length < kIdField + 2) return false;
  size_t n = strnlen(reinterpret_cast<const char*>(bytes), std::min<size_t>(length, kMaxIdLength));
  if (fieldSize(n) + 2 != length) return false;
  uint16_t kind = static_cast<uint16_t>(bytes[length - 2] | bytes[length - 1] << 8);
  if (kind != KEY_RECORD && kind != KEY_PENDING) return false;
  std::memcpy(key->id, bytes, n);
  key->id[n] = '\0';
  setKeyKind(key, kind);
  return true;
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
  if (tag[0] == 'I' && word_equal(tag, "INDI") == 0) return RECORD_INDI;
  if (tag[0] == 'F' && word_equal(tag, "FAM") == 0) return RECORD_FAM;
  return RECORD_OTHER;
}

namespace {

// The value of key's identifier under keyKind (KEY_RECORD or KEY_TAKEN),
// one element that tells a RecordKind: true when it stands, with *kind
// (when not null); key's kind becomes keyKind.
bool findKind(RunContext& run, XrefKey* key, uint16_t keyKind, RecordKind* kind) {
  setKeyKind(key, keyKind);
  uint16_t kl = listKey(key, keyKind, 0);
  unsigned char value[kIdField + kElementTail];
  uint16_t length = 0;
  int status = 0;
  table_lookup(run.table, keyBytes, kl, value, sizeof value, &length, &status);
  if (status != 1) return false;
  if (kind != nullptr) {
    *kind = length == sizeof value ? static_cast<RecordKind>(value[kIdField]) : RECORD_OTHER;
  }
  return true;
}

// Stores kind as the value of id under keyKind; table_insert's result.
int storeKind(RunContext& run, const char* id, uint16_t keyKind, RecordKind kind) {
  uint16_t kl = kindKey(id, keyKind);
  unsigned char value[kIdField + kElementTail] = {};
  value[kIdField] = kind;
  return table_insert(run.table, keyBytes, kl, value, sizeof value);
}

}  // namespace

bool findRecordKey(RunContext& run, XrefKey* key, RecordKind* kind) {
  return findKind(run, key, KEY_RECORD, kind);
}

int storeRecordKey(RunContext& run, const char* id, RecordKind kind) {
  return storeKind(run, id, KEY_RECORD, kind);
}

int storeTakenKind(RunContext& run, const char* id, RecordKind kind) {
  return storeKind(run, id, KEY_TAKEN, kind);
}

bool findTakenKind(RunContext& run, XrefKey* key, RecordKind* kind) {
  return findKind(run, key, KEY_TAKEN, kind);
}

int dropRecordKey(RunContext& run, const char* id) {
  uint16_t kl = kindKey(id, KEY_RECORD);
  return table_delete(run.table, keyBytes, kl) == 1 ? 1 : -1;
}

int findPending(RunContext& run, XrefKey* key, const PendingRef* element, PendingMatch* match) {
  setKeyKind(key, KEY_PENDING);
  RawPiece raw;
  raw.kl = listKey(key, KEY_PENDING, 0);
  if (takeHeld(match, run, raw.kl)) {
    // The caller's copy of the list (an absent list is held with no bytes,
    // which hold no element).
    raw.length = match->length;
  } else {
    int status = 0;
    table_lookup(run.table, keyBytes, raw.kl, valueBytes, sizeof valueBytes, &raw.length,
                 &status);
    raw.length = status == 1 ? std::min<uint16_t>(raw.length, sizeof valueBytes) : 0;
    if (status != 1) {
      if (match != nullptr) {
        hold(match, run, raw.kl, 0);
        match->count = 0;
        match->from = match->at = -1;
      }
      return -1;
    }
    if (match != nullptr) match->held = false;
  }
  int at = rawScan(&raw, element);
  if (match != nullptr && !raw.more) {
    if (!match->held) hold(match, run, raw.kl, raw.length);
    match->count = raw.count;
    match->from = raw.foundAt;
    match->at = at;
  }
  if (!raw.more) return at >= 0 ? 1 : -1;
  if (match != nullptr) match->held = false;
  bool more = false;
  decodePiece(valueBytes, raw.length, firstPiece, &more);
  std::vector<PendingRef>* piece = nullptr;
  int i = 0;
  return locate(run, key, *element, &piece, &i) >= 0 ? 1 : -1;
}

int resolvePending(RunContext& run, XrefKey* key, const PendingRef* element,
                   PendingMatch* match) {
  RawPiece raw;
  raw.kl = listKey(key, keyKind(key), 0);
  const bool held = takeHeld(match, run, raw.kl);
  int at;
  if (held) {
    raw.length = match->length;
    if (heldElement(match->from, match->at, element)) {
      // The element the last search found: no need to search again.
      raw.count = match->count;
      at = match->at;
    } else {
      at = rawScan(&raw, element);
    }
  } else {
    int status = 0;
    table_lookup(run.table, keyBytes, raw.kl, valueBytes, sizeof valueBytes, &raw.length,
                 &status);
    if (status != 1) return -1;
    raw.length = std::min<uint16_t>(raw.length, sizeof valueBytes);
    at = rawScan(&raw, element);
  }

  if (!raw.more && raw.count == 1) {
    // One element, or a record key: settled by taking the key away.
    if (table_delete(run.table, keyBytes, raw.kl) != 1) {
      char message[kMaxIdLength + 40];
      run.sink.fatal(formatMessage(message, sizeof message, "Resolve error (RIN = %.*s)",
                                   kMaxIdLength, key->id));
      return 0;
    }
    if (held) {
      match->length = 0;  // the list is gone
      match->count = 0;
      match->from = match->at = -1;
    }
    return 1;
  }
  if (raw.more) {
    bool more = false;
    decodePiece(valueBytes, raw.length, firstPiece, &more);
    return settleInPieces(run, key, *element, 1);
  }

  if (at < 0) return -1;
  valueBytes[at] = 1;
  if (table_rewrite(run.table, keyBytes, raw.kl, valueBytes, raw.length, static_cast<uint16_t>(at),
                    static_cast<uint16_t>(raw.length - at - 1)) == 0) {
    return insertFailure(run);
  }
  if (held) {
    match->bytes[at] = 1;
    match->from = match->at = -1;
  }
  return 1;
}

int loadPending(RunContext& run, XrefKey* key, std::vector<PendingRef>& list) {
  bool more = false;
  if (!readFirst(run, key, &more)) {
    list.clear();
    return -1;
  }
  list = firstPiece;
  if (more) {
    ListShape shape = readShape(run, key);
    for (uint32_t n = 1; n < shape.pieces; ++n) {
      bool further;
      if (readPiece(run, key, n, otherPiece, &further)) {
        list.insert(list.end(), otherPiece.begin(), otherPiece.end());
      }
    }
  }
  return 1;
}

int addPending(RunContext& run, XrefKey* key, PendingRef* element) {
  element->next = 0;
  element->previous = 0;
  element->resolved = 0;
  setKeyKind(key, KEY_PENDING);
  RawPiece raw;
  size_t length = idLength(element->id, kMaxIdLength);
  size_t field = fieldSize(length);
  if (!readRaw(run, key, &raw)) {
    // A new list of one element, the most common kind.
    size_t at = putField(valueBytes, element->id);
    valueBytes[at++] = element->kind;
    valueBytes[at++] = 0;
    valueBytes[at++] = 0;
    valueBytes[at++] = 0;
    valueBytes[at++] = element->sexHint;
    if (table_insert(run.table, keyBytes, raw.kl, valueBytes, static_cast<uint16_t>(at)) == 0) {
      return insertFailure(run);
    }
    return 1;
  }
  rawScan(&raw, nullptr);
  bool more = false;
  if (!raw.more) {
    // In place, when the element takes exactly the room of the first
    // resolved one, or goes last with room to spare; otherwise through the
    // decoded piece below.
    if (raw.firstResolved >= 0 && raw.firstResolvedField == field) {
      unsigned char* slot = valueBytes + raw.firstResolved;
      putField(slot, element->id);
      slot[field] = element->kind;  // next and previous stay
      slot[field + 3] = 0;
      slot[field + 4] = element->sexHint;
      size_t after = raw.firstResolved + field + kElementTail;
      if (table_rewrite(run.table, keyBytes, raw.kl, valueBytes, raw.length,
                        static_cast<uint16_t>(raw.firstResolved),
                        static_cast<uint16_t>(raw.length - after)) == 0) {
        return insertFailure(run);
      }
      return 1;
    }
    if (raw.firstResolved < 0 && raw.lastTail >= 0 &&
        raw.length + field + kElementTail <= appendRoom(raw.kl)) {
      valueBytes[raw.lastTail + 1] = static_cast<unsigned char>(raw.count + 1);
      size_t at = raw.length + putField(valueBytes + raw.length, element->id);
      valueBytes[at++] = element->kind;
      valueBytes[at++] = 0;
      valueBytes[at++] = static_cast<unsigned char>(raw.count);
      valueBytes[at++] = 0;
      valueBytes[at++] = element->sexHint;
      if (table_rewrite(run.table, keyBytes, raw.kl, valueBytes, static_cast<uint16_t>(at),
                        static_cast<uint16_t>(raw.lastTail + 1), 0) == 0) {
        return insertFailure(run);
      }
      return 1;
    }
  }
  decodePiece(valueBytes, raw.length, firstPiece, &more);
  if (more) return addToPieces(run, key, *element);

  // Every element but the last may be taken over once it is resolved.
  uint16_t kl = listKey(key, KEY_PENDING, 0);
  size_t bytes = piecebytes(firstPiece);
  size_t size = elementSize(*element);
  for (size_t i = 0; i + 1 < firstPiece.size(); ++i) {
    PendingRef& slot = firstPiece[i];
    if (slot.resolved != 1 || bytes - elementSize(slot) + size > fullRoom(kl)) continue;
    std::memcpy(slot.id, element->id, sizeof slot.id);
    slot.kind = element->kind;
    slot.sexHint = element->sexHint;
    slot.resolved = 0;
    return writePiece(run, key, 0, firstPiece, false);
  }
  if (bytes + size <= appendRoom(kl)) {
    firstPiece.push_back(*element);
    return writePiece(run, key, 0, firstPiece, false);
  }
  return growToPieces(run, key, *element);
}

int refusePending(RunContext& run, XrefKey* key, const PendingRef* element) {
  bool more = false;
  if (!readPiece(run, key, 0, firstPiece, &more)) return -1;
  if (more) return settleInPieces(run, key, *element, kRefused);
  int i = findUnresolved(firstPiece, *element);
  if (i < 0) return -1;
  firstPiece[i].resolved = kRefused;
  return writePiece(run, key, 0, firstPiece, false);
}

RecordKind pendingOwner(RunContext& run, XrefKey* key) {
  bool more = false;
  if (!readFirst(run, key, &more) || firstPiece.empty()) return RECORD_OTHER;
  uint8_t firstKind = firstPiece[0].kind;
  for (const PendingRef& e : firstPiece) {
    if (e.resolved != kRefused) return linkOwner(e.kind);
  }
  if (more) {
    ListShape shape = readShape(run, key);
    for (uint32_t n = 1; n < shape.pieces; ++n) {
      bool further;
      if (!readPiece(run, key, n, otherPiece, &further)) continue;
      for (const PendingRef& e : otherPiece) {
        if (e.resolved != kRefused) return linkOwner(e.kind);
      }
    }
  }
  return linkOwner(firstKind) == RECORD_FAM ? RECORD_INDI : RECORD_FAM;
}
