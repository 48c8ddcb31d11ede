// What the fuzz targets share: a private scratch directory, an error hook
// that records numbers and returns, tree printing for comparisons, and a
// check that aborts with a message (libFuzzer saves the input on abort).
#ifndef KINMEND_FUZZ_FUZZ_SUPPORT_H_
#define KINMEND_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixrun/front_end.h"
#include "gedlib/node.h"

namespace fuzz {

// A scratch directory made once per process (under TMPDIR, else /dev/shm
// or /tmp) and
// removed with everything in it when the process ends normally. Returns its
// path, without a trailing slash.
const std::string& scratch_dir();

// scratch_dir() + "/" + name.
std::string scratch_path(const char* name);

// Writes n bytes to path, replacing the file. Aborts when it cannot.
void write_file(const std::string& path, const void* data, size_t n);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// The error numbers raised since the last clear_errors, in order. The hook
// returns `result` (1 unless set_error_result changed it).
extern std::vector<int16_t> raised;
int16_t record_error(int16_t number, GedNode* node);
void clear_errors();
void set_error_result(int16_t result);

// The tree at root (not its siblings) as "depth text\n" lines, depth from 0.
std::string tree_lines(GedNode* root);

// A front end that shows nothing and keeps the report lines and the fatal
// text; askManualEdit answers editAnswer.
struct QuietFrontEnd : FrontEnd {
  std::vector<std::string> lines;
  std::string fatal;
  int editAnswer = 0;
  void showReportLine(const char* text) override { lines.emplace_back(text); }
  void showReportText(const char*) override {}
  void setStatusField(uint16_t, const char*) override {}
  int askManualEdit() override { return editAnswer; }
  void showFatal(const char* text) override { fatal = text; }
};

// Prints what and aborts when ok is false.
void check(bool ok, const char* what);
void check_equal(const std::string& a, const std::string& b, const char* what);

}  // namespace fuzz

#endif  // KINMEND_FUZZ_FUZZ_SUPPORT_H_
