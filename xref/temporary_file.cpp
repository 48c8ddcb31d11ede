// The unnamed temporary table file. See temporary_file.h.
//
// Invariant: when make_temporary_table_file returns, no name in the current
// directory refers to the file it made, whatever the result.
#include "xref/temporary_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

int make_temporary_table_file(char* name) {
  int fd = -1;
#ifdef O_TMPFILE
  do {
    fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
#endif
  // No O_TMPFILE here: a named file for the time of two system calls, with
  // the signals that end the program held back so their handlers find it
  // either not made or already unnamed.
  sigset_t ending, before;
  sigfillset(&ending);
  sigdelset(&ending, SIGSEGV);
  sigdelset(&ending, SIGBUS);
  sigdelset(&ending, SIGFPE);
  sigdelset(&ending, SIGILL);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  fd = ::mkostemp(name, O_CLOEXEC);
  int made = errno;
  if (fd >= 0 && ::unlink(name) != 0) {
    made = errno;
    ::close(fd);
    fd = -1;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = made;
  return fd;
}
