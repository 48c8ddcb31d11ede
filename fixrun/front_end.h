// The one small interface between a fix run and whatever shows it.
//
// The router (report.h) reaches the screen only through these operations.
// The program installs one implementation at start: the batch console or the
// text-mode windows; tests install a third that records what a run shows.
// Passes never see this interface: they report to the sink they are handed
// (report/report_sink.h), which in a fix run is the router's (router_sink.h).
#ifndef KINMEND_FIXRUN_FRONT_END_H_
#define KINMEND_FIXRUN_FRONT_END_H_

#include <cstdint>

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // A report line: the text followed by a line end.
  virtual void showReportLine(const char* text) = 0;
  // A report text without a line end (the removed-line path pieces).
  virtual void showReportText(const char* text) = 0;
  // kind 5 Pass, 6 Percent Completed, 7 Processing Record; others ignored.
  // The text is copied; the caller may reuse its buffer.
  virtual void setStatusField(uint16_t kind, const char* text) = 0;
  // Whether setStatusField shows anything, now and until this answer
  // changes; when false, a pass may leave a status text unbuilt.
  virtual bool showsStatus() const { return true; }
  // The Syntax Errors question: 1 when the user chose to edit by hand.
  virtual int askManualEdit() = 0;
  // The fatal message box; returns once the user has seen it.
  virtual void showFatal(const char* text) = 0;
  // Called once before the program ends with a status, so the front end can
  // leave the terminal as it found it.
  virtual void shutdown() {}
};

// Thrown by a front end's operation when the user stops the run under way
// (the windows' "Stop the check"): the run's owners clean up as it unwinds,
// and the run driver names the report with what it holds and returns 2.
// The front end writes the line saying so before it throws.
struct RunStopped {};

// Installs fe (null: messages reach no screen). The caller keeps it alive.
void setFrontEnd(FrontEnd* fe);
FrontEnd* frontEnd();

// The operations the router uses; each does nothing without a front end
// (askManualEdit then answers 0).
void showReportLine(const char* text);
void showReportText(const char* text);
void setStatusField(uint16_t kind, const char* text);
// Whether a status field set now reaches a screen (false without a front end).
bool statusShown();
int askManualEdit();

#endif  // KINMEND_FIXRUN_FRONT_END_H_
