// The terminating-signal handler. See interrupt.h.
//
// Invariant: the handler may run between any two instructions of the
// program, so everything it reads is a fixed buffer that is whole whenever
// it counts. Each slot has its own volatile sig_atomic_t flag; noteRunFile
// writes the name first and only then sets the flag (behind a signal fence,
// so not even the compiler moves the name's bytes past it), and
// forgetRunFile clears the flag before the slot can be written again.
#include "fixrun/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

char runFiles[kMaxRunFiles][kMaxRunFileName];
volatile sig_atomic_t runFileNoted[kMaxRunFiles] = {};
char runInput[kMaxRunFileName];
volatile sig_atomic_t runInputNoted = 0;
volatile sig_atomic_t clearProgressLine = 0;
volatile sig_atomic_t sayInterrupted = 1;
void (*volatile terminalRestorer)() = nullptr;

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM,
                                  SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,   SIGXFSZ,
                                  SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT};

void writeAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

[[noreturn]] void endNow(int signo) {
  removeRunFiles();
  if (void (*restore)() = terminalRestorer) restore();
  if (clearProgressLine) {
    static const char kClear[] = "\r\033[K";
    writeAll(2, kClear, sizeof kClear - 1);
  }
  if (sayInterrupted && runInputNoted != 0) {
    std::atomic_signal_fence(std::memory_order_acquire);
    static const char kHead[] = "Interrupted: ";
    static const char kTail[] = " was not repaired.\n";
    writeAll(2, kHead, sizeof kHead - 1);
    writeAll(2, runInput, strnlen(runInput, sizeof runInput));
    writeAll(2, kTail, sizeof kTail - 1);
  }
  ::_exit(128 + signo);
}

extern "C" void onEndingSignal(int signo) { endNow(signo); }

}  // namespace

void installInterruptHandlers(bool stderrIsTerminal, bool say) {
  clearProgressLine = stderrIsTerminal ? 1 : 0;
  sayInterrupted = say ? 1 : 0;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onEndingSignal;
  sigemptyset(&sa.sa_mask);
  // While one handler runs, every other ending signal waits.
  for (int s : kEndingSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kEndingSignals) {
    struct sigaction was;
    if (sigaction(s, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
}

void setTerminalRestorer(void (*restore)()) { terminalRestorer = restore; }

void removeRunFiles() {
  for (int i = 0; i < kMaxRunFiles; ++i) {
    if (runFileNoted[i] != 0) {
      std::atomic_signal_fence(std::memory_order_acquire);
      ::unlink(runFiles[i]);
    }
  }
}

int noteRunFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  size_t len = std::strlen(path);
  if (len >= kMaxRunFileName) return -1;
  for (int i = 0; i < kMaxRunFiles; ++i) {
    if (runFileNoted[i] != 0) continue;
    std::memcpy(runFiles[i], path, len + 1);
    std::atomic_signal_fence(std::memory_order_release);
    runFileNoted[i] = 1;  // the name is whole before it counts
    return i;
  }
  return -1;
}

void forgetRunFile(int slot) {
  if (slot >= 0 && slot < kMaxRunFiles) runFileNoted[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void forgetRunFiles() {
  for (int i = 0; i < kMaxRunFiles; ++i) forgetRunFile(i);
}

const char* notedRunFile(int i) {
  return i >= 0 && i < kMaxRunFiles && runFileNoted[i] != 0 ? runFiles[i] : nullptr;
}

void noteRunInput(const char* path) {
  runInputNoted = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path == nullptr) return;
  size_t len = strnlen(path, sizeof runInput - 1);
  std::memcpy(runInput, path, len);
  runInput[len] = '\0';
  std::atomic_signal_fence(std::memory_order_release);
  runInputNoted = 1;
}

void endInterrupted(int signo) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  endNow(signo);
}
