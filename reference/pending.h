// The keys the reference pass puts into the cross-reference table, and the
// pending lists stored under them.
//
// Identifiers have 0 to kMaxIdLength (255) characters. In keys and elements
// an identifier takes an identifier field: its bytes, then zero bytes up to
// max(21, length + 1) bytes. The common identifiers of at most 20
// characters therefore take 21 bytes, and a longer one only what it needs
// plus its NUL: no fixed field of 256 bytes anywhere in the table.
//
// Key, as stored (encodeKey): the identifier field, then the kind as two
// bytes, little-endian, then what the kind adds:
//   KEY_RECORD  0  a record with the identifier exists (23 bytes for an
//                  identifier of up to 20 characters)
//   KEY_PENDING 1  the pending list of the identifier, or its first piece
//   KEY_PIECE   2  piece n >= 1 of a long list: n in decimal digits (1 to
//                  10 bytes), so that the bucket function, which reads a
//                  key's digits, spreads the pieces of a long list over
//                  neighbouring buckets instead of one ever longer chain
//   KEY_LIST    3  the shape of a list of more than one piece (ListShape)
//   KEY_INDEX   4  where a list of more than one piece holds unresolved
//                  elements naming one record: 1 more byte, the LinkKind,
//                  then the named identifier's bytes (no field, no NUL)
//   KEY_TAKEN   5  the kind of a record whose record key the repair walk
//                  took away once duplicates were found, kept only when a
//                  record without an identifier may name it (its value is
//                  a KEY_RECORD value)
//
// A KEY_RECORD value is one element (26 bytes), all zero but its kind
// byte, which holds the record's RecordKind (that of the first record with
// the identifier, the one the repair keeps; INDI and FAM take precedence
// over records of other types, which are noted so that a linking pointer
// to them is known to be of the wrong kind).
//
// Element, as stored, one per pending pointer (26 bytes for an identifier of
// up to 20 characters):
//   field  identifier of the other record (identifier field, see above)
//   +0  1  LinkKind: 0 FAMS, 1 FAMC, 2 CHIL, 3 HUSB, 4 WIFE
//   +1  1  next: 1-based index of the following element in its piece, 0 for
//          the last element of the list; the last element of a piece that
//          the list goes on beyond has the piece's element count + 1
//   +2  1  previous: 1-based index of the preceding element in its piece, 0
//          for the first
//   +3  1  resolved: 0 pending, 1 resolved, 2 refused (kRefused)
//   +4  1  sex hint: 0 none, 1 male, 2 female
//
// An element E in the list of identifier X means: the record E.id points to
// X and expects the record X to carry a line of kind E.kind pointing back to
// E.id. An individual carries FAMS and FAMC lines, a family HUSB, WIFE and
// CHIL lines (linkOwner); when X is a record of the other kind, E is
// refused: no line answers it, and the repair removes the pointer line that
// made it.
//
// Lists have no fixed length. A list is a sequence of pieces, each a table
// value that fits one block of the table file (table_file.h): the first
// piece under the KEY_PENDING key, the others under KEY_PIECE keys. A piece
// takes elements up to kPieceBytes (36 elements of 26 bytes), or less when
// a long key leaves less room in a block; a list of up to 36 such elements
// is therefore one value, its elements in list order. A list of more pieces
// also has a KEY_LIST entry (its shape) and KEY_INDEX entries, so that
// finding, resolving and adding an element reads and writes one piece and a
// few small entries, never the whole list: a family of thousands of
// children costs time in proportion to its children.
//
// ListShape value: pieces (u32), resolved (u32: elements with resolved 1),
// firstResolved (u32: no piece before it holds a resolved element), all
// little-endian. KEY_INDEX value: pairs of piece number (u32) and count
// (u16) of the unresolved elements with that kind and identifier, in
// ascending piece order; the single pair (kIndexOverflow, 0) says the
// pairs did not fit, and the list is then searched piece by piece.
//
// Order and reuse: addPending puts the new element in the first element of
// the list, the last excepted, that is resolved (not refused), where the
// new element fits its piece; else after the last element (in a new piece
// when the last is full). pntrCheck and make_records take a list's elements
// in list order.
#ifndef KINMEND_REFERENCE_PENDING_H_
#define KINMEND_REFERENCE_PENDING_H_

#include <cstdint>
#include <vector>

#include "context/run_context.h"
#include "gedlib/node.h"

enum KeyKind : uint16_t {
  KEY_RECORD = 0,
  KEY_PENDING = 1,
  KEY_PIECE = 2,
  KEY_LIST = 3,
  KEY_INDEX = 4,
  KEY_TAKEN = 5
};

enum LinkKind : uint8_t { LINK_FAMS = 0, LINK_FAMC = 1, LINK_CHIL = 2, LINK_HUSB = 3, LINK_WIFE = 4 };

// The type of a record, as its KEY_RECORD value tells it.
enum RecordKind : uint8_t { RECORD_OTHER = 0, RECORD_INDI = 1, RECORD_FAM = 2 };

// The resolved value of a refused element.
constexpr uint8_t kRefused = 2;

// The shortest identifier field.
constexpr int kIdField = 21;
// The most element bytes a piece takes when the block leaves room.
constexpr int kPieceBytes = 936;
// The longest stored key: a KEY_INDEX key of two longest identifiers.
constexpr int kMaxKeyBytes = kMaxIdLength + 1 + 2 + 1 + kMaxIdLength;

// A key as the pass handles it; encodeKey gives its stored bytes.
struct XrefKey {
  char id[kMaxIdLength + 1];  // NUL-terminated
  uint8_t kind[2];            // KeyKind, little-endian
};

// An element as the pass handles it; next and previous are set when a
// piece is stored and are not read back.
struct PendingRef {
  char id[kMaxIdLength + 1];  // NUL-terminated
  uint8_t kind;               // LinkKind
  uint8_t next;
  uint8_t previous;
  uint8_t resolved;  // 0 pending, 1 resolved, 2 refused
  uint8_t sexHint;   // 0 none, 1 male, 2 female
};

// Copies at most kMaxIdLength characters of id into the identifier dest
// (kMaxIdLength + 1 bytes) and ends it with a NUL.
void copyId(char* dest, const char* id);

// Fills key with id (bounded) and kind.
void makeKey(XrefKey* key, const char* id, uint16_t kind);
void setKeyKind(XrefKey* key, uint16_t kind);
uint16_t keyKind(const XrefKey* key);

// The stored bytes of a KEY_RECORD or KEY_PENDING key into out (room for
// kMaxKeyBytes); returns their number.
uint16_t encodeKey(const XrefKey* key, unsigned char* out);

// Reads stored key bytes back: true for a KEY_RECORD or KEY_PENDING key,
// with *key filled; false for the other kinds and for damaged bytes.
bool decodeKey(const unsigned char* bytes, uint16_t length, XrefKey* key);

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
bool findRecordKey(RunContext& run, XrefKey* key, RecordKind* kind);

// Stores the record key of id with kind; the result of table_insert (1 new,
// 2 replaced, 0 failed).
int storeRecordKey(RunContext& run, const char* id, RecordKind kind);

// Takes the record key of id away: 1 when it stood, -1 when it did not.
// What resolvePending does to a record key, without reading its value
// first: a record key's value is always one element.
int dropRecordKey(RunContext& run, const char* id);

// Keeps kind under id's KEY_TAKEN key, for the repair walk that has just
// taken id's record key away: a pointer line of a record without an
// identifier, which the collection walk did not collect, is told by it
// later. The result of table_insert (1 new, 2 replaced, 0 failed).
int storeTakenKind(RunContext& run, const char* id, RecordKind kind);

// Looks up what storeTakenKind kept for key's identifier (key's kind
// becomes KEY_TAKEN). Returns true when it stands, with *kind.
bool findTakenKind(RunContext& run, XrefKey* key, RecordKind* kind);

// The operations below work on the lists in run.table. A list that cannot be
// stored is a fatal error (run.sink.fatal, which does not return). Each
// returns 1 on success, -1 when the list or the element is not there. key
// and element are the caller's and may be changed (the key's kind, the
// element's links).

// The most bytes of a stored list piece (kTableMaxEntryBytes of the table).
constexpr int kListPieceBytes = 984;

// A copy of one list of one piece as the table holds it, kept by the caller
// between calls so that findPending and resolvePending need not look it up
// again: the collection walk keeps its record's own list from one pointer
// line of the record to the next. findPending fills it (whatever list it
// read) and uses it when it holds key's list on the same table;
// resolvePending uses it likewise and keeps it up to date with what it
// writes. It describes a list truly only while nothing but calls given it
// changes that list: the caller sets held to false when it changes the list
// otherwise (addPending, refusePending, a call without it) or when the
// table may have changed. A match of another key or table is never used. A
// list of several pieces is never held.
struct PendingMatch {
  const XrefTable* table = nullptr;
  bool held = false;       // bytes hold the list under key, or its absence
  uint16_t keyLength = 0;  // of the stored key
  uint16_t length = 0;     // of the list's stored bytes; 0 for an absent list
  int count = 0;           // the piece's elements, as the last search found
  int from = -1;           // where the element last found starts, or -1
  int at = -1;             // where its resolved byte is, or -1
  unsigned char key[kMaxIdLength + 1 + 2];  // the stored key (keyLength bytes)
  unsigned char bytes[kListPieceBytes];     // the stored list (length bytes)
};

// Looks for an unresolved element with element's id and kind in key's
// pending list (the key's kind is set to KEY_PENDING). match, when not
// null, is used when it holds the list (see PendingMatch) and then holds
// it and describes this search.
int findPending(RunContext& run, XrefKey* key, const PendingRef* element,
                PendingMatch* match = nullptr);

// Settles element in key's value (kind as the caller set it): a value of
// one element goes with its key, in a longer list the element is marked
// resolved. match, when not null, is used when it holds the list (see
// PendingMatch) and is kept up to date with the change.
int resolvePending(RunContext& run, XrefKey* key, const PendingRef* element,
                   PendingMatch* match = nullptr);

// Reads key's whole pending list, in list order, into list (replacing what
// it held). 1 found, -1 absent (list emptied).
int loadPending(RunContext& run, XrefKey* key, std::vector<PendingRef>& list);

// Adds element to key's pending list, reusing a resolved element first.
int addPending(RunContext& run, XrefKey* key, PendingRef* element);

// Marks the first unresolved element of key's list (kind as the caller set
// it) with element's id and kind as refused; the list stays whatever its
// length, so that a later pointer to the record can still tell its kind.
int refusePending(RunContext& run, XrefKey* key, const PendingRef* element);

// The kind of record key's list asks for: the owner of its first element
// that is not refused, or, when all are refused, the other kind than the
// owner of its first. Reads only as many pieces as it needs. RECORD_OTHER
// when the list is absent.
RecordKind pendingOwner(RunContext& run, XrefKey* key);

#endif  // KINMEND_REFERENCE_PENDING_H_
