// The harness that runs the reference pass as a fix run would.
#include "pass_harness.h"

#include <fcntl.h>

#include <cstring>

#include "fixrun/report.h"
#include "fixrun/run_state.h"
#include "gedlib/fatal_error.h"
#include "gedlib/ged_error.h"
#include "reference/reference_pass.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/router_context.h"
#include "xref/xref_table.h"

using testsupport::readFile;
using testsupport::writeFile;

std::string crlfLines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* line : lines) {
    s += line;
    s += "\r\n";
  }
  return s;
}

std::string crlfLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) {
    s += line;
    s += "\r\n";
  }
  return s;
}

void PassTest::SetUp() {
  setFrontEnd(&front);
  set_error_hook(gedErrorHandler);
}

void PassTest::TearDown() { setFrontEnd(nullptr); }

namespace {

// Sets the run up as the fix run does before the reference pass, runs it,
// and fills *r (when given) before closing everything.
int16_t runPassHere(const std::string& input, int16_t startNoErrors, int32_t allowance,
                    int64_t giveBackStep, bool quietErrors, PassRun* r) {
  writeFile("X.GED", input);
  XrefTable table;
  if (table_create(&table, nullptr, 101, allowance) == nullptr) return -1000;
  GedStream* in = giveBackStep > 0 ? stream_adopt(::open("X.GED", O_RDWR), false)
                                   : stream_open("X.GED", "rb");
  if (in == nullptr) return -1001;
  table_size_hint(&table, "X.GED", stream_length(in));
  // The table where the fatal path destroys it, as in a fix run.
  xrefTable = &table;
  reportFile = stream_open("X.TXT", "wb");
  refOutputFile = stream_open("X.GE2", "wb");
  noErrorsFound = startNoErrors;
  testsupport::RouterContext context;
  context.run.table = &table;
  context.run.output = refOutputFile;
  context.run.inputGiveBackStep = giveBackStep;
  if (quietErrors) context.run.quietErrorAnswer = errorAnswerThatGoesOn;

  ReferenceCounts counts;
  int16_t result = referencePass(in, context.run, &counts);

  if (r != nullptr) {
    r->result = result;
    r->entries = table.entryCount;
    r->collected = counts.recordsCollected;
    r->duplicates = counts.duplicatesFound;
    r->spilled = table.fd != 0;
  }
  stream_close(refOutputFile);
  stream_close(reportFile);
  stream_close(in);
  table_destroy(&table);
  resetRunState();
  return result;
}

}  // namespace

PassRun PassTest::run(const std::string& input, int16_t startNoErrors, int32_t allowance,
                     int64_t giveBackStep) {
  PassRun r;
  runPassHere(input, startNoErrors, allowance, giveBackStep, quietErrors, &r);
  r.output = readFile("X.GE2");
  r.report = readFile("X.TXT");
  return r;
}

int PassTest::runExpectingExit(const std::string& input) {
  // A pass that returns ends the child with 1.
  return testsupport::runInChild([&] {
    try {
      runPassHere(input, 1, kTableMemoryCap, 0, quietErrors, nullptr);
    } catch (const FatalError& e) {
      writeFile("X.FATAL", e.text);
      throw;
    }
    return 1;
  });
}
