// Helpers shared by the scanner and pass tests: a fixture with a fresh
// temporary directory and a recording front end, a reader of the shape
// errors the record reader finds, and bytes shown with escapes.
#ifndef KINMEND_TESTS_SYNTAX_SYNTAX_TEST_SUPPORT_H_
#define KINMEND_TESTS_SYNTAX_SYNTAX_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixrun/front_end.h"
#include "fixrun/run_state.h"
#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "tests/support/recording_front_end.h"
#include "tests/support/router_context.h"
#include "tests/support/temp_dir.h"

namespace syntax_test {

// Each test works in a fresh temporary directory, with a recording front end
// installed and the run state reset.
class SyntaxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    setFrontEnd(&fe_);
  }
  void TearDown() override {
    setFrontEnd(nullptr);
    resetRunState();
  }
  std::string path(const std::string& name) const { return dir_ / name; }
  void reset() {
    fe_.clear();
    resetRunState();
  }

  testsupport::TempDir dir_{"kinmend_syntax"};
  testsupport::RecordingFrontEnd fe_;
  // What the passes report to: the router, so fe_ shows it.
  testsupport::RouterContext context_;
};

// Reads a file record by record, as the passes after this one do, and
// returns the shape errors (201 to 206) the record reader raised, but 202:
// an identifier's length is the reader's business alone.
inline std::vector<int> readerShapeErrors(const std::string& file) {
  static std::vector<int>* raised;
  std::vector<int> errors;
  raised = &errors;
  ErrorHook previous = error_hook();
  set_error_hook([](int16_t number, GedNode*) -> int16_t {
    if (number >= 201 && number <= 206 && number != 202) raised->push_back(number);
    return 1;
  });
  MemPool* before = current_pool();
  set_current_pool(pool_create(35000, sizeof(GedNode)));
  GedStream* in = stream_open(file.c_str(), "rb");
  int16_t status = 2;
  while (in != nullptr && status == 2) {
    if (read_record(in, &status, 20000) == nullptr) break;
    pool_reset();
  }
  stream_close(in);
  pool_destroy();
  set_current_pool(before);
  set_error_hook(previous);
  return errors;
}

// Shows bytes with C escapes, for failure messages.
inline std::string show(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace syntax_test

#endif  // KINMEND_TESTS_SYNTAX_SYNTAX_TEST_SUPPORT_H_
