// A report sink that keeps what a pass reports, for tests that run a pass
// without the fix run: no router, no report file, no front end. A fatal
// error is thrown as FatalReported, so a test can catch it where the run
// would have ended.
#ifndef KINMEND_TESTS_SUPPORT_RECORDING_SINK_H_
#define KINMEND_TESTS_SUPPORT_RECORDING_SINK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/report_sink.h"

namespace testsupport {

struct FatalReported {
  std::string text;
};

struct RecordingSink : ReportSink {
  // The report lines in order as "error:TEXT", "note:TEXT", "report:TEXT",
  // "screen:TEXT", and "partial:TEXT" / "lineEnd" for the pieces.
  std::vector<std::string> lines;
  // The status fields in order as "pass:TEXT", "percent:N", "record:TEXT".
  std::vector<std::string> status;
  // What showsRecord answers: false plays a run whose record field no one sees.
  bool showRecords = true;

  void error(const char* text) override {
    errors_ = true;
    lines.push_back(std::string("error:") + text);
  }
  void note(const char* text) override { lines.push_back(std::string("note:") + text); }
  void reportLine(const char* text) override { lines.push_back(std::string("report:") + text); }
  void screenLine(const char* text) override { lines.push_back(std::string("screen:") + text); }
  void partial(const char* text) override { lines.push_back(std::string("partial:") + text); }
  void reportLineEnd() override { lines.push_back("lineEnd"); }
  void pass(const char* text) override { status.push_back(std::string("pass:") + text); }
  void percent(int64_t percent) override { status.push_back("percent:" + std::to_string(percent)); }
  void record(const char* text) override { status.push_back(std::string("record:") + text); }
  bool showsRecord() const override { return showRecords; }
  [[noreturn]] void fatal(const char* text) override { throw FatalReported{text}; }
  bool errorsFound() const override { return errors_; }

  // Counts as an error reported earlier in the run (as a pass before this
  // one would have).
  void setErrorsFound() { errors_ = true; }

 private:
  bool errors_ = false;
};

}  // namespace testsupport

#endif  // KINMEND_TESTS_SUPPORT_RECORDING_SINK_H_
