// The report sink: where a pass sends what it has to say about a run.
//
// A pass never knows who listens. The fix run hands it a sink that writes
// the report file and shows each line on the screen; a test hands it one
// that records the lines. Each method names a kind of line, so the sink,
// not the pass, decides where a kind goes:
//
//   error       a finding that counts as an error (errorsFound() is true
//               from then on); report file and screen
//   note        a change the run makes on its own (report file and screen)
//   reportLine  a warning or other line for the report file and screen
//   screenLine  a line for the screen alone
//   partial     text without a line end, the pieces of a removed line's
//               path (report file and screen); reportLineEnd then ends the
//               line in the report file alone
//   pass, percent, record
//               the status fields: the pass under way, its progress, the
//               record being processed
//   fatal       the run cannot go on: the sink hands the text on and does
//               not return
//
// Texts are the caller's and are only read during the call; the sink copies
// what it keeps. A text is never used as a format.
#ifndef KINMEND_REPORT_REPORT_SINK_H_
#define KINMEND_REPORT_REPORT_SINK_H_

#include <cstdint>

class ReportSink {
 public:
  virtual ~ReportSink() = default;

  // A finding that counts as an error; errorsFound() answers true after it.
  virtual void error(const char* text) = 0;
  // A change the run made on its own, reported.
  virtual void note(const char* text) = 0;
  // A report line that is no error: a warning, a line about the run.
  virtual void reportLine(const char* text) = 0;
  // A line shown on the screen and not written to the report.
  virtual void screenLine(const char* text) = 0;
  // Text without a line end, on the screen and in the report.
  virtual void partial(const char* text) = 0;
  // A line end in the report alone (after partial text and its last line).
  virtual void reportLineEnd() = 0;

  // The status fields: the pass under way ("3"), its progress in percent,
  // the record being processed.
  virtual void pass(const char* text) = 0;
  virtual void percent(int64_t percent) = 0;
  virtual void record(const char* text) = 0;
  // Whether a record text sent now would reach anyone: when false, a pass
  // may skip building it (and the call). Texts sent are the same either way.
  virtual bool showsRecord() const { return true; }

  // The run cannot go on; text says why. Does not return: the sink ends the
  // run (the fix run unwinds it; a test sink throws).
  [[noreturn]] virtual void fatal(const char* text) = 0;

  // Whether an error has been reported in this run (by error() or by the
  // run itself).
  virtual bool errorsFound() const = 0;
};

#endif  // KINMEND_REPORT_REPORT_SINK_H_
