// Runs the reference pass the way a fix run does, in a fresh temporary
// directory, and captures what it writes and shows.
#ifndef KINMEND_TESTS_REFERENCE_PASS_HARNESS_H_
#define KINMEND_TESTS_REFERENCE_PASS_HARNESS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/recording_front_end.h"
#include "tests/support/temp_dir.h"
#include "xref/xref_table.h"

// GEDCOM or report lines, each followed by CR LF.
std::string crlfLines(std::initializer_list<const char*> lines);
std::string crlfLines(const std::vector<std::string>& lines);

// What one referencePass left behind.
struct PassRun {
  int16_t result = 0;
  std::string output;      // X.GE2
  std::string report;      // X.TXT
  int32_t entries = 0;     // table entries when the pass returned
  int32_t collected = 0;   // recordsCollected when the pass returned
  int16_t duplicates = 0;  // duplicatesFound when the pass returned
  bool spilled = false;    // the table had moved to its file
};

// A fresh temporary directory as the current directory, a recording front
// end, and the program's error hook; both are undone afterwards.
class PassTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes input to X.GED and runs the pass over it with noErrorsFound set
  // to startNoErrors and a table of the memory allowance given (0: on its
  // file from the start), as a fix run sets things up; closes and destroys
  // everything afterwards. A giveBackStep above 0 opens X.GED for reading
  // and writing, as a run's own copy, and lets the repair walk give it back
  // in steps of that many bytes.
  PassRun run(const std::string& input, int16_t startNoErrors = 1,
              int32_t allowance = kTableMemoryCap, int64_t giveBackStep = 0);

  // As run, in a child process that is expected to end through a fatal
  // error; returns its exit status (-1 when it ended otherwise) and leaves
  // X.TXT behind, and X.FATAL with the fatal error's text.
  int runExpectingExit(const std::string& input);

  // Whether the run's context says which error numbers go on without a
  // word (as a fix run's does); without, the collection walk's reading
  // thread leaves the walk to the run's thread at the first error number.
  bool quietErrors = true;

  testsupport::RecordingFrontEnd front;
  testsupport::TempDir dir{"kinmend_ref"};
  testsupport::CurrentDir here{dir.path()};
};

#endif  // KINMEND_TESTS_REFERENCE_PASS_HARNESS_H_
