// The structure check pass: the second pass of a fix run. It reads the
// current input record by record, walks each record against the structure
// grammar (structure_grammar.cpp) and writes every record that survives to
// the output. The grammar's hooks do the work:
//
//   headCheck   first pre-hook of every listed record type: inserts the HEAD
//               template in front of the first listed record when no HEAD
//               came before it, and deletes every HEAD record after the
//               first (answer 110: the record is not written);
//   countCheck  warns when a tag stands more than N times beneath a parent;
//   killTree    removes a line (and its subtree) the record type does not
//               allow, with the removed-line report;
//   trlr_gram   notes that a TRLR or EOF record was seen;
//   stuffXref   keeps the record's identifier for the progress texts.
//
// Records of unlisted types and lines that match nothing are written as
// they came. The pass answers 1 when it changed anything (a record deleted,
// a line removed, the HEAD inserted, or the trailer missing), so that the
// fix run takes the output as its next input; otherwise 0.
//
// State: the three pass counters below are reset at the start of each pass;
// the output stream is open from before the first record to the end of the
// pass, and headCheck writes the template into it between records. Only one
// record is in memory at a time, in a record pool reset after each record;
// the grammar lives in its own pool for the pass.
#include "structure/structure_pass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixrun/report.h"
#include "fixrun/run_state.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "gedlib/stream.h"
#include "grammar/grammar.h"
#include "reference/reference_pass.h"
#include "xref/xref_table.h"

namespace {

// Pool and buffer sizes of the pass.
constexpr uint16_t kGrammarPoolBlock = 7000;
constexpr uint16_t kRecordPoolBlock = 35000;
constexpr uint32_t kGrammarCopySize = 6850;
constexpr unsigned kGrammarCopyLimit = 6800;
constexpr uint32_t kRecordBuffer = 20000;

// The HEAD record inserted in front of the first listed record when the
// file has none there. LF line ends, as it has always been written.
const char kHeadTemplate[] =
    "0 HEAD\n"
    "1 SOUR KINMEND\n"
    "2 VERS 1.1\n"
    "2 NAME Kinmend\n"
    "2 CORP Quillmark\n"
    "3 ADDR Quillmark Software\n"
    "4 CONT No street address\n"
    "3 PHON none\n"
    "1 GEDC\n"
    "2 VERS 5.0\n";

// HEAD records seen in this pass, the inserted one included.
int16_t headCount = 0;
// 1 once the pass has changed something; the pass's answer.
int16_t recordsChanged = 0;
// 1 once a TRLR or EOF record was walked.
int16_t trailerSeen = 0;
// The output while the pass runs; headCheck writes the template into it.
GedStream* output = nullptr;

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

void sendPercent(int64_t position, int64_t length) {
  if (length <= 0) return;
  // 25 at the start of the file to 50 at its end: this pass is the second
  // quarter of the run's progress. 64-bit, so large files give no overflow.
  reportPercent(100 * (position + length) / (4 * length));
}

}  // namespace

GedNode* loadStructureGrammar() {
  char* copy = static_cast<char*>(pool_alloc(kGrammarCopySize));
  if (copy == nullptr) return nullptr;
  copyBounded(copy, structureGrammarText, kGrammarCopyLimit);
  char* cursor = copy;
  int16_t status = 0;
  GedNode* root = ged_to_tree(&cursor, &status);
  if (status != 2) reportMessage("ged_to_tree() error.", msgFatal);
  index_grammar(root);
  return root;
}

int16_t structurePass(const char* inputPath, const char* outputPath) {
  GedStream* input = open_stream(inputPath, "rb");
  if (input == nullptr) return 0;
  return structurePassOnStreams(input, open_stream(outputPath, "wb"));
}

int16_t structurePassOnStreams(GedStream* input, GedStream* outputStream) {
  headCount = 0;
  trailerSeen = 0;
  recordsChanged = 0;

  if (input == nullptr) {
    close_output(outputStream);
    return recordsChanged;
  }
  int64_t length = stream_length(input);

  MemPool* grammarPool = createPool(kGrammarPoolBlock);
  MemPool* recordPool = nullptr;
  GedNode* grammar = nullptr;
  if (grammarPool != nullptr) {
    set_current_pool(grammarPool);
    grammar = loadStructureGrammar();
    recordPool = createPool(kRecordPoolBlock);
  }
  output = outputStream;

  if (grammar != nullptr && recordPool != nullptr && output != nullptr) {
    set_current_pool(recordPool);
    int16_t status = kReadMore;
    while (status != kReadLast) {
      GedNode* record = read_record(input, &status, kRecordBuffer);
      if (record == nullptr || status == kReadNothing) break;
      int16_t result = walk_grammar(record, grammar);
      if (result >= 200) break;
      if (result != 110) write_tree(record, output, 0);
      sendPercent(stream_tell(input), length);
      pool_reset();
    }

    if (trailerSeen == 0) {
      noErrorsFound = 0;
      recordsChanged = 1;
      reportMessage("Kinmend does not support GEDCOM files that span multiple disks.",
                    msgReport);
    }
  }

  forget_grammar(grammar);
  destroyPool(recordPool);
  destroyPool(grammarPool);

  trailerSeen = 0;
  stream_close(input);
  close_output(output);
  output = nullptr;
  return recordsChanged;
}

// ---- The hooks --------------------------------------------------------------

int16_t headCheck(GedNode* line, const char* /*hookText*/) {
  const char* tag = node_tag(line);
  if (tag != nullptr && std::strncmp(tag, "HEAD", 4) == 0) {
    ++headCount;
    if (headCount > 1) {
      reportMessage("Deleting extra HEAD record", msgNote);
      recordsChanged = 1;
      return 110;
    }
    return 99;
  }
  if (headCount == 0) {
    reportMessage("Inserting missing HEAD record", msgNote);
    // The template goes out now, in front of the record being checked,
    // which is written after its walk.
    if (output != nullptr) stream_puts(output, kHeadTemplate);
    ++headCount;
    recordsChanged = 1;
  }
  return 99;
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

int16_t countCheck(GedNode* line, const char* hookText) {
  // The hook text is "countCheck N"; a line without its number allows one.
  int16_t allowed = 1;
  if (hookText != nullptr) {
    const char* p = hookText;
    while (*p != '\0' && !is_blank(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0' && p[1] != '\0') allowed = static_cast<int16_t>(readCount(p + 1));
  }

  // The tag word, at most 15 characters of it.
  char tag[16] = {};
  const char* lineTag = node_tag(line);
  if (lineTag == nullptr) return 99;
  std::strncpy(tag, lineTag, sizeof tag - 1);
  cut_word(tag);

  // Whether the parent has more than `allowed` children with this tag (at
  // least one): node_find(parent, tag, allowed + 1), counted in one sweep.
  GedNode* parent = node_parent(line);
  if (parent == nullptr || tag[0] == '\0') return 99;
  int left = allowed + 1 < 1 ? 1 : allowed + 1;
  bool tooMany = false;
  for (GedNode* c = parent->child; c != nullptr; c = c->next) {
    if (word_equal(node_tag(c), tag) == 0 && --left == 0) {
      tooMany = true;
      break;
    }
  }
  if (tooMany) {
    GedNode* record = line;
    while (node_parent(record) != nullptr) record = node_parent(record);
    const char* recordText = node_text(record);
    // Built by pieces: the record's text is the user's and may be of any
    // length, and the warning is never cut.
    std::string warning = "Warning: Duplicate ";
    warning += tag;
    warning += " tags were found in record ";
    warning += recordText != nullptr ? recordText : "";
    warning += ". Check this record!";
    reportMessage(warning.c_str(), msgReport);
  }
  return 99;
}

int16_t killTree(GedNode* line, const char* /*hookText*/) {
  removeLine(line);
  recordsChanged = 1;
  return 99;
}

int16_t trlr_gram(GedNode* /*line*/, const char* /*hookText*/) {
  trailerSeen = 1;
  return 99;
}

int16_t stuffXref(GedNode* line, const char* /*hookText*/) {
  takeRecordId(line);
  return 99;
}
