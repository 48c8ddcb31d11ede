// The collection grammar and its hooks: the first walk of the reference
// pass, which stores every record identifier and notes, for every pointer
// between individuals and families, the reciprocal line still to be found.
//
// For a pointer line of record A to record B, storePointer first looks in
// A's own pending list for an element saying that B already pointed at A
// expecting exactly this line; found, that element is settled. Otherwise B's
// list gets an element saying that A expects B to carry the reciprocal line.
// So after the walk every unresolved element is a line the repair walk must
// add (to an existing record) or a record it must create. A family whose
// HUSB names an individual that expects to be its WIFE (by its SEX line), or
// the other way round, is answered all the same, with the incorrect-sex
// warning in a 5.x file only: GEDCOM 7.0's HUSB and WIFE tell no sex.
//
// The status hooks indiRecord and famRecord, which the grammar names too,
// are the record passes' own (records/record_progress.h). Every hook gets
// the pass's ReferenceWalk as its context.
//
// Each hook first reads what its line says and then works the table with it
// (collectRecord, collectPointer, noteOtherId, noteLinkWithoutId). When the
// walk's `events` is set, the walk is the reading half on a thread of its
// own (collect_ahead.h): the hooks put what they read there as events
// (collect_events.h), and applyCollectEvents does the rest, in order, on
// the run's thread.
#include <cstdlib>
#include <cstring>

#include "grammar/grammar.h"
#include "records/bounded_copy.h"
#include "records/record_id.h"
#include "report/format_message.h"
#include "reference/collect_events.h"
#include "reference/open_pointers.h"
#include "reference/pending.h"
#include "reference/pointer.h"
#include "reference/reference_pass.h"
#include "xref/xref_table.h"

const char* const collectGrammarText =
    "0 TOP\n"
    "1 HEAD\n"
    "2 SUBM\n"
    "3 - stub 9\n"
    "1 SOUR\n"
    "2 - store_xref\n"
    "2 REPO\n"
    "3 - stub 9\n"
    "2 SOUR\n"
    "3 - stub 9\n"
    "2 NOTE\n"
    "3 - stub 9\n"
    "2 REFS\n"
    "3 - stub 9\n"
    "2 SUBM\n"
    "3 - stub 9\n"
    "1 INDI individual here\n"
    "2 - store_xref\n"
    "2 NAME\n"
    "3 - indiRecord\n"
    "2 FAMC\n"
    "3 - storePointer 1\n"
    "2 FAMS\n"
    "3 - storePointer 0\n"
    "1 FAM\n"
    "2 - store_xref\n"
    "2 - famRecord\n"
    "2 HUSB\n"
    "3 - storePointer 3\n"
    "2 WIFE\n"
    "3 - storePointer 4\n"
    "2 CHIL\n"
    "3 - storePointer 2\n"
    "1 *\n"
    "2 - store_xref\n"
    "1 EOF\n"
    "2 - trlr_hook\n"
    "1 TRLR\n"
    "2 - trlr_hook";

GedNode* loadCollectGrammar(int16_t* status) {
  int16_t localStatus = 0;
  if (status == nullptr) status = &localStatus;
  *status = 0;
  return load_grammar(collectGrammarText, status);
}

namespace {

// Notes the identifier of a record that is neither an individual nor a
// family (SOUR, NOTE, OBJE, REPO, SUBM, ...), so that the repair walk knows
// a linking pointer to it is of the wrong kind and makes no record with
// it. The first record with the identifier notes it; a later one, and a
// record whose identifier an individual or family has taken, changes
// nothing and is not reported: duplicates are sought among individuals
// and families only. The run's recordId is left alone, since the messages
// of the next individual or family may name the last one taken.
void noteOtherId(ReferenceWalk& walk, const char* id) {
  XrefKey key;
  makeKey(&key, id, KEY_RECORD);
  if (findRecordKey(walk.run, &key, nullptr)) return;
  if (storeRecordKey(walk.run, id, RECORD_OTHER) == 1) ++walk.recordsCollected;
}

// noteOtherId for the identifier of xref, when it has one within the limit.
void noteOtherRecord(ReferenceWalk& walk, const char* xref) {
  if (xref == nullptr || xref[0] != '@') return;
  char id[kMaxIdLength + 1];
  pointerId(xref, id);
  if (xref[std::strlen(id) + 1] != '@') return;  // no closing "@" within the limit
  if (walk.events != nullptr)
    walk.events->other(id);
  else
    noteOtherId(walk, id);
}

// recordKindOf's answer for line, whose node_xref answer is xref: the tag
// follows the identifier's closing "@" (which node_xref found before any
// blank or NUL) and the blanks after it.
RecordKind kindAfter(GedNode* line, const char* xref) {
  if (xref == nullptr) return recordKindOf(line);
  const char* tag = xref + 1;
  while (*tag != '@') ++tag;
  ++tag;
  while (is_blank(static_cast<unsigned char>(*tag))) ++tag;
  if (tag[0] == 'I' && word_equal(tag, "INDI") == 0) return RECORD_INDI;
  if (tag[0] == 'F' && word_equal(tag, "FAM") == 0) return RECORD_FAM;
  return RECORD_OTHER;
}

// Notes a linking line of a record without a usable identifier, and the
// identifier it names (null: none).
void noteLinkWithoutId(ReferenceWalk& walk, const char* id) {
  if (!walk.linksWithoutId) {
    walk.linksWithoutId = true;
    walk.namedWithoutId.reset();
  }
  if (id != nullptr) walk.namedWithoutId.noteOpened(id);
}

// Notes that record, an individual (kind) or a family without a usable
// identifier, has a line the repair walk checks for the kind of record it
// names (FAMC or FAMS in an individual, HUSB, WIFE or CHIL in a family),
// and the identifiers such lines name.
void noteLinksWithoutId(ReferenceWalk& walk, GedNode* record, RecordKind kind) {
  for (GedNode* line = record->child; line != nullptr; line = line->next) {
    const char* tag = node_tag(line);
    if (tag == nullptr) continue;
    if (kind == RECORD_INDI ? word_equal(tag, "FAMC") != 0 && word_equal(tag, "FAMS") != 0
                            : word_equal(tag, "HUSB") != 0 && word_equal(tag, "WIFE") != 0 &&
                                  word_equal(tag, "CHIL") != 0)
      continue;
    const char* v = node_value(line);
    char id[kMaxIdLength + 1];
    const bool names = namesRecord(v);
    if (names) pointerId(v, id);
    if (walk.events != nullptr)
      walk.events->linkWithoutId(names ? id : nullptr);
    else
      noteLinkWithoutId(walk, names ? id : nullptr);
  }
}

// Stores the record key of an individual or family (kind) whose
// identifier is run.recordId; a second one with the identifier is a
// duplicate, reported, and its pointer lines are not collected.
WalkResult collectRecord(ReferenceWalk& walk, RecordKind kind) {
  RunContext& run = walk.run;
  // The key's value tells the record's kind, so that the repair walk can
  // tell a pointer to a record of the wrong kind. A second individual or
  // family with the identifier leaves the key as the first one made it,
  // so that the key keeps telling the kind of the record the repair walk
  // keeps. A record of another type that had the identifier gives it up:
  // individuals and families are what the pointers here link.
  XrefKey key;
  makeKey(&key, run.recordId, KEY_RECORD);
  RecordKind first;
  if (findRecordKey(run, &key, &first)) {
    if (first == RECORD_OTHER) {
      storeRecordKey(run, run.recordId, kind);  // counted when the other record was noted
      return WalkResult::kContinue;
    }
    walk.duplicatesFound = 1;
    char message[kIdMessageRoom];
    run.sink.error(
        formatMessage(message, sizeof message, "Duplicate RIN or MRIN (%s)", run.recordId));
    run.sink.error("record deleted.\n");
    return WalkResult::kSkipDuplicate;  // its pointer lines are not collected
  }
  if (storeRecordKey(run, run.recordId, kind) == 1) ++walk.recordsCollected;
  return WalkResult::kContinue;
}

// Collects a linking line of kind k (a LinkKind) of the record whose
// identifier is run.recordId, naming element.id; male: the record's SEX
// line says male (asked for FAMS only). See the file's comment.
WalkResult collectPointer(ReferenceWalk& walk, int k, bool male, PendingRef element) {
  RunContext& run = walk.run;
  const char* target = element.id;  // element's kind changes below, never its id
  uint8_t sought = static_cast<uint8_t>(k);
  uint8_t added = 0;
  uint8_t hint = 0;
  switch (k) {
    case LINK_FAMS: added = male ? LINK_HUSB : LINK_WIFE; break;
    case LINK_FAMC: added = LINK_CHIL; break;
    case LINK_CHIL: added = LINK_FAMC; break;
    case LINK_HUSB: added = LINK_FAMS; hint = 1; break;
    case LINK_WIFE: added = LINK_FAMS; hint = 2; break;
  }

  element.kind = sought;

  // The record's own list as the last of its pointer lines left it, so
  // that the searches and the resolution below look it up only once per
  // record. Only these calls change it, but for an addPending below when
  // the pointer names its own record.
  PendingMatch& match = walk.ownList;
  // openLists counts the elements left waiting in each list as this walk
  // adds and settles them: a list it proves free of them has nothing to
  // find, and is neither looked up nor given its key. Both filters count
  // by identifier: the record's own (its list's, and the one its expected
  // lines name) and the target's are placed once.
  const OpenPointers::Place ownPlace = OpenPointers::placeOf(run.recordId);
  const OpenPointers::Place targetPlace = OpenPointers::placeOf(target);
  const bool ownMayWait = walk.openLists.mayHaveOpen(ownPlace);
  XrefKey own;
  if (ownMayWait) makeKey(&own, run.recordId, KEY_PENDING);
  if (ownMayWait && findPending(run, &own, &element, &match) == 1) {
    // The target pointed here first and expected this very line.
    if (resolvePending(run, &own, &element, &match) != 1) {
      char message[kIdMessageRoom];
      run.sink.fatal(formatMessage(message, sizeof message, "Resolve error (RIN = %s)",
                                   run.recordId));
    }
    --walk.elementsWaiting;
    walk.openPointers.noteAnswered(targetPlace);
    walk.openLists.noteAnswered(ownPlace);
    return WalkResult::kContinue;
  }

  if (ownMayWait && (k == LINK_HUSB || k == LINK_WIFE)) {
    // The individual listed this family, but as the other spouse.
    element.kind = k == LINK_HUSB ? LINK_WIFE : LINK_HUSB;
    if (findPending(run, &own, &element, &match) == 1) {
      char message[kIdMessageRoom];
      // In GEDCOM 7.0 HUSB and WIFE tell no sex, so the other line is right.
      if (run.version != GedcomVersion::k7) {
        run.sink.reportLine(formatMessage(message, sizeof message,
                                          "Warning: Incorrect sex (MRIN = %s RIN = %s)",
                                          run.recordId, target));
      }
      if (resolvePending(run, &own, &element, &match) != 1) {
        run.sink.fatal(formatMessage(message, sizeof message, "Resolve error (RIN = %s)",
                                     run.recordId));
      }
      --walk.elementsWaiting;
      walk.openPointers.noteAnswered(targetPlace);
      walk.openLists.noteAnswered(ownPlace);
      return WalkResult::kContinue;
    }
  }

  XrefKey other;
  makeKey(&other, target, KEY_PENDING);
  PendingRef expected{};
  copyId(expected.id, run.recordId);
  expected.kind = added;
  expected.sexHint = hint;
  if (std::strcmp(other.id, run.recordId) == 0) match.held = false;  // the list changes
  // Noted before the list is written, so that the filters never count
  // fewer elements than a list holds, even after a refused addition.
  walk.openPointers.noteOpened(ownPlace);  // expected.id is the record's own
  walk.openLists.noteOpened(targetPlace);  // other.id is the target
  if (addPending(run, &other, &expected) != 1) return WalkResult::kSkipRecord;
  ++walk.elementsWaiting;
  return WalkResult::kContinue;
}

}  // namespace

WalkResult store_xref(GedNode* line, const char* /*hookText*/, HookContext* context) {
  ReferenceWalk& walk = referenceWalk(context);
  RunContext& run = walk.run;
  // A new record begins. Its sex is looked up once, at its first FAMS line:
  // an individual with many FAMS lines and no SEX line was otherwise
  // searched through once for each of them.
  walk.recordSex = ReferenceWalk::Sex::kNotLookedUp;
  walk.ownList.held = false;
  // The identifier is found once: the record's kind is told by the tag
  // after it, and the identifier taken from it.
  const char* xref = node_xref(line);
  RecordKind kind = kindAfter(line, xref);
  if (kind == RECORD_OTHER) {
    noteOtherRecord(walk, xref);
    return WalkResult::kContinue;
  }
  const char* id = takeRecordIdAt(run, xref);
  if (id == nullptr) {
    // Nothing to store for this record, but its linking lines still get
    // their kind checked by the repair walk.
    noteLinksWithoutId(walk, line, kind);
    return WalkResult::kSkipRecord;
  }

  if (walk.events != nullptr) {
    walk.events->record(kind, id);
    return WalkResult::kContinue;
  }
  return collectRecord(walk, kind);
}

WalkResult storePointer(GedNode* line, const char* hookText, HookContext* context) {
  ReferenceWalk& walk = referenceWalk(context);
  RunContext& run = walk.run;
  const char* blank = hookText != nullptr ? std::strchr(hookText, ' ') : nullptr;
  if (blank == nullptr) return WalkResult::kContinue;
  // The grammar gives the kind as one digit; anything else is read as atoi
  // reads it.
  int k = blank[1] >= '0' && blank[1] <= '9' && blank[2] == '\0' ? blank[1] - '0'
                                                                  : std::atoi(blank + 1);
  if (k < LINK_FAMS || k > LINK_WIFE) return WalkResult::kContinue;

  // A value without a closing "@", or one the scanner reads as text ("@@")
  // or as a calendar escape ("@#"), names no record.
  // (namesRecord and isVoidPointer, by one pass over the value that finds
  // its closing "@" and, nearly always, its length; "@VOID@" names a record
  // as namesRecord reads it, so testing it second gives the same answers.)
  const char* v = node_value(line);
  size_t close = 1;
  bool names = v != nullptr && v[0] == '@' && v[1] != '@' && v[1] != '#' && v[1] != '\0';
  if (names) {
    while (v[close] != '\0' && v[close] != '@') ++close;
    names = v[close] == '@';
  }
  if (!names) {
    char message[kIdMessageRoom];
    run.sink.error(formatMessage(message, sizeof message,
                                 "Unrecoverable pointer error, (RIN = %s)", run.recordId));
    return WalkResult::kContinue;
  }
  const size_t length = v[close + 1] == '\0' ? close + 1 : close + 1 + std::strlen(v + close + 1);
  if (length == 6 && std::memcmp(v, "@VOID@", 6) == 0) {
    return WalkResult::kContinue;  // a pointer to nothing: nothing to answer
  }

  // The pointer: "@", up to kMaxIdLength identifier characters, "@". A
  // longer one is cut, with a warning.
  PendingRef element{};
  pointerId(v, element.id);
  if (length > static_cast<size_t>(kMaxIdLength) + 2) {
    char work[kMaxIdLength + 3];
    copyBounded(run.sink, work, v, kMaxIdLength + 2);
  }

  bool male = false;
  if (k == LINK_FAMS) {
    using Sex = ReferenceWalk::Sex;
    if (walk.recordSex == Sex::kNotLookedUp) {
      GedNode* record = line;
      while (record->parent != nullptr) record = record->parent;
      // The record's first SEX line (node_find's answer for "SEX"), its
      // lines told apart by their tags' first bytes.
      GedNode* sexLine = record->child;
      for (; sexLine != nullptr; sexLine = sexLine->next) {
        const char* tag = node_tag(sexLine);
        if (tag != nullptr && tag[0] == 'S' && word_equal(tag, "SEX") == 0) break;
      }
      const char* sex = node_value(sexLine);
      walk.recordSex = sex != nullptr && sex[0] == 'M' ? Sex::kMale : Sex::kOther;
    }
    male = walk.recordSex == Sex::kMale;
  }
  if (walk.events != nullptr) {
    walk.events->pointer(static_cast<uint8_t>(k), male, element.id);
    return WalkResult::kContinue;
  }
  return collectPointer(walk, k, male, element);
}

WalkResult trlr_hook(GedNode* /*line*/, const char* /*hookText*/, HookContext* context) {
  ReferenceWalk& walk = referenceWalk(context);
  if (walk.events != nullptr)
    walk.events->trailer();
  else
    walk.trailerSeen = 1;
  return WalkResult::kContinue;
}

WalkResult stub(GedNode* /*line*/, const char* /*hookText*/, HookContext* /*context*/) {
  return WalkResult::kContinue;
}

CollectApplied applyCollectEvents(ReferenceWalk& walk, const unsigned char* p, size_t n,
                                  int quarter, int64_t inputLength) {
  RunContext& run = walk.run;
  CollectApplied applied;
  // A hook that ends a record's walk early (a duplicate, a list that could
  // not be written) leaves the rest of the record's events undone, as the
  // walk would not have called their hooks.
  bool skipping = false;
  CollectEventReader event(p, n);
  while (event.next()) {
    const CollectEvent kind = event.kind();
    if (skipping && kind != CollectEvent::kRecordEnd) continue;
    switch (kind) {
      case CollectEvent::kError: run.sink.error(event.text()); break;
      case CollectEvent::kNote: run.sink.note(event.text()); break;
      case CollectEvent::kReportLine: run.sink.reportLine(event.text()); break;
      case CollectEvent::kScreenLine: run.sink.screenLine(event.text()); break;
      case CollectEvent::kPartial: run.sink.partial(event.text()); break;
      case CollectEvent::kLineEnd: run.sink.reportLineEnd(); break;
      case CollectEvent::kPass: run.sink.pass(event.text()); break;
      case CollectEvent::kRecordText: run.sink.record(event.text()); break;
      case CollectEvent::kRecord: {
        // The identifier the reading half took (takeRecordIdAt): the run's
        // from here on, as it would have been.
        std::strncpy(run.recordId, event.text(), sizeof run.recordId - 1);
        run.recordId[sizeof run.recordId - 1] = '\0';
        walk.ownList.held = false;
        skipping = collectRecord(walk, static_cast<RecordKind>(event.byte())) !=
                   WalkResult::kContinue;
        break;
      }
      case CollectEvent::kOther: noteOtherId(walk, event.text()); break;
      case CollectEvent::kLinkWithoutId:
        noteLinkWithoutId(walk, event.text()[0] != '\0' ? event.text() : nullptr);
        break;
      case CollectEvent::kPointer: {
        PendingRef element{};
        copyId(element.id, event.text());
        skipping = collectPointer(walk, event.byte() >> 1, (event.byte() & 1) != 0, element) !=
                   WalkResult::kContinue;
        break;
      }
      case CollectEvent::kTrailer: walk.trailerSeen = 1; break;
      case CollectEvent::kRecordEnd:
        skipping = false;
        if (event.byte() != 0) {
          applied.stopPass = true;
          return applied;
        }
        sendWalkPercent(run.sink, quarter, event.position(), inputLength);
        break;
    }
  }
  return applied;
}
