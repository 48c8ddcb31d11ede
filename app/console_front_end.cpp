// The batch console front end. See console_front_end.h.
//
// The progress line lives on standard error and is wiped ("\r" and erase to
// end of line) before anything else is written, so report lines on standard
// output never interleave with it on a shared terminal. Standard output is
// flushed before the progress line is drawn for the same reason.
//
// A write that fails because the reader of a pipe is gone (EPIPE, which
// comes instead of SIGPIPE when that signal is ignored) ends the program as
// the signal would: the run's files go, and the status is 128 + SIGPIPE.
#include "app/console_front_end.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "fixrun/interrupt.h"

ConsoleFrontEnd::ConsoleFrontEnd(std::FILE* out, std::FILE* err, int editAnswer)
    : out_(out), err_(err), editAnswer_(editAnswer), progress_(isatty(fileno(err)) == 1) {}

ConsoleFrontEnd::~ConsoleFrontEnd() { clearProgress(); }

void ConsoleFrontEnd::endIfPipeClosed(std::FILE* f) {
  if (std::ferror(f) && errno == EPIPE) endInterrupted(SIGPIPE);
}

void ConsoleFrontEnd::showReportLine(const char* text) {
  if (findings_ != nullptr) findings_->line(text);
  if (!echoReport_) return;
  clearProgress();
  std::fputs(text, out_);
  std::fputc('\n', out_);
  endIfPipeClosed(out_);
}

void ConsoleFrontEnd::showReportText(const char* text) {
  if (findings_ != nullptr) findings_->piece(text);
  if (!echoReport_) return;
  clearProgress();
  std::fputs(text, out_);
  endIfPipeClosed(out_);
}

void ConsoleFrontEnd::setStatusField(uint16_t kind, const char* text) {
  if (!progress_) return;
  if (kind == 5) pass_ = text;
  else if (kind == 6) percent_ = text;
  else if (kind == 7) record_ = text;
  else return;
  drawProgress(false);
}

int ConsoleFrontEnd::askManualEdit() { return editAnswer_; }

std::string ConsoleFrontEnd::takeFatal() {
  std::string text;
  text.swap(fatal_);
  return text;
}

void ConsoleFrontEnd::showFatal(const char* text) {
  fatal_ = text != nullptr ? text : "";
  clearProgress();
  std::fflush(out_);
  std::fputs(text, err_);
  std::fputc('\n', err_);
  std::fflush(err_);
}

void ConsoleFrontEnd::shutdown() {
  clearProgress();
  std::fflush(out_);
  std::fflush(err_);
}

void ConsoleFrontEnd::endRun() {
  clearProgress();
  pass_.clear();
  percent_.clear();
  record_.clear();
  std::fflush(out_);
  endIfPipeClosed(out_);
}

void ConsoleFrontEnd::disableProgress() {
  clearProgress();
  progress_ = false;
}

void ConsoleFrontEnd::drawProgress(bool force) {
  // The time budget counts from the last drawing whether or not a report
  // line has wiped the progress line since: a file with an error on every
  // record must not cost a redraw per record.
  auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(50)) return;
  lastDraw_ = now;
  std::fflush(out_);
  // One line, cut to 79 columns, redrawn in place.
  std::string line = "Pass: " + pass_ + "   Percent Completed: " + percent_ +
                     "   Processing Record: " + record_;
  if (line.size() > 79) line.resize(79);
  std::fprintf(err_, "\r%s\033[K", line.c_str());
  std::fflush(err_);
  progressShown_ = true;
}

void ConsoleFrontEnd::clearProgress() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  progressShown_ = false;
}
