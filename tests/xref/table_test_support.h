// What the table tests share: a fixture that works in a fresh temporary
// directory (temporary table files go to the current directory) and records
// the errors raised, keys shaped like the reference pass's, and a reader of
// table files that knows nothing of the table's code.
#ifndef KINMEND_TESTS_XREF_TABLE_TEST_SUPPORT_H_
#define KINMEND_TESTS_XREF_TABLE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "tests/support/files.h"
#include "tests/support/raised_errors.h"
#include "tests/support/temp_dir.h"
#include "xref/table_file.h"
#include "xref/xref_table.h"

namespace xreftest {

using testsupport::raised;
using testsupport::readFile;
using testsupport::recordError;
using testsupport::writeFile;

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    raised.clear();
    set_error_hook(recordError);
  }
  void TearDown() override {
    for (XrefTable* t : open_) table_destroy(t);
    set_error_hook(nullptr);
    set_current_pool(nullptr);
  }
  // A table that TearDown destroys.
  XrefTable* make(const char* name, uint32_t buckets, int32_t allowance) {
    tables_.emplace_back(std::make_unique<XrefTable>());
    XrefTable* t = table_create(tables_.back().get(), name, buckets, allowance);
    if (t != nullptr) open_.push_back(t);
    return t;
  }
  // Files in the temporary directory.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    return names;
  }
  // Made before and removed after the tables; the current directory while
  // the test runs.
  testsupport::TempDir dir_{"kinmend_xref"};
  testsupport::CurrentDir here_{dir_.path()};
  std::vector<std::unique_ptr<XrefTable>> tables_;
  std::vector<XrefTable*> open_;
};

// A path that reads the table's file: its name for a named table, else its
// descriptor (a temporary table file has no name).
inline std::string tableFilePath(const XrefTable* t) {
  if (t->deleteOnClose != 1) return t->fileName;
  return "/proc/self/fd/" + std::to_string(t->fd);
}

inline uint32_t le16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
inline uint32_t le32(const std::string& s, size_t at) {
  return le16(s, at) | (le16(s, at + 2) << 16);
}

// A key as the reference pass makes it: the identifier NUL-padded to 21
// bytes, then the 2-byte kind.
inline std::string refKey(const std::string& id, uint16_t kind) {
  std::string k(23, '\0');
  std::memcpy(k.data(), id.data(), std::min<size_t>(id.size(), 21));
  k[21] = static_cast<char>(kind & 0xFF);
  k[22] = static_cast<char>(kind >> 8);
  return k;
}

struct Found {
  std::string key, value;
  bool operator==(const Found&) const = default;
};

// Reads a whole table file the way the format describes it: every bucket's
// chain through its links, live entries in block order. Fails the test on
// any entry that breaks the format.
inline std::vector<Found> walkFile(const std::string& f) {
  std::vector<Found> out;
  EXPECT_GE(f.size(), 305u);
  if (f.size() < 305) return out;
  EXPECT_EQ(f.substr(0, 15), std::string("GED_HASH_TAB 1\n"));
  uint32_t buckets = le32(f, 15);
  for (uint32_t b = 0; b < buckets; ++b) {
    size_t block = 305 + size_t{1000} * b;
    size_t e = 0;
    int hops = 0;
    for (;;) {
      if (block + 1000 > f.size() || e + 8 > 1000) {
        ADD_FAILURE() << "entry outside the file or its block, bucket " << b;
        return out;
      }
      size_t at = block + e;
      uint32_t kl = le16(f, at), w2 = le16(f, at + 2), cap = le16(f, at + 4);
      if (kl == 0 && w2 == ENTRY_END) break;
      if (kl == 0 && w2 == ENTRY_LINK) {
        block = cap | (le16(f, at + 6) << 16);
        e = 0;
        if (++hops > 100000) {
          ADD_FAILURE() << "chain loops";
          return out;
        }
        continue;
      }
      if (kl != 0) {
        EXPECT_LE(kl + w2, cap);
        out.push_back({f.substr(at + 8, kl), f.substr(at + 8 + kl, w2)});
      } else {
        EXPECT_EQ(w2, uint32_t{ENTRY_FREE});
      }
      e += 8 + cap;
    }
  }
  return out;
}

// The number of blocks in each bucket's chain, read from the file with a
// few bytes at a time (the file may be a large sparse one).
inline std::vector<int> chainBlocks(const std::string& path) {
  std::vector<int> blocks;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return blocks;
  auto word = [&](long at) {
    unsigned char b[2] = {0, 0};
    std::fseek(f, at, SEEK_SET);
    if (std::fread(b, 1, 2, f) != 2) return 0u;
    return static_cast<uint32_t>(b[0] | (b[1] << 8));
  };
  uint32_t buckets = word(15) | (word(17) << 16);
  for (uint32_t k = 0; k < buckets; ++k) {
    long block = 305 + 1000L * k;
    long e = 0;
    int n = 1;
    for (;;) {
      uint32_t kl = word(block + e), w2 = word(block + e + 2), w3 = word(block + e + 4);
      if (kl == 0 && w2 == ENTRY_END) break;
      if (kl == 0 && w2 == ENTRY_LINK) {
        block = static_cast<long>(w3 | (word(block + e + 6) << 16));
        e = 0;
        ++n;
        continue;
      }
      e += 8 + w3;
      if (e > 992) break;
    }
    blocks.push_back(n);
  }
  std::fclose(f);
  return blocks;
}

// Every entry the table's own iteration delivers.
inline std::vector<Found> iterate(XrefTable* t) {
  std::vector<Found> out;
  char key[2000], value[2000];
  uint16_t kl, vl;
  table_rewind(t);
  while (table_next(t, key, sizeof key, &kl, value, sizeof value, &vl) == 1)
    out.push_back({std::string(key, kl), std::string(value, vl)});
  return out;
}

inline int insert(XrefTable* t, const std::string& k, const std::string& v) {
  return table_insert(t, k.data(), static_cast<uint16_t>(k.size()), v.data(),
                      static_cast<uint16_t>(v.size()));
}

// The value of k, or "<absent>".
inline std::string lookup(XrefTable* t, const std::string& k) {
  char out[2000];
  uint16_t vl = 7;
  int status = 0;
  table_lookup(t, k.data(), static_cast<uint16_t>(k.size()), out, sizeof out, &vl, &status);
  if (status != 1) return "<absent>";
  return std::string(out, vl);
}

inline int remove(XrefTable* t, const std::string& k) {
  return table_delete(t, k.data(), static_cast<uint16_t>(k.size()));
}

}  // namespace xreftest

#endif  // KINMEND_TESTS_XREF_TABLE_TEST_SUPPORT_H_
