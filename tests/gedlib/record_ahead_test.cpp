// Reading records ahead on a second thread: the same records, statuses,
// positions and raised errors as reading them in turn, through the ring's
// wrapping, records larger than the first buffer, an error part way (the
// caller reads on in turn from that record) and a caller that stops early.
#include "gedlib/record_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "tests/support/files.h"
#include "tests/support/raised_errors.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::raised;
using testsupport::recordError;
using testsupport::writeFile;

int appendLine(int level, GedNode* node, void* out, void*) {
  auto* s = static_cast<std::string*>(out);
  if (!s->empty()) *s += '|';
  *s += std::to_string(level) + " " + (node->text ? node->text : "(null)");
  return 1;
}

struct Read {
  std::string tree;
  int status;
  int64_t position;
  bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os) {
  *os << "{" << r.tree.substr(0, 60) << ", " << r.status << ", " << r.position << "}";
}

std::string lines(GedNode* root) {
  std::string s;
  walk_tree(root, 0, 0, appendLine, &s, nullptr);
  return s;
}

constexpr uint32_t kBuffer = 4096;

class RecordAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raised.clear();
    set_error_hook(recordError);
    pool_ = pool_create(8192, sizeof(GedNode));
    set_current_pool(pool_);
  }
  void TearDown() override {
    set_current_pool(pool_);
    pool_destroy();
    set_error_hook(nullptr);
  }

  GedStream* open(const std::string& bytes) {
    std::string p = dir_ / "in.ged";
    writeFile(p, bytes);
    return stream_open(p.c_str(), "rb");
  }

  // Reads as the passes did, while the status is 2, each record in turn;
  // a record's level corrections follow its lines.
  static std::vector<Read> inTurn(GedStream* in) {
    std::vector<Read> out;
    int16_t status = kReadMore;
    while (status != kReadLast) {
      GedNode* root = read_record(in, &status, kBuffer);
      if (root == nullptr || status == kReadNothing) break;
      GedNode* const* moved = nullptr;
      size_t count = level_corrections(&moved);
      out.push_back({lines(root) + corrected(count, moved), status, stream_tell(in)});
      pool_reset();
    }
    out.push_back({"end", status, 0});
    return out;
  }

  // The same through a RecordAhead.
  std::vector<Read> ahead(GedStream* in) {
    std::vector<Read> out;
    int16_t status = kReadMore;
    {
      RecordAhead reader(in, kBuffer, 8192);
      while (status != kReadLast) {
        int64_t position = 0;
        GedNode* root = reader.next(&status, &position);
        if (root == nullptr || status == kReadNothing) break;
        GedNode* const* moved = nullptr;
        size_t count = reader.corrections(&moved);
        out.push_back({lines(root) + corrected(count, moved), status, position});
      }
    }
    EXPECT_EQ(current_pool(), pool_);
    out.push_back({"end", status, 0});
    return out;
  }

  static std::string corrected(size_t count, GedNode* const* moved) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += std::string(" [moved ") + moved[i]->text + "]";
    return s;
  }

  MemPool* pool_ = nullptr;
  testsupport::TempDir dir_{"kinmend_ahead"};
};

// n individuals of a few lines each, CR LF; record k (1-based) gets extra
// text when it is in `big` (a note larger than the first buffer) or the
// line `odd` after its first line.
std::string file(int n, const std::vector<int>& big = {}, int oddAt = 0, const std::string& odd = "") {
  std::string s = "\xEF\xBB\xBF" "0 HEAD\r\n1 CHAR UTF-8\r\n";
  for (int k = 1; k <= n; ++k) {
    s += "0 @I" + std::to_string(k) + "@ INDI\r\n";
    if (k == oddAt) s += odd;
    s += "1 NAME Person /No" + std::to_string(k) + "/\r\n1 SEX M\r\n";
    for (int b : big)
      if (b == k) s += "1 NOTE " + std::string(9000, 'x') + "\r\n2 CONT more\r\n";
  }
  return s + "0 TRLR\r\n";
}

TEST_F(RecordAheadTest, GivesWhatReadingInTurnGives) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"many records: the ring wraps", file(2000)},
      {"records larger than the first buffer", file(700, {1, 300, 301, 699})},
      {"no final line end", "0 HEAD\n1 SOUR X\n0 TRLR"},
      {"empty last line", "0 HEAD\n0 TRLR\n1\n"},
      {"empty file", ""},
      {"only separators", "\r\n\x1a"},
      {"too long an identifier part way",
       file(900, {}, 600, "0 @N" + std::string(300, '7') + "@ NOTE x\r\n")},
      {"levels corrected part way", file(900, {}, 450, "3 NOTE deep\r\n4 CONT deeper\r\n")},
      {"errors in many records", file(600, {}, 1, "1 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF x\r\n") +
                                     "0 @I\x01@ INDI\n0 @I\xE9@ INDI\n" + file(300)},
      {"error in the first record", "0 @I\x01@ INDI\n1 NAME x\n0 TRLR\n"},
      {"error in the last record", "0 HEAD\n0 @I1 INDI\n"},
  };
  for (bool on : {true, false}) {
    readRecordsAhead(on);
    for (const Case& c : cases) {
      raised.clear();
      GedStream* in = open(c.bytes);
      ASSERT_NE(in, nullptr);
      std::vector<Read> want = inTurn(in);
      std::vector<int> wantErrors = raised;
      stream_seek(in, 0);
      raised.clear();
      EXPECT_EQ(ahead(in), want) << c.name << (on ? "" : ", reading ahead off");
      EXPECT_EQ(raised, wantErrors) << c.name << ": raised on the caller's thread, in order";
      stream_close(in);
    }
  }
  readRecordsAhead(true);
}

// A caller that stops part way (a walk that ends the pass, an error that
// unwinds) destroys the reader: its thread ends though the ring is full or
// it waits for a record read in turn, and the caller's pool is current
// again.
TEST_F(RecordAheadTest, StopsWhenTheCallerStops) {
  const std::string bytes = file(3000, {}, 100, "0 @I\x01@ INDI\n");
  GedStream* in = open(bytes);
  ASSERT_NE(in, nullptr);
  for (int taken : {0, 1, 101, 300}) {
    stream_seek(in, 0);
    raised.clear();
    {
      RecordAhead reader(in, kBuffer, 8192);
      int16_t status = 0;
      int64_t position = 0;
      for (int k = 0; k < taken; ++k) ASSERT_NE(reader.next(&status, &position), nullptr);
    }
    EXPECT_EQ(current_pool(), pool_) << taken;
    EXPECT_EQ(raised, taken > 101 ? std::vector<int>{201} : std::vector<int>{}) << taken;
  }
  stream_close(in);
}

}  // namespace
