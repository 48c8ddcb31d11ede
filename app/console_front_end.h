// The batch console front end.
//
// Report-window lines go to standard output, all of them (the window's
// 8192-byte room belongs to the window, not to the console). The Status
// fields drive one progress line on standard error, redrawn in place at most
// every 50 ms and only when standard error is a terminal. The Syntax Errors
// question is answered by the command line (--edit answers Yes). The fatal
// box writes its text to standard error.
#ifndef KINMEND_APP_CONSOLE_FRONT_END_H_
#define KINMEND_APP_CONSOLE_FRONT_END_H_

#include <chrono>
#include <cstdio>
#include <string>

#include "app/findings.h"
#include "fixrun/front_end.h"

class ConsoleFrontEnd : public FrontEnd {
 public:
  // out receives report lines, err the progress line and fatal text.
  // editAnswer is what askManualEdit returns.
  ConsoleFrontEnd(std::FILE* out, std::FILE* err, int editAnswer);
  ~ConsoleFrontEnd() override;

  void showReportLine(const char* text) override;
  void showReportText(const char* text) override;
  void setStatusField(uint16_t kind, const char* text) override;
  // False without a progress line: the fields are then never drawn.
  bool showsStatus() const override { return progress_; }
  int askManualEdit() override;
  void showFatal(const char* text) override;
  void shutdown() override;

  // Ends the progress line of the run (called after each run).
  void endRun();

  // Shows no progress line from now on (a run whose output is collected).
  void disableProgress();

  // Hands every report line and piece to findings as well (null: none);
  // the caller keeps findings alive while it is set.
  void collectFindings(FindingsCollector* findings) { findings_ = findings; }
  // Writes no report lines to out from now on (--json: the results take
  // their place); findings are still collected.
  void hideReport() { echoReport_ = false; }
  // The fatal text shown since the last call, and forgets it.
  std::string takeFatal();

 private:
  // Ends the program as a SIGPIPE would (fixrun/interrupt.h) when a write to
  // f failed because its reader is gone: a closed pipe with SIGPIPE ignored.
  static void endIfPipeClosed(std::FILE* f);
  void drawProgress(bool force);
  void clearProgress();

  std::FILE* out_;
  std::FILE* err_;
  FindingsCollector* findings_ = nullptr;
  bool echoReport_ = true;
  std::string fatal_;
  int editAnswer_;
  bool progress_;  // standard error is a terminal
  bool progressShown_ = false;
  std::string pass_, percent_, record_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

#endif  // KINMEND_APP_CONSOLE_FRONT_END_H_
