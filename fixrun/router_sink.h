// The report sink of a fix run: each kind of line goes to the message
// router (report.h) as the kind the router's table names, so the router
// writes NAME.TXT and shows the line through the installed front end.
//
//   error -> msgError   note -> msgNote     reportLine -> msgReport
//   screenLine -> msgScreen                 partial -> window text and the
//   pass, percent, record -> the status     report file as it is, no line
//     fields (msgPass, reportPercent,       end; reportLineEnd -> CR LF in
//     msgRecord)                            the report file alone
//   fatal -> msgFatal (does not return)     errorsFound -> noErrorsFound == 0
//
// It keeps no state of its own; any number of them may exist.
#ifndef KINMEND_FIXRUN_ROUTER_SINK_H_
#define KINMEND_FIXRUN_ROUTER_SINK_H_

#include "report/report_sink.h"

class RouterSink : public ReportSink {
 public:
  void error(const char* text) override;
  void note(const char* text) override;
  void reportLine(const char* text) override;
  void screenLine(const char* text) override;
  void partial(const char* text) override;
  void reportLineEnd() override;
  void pass(const char* text) override;
  void percent(int64_t percent) override;
  void record(const char* text) override;
  // Whether the installed front end shows the status fields.
  bool showsRecord() const override;
  [[noreturn]] void fatal(const char* text) override;
  bool errorsFound() const override;
};

#endif  // KINMEND_FIXRUN_ROUTER_SINK_H_
