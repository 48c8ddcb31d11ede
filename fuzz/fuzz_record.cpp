// Fuzz target: the record reader, ged_to_tree and write_tree.
//
// The input is the bytes of a GEDCOM file, read under an error hook that
// records each number and returns. Invariants:
//
//  1. The reading ends and stays inside its memory: each read_record call
//     that reports more input (status 2) has moved the stream forward.
//  2. Every record read with status 2 or 3, written with write_tree at level
//     0, is exactly one "%d %s\r\n" line per node, and reading that file
//     again gives one record (status 3) with the same tree. When the input
//     holds no NUL byte, that second reading raises no error number that the
//     first reading of the record did not raise. (A NUL inside a line ends
//     the node's text there, so the cut text may read differently, for
//     instance as an unclosed identifier; the syntax pass never lets a NUL
//     through to the record passes.)
//  3. Reading the whole file with a small first buffer (grown as records
//     need) gives the same trees, statuses and error numbers, in the same
//     order, as reading it with a buffer large enough from the start.
//  4. ged_to_tree over the bytes (up to the first NUL) gives null or a tree
//     whose written lines build the same tree again.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"

namespace {

constexpr uint32_t kRecordBuffer = 20000;

MemPool* pool = nullptr;

int add_written_line(int level, GedNode* node, void* out, void*) {
  auto* s = static_cast<std::string*>(out);
  *s += std::to_string(level) + " " + node->text + "\r\n";
  return 1;
}

// What write_tree must produce for root.
std::string expected_lines(GedNode* root) {
  std::string s;
  walk_tree(root, 0, 0, add_written_line, &s, nullptr);
  return s;
}

// Writes root to a file, checks the bytes, reads it back and compares.
// `allowed` are the numbers the first reading of the record raised, or
// null when any may come.
void round_trip(GedNode* root, const std::set<int16_t>* allowed) {
  const std::string out = fuzz::scratch_path("written.ged");
  GedStream* w = stream_open(out.c_str(), "wb");
  fuzz::check(w != nullptr, "the scratch file opens for writing");
  size_t mark = fuzz::raised.size();
  write_tree(root, w, 0);
  fuzz::check(close_output(w) == 0 && fuzz::raised.size() == mark,
              "writing a tree to a healthy file raises nothing");
  std::string want = expected_lines(root);
  fuzz::check_equal(fuzz::read_file(out), want, "write_tree writes one \"%d %s\\r\\n\" per node");

  GedStream* r = stream_open(out.c_str(), "rb");
  fuzz::check(r != nullptr, "the written file opens for reading");
  int16_t status = -1;
  GedNode* again = read_record(r, &status, kRecordBuffer);
  fuzz::check(again != nullptr && status == kReadLast, "a written tree reads back as one record");
  fuzz::check_equal(fuzz::tree_lines(again), fuzz::tree_lines(root),
                    "a written tree reads back to the same tree");
  for (size_t i = mark; allowed != nullptr && i < fuzz::raised.size(); ++i) {
    fuzz::check(allowed->count(fuzz::raised[i]) != 0,
                "reading a written tree raises only errors its first reading raised");
  }
  stream_close(r);
  fuzz::raised.resize(mark);
}

struct Reading {
  std::string trees;
  std::vector<int16_t> errors;
};

Reading read_all(const std::string& path, uint32_t bufferSize, bool roundTrip, bool hasNul) {
  fuzz::clear_errors();
  GedStream* in = stream_open(path.c_str(), "rb");
  fuzz::check(in != nullptr, "the input opens");
  Reading result;
  for (;;) {
    int64_t before = stream_tell(in);
    size_t mark = fuzz::raised.size();
    int16_t status = -1;
    GedNode* root = read_record(in, &status, bufferSize);
    result.trees += "status " + std::to_string(status) + "\n";
    if (root != nullptr) result.trees += fuzz::tree_lines(root);
    if (roundTrip && root != nullptr && (status == kReadMore || status == kReadLast)) {
      std::set<int16_t> allowed(fuzz::raised.begin() + static_cast<long>(mark),
                                fuzz::raised.end());
      round_trip(root, hasNul ? nullptr : &allowed);
    }
    pool_reset();
    if (root == nullptr || status != kReadMore) break;
    fuzz::check(stream_tell(in) > before, "a record read with more to follow moves the stream");
  }
  stream_close(in);
  result.errors = fuzz::raised;
  return result;
}

std::string numbers(const std::vector<int16_t>& v) {
  std::string s;
  for (int16_t n : v) s += std::to_string(n) + " ";
  return s;
}

void check_ged_to_tree(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  char* cursor = text.data();
  int16_t status = 0;
  GedNode* root = ged_to_tree(&cursor, &status);
  if (root == nullptr) return;
  std::string written = expected_lines(root);
  std::vector<char> copy(written.begin(), written.end());
  copy.push_back('\0');
  char* again = copy.data();
  GedNode* root2 = ged_to_tree(&again, &status);
  fuzz::check(root2 != nullptr, "the lines of a built tree build a tree");
  fuzz::check_equal(fuzz::tree_lines(root2), fuzz::tree_lines(root),
                    "the lines of a built tree build the same tree");
  pool_reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pool = pool_create(35000, sizeof(GedNode));
  set_current_pool(pool);
  set_error_hook(fuzz::record_error);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratch_path("input.ged");
  fuzz::write_file(path, data, size);

  bool hasNul = std::memchr(data, 0, size) != nullptr;
  Reading large = read_all(path, kRecordBuffer, true, hasNul);

  // A first buffer of 1 to 48 bytes, chosen by the input, makes nearly every
  // record outgrow it at least once.
  uint32_t small = 1;
  for (size_t i = 0; i < size; ++i) small = small * 31 + data[i];
  small = 1 + small % 48;
  Reading grown = read_all(path, small, false, hasNul);
  fuzz::check_equal(grown.trees, large.trees, "a grown buffer reads the same trees");
  fuzz::check_equal(numbers(grown.errors), numbers(large.errors),
                    "a grown buffer raises the same errors once each");

  check_ged_to_tree(data, size);
  return 0;
}
