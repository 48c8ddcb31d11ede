// The structure check pass: the second pass of a fix run. It reads the
// current input record by record, walks each record against the structure
// grammar (structure_grammar.cpp) and writes every record that survives to
// the output. The grammar's hooks, the pass's own hook set (structureHooks:
// these and the status hooks of records/record_progress.h), do the work:
//
//   headCheck   first pre-hook of every listed record type: inserts the HEAD
//               template in front of the first listed record when no HEAD
//               came before it (for a trailer, when it is written: see
//               trailers below), and deletes every HEAD record after the
//               first (answer kDropRecord: the record is not written);
//   countCheck  warns when a tag stands more than N times beneath a parent;
//   killTree    removes a line (and its subtree) the record type does not
//               allow, with the removed-line report;
//   trlr_gram   notes that the record being walked is a TRLR or EOF record;
//   stuffXref   keeps the record's identifier for the progress texts.
//
// The pass itself mends what a single record's walk cannot see:
//
//   levels      the record reader moves a line that stands more than one
//               level below the line before it up to one level below that
//               line (record_io.h); the pass reports each such line before
//               the record is walked: "Level corrected (RIN = I1): NOTE",
//               with the record's own identifier, or "(in the HEAD record)"
//               for a record without one.
//   trailers    the output ends with exactly one trailer. A trailer record
//               (TRLR or EOF) is held back instead of written; when another
//               record follows it, it was a trailer in the middle of the
//               file and is reported as a removed line, else it is written
//               last, with the HEAD template in front of it when no HEAD
//               came before. A file that does not end with one (it has
//               none, or only one in the middle) gets "0 TRLR" in the same
//               way, with "Missing trailer record added.". The reference
//               pass writes the records it creates in front of that
//               trailer. Only a file in which no record was read at
//               all still gets the refusal about files that span several
//               disks (the reference pass then ends the run with it).
//
// The grammar is the one of the version the run checks the file as
// (the run context's version): the 5.x grammar, or for a GEDCOM 7.0 file the 7.0
// grammar (structure_grammar7.cpp). In a 7.0 file each record's CONC lines
// are joined to the lines they continue before its walk (joinConcLines), and
// an inserted HEAD says "2 VERS 7.0".
//
// Records of unlisted types and lines that match nothing are written as
// they came. The pass answers 1 when it changed anything (a record deleted,
// a line removed, moved or joined, the HEAD inserted, a trailer removed,
// added or missing), so that the fix run takes the output as its next
// input; otherwise 0.
//
// State: the pass's walk state (StructureWalk: its counters and the output)
// lives for one pass and is what its hooks get as their context; the
// output stream is open from before the first record to the end of the
// pass, and headCheck writes the template into it between records. Only one
// record is in memory at a time, in a record pool reset after each record
// (a trailer held back is kept as its written lines); the grammar lives in
// its own pool for the pass, kept unchanged (keep_grammar) and forgotten
// before that pool goes, however the pass ends.
#include "structure/structure_pass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "gedlib/stream.h"
#include "grammar/grammar.h"
#include "grammar/tag_start.h"
#include "records/record_id.h"
#include "records/record_progress.h"
#include "records/record_walk.h"
#include "records/remove_line.h"
#include "structure/structure_grammar7.h"

namespace {

// Pool and buffer sizes of the pass.
constexpr uint16_t kGrammarPoolBlock = 7000;
constexpr uint16_t kRecordPoolBlock = 35000;
constexpr uint32_t kRecordBuffer = 20000;

// The source lines of a HEAD record Kinmend inserts.
#define KINMEND_HEAD_SOURCE        \
  "1 SOUR KINMEND\n"               \
  "2 VERS 1.1\n"                   \
  "2 NAME Kinmend\n"               \
  "2 CORP Quillmark\n"             \
  "3 ADDR Quillmark Software\n"    \
  "4 CONT No street address\n"     \
  "3 PHON none\n"

// The HEAD record inserted in front of the first listed record of a 5.x
// file when the file has none there. Its lines end in LF alone, where the
// records written from trees end in CR LF; the reader takes both alike.
const char kHeadTemplate[] = "0 HEAD\n" KINMEND_HEAD_SOURCE "1 GEDC\n" "2 VERS 5.0\n";

// The same for a GEDCOM 7.0 file: GEDC first, where 7.0 would have it, and
// the version the file is checked as.
const char kHeadTemplate7[] = "0 HEAD\n" "1 GEDC\n" "2 VERS 7.0\n" KINMEND_HEAD_SOURCE;

#undef KINMEND_HEAD_SOURCE

// The pool block of the 7.0 grammar, whose shared pieces are written out at
// every place they are used: it has about 12000 lines.
constexpr uint16_t kGrammar7PoolBlock = 60000;

// The state of one structure pass, which its hooks get as their context.
struct StructureWalk : RecordWalk {
  using RecordWalk::RecordWalk;
  // HEAD records seen in this pass, the inserted one included.
  int16_t headCount = 0;
  // 1 once the pass has changed something; the pass's answer.
  int16_t recordsChanged = 0;
  // 1 while the record being walked is a TRLR or EOF record.
  int16_t walkingTrailer = 0;
  // The output while the pass runs; headCheck writes the template into it.
  GedStream* output = nullptr;
  // countCheck's readings of its hook texts, by the text's address: a hook
  // text lies in the pass's grammar, which neither moves nor changes while
  // the pass runs, and each count check would otherwise read its number
  // again. A slot holds the last text read at addresses of its hash, with
  // the number of children with one tag that is too many (one more than the
  // number allowed, at least one).
  struct CountReading {
    const char* text = nullptr;
    int needed = 0;
  };
  CountReading countReadings[64];
};

StructureWalk& structureWalk(HookContext* context) {
  return static_cast<StructureWalk&>(recordWalk(context));
}

// Creates a pool; a pool that cannot be had is reported a second time on
// its way to the caller, as every pass does.
MemPool* createPool(uint16_t blockSize) {
  MemPool* pool = pool_create(blockSize, sizeof(GedNode));
  if (pool == nullptr) ged_error(2, nullptr);
  return pool;
}

// Destroys pool, which becomes current for that.
void destroyPool(MemPool* pool) {
  if (pool == nullptr) return;
  set_current_pool(pool);
  pool_destroy();
}

void sendPercent(ReportSink& sink, int64_t position, int64_t length) {
  if (length <= 0) return;
  // 25 at the start of the file to 50 at its end: this pass is the second
  // quarter of the run's progress. 64-bit, so large files give no overflow.
  sink.percent(100 * (position + length) / (4 * length));
}

// Writes the HEAD template, reported, when no HEAD record came before: in
// front of the record now being checked, which is written after its walk.
void insertMissingHead(StructureWalk& walk) {
  if (walk.headCount != 0) return;
  walk.run.sink.note("Inserting missing HEAD record");
  if (walk.output != nullptr) {
    stream_puts(walk.output,
                walk.run.version == GedcomVersion::k7 ? kHeadTemplate7 : kHeadTemplate);
  }
  ++walk.headCount;
  walk.recordsChanged = 1;
}

// The lines write_tree writes for record, as text.
std::string recordLines(GedNode* record) {
  std::string lines;
  walk_tree(
      record, 0, 0,
      [](int level, GedNode* node, void* out, void*) {
        if (node->text == nullptr) return 1;
        auto* text = static_cast<std::string*>(out);
        *text += std::to_string(level);
        *text += ' ';
        *text += node->text;
        *text += "\r\n";
        return 1;
      },
      &lines, nullptr);
  return lines;
}

// The word at text (up to its first blank), or "" for null.
std::string firstWord(const char* text) {
  if (text == nullptr) return "";
  size_t end = 0;
  while (text[end] != '\0' && !is_blank(static_cast<unsigned char>(text[end]))) ++end;
  return std::string(text, end);
}

// How the messages of this pass name a record: "(RIN = I1)" by its own
// identifier (the text between its "@" signs), or "(in the HEAD record)" by
// its tag when it has none.
std::string recordNamed(GedNode* record) {
  const char* xref = node_xref(record);
  const char* close = xref != nullptr ? std::strchr(xref + 1, '@') : nullptr;
  if (close != nullptr) return "(RIN = " + std::string(xref + 1, close) + ")";
  return "(in the " + firstWord(node_tag(record)) + " record)";
}

// Reports every line of record that the reader moved up a level, and
// counts that as a change.
void reportLevelCorrections(StructureWalk& walk, GedNode* record) {
  GedNode* const* moved = nullptr;
  size_t count = level_corrections(&moved);
  if (count == 0) return;
  const std::string where = recordNamed(record);
  for (size_t i = 0; i < count; ++i) {
    // Built by pieces: identifier and tag are the user's, of any length.
    std::string text = "Level corrected " + where + ": " + firstWord(node_tag(moved[i]));
    walk.run.sink.error(text.c_str());
  }
  walk.recordsChanged = 1;
}

// Reports the trailer held back as a removed line: a record follows it.
void reportTrailerRemoved(StructureWalk& walk, const std::string& trailerText) {
  removeLine(walk.run.sink, node_create_copy(trailerText.c_str(), nullptr, nullptr));
  walk.recordsChanged = 1;
}

}  // namespace

GedNode* loadStructureGrammar7(int16_t* status) {
  int16_t localStatus = 0;
  if (status == nullptr) status = &localStatus;
  *status = 0;
  return load_grammar(structureGrammar7Text().c_str(), status);
}

namespace {

// The text of line from its value on: what follows the tag and the one blank
// after it, blanks at its start included. Empty when the line has no value.
const char* valueAfterTag(GedNode* line) {
  const char* p = node_tag(line);
  if (p == nullptr) return "";
  while (*p != '\0' && !is_blank(static_cast<unsigned char>(*p))) ++p;
  if (*p != '\0') ++p;
  return p;
}

// Appends value to the text of target, with a blank between when target has
// no value yet. The new text comes from the current (record) pool; false
// when it cannot be had, and target is left as it was.
bool appendValue(GedNode* target, const char* value) {
  const char* text = node_text(target);
  const char* tag = node_tag(target);
  if (text == nullptr || tag == nullptr) return false;
  bool hasValue = *valueAfterTag(target) != '\0';
  size_t head = std::strlen(text);
  size_t tail = std::strlen(value);
  size_t length = head + (hasValue ? 0 : 1) + tail;
  if (length > UINT32_MAX) return false;
  char* joined = static_cast<char*>(pool_alloc(static_cast<uint32_t>(length + 1)));
  if (joined == nullptr) return false;
  std::memcpy(joined, text, head);
  if (!hasValue) joined[head++] = ' ';
  std::memcpy(joined + head, value, tail + 1);
  target->text = joined;
  target->length = static_cast<uint32_t>(length);
  return true;
}

void reportJoined(ReportSink& sink, GedNode* record) {
  // Built by pieces: the identifier is the user's and may be long.
  std::string text = "CONC line joined to the line above " + recordNamed(record);
  sink.error(text.c_str());
}

// Whether n is the header's GEDC VERS line, whose value tells the version
// the file is checked as.
bool isVersionLine(GedNode* record, GedNode* n) {
  return n->parent != nullptr && n->parent->parent == record &&
         word_equal(node_tag(record), "HEAD") == 0 &&
         word_equal(node_tag(n->parent), "GEDC") == 0 && word_equal(node_tag(n), "VERS") == 0;
}

// Joins the CONC lines among n's children that have no lines beneath them.
// None is joined to the version line: its value would no longer read as a
// version, and the repaired copy would be checked as another one. Whether
// n is that line is asked only when a CONC would join it: every line of
// every record comes here.
bool joinConcChildren(ReportSink& sink, GedNode* record, GedNode* n) {
  bool joined = false;
  GedNode* previous = nullptr;
  for (GedNode* c = n->child; c != nullptr;) {
    GedNode* following = c->next;
    if (c->child == nullptr && word_equal(node_tag(c), "CONC") == 0) {
      // A CONC continues the CONT line before it, or else its parent.
      GedNode* target =
          previous != nullptr && word_equal(node_tag(previous), "CONT") == 0 ? previous : n;
      if ((target != n || !isVersionLine(record, n)) && appendValue(target, valueAfterTag(c))) {
        node_detach(c);
        reportJoined(sink, record);
        joined = true;
        c = following;
        continue;
      }
    }
    previous = c;
    c = following;
  }
  return joined;
}

}  // namespace

bool joinConcLines(ReportSink& sink, GedNode* record) {
  if (record == nullptr) return false;
  bool joined = false;
  // Post-order: a line's children are looked at once their own lines have
  // been, so a CONC line whose lines beneath were all CONC lines is joined
  // too, after them, in the same run.
  GedNode* n = record;
  while (n->child != nullptr) n = n->child;
  for (;;) {
    if (joinConcChildren(sink, record, n)) joined = true;
    if (n == record) break;
    if (n->next != nullptr) {
      n = n->next;
      while (n->child != nullptr) n = n->child;
    } else {
      n = n->parent;
    }
  }
  return joined;
}

GedNode* loadStructureGrammar(int16_t* status) {
  // load_grammar copies the whole text into the pool and plans the tree.
  int16_t localStatus = 0;
  if (status == nullptr) status = &localStatus;
  *status = 0;
  return load_grammar(structureGrammarText, status);
}

const HookSet& structureHooks() {
  // Never destroyed: it lives for the program, so no walk outlives it.
  static const HookSet& hooks = *[] {
    auto* set = new HookSet;
    set->add("indiRecord", indiRecord);
    set->add("famRecord", famRecord);
    set->add("trlr_gram", trlr_gram);
    set->add("headCheck", headCheck);
    set->add("killTree", killTree);
    set->add("countCheck", countCheck);
    set->add("stuffXref", stuffXref);
    return set;
  }();
  return hooks;
}

int16_t structurePass(const char* inputPath, const char* outputPath, RunContext& run) {
  GedStream* input = open_stream(inputPath, "rb");
  if (input == nullptr) return 0;
  return structurePassOnStreams(input, open_stream(outputPath, "wb"), run);
}

int16_t structurePassOnStreams(GedStream* input, GedStream* outputStream, RunContext& run) {
  StructureWalk walk(run);

  if (input == nullptr) {
    close_output(outputStream);
    return walk.recordsChanged;
  }
  int64_t length = stream_length(input);

  // The pass's grammar and pools go when it ends, however it ends: an error
  // that unwinds the pass (a fatal error, or the end of a pass run ahead on
  // a thread of its own, whose current pool goes with the thread) frees
  // them too.
  struct PassMemory {
    MemPool* grammarPool = nullptr;
    MemPool* recordPool = nullptr;
    GedNode* grammar = nullptr;
    bool released = false;
    void release() {
      if (released) return;
      released = true;
      forget_grammar(grammar);
      destroyPool(recordPool);
      destroyPool(grammarPool);
    }
    ~PassMemory() { release(); }
  } memory;
  const bool seven = run.version == GedcomVersion::k7;
  MemPool*& grammarPool = memory.grammarPool;
  MemPool*& recordPool = memory.recordPool;
  GedNode*& grammar = memory.grammar;
  grammarPool = createPool(seven ? kGrammar7PoolBlock : kGrammarPoolBlock);
  if (grammarPool != nullptr) {
    set_current_pool(grammarPool);
    int16_t status = 0;
    grammar = seven ? loadStructureGrammar7(&status) : loadStructureGrammar(&status);
    // A 5.x grammar that could not be had at all is passed over in silence.
    if ((seven || grammar != nullptr) && status != 2) run.sink.fatal("ged_to_tree() error.");
    // The grammar stays as loaded until memory.release forgets it, before
    // its pool goes: the walk need not compare its lines' texts again.
    keep_grammar(grammar);
    recordPool = createPool(kRecordPoolBlock);
  }
  walk.output = outputStream;
  GedStream* const output = outputStream;

  if (grammar != nullptr && recordPool != nullptr && output != nullptr) {
    set_current_pool(recordPool);
    const HookSet& hooks = structureHooks();
    bool anyRecord = false;
    bool holding = false;    // a trailer is held back
    std::string heldLines;   // its lines as write_tree writes them
    std::string heldText;    // its first line's text, for the report
    int16_t status = kReadMore;
    while (status != kReadLast) {
      GedNode* record = read_record(input, &status, kRecordBuffer);
      if (record == nullptr || status == kReadNothing) break;
      anyRecord = true;
      if (holding) {
        reportTrailerRemoved(walk, heldText);
        holding = false;
      }
      reportLevelCorrections(walk, record);
      walk.walkingTrailer = 0;
      if (seven && joinConcLines(run.sink, record)) walk.recordsChanged = 1;
      WalkResult result = walk_grammar(record, grammar, hooks, &walk);
      if (result == WalkResult::kStopPass) break;
      if (result != WalkResult::kDropRecord) {
        if (walk.walkingTrailer != 0) {
          holding = true;
          heldLines = recordLines(record);
          heldText = node_text(record) != nullptr ? node_text(record) : "";
        } else {
          write_tree(record, output, 0);
        }
      }
      sendPercent(run.sink, stream_tell(input), length);
      pool_reset();
    }

    if (anyRecord && !holding) {
      // The file lacks a trailer at its end: it had none, or only one in
      // the middle, removed above.
      run.sink.note("Missing trailer record added.");
      walk.recordsChanged = 1;
      heldLines = "0 TRLR\r\n";
      holding = true;
    }
    if (holding) {
      insertMissingHead(walk);
      stream_write(output, heldLines.data(), heldLines.size());
      if (stream_error(output)) ged_error(109, nullptr);  // as write_tree would
    } else {
      walk.recordsChanged = 1;
      // Counts as an error of the run, and goes where every report line goes.
      run.sink.error("Kinmend does not support GEDCOM files that span multiple disks.");
    }
  }

  memory.release();

  stream_close(input);
  close_output(output);
  return walk.recordsChanged;
}

// ---- The hooks --------------------------------------------------------------

WalkResult headCheck(GedNode* line, const char* /*hookText*/, HookContext* context) {
  StructureWalk& walk = structureWalk(context);
  const char* tag = node_tag(line);
  // strncmp(tag, "HEAD", 4) == 0, byte by byte: a shorter text ends at its
  // NUL, which differs.
  if (tag != nullptr && tag[0] == 'H' && tag[1] == 'E' && tag[2] == 'A' && tag[3] == 'D') {
    ++walk.headCount;
    if (walk.headCount > 1) {
      walk.run.sink.note("Deleting extra HEAD record");
      walk.recordsChanged = 1;
      return WalkResult::kDropRecord;
    }
    return WalkResult::kContinue;
  }
  // A trailer is held back and written last, if at all: its HEAD goes in
  // front of it then (insertMissingHead), so a trailer in the middle that
  // is removed leaves no template behind and the file's own HEAD after it
  // is not deleted as an extra one.
  if (word_equal(tag, "TRLR") == 0 || word_equal(tag, "EOF") == 0) return WalkResult::kContinue;
  insertMissingHead(walk);
  return WalkResult::kContinue;
}

namespace {

// strtol(text, nullptr, 10), read by hand when text is only a short run of
// digits (the grammar's own counts).
long readCount(const char* text) {
  long value = 0;
  int digits = 0;
  for (; is_digit(static_cast<unsigned char>(text[digits])); ++digits) {
    if (digits == 18) return std::strtol(text, nullptr, 10);  // may overflow
    value = value * 10 + (text[digits] - '0');
  }
  if (digits == 0) return std::strtol(text, nullptr, 10);  // blanks, a sign or nothing
  return value;
}

}  // namespace

namespace {

// The number of children countCheck's hook text allows: "countCheck N"; a
// text without its number allows one. The grammar's own text starts
// "countCheck ", which is passed at once.
int16_t countAllowed(const char* hookText) {
  int16_t allowed = 1;
  if (hookText != nullptr) {
    const char* p = hookText;
    static constexpr char kName[] = "countCheck ";
    if (std::strncmp(p, kName, sizeof kName - 1) == 0) p += sizeof kName - 2;
    while (*p != '\0' && !is_blank(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0' && p[1] != '\0') allowed = static_cast<int16_t>(readCount(p + 1));
  }
  return allowed;
}

}  // namespace

namespace {

// The length of the tag word at tag, at most 15 characters of it.
inline size_t countedTagLength(const char* tag) {
  size_t length = 0;
  while (length < 15 && !ends_word(static_cast<unsigned char>(tag[length]))) ++length;
  return length;
}

// countCheck's warning about line, whose tag is at lineTag. Apart from the
// hook, which runs for many lines and warns for few.
[[gnu::noinline]] void warnDuplicate(StructureWalk& walk, GedNode* line, const char* lineTag) {
  GedNode* record = line;
  while (node_parent(record) != nullptr) record = node_parent(record);
  const char* recordText = node_text(record);
  // Built by pieces: the record's text is the user's and may be of any
  // length, and the warning is never cut.
  std::string warning = "Warning: Duplicate ";
  warning.append(lineTag, countedTagLength(lineTag));
  warning += " tags were found in record ";
  warning += recordText != nullptr ? recordText : "";
  warning += ". Check this record!";
  walk.run.sink.reportLine(warning.c_str());
}

}  // namespace

namespace {

// countCheck's count of the children of parent whose tag is the line's (at
// lineTag, beginning with a byte that ends no word), and its warning when
// there are `needed` of them. Apart from the hook's first look, which
// passes most lines without it.
[[gnu::noinline]] void countSiblings(StructureWalk& walk, GedNode* line, const char* lineTag,
                                     GedNode* parent, int needed) {
  const char first = lineTag[0];
  // Whether the parent has `needed` children with this tag, one more than
  // the hook allows (at least one): node_find(parent, tag, needed), counted
  // in one sweep. The line itself, a child of the parent, is passed in the sweep and
  // counted at its end, where its count can still matter: it has the tag
  // when its whole tag word was kept (a tag of more than 15 characters
  // counts only siblings whose tags are its first 15). The tag's length is
  // worked out only when a sibling's tag begins with the same byte, and for
  // the line's own count.
  int others = 0;
  bool lineSeen = false;
  size_t tagLength = 0;
  // The tag's first byte ends no word, so a tag whose first byte differs
  // cannot equal it. A child's text begins with its tag (node_tag's answer)
  // unless it begins with "@" or a blank: a child whose first byte differs
  // from the tag's and is neither is passed at once, the common case; one
  // that begins with "@" or a blank has its tag found further on. The word is
  // compared here, not by word_equal: no byte of the tag ends a word, so a
  // child's tag equals it when its first tagLength bytes do and its next
  // byte ends the word (a NUL in the child's tag differs from the tag's byte
  // and ends the loop).
  for (GedNode* c = parent->child; c != nullptr; c = c->next) {
    const char* childTag = c->text;
    if (childTag == nullptr) continue;
    const auto b = static_cast<unsigned char>(childTag[0]);
    if (b != static_cast<unsigned char>(first) || b == '@') {
      if (!kTagFurtherOn.at[b]) continue;
      childTag = node_tag_slow(c);
      if (childTag[0] != first) continue;
    }
    if (c == line) {
      lineSeen = true;
      continue;
    }
    if (tagLength == 0) tagLength = countedTagLength(lineTag);
    size_t k = 1;
    while (k < tagLength && childTag[k] == lineTag[k]) ++k;
    if (k == tagLength && ends_word(static_cast<unsigned char>(childTag[k])) &&
        ++others == needed) {
      break;
    }
  }
  // Too many when the siblings alone are, or the line makes them so.
  if (others + 1 >= needed) {
    bool tooMany = others >= needed;
    if (!tooMany && lineSeen) {
      if (tagLength == 0) tagLength = countedTagLength(lineTag);
      tooMany = ends_word(static_cast<unsigned char>(lineTag[tagLength]));
    }
    if (tooMany) warnDuplicate(walk, line, lineTag);
  }
}

}  // namespace

WalkResult countCheck(GedNode* line, const char* hookText, HookContext* context) {
  StructureWalk& walk = structureWalk(context);
  auto& reading = walk.countReadings[(reinterpret_cast<uintptr_t>(hookText) >> 3) %
                                     (sizeof walk.countReadings / sizeof walk.countReadings[0])];
  if (reading.text != hookText || hookText == nullptr) {
    reading.text = hookText;
    int allowed = countAllowed(hookText);
    reading.needed = allowed + 1 < 1 ? 1 : allowed + 1;
  }
  const int needed = reading.needed;

  // The tag word, at most 15 characters of it, is compared: tagLength bytes
  // at lineTag. Its first byte is not a blank (node_tag passes them), so an
  // empty tag begins with its NUL.
  const char* lineTag = node_tag(line);
  if (lineTag == nullptr) return WalkResult::kContinue;
  GedNode* parent = line->parent;
  const char first = lineTag[0];
  if (parent == nullptr || first == '\0') return WalkResult::kContinue;

  // The first look: where two are too many, a line none of whose siblings'
  // texts begins with its tag's first byte, or with "@" or a blank (a tag
  // further on), has no sibling with its tag, and the hook is done: nearly
  // every line it looks at (a DATE beside a PLAC, a SEX among an
  // individual's events) is passed so, with a lean sweep.
  if (needed >= 2) {
    const auto lead = static_cast<unsigned char>(first);
    bool maySeeTag = false;
    for (GedNode* c = parent->child; c != nullptr; c = c->next) {
      const char* childText = c->text;
      if (c == line || childText == nullptr) continue;
      const auto b = static_cast<unsigned char>(childText[0]);
      if (b == lead || kTagFurtherOn.at[b]) {
        maySeeTag = true;
        break;
      }
    }
    if (!maySeeTag) return WalkResult::kContinue;
  }
  countSiblings(walk, line, lineTag, parent, needed);
  return WalkResult::kContinue;
}

WalkResult killTree(GedNode* line, const char* /*hookText*/, HookContext* context) {
  StructureWalk& walk = structureWalk(context);
  removeLine(walk.run.sink, line);
  walk.recordsChanged = 1;
  return WalkResult::kContinue;
}

WalkResult trlr_gram(GedNode* /*line*/, const char* /*hookText*/, HookContext* context) {
  structureWalk(context).walkingTrailer = 1;
  return WalkResult::kContinue;
}

WalkResult stuffXref(GedNode* line, const char* /*hookText*/, HookContext* context) {
  takeRecordId(structureWalk(context).run, line);
  return WalkResult::kContinue;
}
