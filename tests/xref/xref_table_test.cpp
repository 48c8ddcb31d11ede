// The table as its callers see it: prime_at_most and both bucket functions,
// creation and the memory budget, both forms under the same operation
// sequences, the move to disk in the middle of a sequence, iteration with
// deletion, bounded copies, the large-table bucket count and spread, and the
// size hint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "table_test_support.h"

namespace {

using namespace xreftest;

TEST(PrimeAtMost, GivesTheLargestPrimeNotAboveN) {
  struct Case {
    uint32_t n, want;
  } cases[] = {{0, 1},     {1, 1},     {2, 2},       {3, 3},         {4, 3},
               {101, 101}, {400, 397}, {100, 97},    {100000, 99991}, {160000, 159979},
               {4294967295u, 4294967291u}};
  for (const Case& c : cases) EXPECT_EQ(prime_at_most(c.n), c.want) << c.n;
}

uint32_t bucketOf(uint32_t buckets, uint32_t estimate, const std::string& key) {
  XrefTable t{};
  t.bucketCount = buckets;
  t.recordEstimate = estimate;
  return table_bucket(&t, reinterpret_cast<const unsigned char*>(key.data()),
                      static_cast<uint16_t>(key.size()));
}

TEST(HashBucket, SmallTableFormsKeepTheir16BitArithmetic) {
  struct Case {
    uint32_t buckets, estimate;
    std::string key;
    uint32_t want;
  } cases[] = {
      // No record estimate: shift and exclusive-or of signed bytes.
      {101, 0, "AB", 91},
      {101, 0, "\xff", 87},  // -1 widened to 0xFFFF
      {101, 0, std::string("I12\0", 4), 37},
      {101, 0, std::string("@F12@\x01\x00", 7), 9},
      {101, 0, "", 0},
      // Record estimate 1000, 101 buckets: perBucket 9.
      {101, 1000, "I12", 1},
      {101, 1000, "F909", 100},  // q = 101 equals the bucket count
      {101, 1000, "@950@", 4},   // q = 105
      {101, 1000, "HEAD", 0},    // no digits
      {101, 1000, refKey("I12", 1), 1},
      {101, 1000, "I40000", 43},  // 40000 reads as -25536, then unsigned
      {101, 50, "I100", 100},     // perBucket 0 becomes 1
      {101, 50, "I101", 100},
      {101, 50, "I102", 1},
      {101, 1000, "I65548", 1},  // modulo 65536: 12
      // Just below the large-table threshold the 16-bit form holds.
      {397, 3999, "I3975", 396},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bucketOf(c.buckets, c.estimate, c.key), c.want)
        << "key " << c.key << " estimate " << c.estimate;
}

TEST(HashBucket, LargeEstimatesReadTheWholeNumber) {
  struct Case {
    uint32_t buckets, estimate;
    std::string key;
    uint32_t want;
  } cases[] = {
      {397, 4000, "I3975", 0},  // the threshold: whole number / 10 modulo 397
      {99991, 1000000, "I123456", 12345},
      {99991, 1000000, refKey("I123456", 2), 12345},
      {99991, 1000000, "I12345678901234567890", 67885},
      {99991, 1000000, "I99999999999999999999", 59970},  // wraps in 64 bits
      {101, 1000000, "I1009", 100},                     // 10 numbers a bucket in memory too
  };
  for (const Case& c : cases)
    EXPECT_EQ(bucketOf(c.buckets, c.estimate, c.key), c.want) << c.key;
}

// The large-table function reads the digits eight bytes at a time; it must
// take exactly the bytes "0" to "9", in order, whatever surrounds them:
// random keys of every length and byte value, digits dense and sparse,
// against the digits read one byte at a time.
TEST(HashBucket, LargeTablesReadExactlyTheDigitsInOrder) {
  const uint32_t estimate = 1000000;
  const uint32_t buckets = 99991;
  uint64_t x = 88172645463325252ull;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string key(next() % 41, '\0');
    int digitShare = static_cast<int>(next() % 4);  // none, some, most, all
    for (char& c : key) {
      uint64_t r = next();
      c = static_cast<int>(r % 4) < digitShare ? static_cast<char>('0' + (r >> 8) % 10)
                                               : static_cast<char>(r >> 16);
    }
    uint64_t n = 0;
    bool anyDigit = false;
    for (char c : key) {
      if (c >= '0' && c <= '9') {
        n = n * 10 + static_cast<uint64_t>(c - '0');
        anyDigit = true;
      }
    }
    if (!anyDigit) continue;  // spread by a hash instead
    uint32_t want = static_cast<uint32_t>((n / 10) % buckets);
    ASSERT_EQ(bucketOf(buckets, estimate, key), want) << round;
  }
}

TEST(HashBucket, LargeTablesSpreadEveryKindOfIdentifier) {
  const uint32_t estimate = 1000000;
  const uint32_t buckets = prime_at_most(estimate / 10);
  auto maxLoad = [&](const std::vector<std::string>& keys) {
    std::vector<int> load(buckets);
    for (const std::string& k : keys) ++load[bucketOf(buckets, estimate, k)];
    return *std::max_element(load.begin(), load.end());
  };
  // Numbered identifiers, individuals and families sharing numbers, both
  // kinds of key: at most 10 numbers a bucket, four keys each.
  std::vector<std::string> numbered;
  for (int i = 1; i <= 300000; ++i) {
    numbered.push_back(refKey("I" + std::to_string(i), 1));
    numbered.push_back(refKey("I" + std::to_string(i), 2));
    if (i <= 100000) numbered.push_back(refKey("F" + std::to_string(i), 1));
    if (i <= 100000) numbered.push_back(refKey("F" + std::to_string(i), 2));
  }
  EXPECT_LE(maxLoad(numbered), 40);
  // Twenty-digit identifiers as large online trees export them.
  std::vector<std::string> long_ids;
  uint64_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    char id[32];
    std::snprintf(id, sizeof id, "I%020llu", static_cast<unsigned long long>(x % 10000000000000000000ull));
    long_ids.push_back(refKey(id, 1));
  }
  EXPECT_LE(maxLoad(long_ids), 16);
  // Identifiers without digits.
  std::vector<std::string> letters;
  for (int i = 0; i < 200000; ++i) {
    std::string id = "X";
    for (int v = i; v > 0; v /= 26) id.push_back(static_cast<char>('A' + v % 26));
    letters.push_back(refKey(id, 1));
  }
  EXPECT_LE(maxLoad(letters), 16);
}

class XrefTableTest : public TableTest {};

TEST_F(XrefTableTest, CreationSetsCapBudgetAndForm) {
  struct Case {
    int32_t allowance;
    uint32_t buckets;
    uint32_t wantBuckets, wantCap;
    int32_t wantBudget;
    bool disk;
  } cases[] = {
      {65000, 101, 101, 65000, 65000 - 808, false},
      {100000, 101, 101, 65000, 65000 - 808, false},
      {405, 101, 101, 405, 405 - 808, false},  // 1 left after the first 404
      {404, 101, 101, 404, 0, true},
      {0, 101, 101, 0, -404, true},
      {-5000, 101, 101, 0, -404, true},
      {65000, 400, 397, 65000, 65000 - 8 * 397, false},
      {65000, 0, 1, 65000, 65000 - 8, false},
  };
  for (const Case& c : cases) {
    XrefTable* t = make(nullptr, c.buckets, c.allowance);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->bucketCount, c.wantBuckets);
    EXPECT_EQ(t->memCap, c.wantCap);
    EXPECT_EQ(t->memBudget, c.wantBudget) << c.allowance;
    EXPECT_EQ(t->fd != 0, c.disk) << c.allowance;
    EXPECT_EQ(t->deleteOnClose, 1);
    EXPECT_EQ(t->entryCount, 0);
    EXPECT_EQ(t->recordEstimate, 0u);
    EXPECT_EQ(t->pool != nullptr, !c.disk);
  }
  EXPECT_TRUE(raised.empty());
  // Every disk table made its own temporary file, and none has a name.
  std::set<int> descriptors;
  for (XrefTable* t : open_) {
    if (t->fd != 0) descriptors.insert(t->fd);
  }
  EXPECT_EQ(descriptors.size(), 3u);
  EXPECT_TRUE(files().empty());
  for (XrefTable* t : open_) EXPECT_EQ(table_destroy(t), 1);
  open_.clear();
  EXPECT_TRUE(files().empty());
}

TEST_F(XrefTableTest, TheCallersPoolStaysCurrent) {
  MemPool* mine = pool_create(1000, 0);
  set_current_pool(mine);
  XrefTable* t = make(nullptr, 101, 65000);
  EXPECT_EQ(current_pool(), mine);
  EXPECT_EQ(insert(t, "key", "value"), 1);
  EXPECT_EQ(current_pool(), mine);
  EXPECT_EQ(table_destroy(t), 1);
  open_.clear();
  EXPECT_EQ(current_pool(), mine);
  pool_destroy();
}

TEST_F(XrefTableTest, MemoryChargesAreSixteenBytesPlusKeyAndValue) {
  XrefTable* t = make(nullptr, 101, 2000);
  ASSERT_EQ(t->memBudget, 2000 - 808);
  // Lengths of 0 take the NUL too: "key" is 4 bytes, "abcdefghij" 11.
  EXPECT_EQ(table_insert(t, "key", 0, "abcdefghij", 0), 1);
  EXPECT_EQ(t->memBudget, 1192 - (16 + 4 + 11));
  uint32_t poolFree = t->pool->first->free;
  EXPECT_EQ(table_insert(t, "key", 0, "xy", 0), 2);  // shorter: the buffer is kept
  EXPECT_EQ(t->memBudget, 1161 - 3);
  EXPECT_EQ(t->pool->first->free, poolFree);
  EXPECT_EQ(lookup(t, std::string("key\0", 4)), std::string("xy\0", 3));
  EXPECT_EQ(table_insert(t, "key", 0, "a longer value here", 0), 2);  // a new buffer
  EXPECT_EQ(t->memBudget, 1158 - 20);
  EXPECT_EQ(t->pool->first->free, poolFree - 20);
  EXPECT_EQ(lookup(t, std::string("key\0", 4)), std::string("a longer value here\0", 20));
  EXPECT_EQ(table_delete(t, "key", 0), 1);  // deleting gives nothing back
  EXPECT_EQ(t->memBudget, 1138);
  EXPECT_EQ(t->entryCount, 0);
  EXPECT_EQ(t->fd, 0);
}

// One step of a sequence run against both forms.
struct Step {
  char op;  // i insert, l lookup, d delete, n entry count
  std::string key, value;
  std::string want;  // the result as text
};

std::string run(XrefTable* t, const Step& s) {
  switch (s.op) {
    case 'i':
      return std::to_string(insert(t, s.key, s.value));
    case 'l':
      return lookup(t, s.key);
    case 'd':
      return std::to_string(remove(t, s.key));
    default:
      return std::to_string(t->entryCount);
  }
}

TEST_F(XrefTableTest, BothFormsGiveTheSameResults) {
  std::string big(900, 'v');
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"replace shorter and longer",
       {{'i', "a", "1", "1"},
        {'i', "a", "22", "2"},
        {'l', "a", "", "22"},
        {'i', "a", "3", "2"},
        {'l', "a", "", "3"},
        {'i', "a", "4444", "2"},
        {'l', "a", "", "4444"},
        {'n', "", "", "1"}}},
      {"delete and insert again",
       {{'i', "a", "1", "1"},
        {'i', "b", "2", "1"},
        {'d', "a", "", "1"},
        {'d', "a", "", "0"},
        {'l', "a", "", "<absent>"},
        {'l', "b", "", "2"},
        {'n', "", "", "1"},
        {'i', "a", "5", "1"},
        {'l', "a", "", "5"},
        {'n', "", "", "2"}}},
      {"absent keys",
       {{'l', "zz", "", "<absent>"}, {'d', "zz", "", "0"}, {'n', "", "", "0"}}},
      {"keys differ by length or by a byte",
       {{'i', "ab", "1", "1"},
        {'i', std::string("ab\0", 3), "2", "1"},
        {'i', "aB", "3", "1"},
        {'l', "ab", "", "1"},
        {'l', std::string("ab\0", 3), "", "2"},
        {'l', "aB", "", "3"},
        {'n', "", "", "3"}}},
      {"values up to a block",
       {{'i', "k", big, "1"}, {'l', "k", "", big}, {'i', "k", "x", "2"}, {'l', "k", "", "x"}}},
  };
  for (const Case& c : cases) {
    XrefTable* memory = make(nullptr, 101, 65000);
    XrefTable* disk = make(nullptr, 101, 0);
    ASSERT_EQ(memory->fd, 0);
    ASSERT_NE(disk->fd, 0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(run(memory, c.steps[i]), c.steps[i].want) << c.name << " memory step " << i;
      EXPECT_EQ(run(disk, c.steps[i]), c.steps[i].want) << c.name << " disk step " << i;
    }
    std::vector<Found> a = iterate(memory), b = iterate(disk);
    auto byKey = [](const Found& x, const Found& y) { return x.key < y.key; };
    std::sort(a.begin(), a.end(), byKey);
    std::sort(b.begin(), b.end(), byKey);
    EXPECT_EQ(a, b) << c.name;
    EXPECT_EQ(memory->fd, 0) << c.name;
  }
  EXPECT_TRUE(raised.empty());
}

TEST_F(XrefTableTest, IterationOrderOfEachForm) {
  // Three keys of one bucket (a table of one bucket) and then a delete: the
  // memory form gives the newest first, the disk form gives block order.
  XrefTable* memory = make(nullptr, 1, 65000);
  XrefTable* disk = make(nullptr, 1, 0);
  for (XrefTable* t : {memory, disk})
    for (const char* k : {"a", "b", "c"}) ASSERT_EQ(insert(t, k, k), 1);
  std::vector<Found> newestFirst = {{"c", "c"}, {"b", "b"}, {"a", "a"}};
  std::vector<Found> blockOrder = {{"a", "a"}, {"b", "b"}, {"c", "c"}};
  EXPECT_EQ(iterate(memory), newestFirst);
  EXPECT_EQ(iterate(disk), blockOrder);
  // Buckets come in ascending order in both forms.
  XrefTable* m2 = make(nullptr, 101, 65000);
  XrefTable* d2 = make(nullptr, 101, 0);
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("K" + std::to_string(i * 7));
  for (XrefTable* t : {m2, d2})
    for (const std::string& k : keys) ASSERT_EQ(insert(t, k, "v"), 1);
  for (XrefTable* t : {m2, d2}) {
    std::vector<Found> all = iterate(t);
    ASSERT_EQ(all.size(), keys.size());
    for (size_t i = 1; i < all.size(); ++i)
      EXPECT_LE(bucketOf(101, 0, all[i - 1].key), bucketOf(101, 0, all[i].key));
  }
}

TEST_F(XrefTableTest, DeletingTheEntryJustDeliveredDoesNotDisturbIteration) {
  for (int32_t allowance : {65000, 0}) {
    XrefTable* t = make(nullptr, 7, allowance);
    std::map<std::string, std::string> want;
    for (int i = 0; i < 120; ++i) {
      std::string k = "I" + std::to_string(i);
      ASSERT_EQ(insert(t, k, std::string(30 + i % 50, 'a' + i % 26)), 1);
      want[k] = std::string(30 + i % 50, 'a' + i % 26);
    }
    char key[100], value[100];
    uint16_t kl, vl;
    int delivered = 0;
    std::map<std::string, std::string> kept;
    table_rewind(t);
    while (table_next(t, key, sizeof key, &kl, value, sizeof value, &vl) == 1) {
      std::string k(key, kl);
      EXPECT_EQ(want.at(k), std::string(value, vl));
      if (delivered++ % 2 == 0)
        EXPECT_EQ(remove(t, k), 1);
      else
        kept[k] = std::string(value, vl);
    }
    EXPECT_EQ(delivered, 120) << allowance;
    EXPECT_EQ(kl, 0);
    EXPECT_EQ(vl, 0);
    EXPECT_EQ(key[0], 0);
    EXPECT_EQ(value[0], 0);
    EXPECT_EQ(t->entryCount, 60);
    std::vector<Found> rest = iterate(t);
    ASSERT_EQ(rest.size(), 60u);
    for (const Found& f : rest) EXPECT_EQ(kept.at(f.key), f.value);
  }
}

TEST_F(XrefTableTest, CopiesNeverPassTheCallersBound) {
  for (int32_t allowance : {65000, 0}) {
    XrefTable* t = make(nullptr, 101, allowance);
    ASSERT_EQ(insert(t, "key", "0123456789"), 1);
    char out[8];
    std::memset(out, '#', sizeof out);
    uint16_t vl = 0;
    int status = 0;
    EXPECT_EQ(table_lookup(t, "key", 3, out, 4, &vl, &status), out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(vl, 10);  // the whole length, so the caller sees it did not fit
    EXPECT_EQ(std::string(out, 8), "0123####");
    char key[8];
    std::memset(key, '#', sizeof key);
    std::memset(out, '#', sizeof out);
    uint16_t kl = 0;
    table_rewind(t);
    ASSERT_EQ(table_next(t, key, 2, &kl, out, 5, &vl), 1);
    EXPECT_EQ(kl, 3);
    EXPECT_EQ(vl, 10);
    EXPECT_EQ(std::string(key, 8), "ke######");
    EXPECT_EQ(std::string(out, 8), "01234###");
    // An absent key: status -1, length 0, empty output; the memory form
    // answers null, the disk form the caller's buffer.
    std::memset(out, '#', sizeof out);
    void* r = table_lookup(t, "nope", 4, out, sizeof out, &vl, &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(vl, 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(r, allowance == 0 ? static_cast<void*>(out) : nullptr);
  }
  int status = 5;
  uint16_t vl;
  char out[4];
  EXPECT_EQ(table_lookup(nullptr, "k", 1, out, 4, &vl, &status), nullptr);
  EXPECT_EQ(status, -2);
}

std::string value26(int i) {
  std::string v(26, '\0');
  v[0] = static_cast<char>(i);
  return v;
}

TEST_F(XrefTableTest, TheMoveToDiskInTheMiddleOfASequence) {
  // 3000 bytes: 2192 after the buckets; each key costs 16 + 23 + 26 = 65, so
  // 33 fit and the 34th insertion moves the table.
  XrefTable* t = make(nullptr, 101, 3000);
  ASSERT_EQ(t->memBudget, 2192);
  std::map<std::string, std::string> model;
  for (int i = 1; i <= 33; ++i) {
    std::string k = refKey("I" + std::to_string(i), 1);
    ASSERT_EQ(insert(t, k, value26(i)), 1);
    model[k] = value26(i);
  }
  ASSERT_EQ(remove(t, refKey("I5", 1)), 1);
  model.erase(refKey("I5", 1));
  ASSERT_EQ(t->fd, 0);
  ASSERT_EQ(t->entryCount, 32);
  EXPECT_TRUE(files().empty());
  // Deleting gave no budget back, so the next new key moves the table.
  std::string k34 = refKey("I34", 1);
  EXPECT_EQ(insert(t, k34, value26(34)), 1);
  model[k34] = value26(34);
  ASSERT_NE(t->fd, 0);
  EXPECT_EQ(t->pool, nullptr);
  EXPECT_EQ(t->entryCount, 33);
  EXPECT_EQ(t->bucketCount, 101u);   // prime_at_most(max(min(32, 400), 101))
  EXPECT_EQ(t->recordEstimate, 101u);  // the numeric bucket function from now on
  EXPECT_TRUE(files().empty());  // its file has no name
  for (int i = 35; i <= 60; ++i) {
    std::string k = refKey("I" + std::to_string(i), 1);
    ASSERT_EQ(insert(t, k, value26(i)), 1);
    model[k] = value26(i);
  }
  EXPECT_EQ(insert(t, refKey("I7", 1), "replaced"), 2);
  model[refKey("I7", 1)] = "replaced";
  EXPECT_EQ(t->entryCount, static_cast<int32_t>(model.size()));
  for (const auto& [k, v] : model) EXPECT_EQ(lookup(t, k), v);
  EXPECT_EQ(lookup(t, refKey("I5", 1)), "<absent>");
  std::vector<Found> all = iterate(t);
  EXPECT_EQ(all.size(), model.size());
  EXPECT_TRUE(raised.empty());
  EXPECT_EQ(table_destroy(t), 1);
  open_.clear();
  EXPECT_TRUE(files().empty());
}

TEST_F(XrefTableTest, AReplacementCanMoveTheTableAndStillAnswers2) {
  XrefTable* t = make(nullptr, 101, 3000);
  for (int i = 1; i <= 33; ++i) ASSERT_EQ(insert(t, refKey("I" + std::to_string(i), 1), value26(i)), 1);
  ASSERT_EQ(t->memBudget, 47);
  // A replacement is compared with the full charge of a new entry: 23 + 5
  // + 16 = 44 still fits, 23 + 26 + 16 = 65 does not.
  EXPECT_EQ(insert(t, refKey("I3", 1), "short"), 2);
  EXPECT_EQ(t->fd, 0);
  EXPECT_EQ(t->memBudget, 42);
  EXPECT_EQ(insert(t, refKey("I3", 1), value26(99)), 2);
  EXPECT_NE(t->fd, 0);
  EXPECT_EQ(t->entryCount, 33);
  EXPECT_EQ(lookup(t, refKey("I3", 1)), value26(99));
}

TEST_F(XrefTableTest, MoreThan400KeysGive397Buckets) {
  XrefTable* t = make(nullptr, 101, 65000);
  int i = 0;
  while (t->fd == 0) {
    ++i;
    ASSERT_EQ(insert(t, refKey("I" + std::to_string(i), 1), value26(i)), 1);
  }
  EXPECT_EQ(i, 988);  // (65000 - 808) / 65 = 987.6
  EXPECT_EQ(t->bucketCount, 397u);
  EXPECT_EQ(t->entryCount, 988);
  for (int j = 1; j <= i; ++j) EXPECT_EQ(lookup(t, refKey("I" + std::to_string(j), 1)), value26(j));
}

TEST_F(XrefTableTest, SmallInputsKeep101And397Buckets) {
  XrefTable* t = make(nullptr, 101, 65000);
  table_size_hint(t, "SMALL.GED", 160 * 3999 + 159);
  EXPECT_EQ(t->recordEstimate, 3999u);
  for (int i = 1; t->fd == 0; ++i) ASSERT_EQ(insert(t, refKey("I" + std::to_string(i), 1), value26(i)), 1);
  EXPECT_EQ(t->bucketCount, 397u);
  EXPECT_EQ(t->recordEstimate, 3999u);
}

TEST_F(XrefTableTest, LargeInputsGetABucketForAboutTenRecords) {
  XrefTable* t = make(nullptr, 101, 65000);
  table_size_hint(t, "LARGE.GED", int64_t{160} * 1000000);
  ASSERT_EQ(t->recordEstimate, 1000000u);
  std::map<std::string, std::string> model;
  int i = 0;
  while (t->fd == 0) {
    ++i;
    std::string k = refKey("I" + std::to_string(i), 1);
    ASSERT_EQ(insert(t, k, value26(i)), 1);
    model[k] = value26(i);
  }
  EXPECT_EQ(t->bucketCount, 99991u);
  EXPECT_EQ(t->recordEstimate, 1000000u);
  ASSERT_EQ(table_file_write_header(t), 1);
  struct stat st;
  ASSERT_EQ(::stat(xreftest::tableFilePath(t).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 305 + off_t{1000} * 99991);
  EXPECT_LT(st.st_blocks * 512, off_t{4} * 1024 * 1024);  // a sparse file
  // 20000 individuals and their families, whose numbers they share: a
  // chain holds at most 10 individuals and 10 families, two blocks.
  for (int n = 1; n <= 20000; ++n) {
    for (const std::string& id : {"I" + std::to_string(n), "F" + std::to_string(n / 3 + 1)}) {
      std::string k = refKey(id, 1);
      if (model.count(k)) continue;
      ASSERT_EQ(insert(t, k, value26(n)), 1);
      model[k] = value26(n);
    }
  }
  ASSERT_EQ(table_file_write_header(t), 1);
  std::vector<int> chains = chainBlocks(xreftest::tableFilePath(t));
  ASSERT_EQ(chains.size(), 99991u);
  EXPECT_EQ(*std::max_element(chains.begin(), chains.end()), 2);
  EXPECT_EQ(std::count(chains.begin(), chains.begin() + 2000, 1), 1333);  // families up to 6667
  for (const auto& [k, v] : model) ASSERT_EQ(lookup(t, k), v);
  EXPECT_EQ(t->entryCount, static_cast<int32_t>(model.size()));
  EXPECT_TRUE(raised.empty());
}

TEST_F(XrefTableTest, ATableOnDiskFromTheStartIsRemadeForALargeInput) {
  XrefTable* t = make(nullptr, 101, 0);
  ASSERT_NE(t->fd, 0);
  std::string name = t->fileName;
  int fd = t->fd;
  table_size_hint(t, "LARGE.GED", int64_t{160} * 100000);
  EXPECT_EQ(t->bucketCount, prime_at_most(10000));
  EXPECT_EQ(std::string(t->fileName), name);
  EXPECT_EQ(t->fd, fd);  // the same file, made again
  ASSERT_EQ(table_file_write_header(t), 1);
  struct stat st;
  ASSERT_EQ(::stat(xreftest::tableFilePath(t).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 305 + off_t{1000} * prime_at_most(10000));
}

TEST_F(XrefTableTest, ASizeHintSetsTheRecordEstimate) {
  XrefTable* t = make(nullptr, 101, 65000);
  table_size_hint(t, "FAMILY.GED", 1000);
  EXPECT_EQ(t->sourceName, "FAMILY.GED");
  EXPECT_EQ(t->recordEstimate, 6u);
  table_size_hint(t, nullptr, -5);  // no name, and a length below 0 counts as 0
  EXPECT_EQ(t->sourceName, "");
  EXPECT_EQ(t->recordEstimate, 0u);
  table_size_hint(nullptr, "FAMILY.GED", 1000);  // left alone
  EXPECT_TRUE(raised.empty());
}

TEST_F(XrefTableTest, DestroyingReleasesEverythingOnce) {
  EXPECT_EQ(table_destroy(nullptr), 0);
  XrefTable* memory = make(nullptr, 101, 65000);
  XrefTable* disk = make(nullptr, 101, 0);
  ASSERT_EQ(insert(memory, "a", "b"), 1);
  ASSERT_EQ(insert(disk, "a", "b"), 1);
  EXPECT_EQ(table_destroy(memory), 1);
  EXPECT_EQ(table_destroy(disk), 1);
  EXPECT_TRUE(files().empty());
  // A second destroy (the fatal path after a normal end) does no harm.
  EXPECT_EQ(table_destroy(memory), 1);
  EXPECT_EQ(table_destroy(disk), 1);
  EXPECT_EQ(insert(disk, "a", "b"), 0);
  open_.clear();
  EXPECT_TRUE(raised.empty());
}

// The keys the reference pass makes for identifiers of up to 255
// characters (a record or list key of 258 bytes, a piece key of up to 268, an
// index key of two identifiers, 514) with the longest values beside them,
// in both forms: every entry still fits one block of the table file, is
// found again, and is delivered once by the iteration.
TEST_F(XrefTableTest, KeysOfTheLongestIdentifiersFitWithTheirValues) {
  for (int32_t allowance : {65000, 0}) {
    SCOPED_TRACE(allowance);
    XrefTable* t = make(nullptr, 101, allowance);
    std::vector<Found> want;
    for (size_t kl : {23u, 258u, 268u, 514u}) {
      std::string key(kl, 'k');
      key[0] = static_cast<char>('0' + kl % 10);
      std::string value(984 - kl, static_cast<char>('a' + kl % 26));
      ASSERT_EQ(insert(t, key, value), 1) << kl;
      if (allowance == 0) {
        EXPECT_EQ(insert(t, key + "x", value), 0) << kl;  // one byte more than a block takes
      }
      want.push_back({key, value});
    }
    for (const auto& [key, value] : want) EXPECT_EQ(lookup(t, key), value);
    auto byKey = [](const Found& a, const Found& b) { return a.key < b.key; };
    std::vector<Found> delivered = iterate(t);
    std::sort(delivered.begin(), delivered.end(), byKey);
    std::sort(want.begin(), want.end(), byKey);
    EXPECT_EQ(delivered, want);
    EXPECT_EQ(allowance == 0, t->fd != 0);
    table_destroy(t);
  }
}

}  // namespace
