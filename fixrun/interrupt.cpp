// The interrupt handler of the batch command line. See interrupt.h.
//
// Invariant: the handler may run between any two instructions of the run,
// so everything it reads is either a fixed buffer that is complete whenever
// it is counted (its own, or the table module's noted temporary file), or
// the table's own fixed name array. noteRunFile writes the name first and
// only then counts it (a volatile sig_atomic_t behind a signal fence, so not
// even the compiler moves the name's bytes past the count), so the handler
// never sees half a name; forgetRunFiles only lowers the count. The handler
// calls nothing but unlink, write and _exit, which are async-signal-safe.
#include "fixrun/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "fixrun/run_state.h"
#include "xref/temporary_file.h"
#include "xref/xref_table.h"

namespace {

char runFiles[kMaxRunFiles][kMaxRunFileName];
volatile sig_atomic_t runFileCount = 0;
volatile sig_atomic_t clearProgressLine = 0;

void (*terminalRestorer)() = nullptr;

extern "C" void onInterrupt(int signo) {
  if (void (*restore)() = terminalRestorer) restore();
  removeRunFiles();
  if (clearProgressLine) {
    static const char kClear[] = "\r\033[K";
    ssize_t ignored = ::write(2, kClear, sizeof kClear - 1);
    (void)ignored;
  }
  ::_exit(128 + signo);
}

}  // namespace

void removeRunFiles() {
  int n = runFileCount;
  std::atomic_signal_fence(std::memory_order_acquire);
  for (int i = 0; i < n && i < kMaxRunFiles; ++i) ::unlink(runFiles[i]);
  // The table's temporary file: by the name noted when it was made, which
  // also covers the moments when no table the run holds names it yet (the
  // move to disk); and by the run's table itself.
  if (const char* made = temporary_table_file()) ::unlink(made);
  const XrefTable* table = xrefTable;
  if (table != nullptr && table->fd != 0 && table->deleteOnClose == 1 &&
      table->fileName[0] != '\0' &&
      std::memchr(table->fileName, '\0', sizeof table->fileName) != nullptr) {
    ::unlink(table->fileName);
  }
}

void setTerminalRestorer(void (*restore)()) { terminalRestorer = restore; }

void installInterruptHandlers(bool stderrIsTerminal) {
  clearProgressLine = stderrIsTerminal ? 1 : 0;
  static const int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  // While one of them runs its handler, the others wait.
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

bool noteRunFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  size_t len = std::strlen(path);
  int n = runFileCount;
  if (len >= kMaxRunFileName || n >= kMaxRunFiles) return false;
  for (int i = 0; i < n; ++i) {
    if (std::strcmp(runFiles[i], path) == 0) return true;  // noted already
  }
  std::memcpy(runFiles[n], path, len + 1);
  std::atomic_signal_fence(std::memory_order_release);
  runFileCount = n + 1;  // the name is whole before it counts
  return true;
}

void forgetRunFiles() { runFileCount = 0; }

const char* notedRunFile(int i) {
  return i >= 0 && i < runFileCount ? runFiles[i] : nullptr;
}
