// The noted name of the temporary table file. See temporary_file.h.
//
// Invariant: a signal handler may run between any two instructions of the
// program and read the name, so the name is written only while no name
// counts (notedName is 0 then) and counts only once it is whole: the flag
// is a volatile sig_atomic_t and a signal fence keeps the compiler from
// moving the name's bytes past it. Making the file and noting its name
// happen with SIGINT and SIGTERM held back, so their handlers see either
// no file or a noted one.
#include "xref/temporary_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>

namespace {

char notedBuffer[120];
volatile sig_atomic_t notedName = 0;

void note(const char* name, size_t len) {
  notedName = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(notedBuffer, name, len + 1);
  std::atomic_signal_fence(std::memory_order_release);
  notedName = 1;  // the name is whole before it counts
}

}  // namespace

int make_temporary_table_file(char* name) {
  size_t len = std::strlen(name);
  if (len >= sizeof notedBuffer) {
    errno = ENAMETOOLONG;
    return -1;
  }
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  int fd = ::mkostemp(name, O_CLOEXEC);
  int made = errno;
  if (fd >= 0) note(name, len);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = made;
  return fd;
}

void forget_temporary_table_file(const char* name) {
  if (name != nullptr && notedName != 0 && std::strcmp(notedBuffer, name) == 0) notedName = 0;
}

const char* temporary_table_file() {
  if (notedName == 0) return nullptr;
  std::atomic_signal_fence(std::memory_order_acquire);
  return notedBuffer;
}
