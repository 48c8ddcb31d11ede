// Which records may still wait for the answer to one of their pointers.
//
// The repair walk removes a linking line (FAMS, FAMC, HUSB, WIFE, CHIL) that
// names a record of the wrong kind, and telling the kind costs a table
// lookup for every such line: about four million on a file of a million
// individuals. Most lines need none. The collection walk notes a pointer's
// element only under a record of the type that may carry the line (FAMS
// and FAMC under individuals, the others under families), and an element is
// resolved only by the reciprocal line of the named record, so a resolved
// pair always joins an individual and a family. A pointer of the wrong kind
// therefore leaves its element unresolved, and the record it stands in is
// one whose identifier the elements still waiting at the end of the
// collection walk name.
//
// The collection walk counts, for each identifier, the elements naming it
// that it adds and resolves, in a counting filter of fixed size: each
// identifier has two counters, shared with other identifiers, and a counter
// that reaches its top stays there. The repair walk asks the filter; a "no"
// is certain, a "yes" may be wrong (then the full check runs), so the
// answer never changes what the repair does. Its memory grows with the
// file, a byte for every eight records, within a share of the table's
// budget (countersFor).
//
// The pass keeps a second filter of this kind by list (the openLists of
// its ReferenceWalk): an identifier counts the elements the collection walk
// adds to its own pending list and resolves there. The repair walk adds no
// elements, so a record whose counters are zero has no element waiting, and
// pntrCheck need not look its list up: most records of a file are such.
// The collection walk asks it too, as it goes: storePointer looks for an
// element to settle only in a list whose counters are not zero, and notes
// an element before writing it, so the counters never fall behind a list.
#ifndef KINMEND_REFERENCE_OPEN_POINTERS_H_
#define KINMEND_REFERENCE_OPEN_POINTERS_H_

#include <cstddef>
#include <cstdint>

// One pass's filter; it owns its counters (one byte each, made at the
// first reset) until it is destroyed. A filter never reset answers "yes" to
// everything.
class OpenPointers {
 public:
  // The fewest counters a filter has (256 KiB).
  static constexpr uint32_t kMinCounters = 1u << 18;

  OpenPointers() = default;
  ~OpenPointers();
  OpenPointers(const OpenPointers&) = delete;
  OpenPointers& operator=(const OpenPointers&) = delete;

  // Empties the filter, with `counters` counters (a power of two, at least
  // kMinCounters; made again when the number changes); called as the
  // collection walk begins.
  void reset(uint32_t counters = kMinCounters);

  // The counters for a walk over about `records` records whose table may
  // hold tableBudget bytes: one for every eight records, as a power of two,
  // so that the identifiers of a large file take no larger share of them
  // than those of a small one (a share that made "yes" the answer for a
  // quarter of the records of a file of ten million individuals); but at
  // least kMinCounters and, beyond that, no more than a 64th of the
  // table's budget.
  static uint32_t countersFor(uint64_t records, uint64_t tableBudget);

  // Ends the filter's use: until the next reset every answer is "yes", so
  // hooks called outside a pass's walks always check in full.
  void end() { usable_ = false; }

  // Where an identifier's counters lie: taken once by a caller that notes
  // or asks about one identifier more than once.
  struct Place {
    uint64_t hash;
  };
  static Place placeOf(const char* id);

  // The collection walk has added an unresolved element naming id (a record
  // identifier, NUL-terminated), or has resolved one.
  void noteOpened(const char* id) { noteOpened(placeOf(id)); }
  void noteAnswered(const char* id) { noteAnswered(placeOf(id)); }
  void noteOpened(Place place);
  void noteAnswered(Place place);

  // False when no element naming id was left unresolved by the collection
  // walk; true when one may have been.
  bool mayHaveOpen(const char* id) const { return mayHaveOpen(placeOf(id)); }
  bool mayHaveOpen(Place place) const;
  // The same for the n bytes at id (an identifier read where it stands,
  // without its NUL).
  bool mayHaveOpen(const char* id, size_t n) const;

 private:
  uint8_t* counters_ = nullptr;
  uint32_t count_ = 0;   // counters_ holds count_ counters
  bool usable_ = false;  // false: outside a pass, or no block; every answer is yes
};

#endif  // KINMEND_REFERENCE_OPEN_POINTERS_H_
