// The harness that runs the reference pass as a fix run would.
#include "pass_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "fixrun/report.h"
#include "fixrun/run_state.h"
#include "gedlib/ged_error.h"
#include "gedlib/program_exit.h"
#include "reference/reference_pass.h"
#include "xref/xref_table.h"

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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void PassTest::SetUp() {
  oldDir = std::filesystem::current_path().string();
  std::string pattern = std::string(::testing::TempDir()) + "kinmend_ref_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
  dir = buffer.data();
  std::filesystem::current_path(dir);
  setFrontEnd(&front);
  set_error_hook(gedErrorHandler);
  registerHooks();
}

void PassTest::TearDown() {
  setFrontEnd(nullptr);
  std::filesystem::current_path(oldDir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

namespace {

// Sets the run up as the fix run does before the reference pass, runs it,
// and fills *r (when given) before closing everything.
int16_t runPassHere(const std::string& input, int16_t startNoErrors, PassRun* r) {
  writeFile("X.GED", input);
  XrefTable table;
  if (hash_create(&table, nullptr, 101, kTableMemoryCap) == nullptr) return -1000;
  if (hash_attach(&table, "X.GED", "rb") == nullptr) return -1001;
  xrefTable = &table;
  reportFile = stream_open("X.TXT", "wb");
  refOutputFile = stream_open("X.GE2", "wb");
  noErrorsFound = startNoErrors;
  resetReferenceRun();
  std::memset(currentRin, 0, sizeof currentRin);

  int16_t result = referencePass();

  if (r != nullptr) {
    r->result = result;
    r->entries = table.entryCount;
    r->collected = recordsCollected;
    r->duplicates = duplicatesFound;
    r->spilled = table.fd != 0;
  }
  stream_close(refOutputFile);
  stream_close(reportFile);
  stream_close(table.gedStream);
  hash_destroy(&table);
  resetRunState();
  endReferenceRun();
  return result;
}

}  // namespace

PassRun PassTest::run(const std::string& input, int16_t startNoErrors) {
  PassRun r;
  runPassHere(input, startNoErrors, &r);
  r.output = readFile("X.GE2");
  r.report = readFile("X.TXT");
  return r;
}

int PassTest::runExpectingExit(const std::string& input) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int status = 0;
    try {
      runPassHere(input, 1, nullptr);
    } catch (const ProgramExit& e) {
      status = e.status;
    }
    ::_exit(status == 0 ? 1 : status);
  }
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}
