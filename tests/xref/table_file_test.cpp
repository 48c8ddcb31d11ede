// The table file byte for byte: the magic, the header, the blocks and their
// entries, best-fit and first-fit reuse of free rooms, overflow blocks,
// refused entries, named files, damaged files, and the block cache against
// a model under enough traffic to evict.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "table_test_support.h"

namespace {

using namespace xreftest;

class TableFileTest : public TableTest {
 protected:
  // The file as it stands once the cache has written everything.
  std::string bytes(XrefTable* t) {
    EXPECT_EQ(table_file_write_header(t), 1);
    return readFile(xreftest::tableFilePath(t));
  }
  // A named table of one bucket: every key shares the chain.
  XrefTable* oneBucket() { return make("ONE.TAB", 1, 0); }
};

TEST_F(TableFileTest, ANewFileIsTheMagicTheHeaderAndZeroBlocks) {
  XrefTable* t = make(nullptr, 101, 0);
  ASSERT_NE(t, nullptr);
  std::string f = bytes(t);
  ASSERT_EQ(f.size(), 305u + 101u * 1000u);
  EXPECT_EQ(f.substr(0, 15), "GED_HASH_TAB 1\n");
  EXPECT_EQ(f.find_first_not_of('\0', 305), std::string::npos);
  EXPECT_EQ(le32(f, 15 + 0), 101u);
  EXPECT_EQ(le32(f, 15 + 24), 0u);                         // memCap
  EXPECT_EQ(static_cast<int32_t>(le32(f, 15 + 28)), -404);  // memBudget
  EXPECT_EQ(std::string(f.c_str() + 15 + 32), std::string(t->fileName));
  EXPECT_EQ(le16(f, 15 + 152), 1u);  // deleteOnClose
  EXPECT_EQ(le16(f, 15 + 154), static_cast<uint32_t>(t->fd) & 0xFFFF);
  EXPECT_EQ(static_cast<int16_t>(le16(f, 15 + 284)), -1);  // unused
  struct stat st;
  ASSERT_EQ(::stat(xreftest::tableFilePath(t).c_str(), &st), 0);
  EXPECT_LT(st.st_blocks * 512, 64 * 1024);  // the blocks were never written
}

TEST_F(TableFileTest, TheHeaderIsAFieldByFieldImageOfTheRecord) {
  XrefTable t{};
  t.bucketCount = 0x01020304;
  t.pool = reinterpret_cast<MemPool*>(0x1111);
  t.buckets = reinterpret_cast<ChainEntry**>(0x2222);
  t.iterBucket = 7;
  t.iterEntry = reinterpret_cast<ChainEntry*>(0x3333);
  t.iterPos = 123456;
  t.memCap = 65000;
  t.memBudget = -404;
  std::strcpy(t.fileName, "GDH123456");
  t.deleteOnClose = 1;
  t.fd = 0x12345;
  t.sourceName = std::string(200, 'p');  // longer than the field
  t.recordEstimate = 99;
  t.entryCount = -2;
  unsigned char image[290];
  table_header_encode(&t, image);
  std::string h(reinterpret_cast<char*>(image), 290);
  struct Field {
    size_t at, size;
    std::string want;
  } fields[] = {
      {0, 4, std::string("\x04\x03\x02\x01", 4)},
      {4, 4, std::string(4, '\0')},  // pool
      {8, 4, std::string(4, '\0')},  // buckets
      {12, 4, std::string("\x07\0\0\0", 4)},
      {16, 4, std::string(4, '\0')},  // iterEntry
      {20, 4, std::string("\x40\xe2\x01\0", 4)},
      {24, 4, std::string("\xe8\xfd\0\0", 4)},
      {28, 4, std::string("\x6c\xfe\xff\xff", 4)},
      {32, 10, std::string("GDH123456\0", 10)},
      {152, 2, std::string("\x01\0", 2)},
      {154, 2, std::string("\x45\x23", 2)},
      {156, 120, std::string(119, 'p') + std::string(1, '\0')},
      {276, 4, std::string("\x63\0\0\0", 4)},
      {280, 4, std::string(4, '\0')},  // unused
      {284, 2, std::string("\xff\xff", 2)},
      {286, 4, std::string("\xfe\xff\xff\xff", 4)},
  };
  for (const Field& f : fields) EXPECT_EQ(h.substr(f.at, f.size), f.want) << "offset " << f.at;
  XrefTable back{};
  table_header_decode(&back, image);
  EXPECT_EQ(back.bucketCount, t.bucketCount);
  EXPECT_EQ(back.iterBucket, 7u);
  EXPECT_EQ(back.iterPos, 123456u);
  EXPECT_EQ(back.sourceName, std::string(119, 'p'));
  EXPECT_EQ(back.recordEstimate, 99u);
  EXPECT_EQ(back.entryCount, -2);
}

TEST_F(TableFileTest, EntriesAreWrittenWhereTheFormatSays) {
  XrefTable* t = make(nullptr, 101, 0);
  uint32_t b = table_bucket(t, reinterpret_cast<const unsigned char*>("KEY"), 3);
  size_t block = 305 + 1000 * b;
  ASSERT_EQ(insert(t, "KEY", "VALUE1"), 1);
  std::string f = bytes(t);
  EXPECT_EQ(f.substr(block, 8), std::string("\x03\0\x06\0\x09\0\0\0", 8));
  EXPECT_EQ(f.substr(block + 8, 9), "KEYVALUE1");
  EXPECT_EQ(f.substr(block + 17, 4), std::string(4, '\0'));  // ENTRY_END
  EXPECT_EQ(le32(f, 15 + 286), 1u);                          // entryCount
  // Not longer: the same room, its capacity kept.
  ASSERT_EQ(insert(t, "KEY", "V2"), 2);
  f = bytes(t);
  EXPECT_EQ(f.substr(block, 8), std::string("\x03\0\x02\0\x09\0\0\0", 8));
  EXPECT_EQ(f.substr(block + 8, 9), "KEYV2LUE1");
  // Deleting marks the room free and keeps its capacity and bytes.
  ASSERT_EQ(remove(t, "KEY"), 1);
  f = bytes(t);
  EXPECT_EQ(f.substr(block, 8), std::string("\0\0\x01\0\x09\0\0\0", 8));
  EXPECT_EQ(le32(f, 15 + 286), 0u);
  // A new key that fits takes the free room.
  ASSERT_EQ(insert(t, "KEY", "abc"), 1);
  f = bytes(t);
  EXPECT_EQ(f.substr(block, 8), std::string("\x03\0\x03\0\x09\0\0\0", 8));
}

// Offsets of the live entries of a one-bucket table's first block, by key.
std::map<std::string, size_t> offsets(const std::string& f) {
  std::map<std::string, size_t> at;
  size_t e = 0;
  while (e + 8 <= 1000) {
    uint32_t kl = le16(f, 305 + e), w2 = le16(f, 305 + e + 2), cap = le16(f, 305 + e + 4);
    if (kl == 0 && w2 != ENTRY_FREE) break;
    if (kl != 0) at[f.substr(305 + e + 8, kl)] = e;
    e += 8 + cap;
  }
  return at;
}

TEST_F(TableFileTest, FreeRoomsAreReusedBestFitBeforeTheKeyFirstFitAfter) {
  // Rooms are 1-byte keys with values of the given sizes; the key "K" is
  // rewritten with a value of 21 bytes (need 22) after some rooms are freed.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> rooms;  // in chain order; "K" is the key
    std::vector<std::string> freed;
    std::string takes;  // whose room K ends in ("end": a new room at the chain's end)
  } cases[] = {
      {"best fit before the key", {{"a", 29}, {"b", 19}, {"c", 24}, {"d", 21}, {"K", 5}},
       {"a", "b", "c"}, "c"},
      {"exact fit wins", {{"a", 29}, {"b", 21}, {"c", 24}, {"K", 5}}, {"a", "b", "c"}, "b"},
      {"the first of equal fits", {{"a", 24}, {"b", 24}, {"K", 5}}, {"a", "b"}, "a"},
      {"first fit after the key", {{"K", 5}, {"a", 29}, {"b", 21}, {"c", 24}},
       {"a", "b", "c"}, "a"},
      {"too small before, first fit after", {{"a", 10}, {"K", 5}, {"b", 40}, {"c", 21}},
       {"a", "b", "c"}, "b"},
      {"nothing fits", {{"a", 10}, {"K", 5}, {"b", 12}}, {"a", "b"}, "end"},
      {"a room big enough keeps the key in place", {{"a", 29}, {"K", 25}}, {"a"}, "K"},
  };
  for (const Case& c : cases) {
    XrefTable* t = make(nullptr, 1, 0);
    for (const auto& [k, n] : c.rooms) ASSERT_EQ(insert(t, k, std::string(n, 'x')), 1) << c.name;
    std::map<std::string, size_t> before = offsets(bytes(t));
    for (const std::string& k : c.freed) ASSERT_EQ(remove(t, k), 1) << c.name;
    size_t end = 0;
    for (const auto& [k, n] : c.rooms) end += 8 + 1 + n;
    ASSERT_EQ(insert(t, "K", std::string(21, 'N')), 2) << c.name;
    std::string f = bytes(t);
    std::map<std::string, size_t> after = offsets(f);
    size_t want = c.takes == "end" ? end : c.takes == "K" ? before["K"] : before[c.takes];
    EXPECT_EQ(after["K"], want) << c.name;
    EXPECT_EQ(f.substr(305 + want + 8, 22), "K" + std::string(21, 'N')) << c.name;
    if (c.takes != "K") {
      // The old room is free now, its capacity kept.
      size_t old = before["K"];
      EXPECT_EQ(le16(f, 305 + old), 0u) << c.name;
      EXPECT_EQ(le16(f, 305 + old + 2), uint32_t{ENTRY_FREE}) << c.name;
    }
    EXPECT_EQ(lookup(t, "K"), std::string(21, 'N')) << c.name;
    EXPECT_EQ(t->entryCount, static_cast<int32_t>(c.rooms.size() - c.freed.size())) << c.name;
  }
  EXPECT_TRUE(raised.empty());
}

TEST_F(TableFileTest, ANewKeyTakesTheTightestFreeRoomOfTheChain) {
  XrefTable* t = make(nullptr, 1, 0);
  for (const auto& [k, n] : std::vector<std::pair<std::string, int>>{{"a", 40}, {"b", 30}, {"c", 35}})
    ASSERT_EQ(insert(t, k, std::string(n, 'x')), 1);
  for (const char* k : {"a", "b", "c"}) ASSERT_EQ(remove(t, k), 1);
  ASSERT_EQ(insert(t, "n", std::string(29, 'y')), 1);  // need 30: b's room exactly
  EXPECT_EQ(offsets(bytes(t))["n"], 8u + 41u);
}

TEST_F(TableFileTest, AFullBlockGetsAnOverflowBlockAtTheEndOfTheFile) {
  struct Case {
    int size;  // kl + vl of the new entry
    bool inPlace;
  } cases[] = {{76, true}, {77, false}};
  for (const Case& c : cases) {
    // One bucket whose ENTRY_END lies at 900: ten entries of 82 bytes (key
    // of 2, value of 80) take 10 x 90 bytes.
    XrefTable* t = make(nullptr, 1, 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(insert(t, "k" + std::to_string(i), std::string(80, 'v')), 1);
    std::string f = bytes(t);
    ASSERT_EQ(le16(f, 305 + 900), 0u);
    ASSERT_EQ(le16(f, 305 + 902), uint32_t{ENTRY_END});
    ASSERT_EQ(insert(t, "kx", std::string(c.size - 2, 'w')), 1);
    f = bytes(t);
    if (c.inPlace) {
      EXPECT_EQ(f.size(), 1305u);
      EXPECT_EQ(le16(f, 305 + 900), 2u);
      EXPECT_EQ(le16(f, 305 + 904), static_cast<uint32_t>(c.size));
      EXPECT_EQ(le16(f, 305 + 908 + c.size + 2), uint32_t{ENTRY_END});
    } else {
      ASSERT_EQ(f.size(), 2305u);
      EXPECT_EQ(le16(f, 305 + 900), 0u);
      EXPECT_EQ(le16(f, 305 + 902), uint32_t{ENTRY_LINK});
      EXPECT_EQ(le16(f, 305 + 904) | (le16(f, 305 + 906) << 16), 1305u);
      size_t nb = 1305;
      EXPECT_EQ(le16(f, nb), 2u);
      EXPECT_EQ(le16(f, nb + 2), static_cast<uint32_t>(c.size - 2));
      EXPECT_EQ(le16(f, nb + 4), static_cast<uint32_t>(c.size));
      EXPECT_EQ(le16(f, nb + 6), 0u);
      EXPECT_EQ(f.substr(nb + 8, 2), "kx");
      EXPECT_EQ(le16(f, nb + 8 + c.size), 0u);
      EXPECT_EQ(le16(f, nb + 8 + c.size + 2), uint32_t{ENTRY_END});
      // Behind that, the new block holds what the block it came from held.
      EXPECT_EQ(f.substr(nb + 8 + c.size + 4, 900 - (8 + c.size + 4)),
                f.substr(305 + 8 + c.size + 4, 900 - (8 + c.size + 4)));
    }
    EXPECT_EQ(lookup(t, "kx"), std::string(c.size - 2, 'w'));
    EXPECT_EQ(walkFile(f).size(), 11u);
    EXPECT_EQ(iterate(t), walkFile(f));
  }
}

TEST_F(TableFileTest, IterationOverOverflowBlocksDeliversEachEntryOnce) {
  XrefTable* t = make(nullptr, 5, 0);
  std::map<std::string, std::string> model;
  for (int i = 0; i < 400; ++i) {
    std::string k = "key" + std::to_string(i);
    std::string v(20 + i % 300, static_cast<char>('a' + i % 26));
    ASSERT_EQ(insert(t, k, v), 1);
    model[k] = v;
  }
  std::string f = bytes(t);
  EXPECT_GT(f.size(), 305u + 5000u * 10);  // many overflow blocks
  std::vector<Found> all = iterate(t);
  EXPECT_EQ(all, walkFile(f));
  ASSERT_EQ(all.size(), model.size());
  for (const Found& x : all) EXPECT_EQ(model.at(x.key), x.value);
  char k[8] = "junk", v[8] = "junk";
  uint16_t kl = 9, vl = 9;
  EXPECT_EQ(table_next(t, k, sizeof k, &kl, v, sizeof v, &vl), 0);
  EXPECT_EQ(k[0], 0);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(kl, 0);
  EXPECT_EQ(vl, 0);
}

TEST_F(TableFileTest, AnEntryMustFitOneBlock) {
  XrefTable* t = make(nullptr, 101, 0);
  EXPECT_EQ(insert(t, std::string(23, 'k'), std::string(962, 'v')), 0);  // 985
  EXPECT_EQ(t->entryCount, 0);
  EXPECT_EQ(insert(t, std::string(23, 'k'), std::string(961, 'v')), 1);  // 984
  EXPECT_EQ(lookup(t, std::string(23, 'k')), std::string(961, 'v'));
  // 984 bytes never fit beside an ENTRY_END at 0: the entry has its own
  // overflow block, where it ends at 992 with the ENTRY_END behind it.
  std::string f = bytes(t);
  EXPECT_EQ(f.size(), 305u + 102u * 1000u);
  EXPECT_EQ(le16(f, 305 + 101000 + 4), 984u);
  // The same key with a value one byte longer is refused and the old one stays.
  EXPECT_EQ(insert(t, std::string(23, 'k'), std::string(962, 'v')), 0);
  EXPECT_EQ(lookup(t, std::string(23, 'k')), std::string(961, 'v'));
  EXPECT_TRUE(raised.empty());
}

TEST_F(TableFileTest, ANamedFileIsMadeNewWhenItIsNoTable) {
  struct Case {
    const char* name;
    std::string contents;
  } cases[] = {
      {"too short", std::string(304, 'x')},
      {"empty", ""},
      {"wrong magic", "GED_HASH_TAB 2\n" + std::string(5000, 'x')},
      {"no bucket count", "GED_HASH_TAB 1\n" + std::string(290, '\0')},
  };
  for (const Case& c : cases) {
    writeFile("OLD.TAB", c.contents);
    XrefTable* t = make("OLD.TAB", 11, 65000);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->deleteOnClose, 0);
    EXPECT_EQ(t->bucketCount, 11u);
    std::string f = bytes(t);
    EXPECT_EQ(f.size(), 305u + 11000u) << c.name;
    EXPECT_EQ(f.substr(0, 15), "GED_HASH_TAB 1\n") << c.name;
    EXPECT_EQ(f.find_first_not_of('\0', 305), std::string::npos) << c.name;
    EXPECT_EQ(table_destroy(t), 1);
    open_.pop_back();
    // A named file stays.
    EXPECT_EQ(readFile("OLD.TAB").size(), 305u + 11000u);
  }
  EXPECT_TRUE(raised.empty());
}

TEST_F(TableFileTest, ANamedFileKeepsItsTableAcrossOpenings) {
  XrefTable* t = make("KEEP.TAB", 13, 65000);
  ASSERT_NE(t->fd, 0);  // a named table is on disk from the start
  t->sourceName = "FAMILY.GED";
  t->recordEstimate = 500;
  for (int i = 0; i < 50; ++i) ASSERT_EQ(insert(t, "I" + std::to_string(i), std::to_string(i * i)), 1);
  ASSERT_EQ(remove(t, "I7"), 1);
  table_rewind(t);
  char k[32], v[32];
  uint16_t kl, vl;
  ASSERT_EQ(table_next(t, k, sizeof k, &kl, v, sizeof v, &vl), 1);
  ASSERT_EQ(table_next(t, k, sizeof k, &kl, v, sizeof v, &vl), 1);
  uint32_t iterBucket = t->iterBucket, iterPos = t->iterPos;
  ASSERT_EQ(table_destroy(t), 1);
  open_.clear();

  XrefTable* again = make("KEEP.TAB", 101, 1234);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->bucketCount, 13u);
  EXPECT_EQ(again->sourceName, "FAMILY.GED");
  EXPECT_EQ(again->recordEstimate, 500u);
  EXPECT_EQ(again->entryCount, 49);
  EXPECT_EQ(again->iterBucket, iterBucket);
  EXPECT_EQ(again->iterPos, iterPos);
  EXPECT_EQ(again->memCap, 1234u);  // from table_create, not from the file
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(lookup(again, "I" + std::to_string(i)), i == 7 ? "<absent>" : std::to_string(i * i));
  EXPECT_TRUE(raised.empty());
}

// Writes bytes into a named table file at offset at.
void patch(const char* name, size_t at, const std::string& b) {
  int fd = ::open(name, O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, b.data(), b.size(), static_cast<off_t>(at)), static_cast<ssize_t>(b.size()));
  ::close(fd);
}

TEST_F(TableFileTest, DamagedBlocksAreReportedAndNeverOverrun) {
  struct Case {
    const char* name;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"a kind above 2", 305 + 18, std::string("\0\0\x03\0\0\0\0\0", 8)},
      {"a room running past the block", 305 + 18, std::string("\0\0\x01\0\xe8\x03\0\0", 8)},
      {"a live entry longer than its room", 305, std::string("\x01\0\x09\0\x09\0\0\0", 8)},
      {"a link into a bucket block", 305 + 18, std::string("\0\0\x02\0\x31\x01\0\0", 8)},
      {"a link past the end", 305 + 18, std::string("\0\0\x02\0\xff\xff\0\x10", 8)},
      {"a link off the block grid", 305 + 18, std::string("\0\0\x02\0\xa0\x07\0\0", 8)},
  };
  for (const Case& c : cases) {
    {
      XrefTable* t = make("BAD.TAB", 1, 0);
      ASSERT_EQ(insert(t, "a", "123456789"), 1);  // entry of 18 bytes, END at 18
      ASSERT_EQ(table_destroy(t), 1);
      open_.clear();
    }
    patch("BAD.TAB", c.at, c.bytes);
    XrefTable* t = make("BAD.TAB", 1, 0);
    raised.clear();
    lookup(t, "zz");
    EXPECT_EQ(raised, std::vector<int>{403}) << c.name;
    raised.clear();
    EXPECT_EQ(insert(t, "zz", "1"), 0) << c.name;
    EXPECT_EQ(raised, std::vector<int>{403}) << c.name;
    raised.clear();
    iterate(t);
    EXPECT_EQ(raised, std::vector<int>{403}) << c.name;
    ASSERT_EQ(table_destroy(t), 1);
    open_.clear();
    ::unlink("BAD.TAB");
  }
}

TEST_F(TableFileTest, AChainThatLoopsIsReported) {
  XrefTable* t = make("LOOP.TAB", 1, 0);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(insert(t, "k" + std::to_string(i), std::string(90, 'v')), 1);
  std::string f = bytes(t);
  ASSERT_GE(f.size(), 305u + 3000u);
  ASSERT_EQ(table_destroy(t), 1);
  open_.clear();
  // Point the second block's link back at itself.
  size_t second = 305 + 1000, e = 0;
  while (le16(f, second + e) != 0) e += 8 + le16(f, second + e + 4);
  ASSERT_EQ(le16(f, second + e + 2), uint32_t{ENTRY_LINK});
  patch("LOOP.TAB", second + e + 4, std::string("\xe9\x04\0\0", 4));  // 1305
  t = make("LOOP.TAB", 1, 0);
  raised.clear();
  EXPECT_EQ(lookup(t, "absent"), "<absent>");
  EXPECT_EQ(raised, std::vector<int>{403});
}

TEST_F(TableFileTest, DescriptorZeroIsNeverTheTableFile) {
  EXPECT_EXIT(
      {
        ::close(0);
        XrefTable t;
        if (table_create(&t, nullptr, 101, 0) == nullptr || t.fd == 0) std::_Exit(1);
        if (insert(&t, "k", "v") != 1 || lookup(&t, "k") != "v") std::_Exit(2);
        std::_Exit(table_destroy(&t) == 1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TableFileTest, ClosingATemporaryFileLeavesNothingAndRaisesNothing) {
  XrefTable* t = make(nullptr, 101, 0);
  EXPECT_TRUE(files().empty());  // unnamed from the start
  EXPECT_EQ(table_file_close(t), 0);
  EXPECT_TRUE(raised.empty());
  EXPECT_EQ(t->fd, 0);
  EXPECT_EQ(table_file_close(t), -1);
  EXPECT_EQ(table_file_close(nullptr), -1);
  EXPECT_EQ(table_file_write_header(nullptr), 0);
  open_.clear();
}

TEST_F(TableFileTest, TheCacheWritesExactlyWhatTheOperationsDid) {
  // 20011 buckets are 20 MB of blocks, five times the cache: keys spread
  // over all of them (a large record estimate, numbers up to 200000, 10 a
  // bucket) make the cache evict all the time.
  XrefTable* t = make(nullptr, 20011, 0);
  t->recordEstimate = 200110;
  table_cache_reset_stats();
  std::mt19937 rng(7);
  std::map<std::string, std::string> model;
  for (int step = 0; step < 60000; ++step) {
    std::string k = "K" + std::to_string(rng() % 15000 * 13);
    switch (rng() % 5) {
      case 0:
      case 1:
      case 2: {
        std::string v(1 + rng() % 200, static_cast<char>('a' + step % 26));
        ASSERT_EQ(insert(t, k, v), model.count(k) ? 2 : 1);
        model[k] = v;
        break;
      }
      case 3:
        ASSERT_EQ(remove(t, k), model.erase(k) ? 1 : 0);
        break;
      default: {
        auto it = model.find(k);
        ASSERT_EQ(lookup(t, k), it == model.end() ? "<absent>" : it->second);
      }
    }
  }
  // Then a sweep in key order, as the reference pass makes them: whole
  // groups are read now, beside slots that hold single blocks.
  for (int i = 0; i < 15000; ++i) {
    std::string k = "K" + std::to_string(i * 13);
    auto it = model.find(k);
    ASSERT_EQ(lookup(t, k), it == model.end() ? "<absent>" : it->second);
    if (i % 3 == 0) {
      std::string v(1 + i % 150, 'z');
      ASSERT_EQ(insert(t, k, v), it == model.end() ? 1 : 2);
      model[k] = v;
    }
  }
  ASSERT_EQ(t->entryCount, static_cast<int32_t>(model.size()));
  TableCacheStats s = table_cache_stats();
  EXPECT_GT(s.readCalls, 2000u);
  EXPECT_GT(s.blockWrites, 2000u);
  std::string f = bytes(t);
  EXPECT_EQ(f.size(), t->fileLength);
  std::vector<Found> onDisk = walkFile(f);
  EXPECT_EQ(iterate(t), onDisk);
  ASSERT_EQ(onDisk.size(), model.size());
  for (const Found& x : onDisk) EXPECT_EQ(model.at(x.key), x.value);
  EXPECT_TRUE(raised.empty());
}

// An operation on the key a lookup has just found goes straight to its
// entry; it must change exactly the bytes the walk would. Two one-bucket
// tables (long chains, many free rooms) get the same operations, each after
// a lookup of its key; the second also looks a distracting key up in
// between, so that every operation there walks the chain. The files must
// come out the same block for block, and iterate the same.
TEST_F(TableFileTest, AnOperationRightAfterItsLookupChangesWhatTheWalkWould) {
  XrefTable* direct = make("A.TAB", 1, 0);
  XrefTable* walked = make("B.TAB", 1, 0);
  ASSERT_NE(direct, nullptr);
  ASSERT_NE(walked, nullptr);
  for (XrefTable* t : {direct, walked}) ASSERT_EQ(insert(t, "distract", "x"), 1);
  std::mt19937 rng(11);
  for (int step = 0; step < 4000; ++step) {
    std::string k = refKey("I" + std::to_string(rng() % 60), 1 + rng() % 2);
    std::string v(1 + rng() % 120, static_cast<char>('a' + step % 26));
    int op = static_cast<int>(rng() % 3);
    std::string seen = lookup(direct, k);
    ASSERT_EQ(lookup(walked, k), seen) << step;
    ASSERT_EQ(lookup(walked, "distract"), "x");
    if (op == 0) {
      ASSERT_EQ(remove(direct, k), remove(walked, k)) << step;
    } else if (op == 1) {
      ASSERT_EQ(insert(direct, k, v), insert(walked, k, v)) << step;
    } else {
      ASSERT_EQ(lookup(direct, k), seen) << step;  // twice in a row
    }
  }
  EXPECT_EQ(iterate(direct), iterate(walked));
  std::string a = bytes(direct), b = bytes(walked);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_GT(a.size(), 305u + 5000u);  // the chain has overflow blocks
  EXPECT_TRUE(a.compare(305, std::string::npos, b, 305, std::string::npos) == 0);
  EXPECT_TRUE(raised.empty());
}

TEST_F(TableFileTest, TwoDiskTablesShareTheCacheWithoutMixingBlocks) {
  XrefTable* a = make(nullptr, 101, 0);
  XrefTable* b = make(nullptr, 101, 0);
  for (int i = 0; i < 3000; ++i) {
    std::string k = "I" + std::to_string(i);
    ASSERT_EQ(insert(a, k, "a" + k), 1);
    ASSERT_EQ(insert(b, k, "b" + k), 1);
  }
  for (int i = 0; i < 3000; i += 7) {
    std::string k = "I" + std::to_string(i);
    ASSERT_EQ(lookup(a, k), "a" + k);
    ASSERT_EQ(lookup(b, k), "b" + k);
  }
  EXPECT_EQ(walkFile(bytes(a)).size(), 3000u);
  EXPECT_EQ(walkFile(bytes(b)).size(), 3000u);
}

}  // namespace
