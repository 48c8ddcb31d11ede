// The fix run's report sink: a thin layer over the message router.
#include "fixrun/router_sink.h"

#include <cstdlib>

#include "fixrun/front_end.h"
#include "fixrun/report.h"
#include "fixrun/run_state.h"
#include "gedlib/stream.h"

void RouterSink::error(const char* text) { reportMessage(text, msgError); }
void RouterSink::note(const char* text) { reportMessage(text, msgNote); }
void RouterSink::reportLine(const char* text) { reportMessage(text, msgReport); }
void RouterSink::screenLine(const char* text) { reportMessage(text, msgScreen); }

void RouterSink::partial(const char* text) {
  showReportText(text);
  if (reportFile != nullptr) stream_puts(reportFile, text);
}

void RouterSink::reportLineEnd() {
  if (reportFile != nullptr) stream_write(reportFile, "\r\n", 2);
}

void RouterSink::pass(const char* text) { reportMessage(text, msgPass); }
void RouterSink::percent(int64_t percent) { reportPercent(percent); }
void RouterSink::record(const char* text) { reportMessage(text, msgRecord); }
bool RouterSink::showsRecord() const { return statusShown(); }

void RouterSink::fatal(const char* text) {
  reportMessage(text, msgFatal);
  // The router's fatal path does not come back; should it ever, the run
  // must not go on past a fatal error.
  std::abort();
}

bool RouterSink::errorsFound() const { return noErrorsFound == 0; }
