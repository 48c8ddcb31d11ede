// The repair grammar and its hooks: the second walk of the reference pass,
// which writes every record it keeps to the run's output (RunContext::output).
// Every hook gets the pass's ReferenceWalk as its context.
//
// What the walk does to a record, in order:
//   - INDI and FAM: dupCheck deletes the second and later records with an
//     identifier (only when the first walk saw duplicates); pntSyntax
//     removes pointer lines of bad syntax and shortens over-long ones, and
//     removes a linking line that names a record of the wrong kind;
//     pntrCheck, after the record's lines were walked, appends the lines
//     other records expect of it (refusing those its kind does not carry)
//     and writes it.
//   - HEAD and SOUR: pntSyntax on their pointer lines, then recWrite, so the
//     written record shows what the report says was removed or shortened.
//   - Any other record type: written as it stands.
//   - An individual or family the walk would write as it stands (nearly
//     all of a file), in the form write_tree gives, is not read into a
//     tree: repairPlainRecord does dupCheck's work and copies its bytes.
//   - TRLR or EOF: make_records first writes every record that is pointed
//     to but missing (not one that stands after this trailer), then the
//     trailer is written. A made individual is "NAME Unknown" in a 5.x file,
//     with "SEX M" or "SEX F" when a HUSB or WIFE line pointed to it. In a
//     GEDCOM 7.0 file (the run's version) "Unknown" would be a name, and HUSB
//     and WIFE tell no sex: a made individual has neither line there, only
//     its links.
//
// The repaired file must run clean again: so a record is made only once and
// only where none stands, and a line is added only where the record's kind
// allows it, since the structure check of the next run would remove it.
//
// A record without a usable identifier (none, or one too long) is never a
// duplicate and gets no lines: the pending lines of the run's recordId
// belong to an earlier record.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "gedlib/byte_copy.h"
#include "gedlib/byte_scan.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "grammar/grammar.h"
#include "records/record_id.h"
#include "records/record_progress.h"
#include "records/remove_line.h"
#include "report/format_message.h"
#include "reference/open_pointers.h"
#include "reference/pending.h"
#include "reference/pointer.h"
#include "reference/reference_pass.h"
#include "xref/table_file.h"
#include "xref/xref_table.h"

const char* const repairGrammarText =
    "0 TOP\n"
    "1 HEAD\n"
    "2 + recWrite\n"
    "2 SUBM\n"
    "3 - pntSyntax\n"
    "1 SOUR\n"
    "2 + recWrite\n"
    "2 REPO\n"
    "3 - pntSyntax\n"
    "2 SOUR\n"
    "3 - pntSyntax\n"
    "2 NOTE\n"
    "3 - pntSyntax\n"
    "2 REFS\n"
    "3 - pntSyntax\n"
    "2 SUBM\n"
    "3 - pntSyntax\n"
    "1 INDI individual here\n"
    "2 - dupCheck\n"
    "2 + pntrCheck\n"
    "2 NAME\n"
    "3 - indiRecord\n"
    "2 FAMC\n"
    "3 - pntSyntax\n"
    "2 FAMS\n"
    "3 - pntSyntax\n"
    "1 FAM\n"
    "2 - dupCheck\n"
    "2 - famRecord\n"
    "2 + pntrCheck\n"
    "2 HUSB\n"
    "3 - pntSyntax\n"
    "2 WIFE\n"
    "3 - pntSyntax\n"
    "2 CHIL\n"
    "3 - pntSyntax\n"
    "1 *\n"
    "2 - recWrite\n"
    "1 EOF\n"
    "2 - make_records\n"
    "2 - trlr_hook\n"
    "2 - recWrite\n"
    "1 TRLR\n"
    "2 - make_records\n"
    "2 - trlr_hook\n"
    "2 - recWrite";

namespace {

// The longest pointer value: "@", kMaxIdLength characters, "@".
constexpr size_t kMaxPointer = kMaxIdLength + 2;

// Block size of the pool the missing records are built in, one at a time.
constexpr uint16_t kMakePoolBlock = 1000;

GedNode* recordRoot(GedNode* line) {
  while (line->parent != nullptr) line = line->parent;
  return line;
}

// Whether the word at tag, whose first byte is word's, is the four-letter
// word: its other three bytes compared in turn (a NUL stops the comparison)
// and the end of the word after them.
bool isTag4(const char* tag, const char (&word)[5]) {
  return tag[1] == word[1] && tag[2] == word[2] && tag[3] == word[3] &&
         ends_word(static_cast<unsigned char>(tag[4]));
}

// The kind of a line that links individuals and families by its tag, or -1
// for any other tag. The first byte picks the one or two tags it can be,
// and their letters are compared in place (this runs for every pointer
// line). The words are linkTag's.
int linkKindOf(const char* tag) {
  if (tag == nullptr) return -1;
  switch (tag[0]) {
    case 'F':
      if (isTag4(tag, "FAMC")) return LINK_FAMC;
      return isTag4(tag, "FAMS") ? LINK_FAMS : -1;
    case 'H': return isTag4(tag, "HUSB") ? LINK_HUSB : -1;
    case 'W': return isTag4(tag, "WIFE") ? LINK_WIFE : -1;
    case 'C': return isTag4(tag, "CHIL") ? LINK_CHIL : -1;
    default: return -1;
  }
}

// Whether the pointer v of line, a linking line, names a record of the
// wrong kind: FAMS and FAMC name a family, HUSB, WIFE and CHIL an
// individual. v's identifier is the idLength (at most kMaxIdLength) bytes
// after its "@", closed by another "@" (the caller found it).
//
// A pointer to the line's own record is told by that record. Otherwise the
// record's key tells its kind. Without one the record is missing, or
// duplicates were found and this walk has taken its key away (dupCheck, as
// the walk of the record began; pntrCheck has refused, as it ended, the
// elements the record does not answer); then its list tells the kind: the
// kind that carries its first element not refused (what make_records makes
// of a missing record; what every element that pntrCheck did not refuse
// fits in a record walked), or, when all were refused, the other kind.
bool namesWrongKind(ReferenceWalk& walk, GedNode* line, int linkKind, const char* v,
                    size_t idLength) {
  RunContext& run = walk.run;
  RecordKind wanted = linkKind == LINK_FAMS || linkKind == LINK_FAMC ? RECORD_FAM : RECORD_INDI;
  const char* id = v + 1;

  GedNode* record = recordRoot(line);
  // The record's own identifier, as dupCheck took it (nearly always), or
  // read where it stands: the text after its "@", up to kMaxIdLength
  // characters, usable when its closing "@" follows.
  const char* ownId = nullptr;
  size_t n = 0;
  if (walk.idRecord == record) {
    ownId = walk.recordIdOf;
    n = walk.recordIdLength;
  } else if (const char* own = node_xref(record); own != nullptr && own[0] == '@') {
    while (n < static_cast<size_t>(kMaxIdLength) && own[1 + n] != '\0' && own[1 + n] != '@') ++n;
    if (own[1 + n] == '@') ownId = own + 1;  // not cut: at most kMaxIdLength characters
  }
  if (ownId != nullptr) {
    if (n == idLength && equal_bytes(ownId, id, n)) {
      return recordKindOf(record) != wanted;
    }
    // A pointer of the wrong kind left its element waiting, naming this
    // record (open_pointers.h). With duplicates too: the collection walk
    // noted the lines of the first record of each identifier only, and
    // that is the record this walk keeps.
    const bool mayWait = walk.idRecord == record
                             ? walk.openPointers.mayHaveOpen(walk.recordPlace)
                             : walk.openPointers.mayHaveOpen(ownId, n);
    if (!mayWait) return false;
  }

  // The named record's key, made only here: nearly every pointer is told
  // by the lines above.
  XrefKey key;
  copy_bytes(key.id, id, idLength);
  key.id[idLength] = '\0';

  // A record of another type (NOTE, SOUR, ...) is of the wrong kind for
  // every linking line.
  RecordKind stored;
  if (findRecordKey(run, &key, &stored)) return stored != wanted;
  // A record without an identifier: its lines were not collected, so a
  // record walked before it whose key dupCheck took tells its kind by what
  // dupCheck kept.
  if (ownId == nullptr && walk.linksWithoutId && findTakenKind(run, &key, &stored))
    return stored != wanted;

  RecordKind kind = pendingOwner(run, &key);
  return kind != RECORD_OTHER && kind != wanted;
}

// The linking lines of one record, for the elements of its pending list:
// which lines it holds (so that an element already answered adds nothing)
// and where its last line is (so that a line is appended without walking
// the record again). A record that gets thousands of lines costs time in
// proportion to them. Lives while the record's node does.
class RecordLines {
 public:
  explicit RecordLines(GedNode* record) : record_(record) {}

  // Whether record already holds the line a pending element asks of it. A
  // pointer line repeated in the other record (a second CHIL to the same
  // child) leaves such an element: the first was answered by this line (the
  // record's own, or one added for the first pointer), and a second
  // answering line would give the next run one pointer more to note.
  bool holds(const PendingRef& element) {
    if (!scanned_) scan();
    return held_.count(lineKey(element.kind, element.id)) != 0;
  }

  // Appends a line "TAG @id@" for a pending element as the record's last line.
  void append(const PendingRef& element) {
    if (!scanned_) scan();
    std::string text = linkTag(element.kind);
    text += " @";
    text += element.id;
    text += '@';
    GedNode* line = node_create_copy(text.c_str(), nullptr, nullptr);
    if (line == nullptr) return;
    if (last_ == nullptr) {
      node_insert_child(record_, line, -1);
    } else {
      // What node_insert_child does at the end, without its walk.
      line->parent = record_;
      line->next = nullptr;
      last_->next = line;
    }
    last_ = line;
    held_.insert(lineKey(element.kind, element.id));
  }

 private:
  static std::string lineKey(uint8_t kind, const char* id) {
    std::string key(1, static_cast<char>(kind));
    key += id;
    return key;
  }

  void scan() {
    scanned_ = true;
    char id[kMaxIdLength + 1];
    for (GedNode* line = record_->child; line != nullptr; line = line->next) {
      last_ = line;
      const char* tag = node_tag(line);
      for (uint8_t kind = LINK_FAMS; kind <= LINK_WIFE; ++kind) {
        if (word_equal(tag, linkTag(kind)) != 0) continue;
        const char* v = node_value(line);
        if (!namesRecord(v)) break;
        pointerId(v, id);
        held_.insert(lineKey(kind, id));
        break;
      }
    }
  }

  GedNode* record_;
  GedNode* last_ = nullptr;
  bool scanned_ = false;
  std::unordered_set<std::string> held_;
};

// Settles a pending element that the walk has just written out.
void settle(RunContext& run, XrefKey* key, const PendingRef& element) {
  if (resolvePending(run, key, &element) != 1) {
    run.sink.fatal("Fatal Error.  Could not delete value from hash table.");
  }
}

// Refuses a pending element that asks a line of record the wrong kind of
// record carries; the pointer that made it is removed where it stands.
// (A list that cannot be written back has ended the program.)
void refuse(RunContext& run, XrefKey* key, const PendingRef& element) {
  refusePending(run, key, &element);
}

// Whether the record of a pending list still has its record key. Asked only
// of lists with pending elements, which pntrCheck leaves only to records not
// yet walked: so the answer is whether the record stands further on.
bool recordAhead(RunContext& run, const XrefKey& pending) {
  XrefKey key = pending;
  return findRecordKey(run, &key, nullptr);
}

// Whether an element of list is still pending.
bool anyPending(const std::vector<PendingRef>& list) {
  for (const PendingRef& e : list) {
    if (e.resolved == 0) return true;
  }
  return false;
}

// Builds and writes the record for one table entry when an element of its
// list is still pending: the list is read into walk.listWork, and its first
// element decides the record's kind.
void makeMissingRecord(ReferenceWalk& walk, XrefKey* key) {
  RunContext& run = walk.run;
  std::vector<PendingRef>& listWork = walk.listWork;
  char id[kMaxIdLength + 1];
  std::memcpy(id, key->id, kMaxIdLength);
  id[kMaxIdLength] = '\0';

  if (loadPending(run, key, listWork) != 1 || listWork.empty()) return;
  uint8_t firstKind = listWork[0].kind;
  uint8_t firstHint = listWork[0].sexHint;
  char text[kMaxIdLength + 20];
  GedNode* record;
  const char* label;
  RecordKind made;
  // A 7.0 file's HUSB and WIFE say nothing of sex: its made individuals get
  // no SEX line from them.
  const bool seven = run.version == GedcomVersion::k7;
  bool sexAdded = seven;
  if (firstKind == LINK_CHIL || firstKind == LINK_HUSB || firstKind == LINK_WIFE) {
    record = node_create_copy(formatMessage(text, sizeof text, "@%s@ FAM", id), nullptr, nullptr);
    label = "FAM";
    made = RECORD_FAM;
  } else {
    GedNode* name = seven ? nullptr : node_create_copy("NAME Unknown", nullptr, nullptr);
    record = node_create_copy(formatMessage(text, sizeof text, "@%s@ INDI", id), name, nullptr);
    label = "INDI";
    made = RECORD_INDI;
    if (!sexAdded) sexAdded = addSexLine(record, firstHint) != nullptr;
  }
  if (record == nullptr) return;

  RecordLines lines(record);
  bool written = false;
  for (const PendingRef& element : listWork) {
    if (element.resolved != 0) continue;
    if (linkOwner(element.kind) != made) {
      // The first pointer decided the kind; pntSyntax removed this one.
      refuse(run, key, element);
      continue;
    }
    if (lines.holds(element)) {
      settle(run, key, element);  // a repeated pointer: its line is there
      continue;
    }
    if (!written) {
      char message[kIdMessageRoom];
      run.sink.error(formatMessage(message, sizeof message, "Creating %s record (RIN = %s)",
                                   label, id));
      written = true;
    }
    lines.append(element);
    if (!sexAdded && (element.sexHint == 1 || element.sexHint == 2)) {
      sexAdded = addSexLine(record, element.sexHint) != nullptr;
    }
    settle(run, key, element);
  }
  if (written) write_tree(record, run.output, 0);
}

// dupCheck's work once the record's identifier is taken (id, null when it
// has none): when the collection walk saw duplicates, the first record with
// the identifier takes its record key away and a later one finds it gone,
// is reported and answers kSkipRecord (not walked further, not written).
WalkResult keepFirstRecord(ReferenceWalk& walk, const char* id, RecordKind kind) {
  RunContext& run = walk.run;
  if (id == nullptr || walk.duplicatesFound == 0) return WalkResult::kContinue;
  if (dropRecordKey(run, id) == 1) {
    --walk.recordsCollected;
    // A record without an identifier further on may name this one; its
    // line was not collected, so only the kind kept here tells it.
    if (walk.linksWithoutId && walk.namedWithoutId.mayHaveOpen(id)) {
      if (storeTakenKind(run, id, kind) == 0) run.sink.fatal("Fatal Error.  Insert Failure.");
    }
    return WalkResult::kContinue;
  }
  char message[kIdMessageRoom];
  run.sink.error(
      formatMessage(message, sizeof message, "Duplicate record deleted (RIN = %s)", id));
  return WalkResult::kSkipRecord;
}

// Whether a linking line's value, the length bytes at v, is one pntSyntax
// leaves as it stands without asking the table in a record whose own
// identifier is own (ownLength bytes) and whose elements cannot wait
// (OpenPointers): "@", an identifier of 1 to kMaxIdLength bytes without
// "@" that does not begin with "#" and is not own, and "@".
bool linkValueStands(const char* v, size_t length, const char* own, size_t ownLength) {
  const size_t n = length - 2;  // the identifier's length
  if (length < 3 || n > static_cast<size_t>(kMaxIdLength) || v[0] != '@' || v[1] == '#' ||
      v[length - 1] != '@' || std::memchr(v + 1, '@', n) != nullptr) {
    return false;
  }
  return !(n == ownLength && equal_bytes(v + 1, own, n));
}

// An individual or family that repairPlainRecord looks at: its kind and
// its identifier where it stands (ownLength bytes at own).
struct PlainRecord {
  RecordKind kind;
  const char* own;
  size_t ownLength;
};

// plain_record_length's check of a level 1 line (text, length bytes up to
// its line end) of the PlainRecord at data: a linking line the grammar lists
// under the record's tag, which pntSyntax would look at, must stand as it
// is; every other line raises at most 301, which the run lets go on without
// a word.
bool linkLineStands(const char* text, size_t length, void* data) {
  const auto& record = *static_cast<const PlainRecord*>(data);
  if (length < 4) return true;
  const int linkKind = linkKindOf(text);
  if (linkKind < 0 || linkOwner(static_cast<uint8_t>(linkKind)) != record.kind) return true;
  return length > 5 && text[4] == ' ' &&
         linkValueStands(text + 5, length - 5, record.own, record.ownLength);
}

// The end (CR or LF) of the line at line, in a plain record's bytes that
// end at end, and the line after the end at lineEnd.
inline const char* endOfLine(const char* line, const char* end) {
  const auto* at = reinterpret_cast<const unsigned char*>(line);
  return line + find_cr_lf(at, static_cast<size_t>(end - line));
}
inline const char* afterLineEnd(const char* lineEnd) {
  return lineEnd + (lineEnd[0] == '\r' && lineEnd[1] == '\n' ? 2 : 1);
}

std::atomic<bool> plainRepairOn{true};

}  // namespace

void setPlainRecordRepair(bool on) { plainRepairOn.store(on); }

bool repairPlainRecord(ReferenceWalk& walk, GedStream* input, WalkResult* result) {
  RunContext& run = walk.run;
  if (!plainRepairOn.load(std::memory_order_relaxed) || run.output == nullptr ||
      stream_error(run.output) || run.quietErrorAnswer == nullptr ||
      walkResultOfAnswer(run.quietErrorAnswer(301)) != WalkResult::kContinue) {
    return false;
  }
  // "0 @ID@ INDI" or "0 @ID@ FAM" and its line end, nothing more.
  const char* const bytes = reinterpret_cast<const char*>(input->buf + input->pos);
  const size_t ahead = input->len - input->pos;
  if (ahead < 4 || bytes[0] != '0' || bytes[1] != ' ' || bytes[2] != '@') return false;
  PlainRecord record;
  record.own = bytes + 3;
  const char* const close = static_cast<const char*>(
      std::memchr(record.own, '@', std::min(ahead - 3, size_t{kMaxIdLength} + 1)));
  if (close == nullptr) return false;
  record.ownLength = static_cast<size_t>(close - record.own);
  const size_t rest = ahead - static_cast<size_t>(close + 1 - bytes);
  const auto endsLine = [](char c) { return c == '\r' || c == '\n'; };
  if (rest >= 6 && std::memcmp(close + 1, " INDI", 5) == 0 && endsLine(close[6])) {
    record.kind = RECORD_INDI;
  } else if (rest >= 5 && std::memcmp(close + 1, " FAM", 4) == 0 && endsLine(close[5])) {
    record.kind = RECORD_FAM;
  } else {
    return false;
  }
  // No element waits for the record, so pntrCheck adds no line, and none
  // of its linking lines can name a record of the wrong kind (pntSyntax
  // asks the table only then).
  char id[kMaxIdLength + 1];
  std::memcpy(id, record.own, record.ownLength);
  id[record.ownLength] = '\0';
  const OpenPointers::Place place = OpenPointers::placeOf(id);
  if (walk.openLists.mayHaveOpen(place) || walk.openPointers.mayHaveOpen(place)) return false;
  bool crlfOnly = false;
  const size_t length = plain_record_length(input, linkLineStands, &record, &crlfOnly);
  if (length == 0) return false;
  const char* const end = bytes + length;
  const RecordKind kind = record.kind;
  const size_t ownLength = record.ownLength;

  // What dupCheck does, then pntrCheck's write of the unchanged record.
  const char* taken = takeRecordIdAt(run, bytes + 2);
  walk.idRecord = nullptr;
  walk.recordIdOf = taken;
  walk.recordIdLength = ownLength;
  walk.recordPlace = place;
  *result = keepFirstRecord(walk, taken, kind);
  if (*result != WalkResult::kSkipRecord) {
    // The Processing Record field, as famRecord and indiRecord (for each
    // NAME line) show it.
    if (run.sink.showsRecord()) {
      if (kind == RECORD_FAM) showFamilyId(run);
      const char* line = afterLineEnd(endOfLine(bytes, end));
      while (kind == RECORD_INDI && line < end) {
        const char* lineEnd = endOfLine(line, end);
        if (lineEnd - line >= 6 && std::memcmp(line, "1 NAME", 6) == 0 &&
            (line + 6 == lineEnd || line[6] == ' ')) {
          const char* name = line + 6;
          while (name < lineEnd && *name == ' ') ++name;
          showIndividualName(run, name, static_cast<size_t>(lineEnd - name));
        }
        line = afterLineEnd(lineEnd);
      }
    }
    if (crlfOnly) {
      stream_write(run.output, bytes, length);
    } else {
      // Each line as it stands, ended in CR LF as write_tree ends it.
      for (const char* line = bytes; line < end;) {
        const char* lineEnd = endOfLine(line, end);
        stream_write(run.output, line, static_cast<size_t>(lineEnd - line));
        stream_write(run.output, "\r\n", 2);
        line = afterLineEnd(lineEnd);
      }
    }
    if (stream_error(run.output)) ged_error(109, nullptr);
  }
  input->pos += length;
  return true;
}

GedNode* loadRepairGrammar(int16_t* status) {
  // A grammar built in this pool before must have been forgotten
  // (forget_grammar) by whoever built it.
  pool_reset();
  int16_t localStatus = 0;
  if (status == nullptr) status = &localStatus;
  *status = 0;
  return load_grammar(repairGrammarText, status);
}

const char* addSexLine(GedNode* record, int hint) {
  const char* letter = hint == 1 ? "M" : hint == 2 ? "F" : nullptr;
  if (letter == nullptr || record == nullptr) return nullptr;
  node_insert_child(record, node_create_copy(hint == 1 ? "SEX M" : "SEX F", nullptr, nullptr),
                    -1);
  return letter;
}

WalkResult dupCheck(GedNode* line, const char* /*hookText*/, HookContext* context) {
  ReferenceWalk& walk = referenceWalk(context);
  const char* id = takeRecordId(walk.run, line);
  walk.idRecord = line;
  walk.recordIdOf = id;
  walk.recordIdLength = id != nullptr ? std::strlen(id) : 0;
  if (id != nullptr) walk.recordPlace = OpenPointers::placeOf(id);
  return keepFirstRecord(walk, id, recordKindOf(line));
}

WalkResult pntSyntax(GedNode* line, const char* /*hookText*/, HookContext* context) {
  ReferenceWalk& walk = referenceWalk(context);
  RunContext& run = walk.run;
  // The tag, and the value after it and its blanks (node_value's, found
  // from the tag taken here).
  char* tag = node_tag(line);
  if (tag == nullptr) return WalkResult::kContinue;
  char* v = tag;
  while (!ends_word(static_cast<unsigned char>(*v))) ++v;
  while (is_blank(static_cast<unsigned char>(*v))) ++v;

  // What GEDCOM allows without a pointer: an inline note (text or empty)
  // under a source record, and a repository citation without a record.
  // (The first byte is tested first: most lines here are linking lines.)
  if (tag != nullptr && tag[0] == 'N' && word_equal(tag, "NOTE") == 0 && v[0] != '@' &&
      word_equal(node_tag(recordRoot(line)), "SOUR") == 0) {
    return WalkResult::kContinue;
  }
  if (tag != nullptr && tag[0] == 'R' && word_equal(tag, "REPO") == 0 && v[0] == '\0') {
    return WalkResult::kContinue;
  }

  // A link between individuals and families must name a record: "@@" text
  // or a "@#" escape does not (pointer.h).
  // One pass over the value finds the "@" after its first byte (close) and
  // its length: the tests below ask strchr's, namesRecord's, strlen's and
  // isVoidPointer's questions of them.
  const int linkKind = linkKindOf(tag);
  const bool link = linkKind >= 0;
  size_t close = 0;
  bool closed = false;
  if (v[0] == '@') {
    close = 1;
    while (v[close] != '\0' && v[close] != '@') ++close;
    closed = v[close] == '@';
  }
  size_t length = closed && v[close + 1] == '\0' ? close + 1 : std::strlen(v);
  bool bad = !closed || (link && (v[1] == '@' || v[1] == '#'));
  if (bad) {
    char message[kIdMessageRoom];
    run.sink.error(formatMessage(message, sizeof message, "Bad pointer syntax (RIN = %s)",
                                 run.recordId));
    removeLine(run.sink, line);
  }
  if (length > kMaxPointer) {
    char message[100];
    run.sink.error(formatMessage(message, sizeof message,
                                 "Pointer length greater than %d (RIN = %.50s)",
                                 static_cast<int>(kMaxPointer), v));
    v[kMaxPointer - 1] = '@';
    v[kMaxPointer] = '\0';
    line->length = static_cast<uint32_t>(std::strlen(line->text));
    length = kMaxPointer;
  }
  // A pointer to a record of the wrong kind: the line does not belong, and
  // nothing answers it (pntrCheck and make_records refuse its element).
  // "@VOID@" points to nothing, so it is of no kind.
  const bool isVoid = length == 6 && std::memcmp(v, "@VOID@", 6) == 0;  // isVoidPointer(v)
  // A pointer cut above keeps its first "@" after its first byte, or gets
  // one at kMaxIdLength + 1: its identifier is at most kMaxIdLength long.
  if (link && !bad && !isVoid &&
      namesWrongKind(walk, line, linkKind, v, std::min(close - 1, size_t{kMaxIdLength}))) {
    removeLine(run.sink, line);
  }
  return WalkResult::kContinue;
}

WalkResult pntrCheck(GedNode* line, const char* /*hookText*/, HookContext* context) {
  ReferenceWalk& walk = referenceWalk(context);
  RunContext& run = walk.run;
  const bool taken = walk.idRecord == line;
  const char* id = taken ? walk.recordIdOf : takeRecordId(run, line);
  walk.idRecord = nullptr;
  // A record in whose list the collection walk left no element waiting has
  // nothing to answer (openLists): its list is not read.
  if (id != nullptr && walk.openLists.mayHaveOpen(taken ? walk.recordPlace
                                                        : OpenPointers::placeOf(id))) {
    XrefKey key;
    makeKey(&key, id, KEY_PENDING);
    RecordKind own = recordKindOf(line);
    if (loadPending(run, &key, walk.listWork) == 1) {
      RecordLines lines(line);
      for (const PendingRef& element : walk.listWork) {
        if (element.resolved != 0) continue;
        if (linkOwner(element.kind) != own) {
          refuse(run, &key, element);
          continue;
        }
        if (lines.holds(element)) {
          settle(run, &key, element);  // answered already: nothing to add or report
          continue;
        }
        lines.append(element);
        settle(run, &key, element);
        char message[kIdMessageRoom];
        run.sink.error(formatMessage(message, sizeof message,
                                     "Relinked individual to family (RIN = %s and %.*s)",
                                     run.recordId, kMaxIdLength, element.id));
      }
    }
  }
  write_tree(line, run.output, 0);
  return WalkResult::kContinue;
}

WalkResult make_records(GedNode* /*line*/, const char* /*hookText*/, HookContext* context) {
  ReferenceWalk& walk = referenceWalk(context);
  RunContext& run = walk.run;
  XrefTable* const table = run.table;
  MemPool* previous = current_pool();
  MemPool* pool = pool_create(kMakePoolBlock, sizeof(GedNode));
  if (pool == nullptr) {
    set_current_pool(previous);
    return WalkResult::kStopPass;
  }
  set_current_pool(pool);

  if (table != nullptr && table->entryCount - walk.recordsCollected >= 1) {
    // A table in its small memory form can outgrow it while the records are
    // made (a list written back takes new room), and its entries then come
    // in another order, so that an iteration going on would miss some. So
    // its lists are taken first, in the table's order, and made after; the
    // larger forms keep their order when they move, and are made as read.
    // (Making a record changes only its own list, so both ways make the same.)
    const bool small = table->fd == 0 && table->rooms == nullptr;
    std::vector<XrefKey> waiting;
    table_rewind(table);
    static unsigned char keyBytes[kMaxKeyBytes + 8];
    XrefKey key;
    uint16_t keyLength = 0;
    // The keys alone: a list is read only when it may hold an element
    // still waiting.
    while (table->entryCount > 0 &&
           table_next(table, keyBytes, sizeof keyBytes, &keyLength, nullptr, 0, nullptr) == 1) {
      // Only the first piece of each list leads to a record; the other
      // entries of long lists (pending.h) are read through it.
      if (keyLength > sizeof keyBytes || !decodeKey(keyBytes, keyLength, &key) ||
          keyKind(&key) != KEY_PENDING) {
        continue;
      }
      // A list in which the collection walk left no element waiting (the
      // repair walk adds none) asks for no record: most lists of a file
      // are such.
      if (!walk.openLists.mayHaveOpen(key.id)) continue;
      // A record that stands after this trailer is not missing: its own
      // walk adds the lines, and a record made here would be its duplicate.
      if (loadPending(run, &key, walk.listWork) != 1 || !anyPending(walk.listWork) ||
          recordAhead(run, key)) {
        continue;
      }
      if (small) {
        waiting.push_back(key);
        continue;
      }
      makeMissingRecord(walk, &key);
      pool_reset();
    }
    for (XrefKey& missing : waiting) {
      makeMissingRecord(walk, &missing);
      pool_reset();
    }
  }

  pool_destroy();
  set_current_pool(previous);
  return WalkResult::kContinue;
}

WalkResult recWrite(GedNode* line, const char* /*hookText*/, HookContext* context) {
  write_tree(line, referenceWalk(context).run.output, 0);
  return WalkResult::kContinue;
}
