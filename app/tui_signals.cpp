// Restoring the terminal from a signal handler. See tui_signals.h.
//
// Invariant: restoreBytes holds restoreLength complete bytes before any
// handler that reads it is installed, and is never written again.
#include "app/tui_signals.h"

#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <final/final.h>

#include "fixrun/interrupt.h"

namespace {

termios userTermios;
int userStdinFlags = 0;
volatile sig_atomic_t haveUserTerminal = 0;

// CAN, mouse reports off (every mode the toolkit may have turned on), then
// the terminal's own strings.
char restoreBytes[512];
std::size_t restoreLength = 0;

void appendBytes(const char* s) {
  if (s == nullptr) return;
  std::size_t n = std::strlen(s);
  if (restoreLength + n >= sizeof restoreBytes) return;
  std::memcpy(restoreBytes + restoreLength, s, n);
  restoreLength += n;
}

void appendCapability(finalcut::Termcap cap) {
  appendBytes(finalcut::FTermcap::strings[static_cast<int>(cap)].string);
}

extern "C" void onCrash(int signo) {
  restoreTerminalNow();
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

}  // namespace

void saveUserTerminal() {
  if (::tcgetattr(STDIN_FILENO, &userTermios) != 0) return;
  int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  userStdinFlags = flags < 0 ? 0 : flags;
  haveUserTerminal = 1;
}

void installWindowSignalHandlers() {
  restoreLength = 0;
  // A signal may come while the toolkit is half way through writing an
  // escape sequence; CAN ends any sequence the terminal is reading, so
  // the strings below are read whole.
  appendBytes("\030");
  appendBytes("\033[?1000l\033[?1002l\033[?1003l\033[?1006l\033[?1015l");
  appendCapability(finalcut::Termcap::t_exit_attribute_mode);
  appendCapability(finalcut::Termcap::t_keypad_local);
  appendCapability(finalcut::Termcap::t_exit_ca_mode);
  appendCapability(finalcut::Termcap::t_cursor_normal);
  setTerminalRestorer(restoreTerminalNow);
  installInterruptHandlers(false, false);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onCrash;
  sigemptyset(&sa.sa_mask);
  // Under AddressSanitizer its own report of a bad access is worth more.
#if defined(__SANITIZE_ADDRESS__)
  const int crashes[] = {SIGABRT, SIGFPE, SIGILL};
#else
  const int crashes[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
#endif
  for (int sig : crashes) sigaction(sig, &sa, nullptr);
}

void restoreTerminalNow() {
  if (!haveUserTerminal) return;
  const char* p = restoreBytes;
  std::size_t n = restoreLength;
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w <= 0) break;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &userTermios);
  ::fcntl(STDIN_FILENO, F_SETFL, userStdinFlags);
}
