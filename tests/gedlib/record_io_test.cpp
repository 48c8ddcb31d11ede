// The record reader and writer: line ends, separators, level corrections, the
// byte-order mark, status values, shape errors under a hook that returns,
// records that outgrow their buffer, and writing trees back.
#include "gedlib/record_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/raised_errors.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::raised;
using testsupport::readFile;
using testsupport::recordError;
using testsupport::runInChildWithFileLimit;
using testsupport::writeFile;

int append_line(int level, GedNode* node, void* out, void*) {
  auto* s = static_cast<std::string*>(out);
  if (!s->empty()) *s += '|';
  *s += std::to_string(level) + " " + (node->text ? node->text : "(null)");
  return 1;
}

// The tree as "level text" lines joined by "|".
std::string lines(GedNode* root) {
  std::string s;
  walk_tree(root, 0, 0, append_line, &s, nullptr);
  return s;
}

struct Read {
  std::string tree;  // "-" when the status says there is nothing to process
  int status;
};

bool operator==(const Read& a, const Read& b) { return a.tree == b.tree && a.status == b.status; }
void PrintTo(const Read& r, std::ostream* os) { *os << "{" << r.tree << ", " << r.status << "}"; }

class RecordIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raised.clear();
    set_error_hook(recordError);
    set_current_pool(pool_create(35000, sizeof(GedNode)));
  }
  void TearDown() override {
    if (current_pool()) pool_destroy();
    set_error_hook(nullptr);
  }

  std::string path(const char* name) const { return dir_ / name; }

  GedStream* open_bytes(const std::string& bytes) {
    std::string p = path("in.ged");
    writeFile(p, bytes);
    return stream_open(p.c_str(), "rb");
  }

  // Reads records the way the passes do: while the status is 2.
  static std::vector<Read> read_all(GedStream* in, uint32_t bufferSize = 20000) {
    std::vector<Read> out;
    int16_t status = 2;
    while (status == 2) {
      GedNode* root = read_record(in, &status, bufferSize);
      out.push_back({root && status != 0 ? lines(root) : "-", status});
      if (root == nullptr) break;
      pool_reset();
    }
    return out;
  }

  testsupport::TempDir dir_{"kinmend_recio"};
};


const std::string kId255 = "I" + std::string(254, '7');

TEST_F(RecordIoTest, ReadsRecordsWhateverSeparatesTheLines) {
  const std::vector<Read> headTrlr = {{"0 HEAD|1 SOUR X", 2}, {"0 TRLR", 3}};
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Read> want;
    std::vector<int> errors;
  } cases[] = {
      {"CRLF", "0 HEAD\r\n1 SOUR X\r\n0 TRLR\r\n", headTrlr, {}},
      {"LF", "0 HEAD\n1 SOUR X\n0 TRLR\n", headTrlr, {}},
      {"CR", "0 HEAD\r1 SOUR X\r0 TRLR\r", headTrlr, {}},
      {"LFCR", "0 HEAD\n\r1 SOUR X\n\r0 TRLR\n\r", headTrlr, {}},
      {"no final line end", "0 HEAD\n1 SOUR X\n0 TRLR", headTrlr, {}},
      {"Ctrl-Z and blank lines", "\r\n0 HEAD\n1 SOUR X\n\n \r\n\x1a\n0 TRLR\n\x1a", headTrlr, {}},
      {"indented, tabs", "  0 HEAD\r\n\t1\t SOUR X\r\n    0 TRLR\r\n", headTrlr, {}},
      {"byte-order mark", "\xEF\xBB\xBF" "0 HEAD\r\n1 SOUR X\r\n0 TRLR\r\n", headTrlr, {}},
      {"mark not at the start", "0 HEAD\n1 SOUR X\n\xEF\xBB\xBF" "0 TRLR\n", headTrlr, {206, 206, 206}},
      {"half a mark", "\xEF" "0 HEAD\n1 SOUR X\n0 TRLR\n", headTrlr, {206}},
      {"NUL after a line", std::string("0 HEAD\n1 SOUR X\n\0\n0 TRLR\n", 25), headTrlr, {}},
      {"junk where a level belongs", "xy0 HEAD\n1 SOUR X\n?\n0 TRLR\n", headTrlr, {206, 206, 206}},
      {"empty file", "", {{"-", 0}}, {}},
      {"only separators", "\r\n\x1a", {{"-", 0}}, {}},
      {"empty last line", "0 HEAD\n0 TRLR\n1\n", {{"0 HEAD", 2}, {"-", 0}}, {}},
      {"levels alone inside a record", "0 R\n1\n2 NOTE a text of some length\n1\r\n1 X\n0 E\n",
       {{"0 R|1 |2 NOTE a text of some length|1 |1 X", 2}, {"0 E", 3}}, {}},
      {"records below level 0", "1 A\n2 B\n1 C\n", {{"0 A|1 B", 2}, {"0 C", 3}}, {}},
      {"tab ends the tag", "0 R\n1 NAME\tJohn\n", {{"0 R|1 NAME\tJohn", 3}}, {}},
      {"20-byte identifier", "0 @I1234567890123456789@ INDI\n", {{"0 @I1234567890123456789@ INDI", 3}}, {}},
      {"255-byte identifier", "0 @" + kId255 + "@ INDI\n", {{"0 @" + kId255 + "@ INDI", 3}}, {}},
      {"258-byte identifier", "0 @" + kId255 + "123@ INDI\n",
       {{"0 @" + kId255 + "123@ INDI", 3}}, {202, 202, 202}},
      {"unclosed identifier", "0 @I1 INDI\n1 NAME x\n", {{"0 @I1 INDI|1 NAME x", 3}}, {205}},
      {"control byte in identifier", "0 @I\x01@ INDI\n", {{"0 @I\x01@ INDI", 3}}, {201}},
      {"high byte in identifier", "0 @I\xE9@ INDI\n", {{"0 @I\xE9@ INDI", 3}}, {201}},
      {"32-letter tag", "0 R\n1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF x\n",
       {{"0 R|1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF x", 3}}, {204}},
      {"control byte in tag", "0 HE\x01" "AD\n", {{"0 HE\x01" "AD", 3}}, {203}},
      {"tag after identifier untested", "0 @F1@ F\x01M\n", {{"0 @F1@ F\x01M", 3}}, {}},
      {"value untested", "0 R\n1 NOTE \x01\xE9\x1a\n", {{"0 R|1 NOTE \x01\xE9\x1a", 3}}, {}},
  };
  for (const Case& c : cases) {
    raised.clear();
    GedStream* in = open_bytes(c.bytes);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in), c.want) << c.name;
    EXPECT_EQ(raised, c.errors) << c.name;
    stream_close(in);
  }
}

// A line more than one level deeper than the line it hangs under is moved
// up to one level below it, with its deeper lines, and named; nothing is
// dropped. The same with a buffer so small that every record is read again.
TEST_F(RecordIoTest, LevelJumpsAreMovedUpAndNamed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> trees;  // each record's lines
    std::vector<std::string> moved;  // each record's corrected lines, "|"-joined
  } cases[] = {
      {"one line", "0 R\n1 A\n3 B\n2 C\n0 T\n", {"0 R|1 A|2 B|2 C", "0 T"}, {"B", ""}},
      {"its deeper lines keep their depths",
       "0 R\n1 NAME A /B/\n3 NOTE x\n4 CONT y\n5 CONC z\n2 SOUR s\n3 PAGE p\n",
       {"0 R|1 NAME A /B/|2 NOTE x|3 CONT y|4 CONC z|2 SOUR s|3 PAGE p"}, {"NOTE x"}},
      {"a jump inside a moved line", "0 R\n1 A\n3 B\n6 D\n4 E\n",
       {"0 R|1 A|2 B|3 D|3 E"}, {"B|D"}},
      {"two lines at the jumped level", "0 R\n1 A\n3 B\n3 C\n", {"0 R|1 A|2 B|2 C"}, {"B|C"}},
      {"below the record's first line", "0 HEAD\n2 SOUR X\n3 VERS 1\n1 CHAR A\n",
       {"0 HEAD|1 SOUR X|2 VERS 1|1 CHAR A"}, {"SOUR X"}},
      {"down, still too deep", "0 R\n3 A\n2 B\n", {"0 R|1 A|1 B"}, {"A|B"}},
      {"records below level 0", "1 A\n4 B\n1 C\n", {"0 A|1 B", "0 C"}, {"B", ""}},
      {"a huge level", "0 R\n99999999999 X\n1 Y\n", {"0 R|1 X|1 Y"}, {"X"}},
      {"no jump", "0 R\n1 A\n2 B\n3 C\n1 D\n", {"0 R|1 A|2 B|3 C|1 D"}, {""}},
  };
  for (const Case& c : cases) {
    for (uint32_t bufferSize : {20000u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferSize));
      raised.clear();
      GedStream* in = open_bytes(c.bytes);
      ASSERT_NE(in, nullptr);
      std::vector<std::string> trees;
      std::vector<std::string> moved;
      int16_t status = 2;
      while (status == 2) {
        GedNode* root = read_record(in, &status, bufferSize);
        ASSERT_NE(root, nullptr);
        trees.push_back(lines(root));
        GedNode* const* corrected = nullptr;
        size_t count = level_corrections(&corrected);
        std::string names;
        for (size_t i = 0; i < count; ++i) names += (i ? "|" : "") + std::string(corrected[i]->text);
        moved.push_back(names);
        pool_reset();
      }
      EXPECT_EQ(trees, c.trees);
      EXPECT_EQ(moved, c.moved);
      EXPECT_TRUE(raised.empty());
      stream_close(in);
    }
  }
}

TEST_F(RecordIoTest, BetweenRecordsTheStreamStandsOnTheNextLevel) {
  GedStream* in = open_bytes("0 HEAD\r\n1 SOUR X\r\n\r\n 0 TRLR\r\n");
  int16_t status = -5;
  GedNode* head = read_record(in, &status, 20000);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(stream_tell(in), 21);
  EXPECT_EQ(stream_getc(in), '0');
  stream_close(in);
}

TEST_F(RecordIoTest, NoBufferMeansError304AndAnUntouchedStatus) {
  GedStream* in = open_bytes("0 HEAD\n");
  MemPool* pool = current_pool();
  set_current_pool(nullptr);
  int16_t status = 7;
  EXPECT_EQ(read_record(in, &status, 20000), nullptr);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(read_record(nullptr, &status, 20000), nullptr);
  set_current_pool(pool);
  EXPECT_EQ(read_record(in, &status, 0), nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(raised, (std::vector<int>{304, 304, 304}));
  stream_close(in);
}

// A record larger than the buffer is read again with a larger one, and the
// errors in it are raised once each, whether before or after the point
// where the smaller buffer ran out.
TEST_F(RecordIoTest, ARecordOutgrowsItsBufferAndReportsEachErrorOnce) {
  std::string note(50000, 'n');
  std::string bytes = "0 @I1@ INDI\n1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF\n1 NOTE " + note +
                      "\n1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG\n2 @X@ Y\n0 TRLR\n";
  for (uint32_t size : {20000u, 16u, 1u}) {
    raised.clear();
    GedStream* in = open_bytes(bytes);
    std::vector<Read> got = read_all(in, size);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].tree,
              "0 @I1@ INDI|1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF|1 NOTE " + note +
                  "|1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG|2 @X@ Y");
    EXPECT_EQ(got[0].status, 2);
    EXPECT_EQ(got[1], (Read{"0 TRLR", 3}));
    EXPECT_EQ(raised, (std::vector<int>{204, 204, 204})) << size;
    stream_close(in);
  }
}

// Lines of 29 to 34 bytes (from the level to the line end), around the 32
// the reader looks at in one step, in a record read first with a buffer of
// every size up to past its length: each pass that runs out of room must
// have taken just the lines that fit, so the record reads as with a large
// buffer and its one fault (a 33-byte tag, 204) is raised once.
TEST_F(RecordIoTest, LinesAroundTheWindowsLengthFillTheRoomAlike) {
  std::string bytes = "0 @N1@ NOTE";
  for (size_t k = 29; k <= 34; ++k) bytes += "\r\n1 CONT " + std::string(k - 8, 'c');
  bytes += "\r\n1 " + std::string(33, 'T') + "\r\n2 CONT " + std::string(23, 'c') + "\r\n0 TRLR\r\n";
  raised.clear();
  GedStream* in = open_bytes(bytes);
  const std::vector<Read> want = read_all(in);
  stream_close(in);
  ASSERT_EQ(want.size(), 2u);
  ASSERT_EQ(raised, (std::vector<int>{204, 204}));
  for (uint32_t size = 1; size <= 330; ++size) {
    raised.clear();
    in = open_bytes(bytes);
    EXPECT_EQ(read_all(in, size), want) << "buffer " << size;
    EXPECT_EQ(raised, (std::vector<int>{204, 204})) << "buffer " << size;
    stream_close(in);
  }
}

// The reader takes the nodes of a record's lines from the pool in batches
// that grow with the record; a long record, also one read again with ever
// larger buffers, keeps every line in place, whatever the pool's node size.
TEST_F(RecordIoTest, ALongRecordKeepsEveryLineAcrossNodeBatches) {
  std::string text = "0 @N1@ NOTE start";
  std::string want = text;
  for (int i = 0; i < 300; ++i) {
    std::string line = std::to_string(1 + i % 3) + " CONT line " + std::to_string(i);
    text += "\n" + line;
    want += "|" + line;
  }
  const uint16_t nodeSizes[] = {sizeof(GedNode), sizeof(GedNode) + 4};
  for (uint16_t nodeSize : nodeSizes) {
    for (uint32_t size : {20000u, 64u}) {
      pool_destroy();
      set_current_pool(pool_create(35000, nodeSize));
      GedStream* in = open_bytes(text + "\n0 TRLR\n");
      EXPECT_EQ(read_all(in, size), (std::vector<Read>{{want, 2}, {"0 TRLR", 3}}))
          << "node size " << nodeSize << ", buffer " << size;
      stream_close(in);
    }
  }
}

// A first line whose level number fills the buffer to the last byte, with
// at most one byte after it before the end of the file, once made the
// reader loop for ever. Each case must end (a child with an alarm tells a
// hang from a failure) and read as with a buffer large enough.
TEST_F(RecordIoTest, ALevelNumberThatFillsTheBufferEndsTheReading) {
  struct Case {
    std::string bytes;
    uint32_t size;
  } cases[] = {
      {"0X", 1}, {"12345X\r\n", 5}, {"0 HEAD\r\n0$@\r\x02", 1}, {"0 HEAD\n1 A\n0", 1},
  };
  for (const Case& c : cases) {
    GedStream* in = open_bytes(c.bytes);
    std::vector<Read> want = read_all(in, 20000);
    stream_close(in);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      GedStream* again = open_bytes(c.bytes);
      _exit(read_all(again, c.size) == want ? 0 : 1);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus)) << "the reading did not end: " << c.bytes;
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << c.bytes;
  }
}

TEST_F(RecordIoTest, ARecordBeyondTheLargestBufferIsError304) {
  std::string bytes = "0 @N1@ NOTE ";
  bytes.reserve(kMaxRecordBuffer + 100);
  while (bytes.size() < kMaxRecordBuffer + 10) bytes += "123456789 ";
  bytes += "\n0 TRLR\n";
  GedStream* in = open_bytes(bytes);
  int16_t status = 2;
  EXPECT_EQ(read_record(in, &status, 20000), nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(raised, std::vector<int>{304});
  stream_close(in);
}

TEST_F(RecordIoTest, GedToTreeBuildsOneRecordFromText) {
  struct Case {
    const char* text;
    const char* want;  // null: no tree
    int status;
    const char* rest;  // where the cursor is left
  } cases[] = {
      {"0 TOP\n1 HEAD\n2 SUBM", "0 TOP|1 HEAD|2 SUBM", 2, ""},
      {"0 A\n2 B", nullptr, 1, ""},
      {"0 A\n1 B\r0 C\n", "0 A|1 B", 1, " C\n"},
      {"0 A\n1 B\n2 C\n1 D\n2 E\n3 F\n1 G\n", "0 A|1 B|2 C|1 D|2 E|3 F|1 G", 1, ""},
      {"  0 \tA  \n1 B", "0 A  |1 B", 2, ""},
      {"", "0 ", 2, ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    char* cursor = text.data();
    int16_t status = 0;
    GedNode* root = ged_to_tree(&cursor, &status);
    if (c.want == nullptr) {
      EXPECT_EQ(root, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(root, nullptr) << c.text;
    EXPECT_EQ(lines(root), c.want) << c.text;
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_STREQ(cursor, c.rest) << c.text;
  }
  EXPECT_EQ(ged_to_tree(nullptr, nullptr), nullptr);
}

TEST_F(RecordIoTest, WalkStopsWhereVisitSaysAndGoesOnThroughSiblingsOnRequest) {
  std::string text = "0 A\n1 B\n2 C\n1 D";
  char* cursor = text.data();
  GedNode* a = ged_to_tree(&cursor, nullptr);
  GedNode* b = a->child;
  GedNode* d = b->next;
  std::string seen;
  EXPECT_EQ(walk_tree(b, 1, 0, append_line, &seen, nullptr), nullptr);
  EXPECT_EQ(seen, "1 B|2 C");
  seen.clear();
  EXPECT_EQ(walk_tree(b, 1, 1, append_line, &seen, nullptr), nullptr);
  EXPECT_EQ(seen, "1 B|2 C|1 D");
  auto stopAtD = [](int, GedNode* n, void* target, void*) { return n == target ? 0 : 1; };
  EXPECT_EQ(walk_tree(a, 0, 0, stopAtD, d, nullptr), d);
  EXPECT_EQ(walk_tree(nullptr, 0, 0, stopAtD, d, nullptr), nullptr);
}

TEST_F(RecordIoTest, WriteTreeWritesLevelSpaceTextCrLf) {
  GedStream* in = open_bytes("0 @I1@ INDI\n1  \tNAME x  \n2 GIVN x\n1 SEX M\n");
  GedStream* out = stream_open(path("out.ged").c_str(), "wb");
  int16_t status = 0;
  GedNode* root = read_record(in, &status, 20000);
  ASSERT_NE(root, nullptr);
  write_tree(root, out, 0);
  root->child->text = nullptr;  // writes nothing, but its children are written
  write_tree(root->child, out, 3);
  write_tree(nullptr, out, 0);
  EXPECT_EQ(close_output(out), 0);
  EXPECT_EQ(readFile(path("out.ged")), "0 @I1@ INDI\r\n1 NAME x  \r\n2 GIVN x\r\n1 SEX M\r\n4 GIVN x\r\n");
  EXPECT_TRUE(raised.empty());
  stream_close(in);
}

// An identifier longer than 255 bytes is reported with the number of the
// line it stands on, whatever ends the lines before it.
TEST_F(RecordIoTest, TellsTheLineOfATooLongIdentifier) {
  const std::string tooLong = "0 @" + kId255 + "X@ INDI";
  struct Case {
    const char* name;
    std::string bytes;
    int64_t line;
  } cases[] = {
      {"CR LF", "0 HEAD\r\n1 SOUR X\r\n\r\n" + tooLong + "\r\n0 TRLR\r\n", 4},
      {"LF", "0 HEAD\n1 SOUR X\n" + tooLong + "\n", 3},
      {"CR", "0 HEAD\r" + tooLong + "\r0 TRLR\r", 2},
      {"first line", tooLong + "\n0 TRLR\n", 1},
  };
  for (const Case& c : cases) {
    GedStream* in = open_bytes(c.bytes);
    raised.clear();
    read_all(in);
    stream_close(in);
    EXPECT_EQ(raised, std::vector<int>{202}) << c.name;
    EXPECT_EQ(read_error_line(), c.line) << c.name;
    EXPECT_EQ(find_long_xref_line(path("in.ged").c_str()), c.line) << c.name;
  }
  // The search of a file goes by the same rules; a long pointer value or a
  // long identifier after junk is not a line's identifier.
  writeFile(path("other.ged"), "0 @" + kId255 + "@ INDI\n1 FAMC @" + kId255 + "X@\n" +
                                   "x0 @" + kId255 + "X@ FAM\n\n\r  2\t@" + kId255 + "XY@ Z\n");
  EXPECT_EQ(find_long_xref_line(path("other.ged").c_str()), 6);
  EXPECT_EQ(find_long_xref_line(path("none.ged").c_str()), 0);
}

// The reader takes whole lines from the stream's buffer where it can and
// byte by byte where a line runs past the buffer's end; both must read the
// same. A record with every kind of line (levels of two digits among them)
// is put across the buffer's end at every offset (by blank lines in front
// of the file) and must read as it reads alone, with the same errors.
TEST_F(RecordIoTest, LinesReadTheSameWhereverTheBufferEnds) {
  const std::string pattern =
      "0 @I1@ INDI\r\n1 NAME John /Smith/\r\n1  \tSEX M\n2 DATE 1 JAN 1900\r"
      "1 @X@ FOO bar\r\n1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF x\r\n1 NOTE \x01\xE9 t\r\n"
      "\x1a\r\n1 HE\x01" "AD x\n1 @I\x01@ Y\n1 @" + kId255 + "123@ X\r\n2 NAME\tJohn\r\n"
      "3 A\r\n5 JUMP\r\n12 DEEP\r\n2 B\n\n?\n1 @I2 OPEN\n1 " + std::string(200, 'x') + "\r\n"
      "1 NOTE " + std::string(40, 'y') + "\r\n" + std::string("1 NOTE a\0b\r\n2 CONT c\r\n", 22);
  // How the pattern reads on its own.
  GedStream* alone = open_bytes(pattern + pattern);
  std::vector<Read> want = read_all(alone);
  std::vector<int> wantErrors = raised;
  stream_close(alone);
  ASSERT_EQ(want.size(), 2u);
  // A NUL in a line's text ends the tree there.
  EXPECT_EQ(want[0].tree.substr(want[0].tree.size() - 9), "|1 NOTE a");
  for (int number : {201, 202, 203, 204, 205, 206}) {
    EXPECT_NE(std::count(wantErrors.begin(), wantErrors.end(), number), 0) << number;
  }

  // Records of 29 bytes fill the file up to just before the buffer's end.
  const std::string filler = "0 @F1@ FAM\r\n1 HUSB @I1@\r\n";
  std::string front;
  while (front.size() + filler.size() < 65536 - pattern.size()) front += filler;
  const size_t fillers = front.size() / filler.size();
  for (size_t shift = 0; shift <= pattern.size() + filler.size(); ++shift) {
    raised.clear();
    GedStream* in = open_bytes(std::string(shift, '\n') + front + pattern + pattern);
    ASSERT_NE(in, nullptr);
    std::vector<Read> got = read_all(in);
    stream_close(in);
    ASSERT_EQ(got.size(), fillers + 2) << "shift " << shift;
    EXPECT_EQ(got[0], (Read{"0 @F1@ FAM|1 HUSB @I1@", 2})) << "shift " << shift;
    EXPECT_EQ(std::vector<Read>(got.end() - 2, got.end()), want) << "shift " << shift;
    EXPECT_EQ(raised, wantErrors) << "shift " << shift;
  }
}

// Lines of every length from the shortest up, each between two others, so
// that the reader copies each one whole from its buffer: the text of each,
// and of the line after it, comes back unchanged, under LF and CR LF alike,
// with or without a blank after the level ("1TAG" is level 1, tag TAG).
TEST_F(RecordIoTest, LinesOfEveryShortLengthReadWhole) {
  for (const char* end : {"\n", "\r\n"}) {
    for (size_t k = 0; k <= 70; ++k) {
      std::string text = std::string("TAG").substr(0, std::min<size_t>(k, 3));
      if (k > 3) text += " " + std::string(k - 4, static_cast<char>('a' + k % 26));
      for (const std::string& line : {"1" + text, "1 " + text}) {
        raised.clear();
        GedStream* in = open_bytes("0 R" + std::string(end) + line + end + "2 Z" + end + "0 E" + end);
        ASSERT_NE(in, nullptr);
        const std::vector<Read> want = {{"0 R|1 " + text + "|2 Z", 2}, {"0 E", 3}};
        EXPECT_EQ(read_all(in), want) << "length " << k << " line end " << (end[0] == '\r' ? "CR LF" : "LF");
        EXPECT_TRUE(raised.empty()) << "length " << k;
        stream_close(in);
      }
    }
  }
}

// Tags that end on both sides of the sixteenth byte from the level, and on
// both sides of the longest tag (31 bytes), after one blank or several,
// followed by a blank, by the line's end, or by a high byte that belongs to
// the tag: the text comes back whole and each tag byte past the 31st raises
// 204, a high byte 203 (before its own 204).
TEST_F(RecordIoTest, TagsEndingAroundTheSixteenthByteAreTestedAlike) {
  for (const char* blanks : {" ", "   \t "}) {
    for (size_t n : {12, 13, 14, 15, 16, 17, 29, 30, 31, 32, 33}) {
      for (const std::string tail : {" v", "", "\xE9 v"}) {
        std::string tag;
        for (size_t i = 0; i < n; ++i) tag += static_cast<char>('A' + i % 26);
        std::vector<int> want(n > 31 ? n - 31 : 0, 204);
        if (tail[0] == '\xE9') {
          want.push_back(203);
          if (n + 1 > 31) want.push_back(204);
        }
        for (const char* end : {"\n", "\r\n"}) {
          raised.clear();
          GedStream* in = open_bytes(std::string("0 R\n1") + blanks + tag + tail + end + "0 E\n");
          ASSERT_NE(in, nullptr);
          const std::vector<Read> lines = {{"0 R|1 " + tag + tail, 2}, {"0 E", 3}};
          EXPECT_EQ(read_all(in), lines) << n << " " << tail;
          EXPECT_EQ(raised, want) << n << " " << tail;
          stream_close(in);
        }
      }
    }
  }
}

// Every byte value but the line ends and NUL as the third byte of a tag:
// a blank ends the tag, a byte from "!" to DEL belongs to it, and any other
// raises 203; the line comes back whole.
TEST_F(RecordIoTest, EveryByteInATagIsTestedAlike) {
  for (int b = 1; b < 256; ++b) {
    if (b == '\n' || b == '\r') continue;
    const std::string tag = std::string("TA") + static_cast<char>(b) + "G";
    raised.clear();
    GedStream* in = open_bytes("0 R\r\n1 " + tag + " x\r\n0 E\r\n");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in), (std::vector<Read>{{"0 R|1 " + tag + " x", 2}, {"0 E", 3}})) << b;
    const bool blank = b == ' ' || (b >= 9 && b <= 13);
    const bool fault = !blank && (b < 33 || b > 127);
    EXPECT_EQ(raised, fault ? std::vector<int>{203} : std::vector<int>{}) << b;
    stream_close(in);
  }
}

// A line's own identifier of every length up to past the 32 bytes the
// reader looks at in one step, closed or not, with a control byte first,
// last or nowhere in it: the text comes back whole, a control byte raises
// 201 and an identifier without its closing "@" 205.
TEST_F(RecordIoTest, IdentifiersOfEveryShortLengthAreTestedAlike) {
  for (size_t n = 0; n <= 40; ++n) {
    for (int bad : {-1, 0, static_cast<int>(n) - 1}) {
      if (bad >= static_cast<int>(n)) continue;
      std::string id;
      for (size_t i = 0; i < n; ++i) id += static_cast<char>('A' + i % 26);
      if (bad >= 0) id[bad] = '\x01';
      for (const char* close : {"@", ""}) {
        std::vector<int> want;
        if (bad >= 0) want.push_back(201);
        if (*close == '\0') want.push_back(205);
        std::string text = "@" + id;
        text += close;
        text += " X";
        raised.clear();
        GedStream* in = open_bytes("0 R\r\n1 " + text + "\r\n0 E\n");
        ASSERT_NE(in, nullptr);
        const std::vector<Read> lines = {{"0 R|1 " + text, 2}, {"0 E", 3}};
        EXPECT_EQ(read_all(in), lines) << n << " " << bad << " " << close;
        EXPECT_EQ(raised, want) << n << " " << bad << " " << close;
        stream_close(in);
      }
    }
  }
}

// Levels are written in decimal whatever their number of digits, as "%d"
// writes them, on both sides of every power of ten and below zero.
TEST_F(RecordIoTest, WriteTreeWritesEveryLevelInDecimal) {
  char text[] = "NOTE x";
  GedNode* n = node_create(text, nullptr, nullptr);
  ASSERT_NE(n, nullptr);
  GedStream* out = stream_open(path("levels.ged").c_str(), "wb");
  const int levels[] = {0, 9, 10, 99, 100, 12345, 2147483647, -1, -10, -2147483647 - 1};
  std::string want;
  for (int level : levels) {
    write_tree(n, out, level);
    want += std::to_string(level) + " NOTE x\r\n";
  }
  EXPECT_EQ(close_output(out), 0);
  EXPECT_EQ(readFile(path("levels.ged")), want);
  EXPECT_TRUE(raised.empty());
}

// A line that meets the end of the stream's buffer goes out whole, wherever
// the line before left the buffer: full, a few bytes short of full, or with
// just room for it.
TEST_F(RecordIoTest, WriteTreeCarriesLinesOverTheEndOfTheBuffer) {
  char note[] = "NOTE x";  // 10 bytes written
  for (size_t left = 0; left <= 12; ++left) {
    std::string filler = "NOTE " + std::string(kStreamBufferSize - left - 4 - 5, 'f');
    GedNode* root = node_create(filler.data(), node_create(note, nullptr, nullptr), nullptr);
    ASSERT_NE(root, nullptr);
    GedStream* out = stream_open(path("end.ged").c_str(), "wb");
    write_tree(root, out, 0);
    EXPECT_EQ(close_output(out), 0);
    EXPECT_EQ(readFile(path("end.ged")), "0 " + filler + "\r\n1 NOTE x\r\n") << left;
  }
  EXPECT_TRUE(raised.empty());
}

// Every record of a file, written back, reads back as the same tree: with
// the real files when they are at hand, which must also read without error.
TEST_F(RecordIoTest, RealFilesReadWithoutErrorAndSurviveARoundTrip) {
  namespace fs = std::filesystem;
  fs::path corpus = KINMEND_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    std::string name = entry.path().filename().string();
    std::string ext = entry.path().extension().string();
    // UTF-16 files are the syntax pass's business.
    if (ext != ".ged" || name.find("unicode") != std::string::npos) continue;
    if (name.find("GeorgeWashington") != std::string::npos) continue;  // a web page, not GEDCOM
    ++files;
    raised.clear();
    GedStream* in = stream_open(entry.path().c_str(), "rb");
    ASSERT_NE(in, nullptr) << name;
    GedStream* out = stream_open(path("copy.ged").c_str(), "wb");
    std::vector<std::string> trees;
    int16_t status = 2;
    while (status == 2) {
      GedNode* root = read_record(in, &status, 20000);
      if (root == nullptr || status == 0) break;
      trees.push_back(lines(root));
      write_tree(root, out, 0);
      pool_reset();
    }
    EXPECT_EQ(status, 3) << name;
    stream_close(in);
    EXPECT_EQ(close_output(out), 0);
    EXPECT_EQ(raised, std::vector<int>{}) << name;

    GedStream* back = stream_open(path("copy.ged").c_str(), "rb");
    std::vector<std::string> again;
    for (const Read& r : read_all(back)) again.push_back(r.tree);
    EXPECT_EQ(again, trees) << name;
    stream_close(back);
  }
  EXPECT_GT(files, 10);
}

// A full disk, made with a file size limit in a child process: lines whose
// write failed raise 109 before write_tree returns; what only the closing
// flush could not write raises 109 on close_output.
TEST_F(RecordIoTest, FailedWritesRaise109) {
  struct Case {
    int lines;
    int wantDuringWrite;  // 0: none, 1: at least one
  } cases[] = {{20000, 1}, {100, 0}};  // 540 KB, then 2.7 KB: both beyond the 1000-byte limit
  for (const Case& c : cases) {
    std::string outPath = path("full.ged");
    int status = runInChildWithFileLimit(1000, [&] {
      raised.clear();
      std::string text = "0 R\n";
      for (int i = 0; i < c.lines; ++i) text += "1 NOTE some text of a line\n";
      char* cursor = text.data();
      GedNode* root = ged_to_tree(&cursor, nullptr);
      GedStream* out = stream_open(outPath.c_str(), "wb");
      if (root == nullptr || out == nullptr) return 3;
      write_tree(root, out, 0);
      bool during = !raised.empty();
      size_t before = raised.size();
      int closed = close_output(out);
      bool onClose = raised.size() == before + 1 && raised.back() == 109 && closed == -1;
      for (int n : raised) if (n != 109) return 5;
      return during == (c.wantDuringWrite == 1) && onClose ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << c.lines << " lines";
  }
}

}  // namespace
