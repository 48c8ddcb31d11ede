// Shared pieces of the fuzz targets; see fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "gedlib/record_io.h"

namespace fuzz {

namespace {

// Null until scratch_dir first runs, so remove_scratch does nothing in a process that never asked
// for a scratch path.
std::string* scratch = nullptr;

void remove_scratch() {
  if (scratch == nullptr) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal at exit from throwing.
  std::filesystem::remove_all(*scratch, ec);
}

// What record_error answers the error hook for every number; set_error_result changes it for later
// calls.
int16_t errorResult = 1;

// Writes one "level text" line per node, with "(null)" for a node without text, so tree_lines can
// compare trees as plain strings.
int add_line(int level, GedNode* node, void* out, void*) {
  auto* s = static_cast<std::string*>(out);
  *s += std::to_string(level);
  *s += ' ';
  *s += node->text != nullptr ? node->text : "(null)";
  *s += '\n';
  return 1;
}

}  // namespace

// Every number record_error saw, in order; targets take its size as a mark and cut back to it.
std::vector<int16_t> raised;

const std::string& scratch_dir() {
  if (scratch == nullptr) {
    // Memory-backed /dev/shm by preference: the targets rewrite the same
    // few files thousands of times a second, and a disk file system may
    // flush a truncated file on every close.
    const char* base = std::getenv("TMPDIR");
    // TMPDIR wins when set and non-empty; otherwise /dev/shm when writable, else /tmp.
    if (base == nullptr || *base == '\0') base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = std::string(base) + "/kinmend_fuzz_XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs a writable, NUL-ended copy; each process gets
    // a directory of its own.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    scratch = new std::string(buf.data());
    // Registered once, on first creation, so the directory is removed at a normal exit.
    std::atexit(remove_scratch);
  }
  return *scratch;
}

std::string scratch_path(const char* name) { return scratch_dir() + "/" + name; }

void write_file(const std::string& path, const void* data, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // An empty input skips fwrite and still leaves an empty file; a failed open, short write or
  // failed close aborts.
  if (f == nullptr || (n > 0 && std::fwrite(data, 1, n, f) != n) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file reads as an empty string, so two absent files compare equal.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int16_t record_error(int16_t number, GedNode*) {
  raised.push_back(number);
  return errorResult;
}

void clear_errors() { raised.clear(); }

void set_error_result(int16_t result) { errorResult = result; }

std::string tree_lines(GedNode* root) {
  std::string s;
  walk_tree(root, 0, 0, add_line, &s, nullptr);
  return s;
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  // Aborting makes libFuzzer count the input as a crash.
  std::abort();
}

void check_equal(const std::string& a, const std::string& b, const char* what) {
  if (a == b) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n--- first:\n%s\n--- second:\n%s\n", what,
               a.c_str(), b.c_str());
  std::abort();
}

}  // namespace fuzz
