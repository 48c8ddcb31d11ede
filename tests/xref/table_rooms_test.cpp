// The large memory form against the path without it: the same random
// operations on a table that goes from its small memory form straight to
// disk and on one that keeps its rooms in memory (and, with a small budget,
// moves them to disk on the way) must give the same answers, the same
// contents as a std::map model, and the same iteration order at every
// point, also while an iteration is under way and its entries are deleted
// and inserted (or rewritten, naming the bytes that stayed). The order is
// what decides the order of the records the repair makes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "table_test_support.h"
#include "xref/table_rooms.h"

namespace {

using namespace xreftest;

class TableRoomsTest : public TableTest {};

// A key shaped like the reference pass's, or a short odd one; the numbers
// repeat, so that keys come back after they were deleted.
std::string randomKey(std::mt19937& rng, int keys) {
  int n = static_cast<int>(rng() % static_cast<unsigned>(keys));
  if (rng() % 8 == 0) return "k" + std::to_string(n);
  return refKey((rng() % 3 == 0 ? "@F" : "@I") + std::to_string(n) + "@", n % 5 == 0 ? 2 : 1);
}

// Mostly zero bytes (as the pass's values are), sometimes long, and with
// tooLong now and then too long for one entry.
std::string randomValue(std::mt19937& rng, bool tooLong) {
  unsigned pick = rng() % 20;
  size_t length = pick == 0 && tooLong ? 985 + rng() % 40
                  : pick < 4           ? 200 + rng() % 700
                                       : 1 + rng() % 60;
  std::string v(length, '\0');
  for (char& c : v)
    if (rng() % 3 == 0) c = static_cast<char>(rng() % 256);
  return v;
}

// Delivers the next entry, or an empty Found at the end.
Found nextOf(XrefTable* t) {
  char key[2000], value[2000];
  uint16_t kl = 0, vl = 0;
  if (table_next(t, key, sizeof key, &kl, value, sizeof value, &vl) != 1) return {};
  return {std::string(key, kl), std::string(value, vl)};
}

TEST_F(TableRoomsTest, IteratesAsTheTableFileWouldThroughEveryMove) {
  struct Case {
    const char* what;
    int64_t inputBytes;  // the size hint: small or large bucket functions
    uint64_t budget;     // the large memory form's
    int keys;            // distinct key numbers
    bool spills;         // the rooms must reach the disk
  } cases[] = {
      {"small input, rooms stay", 20000, 64u << 20, 3000, false},
      {"small input, rooms move to disk", 20000, 1880000, 3000, true},
      {"large input, rooms stay", 50000000, 64u << 20, 6000, false},
      {"large input, rooms move to disk", 50000000, 2320000, 6000, true},
      {"budget too small for any room", 50000000, 1000, 2000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XrefTable* plain = make(nullptr, 101, 65000);
    XrefTable* rooms = make(nullptr, 101, 65000);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(rooms, nullptr);
    table_set_budget(rooms, c.budget);
    for (XrefTable* t : {plain, rooms}) table_size_hint(t, "INPUT.GED", c.inputBytes);
    std::map<std::string, std::string> model;
    std::mt19937 rng(7);
    bool wasRooms = false;
    bool iterating = false;
    std::string lastKey;
    for (int step = 0; step < 40000; ++step) {
      unsigned op = rng() % 100;
      // Often the key of the step before, as the pass looks a key up and
      // then writes or deletes it.
      std::string key = step > 0 && rng() % 3 == 0 ? lastKey : randomKey(rng, c.keys);
      lastKey = key;
      if (op < 50) {
        // Too long only once out of the small form, which takes any length
        // (and whose move would stop at such an entry).
        std::string value = randomValue(rng, plain->fd != 0);
        // Now and then the stored value with its middle changed, written
        // back as a rewrite that names the bytes kept at either end.
        auto stored = model.find(key);
        bool rewrite = stored != model.end() && rng() % 2 == 0;
        size_t head = 0, tail = 0;
        if (rewrite) {
          const std::string& old = stored->second;
          head = rng() % (old.size() + 1);
          tail = rng() % (old.size() - head + 1);
          value = old.substr(0, head) + value.substr(0, rng() % 40) + old.substr(old.size() - tail);
        }
        int want = value.size() > 984 - key.size() ? 0 : model.count(key) != 0 ? 2 : 1;
        for (XrefTable* t : {plain, rooms}) {
          int got = rewrite ? table_rewrite(t, key.data(), static_cast<uint16_t>(key.size()),
                                            value.data(), static_cast<uint16_t>(value.size()),
                                            static_cast<uint16_t>(head), static_cast<uint16_t>(tail))
                            : insert(t, key, value);
          ASSERT_EQ(got, want) << step;
        }
        if (want != 0) model[key] = value;
      } else if (op < 75) {
        auto it = model.find(key);
        std::string want = it == model.end() ? "<absent>" : it->second;
        ASSERT_EQ(lookup(plain, key), want) << step;
        ASSERT_EQ(lookup(rooms, key), want) << step;
      } else if (op < 93) {
        int want = static_cast<int>(model.erase(key));
        ASSERT_EQ(remove(plain, key), want) << step;
        ASSERT_EQ(remove(rooms, key), want) << step;
      } else {
        // A step of an iteration: start one, or take the next entry of both
        // (deleting it now and then, as the repair may).
        if (!iterating || rng() % 50 == 0) {
          table_rewind(plain);
          table_rewind(rooms);
          iterating = true;
        }
        Found a = nextOf(plain);
        ASSERT_EQ(nextOf(rooms), a) << step;
        if (a.key.empty()) {
          iterating = false;
        } else if (rng() % 4 == 0) {
          ASSERT_EQ(remove(plain, a.key), 1);
          ASSERT_EQ(remove(rooms, a.key), 1);
          model.erase(a.key);
        }
      }
      ASSERT_EQ(rooms->entryCount, static_cast<int32_t>(model.size())) << step;
      wasRooms |= rooms->rooms != nullptr;
      if (step % 5000 == 4999 && !iterating) {
        ASSERT_EQ(iterate(rooms), iterate(plain)) << step;
      }
    }
    EXPECT_EQ(iterate(rooms), iterate(plain));
    EXPECT_EQ(rooms->fd != 0, c.spills);
    EXPECT_EQ(wasRooms, c.budget > 1000);
    EXPECT_NE(plain->fd, 0);
    EXPECT_TRUE(raised.empty());
  }
}

TEST_F(TableRoomsTest, AMoveToDiskDuringAnIterationGoesOnWhereItWas) {
  // Enough entries to leave the small form; then, in the middle of an
  // iteration, entries large enough to outgrow the budget.
  XrefTable* plain = make(nullptr, 101, 65000);
  XrefTable* rooms = make(nullptr, 101, 65000);
  table_set_budget(rooms, 2u << 20);
  for (int i = 0; i < 3000; ++i) {
    std::string k = refKey("@I" + std::to_string(i) + "@", 1);
    ASSERT_EQ(insert(plain, k, "value"), 1);
    ASSERT_EQ(insert(rooms, k, "value"), 1);
  }
  ASSERT_NE(rooms->rooms, nullptr);
  table_rewind(plain);
  table_rewind(rooms);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(nextOf(rooms), nextOf(plain)) << i;
  std::string big(900, 'x');
  for (int i = 0; rooms->fd == 0; ++i) {
    ASSERT_LT(i, 5000) << "the rooms never outgrew their budget";
    std::string k = refKey("@F" + std::to_string(i) + "@", 1);
    ASSERT_EQ(insert(plain, k, big), 1);
    ASSERT_EQ(insert(rooms, k, big), 1);
  }
  for (int i = 0;; ++i) {
    Found a = nextOf(plain);
    ASSERT_EQ(nextOf(rooms), a) << i;
    if (a.key.empty()) break;
  }
}

// The budget check asks, before each insertion, what the rooms would hold
// after it: never less than they then hold, whether the index doubles, goes
// straight to the size of the record estimate (a large input's hint), or
// stays at the size a small budget allows.
TEST_F(TableRoomsTest, BytesAfterAnInsertionAreNeverMoreThanForetold) {
  struct Case {
    const char* what;
    int64_t inputBytes;
    uint64_t budget;
  } cases[] = {
      {"no estimate to speak of", 20000, 64u << 20},
      {"large estimate, large budget", 50000000, 64u << 20},
      {"large estimate, small budget", 50000000, 8u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XrefTable* t = make(nullptr, 101, 65000);
    table_set_budget(t, c.budget);
    table_size_hint(t, "INPUT.GED", c.inputBytes);
    for (int i = 0; i < 20000; ++i) {
      std::string k = refKey("@I" + std::to_string(i) + "@", 1);
      std::string v(26 + i % 40, '\0');
      bool rooms = t->rooms != nullptr;
      uint64_t foretold = rooms ? table_rooms_bytes_after_insert(t, k.size() + v.size()) : 0;
      ASSERT_EQ(insert(t, k, v), 1) << i;
      if (rooms) {
        ASSERT_LE(table_rooms_bytes(t), foretold) << i;
      }
    }
    EXPECT_NE(t->rooms, nullptr);
  }
}

// Values whose zero runs and non-zero runs end at every place in and
// around an eight-byte word, zero runs longer than one run count holds,
// read back whole and into buffers shorter than the value or a few bytes
// longer: the value's prefix arrives, and not one byte lands beyond the
// buffer.
TEST_F(TableRoomsTest, ValuesOfEveryRunShapeComeBackWithinTheBuffer) {
  XrefTable* t = make(nullptr, 101, 65000);
  table_set_budget(t, 64u << 20);
  table_size_hint(t, "INPUT.GED", 50000000);
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(insert(t, refKey("@I" + std::to_string(i) + "@", 1), "filler"), 1);
  ASSERT_NE(t->rooms, nullptr);
  ASSERT_EQ(t->fd, 0);
  std::vector<std::string> values;
  for (size_t zeros : {1, 7, 8, 9, 16, 254, 255, 256, 509, 510, 511, 700}) {
    for (size_t text : {0, 1, 7, 8, 9, 15, 17}) {
      values.push_back(std::string(text, 'a') + std::string(zeros, '\0'));
      values.push_back(std::string(zeros, '\0') + std::string(text, '\xff'));
      values.push_back("b" + std::string(zeros, '\0') + std::string(text, '\x80') + '\0');
    }
  }
  std::string mixed;
  for (int i = 0; mixed.size() < 960; ++i)
    mixed += std::string(i % 11, '\0') + std::string(i % 13 + 1, 'x');
  values.push_back(mixed.substr(0, 960));
  int n = 0;
  for (const std::string& v : values) {
    SCOPED_TRACE(n);
    std::string k = refKey("@V" + std::to_string(n++) + "@", 1);
    ASSERT_EQ(insert(t, k, v), 1);
    ASSERT_EQ(lookup(t, k), v);
    // Buffers shorter than the value, as long, and longer by less than,
    // just, and more than the 16 bytes a lookup may use beyond the value.
    for (size_t size : {size_t{1}, size_t{7}, size_t{9}, v.size() / 2, v.size(), v.size() + 1,
                        v.size() + 15, v.size() + 16, v.size() + 17}) {
      if (size == 0) continue;
      std::string out(size + 32, '#');
      uint16_t vl = 0;
      int status = 0;
      table_lookup(t, k.data(), static_cast<uint16_t>(k.size()), out.data(),
                   static_cast<uint16_t>(size), &vl, &status);
      ASSERT_EQ(status, 1);
      EXPECT_EQ(vl, v.size());
      EXPECT_EQ(out.substr(0, std::min(size, v.size())), v.substr(0, size)) << size;
      EXPECT_EQ(out.substr(size), std::string(32, '#')) << size;
    }
  }
  EXPECT_EQ(t->fd, 0);
  EXPECT_TRUE(raised.empty());
}

}  // namespace
