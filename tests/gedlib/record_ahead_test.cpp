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

  // Reads as the passes do, while the status is 2, each record in turn.
  static std::vector<Read> inTurn(GedStream* in) {
    std::vector<Read> out;
    int16_t status = kReadMore;
    while (status != kReadLast) {
      GedNode* root = read_record(in, &status, kBuffer);
      if (root == nullptr || status == kReadNothing) break;
      out.push_back({lines(root), status, stream_tell(in)});
      pool_reset();
    }
    out.push_back({"end", status, 0});
    return out;
  }

  // The same, read ahead; from a record whose reading raised an error on,
  // in turn. *stopped tells whether that happened.
  std::vector<Read> ahead(GedStream* in, bool* stopped = nullptr) {
    std::vector<Read> out;
    int16_t status = kReadMore;
    auto reader = std::make_unique<RecordAhead>(kBuffer, 8192);
    if (!reader->start(in)) reader.reset();
    if (stopped != nullptr) *stopped = false;
    while (status != kReadLast) {
      GedNode* root = nullptr;
      int64_t position = 0;
      if (reader) {
        RecordAhead::Next next = reader->next(&root, &status, &position);
        if (next == RecordAhead::Next::kEnd) break;
        if (next == RecordAhead::Next::kStopped) {
          reader.reset();
          EXPECT_EQ(current_pool(), pool_);
          if (stopped != nullptr) *stopped = true;
          continue;
        }
        EXPECT_NE(current_pool(), pool_);  // the record's own pool
      } else {
        root = read_record(in, &status, kBuffer);
        if (root == nullptr || status == kReadNothing) break;
        position = stream_tell(in);
        pool_reset();
      }
      out.push_back({lines(root), status, position});
    }
    reader.reset();
    EXPECT_EQ(current_pool(), pool_);
    out.push_back({"end", status, 0});
    return out;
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
    bool stops;  // an error part way: the reading ahead ends there
  } cases[] = {
      {"many records: the ring wraps", file(2000), false},
      {"records larger than the first buffer", file(700, {1, 300, 301, 699}), false},
      {"no final line end", "0 HEAD\n1 SOUR X\n0 TRLR", false},
      {"empty last line", "0 HEAD\n0 TRLR\n1\n", false},
      {"empty file", "", false},
      {"only separators", "\r\n\x1a", false},
      {"too long an identifier part way",
       file(900, {}, 600, "0 @N" + std::string(300, '7') + "@ NOTE x\r\n"), true},
      {"error in the first record", "0 @I\x01@ INDI\n1 NAME x\n0 TRLR\n", true},
      {"error in the last record", "0 HEAD\n0 @I1 INDI\n", true},
  };
  for (const Case& c : cases) {
    raised.clear();
    GedStream* in = open(c.bytes);
    ASSERT_NE(in, nullptr);
    std::vector<Read> want = inTurn(in);
    std::vector<int> wantErrors = raised;
    stream_seek(in, 0);
    raised.clear();
    bool stopped = false;
    EXPECT_EQ(ahead(in, &stopped), want) << c.name;
    EXPECT_EQ(raised, wantErrors) << c.name << ": raised on the caller's thread, in order";
    EXPECT_EQ(stopped, c.stops) << c.name;
    stream_close(in);
  }
}

// A caller that stops part way (a walk that ends the pass, an error that
// unwinds) destroys the reader: its thread ends though the ring is full,
// and the caller's pool is current again.
TEST_F(RecordAheadTest, StopsWhenTheCallerStops) {
  GedStream* in = open(file(3000));
  ASSERT_NE(in, nullptr);
  for (int taken : {0, 1, 300}) {
    stream_seek(in, 0);
    {
      RecordAhead reader(kBuffer, 8192);
      ASSERT_TRUE(reader.start(in));
      GedNode* root = nullptr;
      int16_t status = 0;
      int64_t position = 0;
      for (int k = 0; k < taken; ++k)
        ASSERT_EQ(reader.next(&root, &status, &position), RecordAhead::Next::kRecord);
    }
    EXPECT_EQ(current_pool(), pool_) << taken;
  }
  EXPECT_TRUE(raised.empty());
  stream_close(in);
}

}  // namespace
