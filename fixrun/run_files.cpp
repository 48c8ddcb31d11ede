// Fresh run files and the run lock of a NAME. See run_files.h.
//
// Invariant: while a RunFile on the fallback path exists, its hidden name is
// noted with the interrupt handler, except inside create, commit and
// discard, which hold the terminating signals back while the name and the
// note change together.
#include "fixrun/run_files.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "fixrun/interrupt.h"

namespace {

constexpr char kHiddenMark[] = ".kinmend-";
bool unnamedAllowed = true;  // test aid: false forces the fallback path

// Holds back every signal a handler would end the program on, for the life
// of the object; errno is kept across the release.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGSEGV);
    sigdelset(&all, SIGBUS);
    sigdelset(&all, SIGFPE);
    sigdelset(&all, SIGILL);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() {
    int saved = errno;
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    errno = saved;
  }

 private:
  sigset_t before_;
};

// A hidden name for name: "." + name + ".kinmend-" + six random characters.
std::string hiddenName(const std::string& name) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u;
  std::string s = "." + name + kHiddenMark;
  for (int i = 0; i < 6; ++i) {
    seed = seed * 1103515245u + 12345u + static_cast<unsigned>(std::rand());
    s += kChars[(seed >> 16) % (sizeof kChars - 1)];
  }
  return s;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }


}  // namespace

void useUnnamedRunFiles(bool use) { unnamedAllowed = use; }

RunFile::~RunFile() { discard(); }

bool RunFile::create(const std::string& name) {
  if (fd_ >= 0 || committed_ || name.empty()) {
    errno = EINVAL;
    return false;
  }
  name_ = name;
#ifdef O_TMPFILE
  // Unnamed, where it can later be given a name through /proc.
  if (unnamedAllowed && ::access("/proc/self/fd", X_OK) == 0) {
    int fd;
    do {
      fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      fd_ = fd;
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      return false;  // a real failure (no room, no permission): say so
    }
  }
#endif
  SignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string hidden = hiddenName(name);
    int slot = noteRunFile(hidden.c_str());
    int fd = ::open(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      hidden_ = hidden;
      noted_ = slot;
      return true;
    }
    int why = errno;
    forgetRunFile(slot);
    if (why != EEXIST) {
      errno = why;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

GedStream* RunFile::writer() const {
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  // A descriptor of its own, so the stream may close it; the file is
  // emptied and written from its start. A file that is empty already is
  // not truncated: on ext4 a truncation to size 0 marks the file so that
  // closing a descriptor starts writing its data to the disk at once, which
  // for an intermediate copy (unnamed, and gone before the kernel's own
  // writeback would come to it) is a whole copy's worth of disk writes for
  // nothing.
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    int why = errno;
    ::close(fd);
    errno = why;
    return nullptr;
  }
  GedStream* s = stream_adopt(fd, true);
  if (s == nullptr) ::close(fd);
  return s;
}

GedStream* RunFile::reader() const {
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  GedStream* s = stream_adopt(fd, false);  // seeks to 0
  if (s == nullptr) ::close(fd);
  return s;
}

bool RunFile::commit() {
  if (fd_ < 0 || committed_) {
    errno = EBADF;
    return false;
  }
  SignalsHeld held;
  if (hidden_.empty()) {
    // An unnamed file gets a hidden name first (linkat cannot replace), then
    // the name by rename; the hidden name is noted for that moment.
    bool linked = false;
    for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
      std::string hidden = hiddenName(name_);
      int slot = noteRunFile(hidden.c_str());
      if (::linkat(AT_FDCWD, procPath(fd_).c_str(), AT_FDCWD, hidden.c_str(),
                   AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(fd_, "", AT_FDCWD, hidden.c_str(), AT_EMPTY_PATH) == 0) {
        hidden_ = hidden;
        noted_ = slot;
        linked = true;
      } else {
        int why = errno;
        forgetRunFile(slot);
        if (why != EEXIST) {
          errno = why;
          return false;
        }
      }
    }
    if (!linked) return false;
  }
  if (::rename(hidden_.c_str(), name_.c_str()) != 0) return false;
  forgetRunFile(noted_);
  noted_ = -1;
  hidden_.clear();
  committed_ = true;
  ::close(fd_);
  fd_ = -1;
  return true;
}

void RunFile::discard() {
  if (fd_ < 0) return;
  SignalsHeld held;
  if (!hidden_.empty()) ::unlink(hidden_.c_str());
  forgetRunFile(noted_);
  noted_ = -1;
  hidden_.clear();
  ::close(fd_);
  fd_ = -1;
}

RunLock::~RunLock() { release(); }

bool RunLock::tryLock(const std::string& name) {
  if (fd_ >= 0) return true;
  struct stat here;
  if (::stat(".", &here) != 0) return true;
  // The address: a NUL, then the directory and a hash of NAME (FNV-1a), so
  // that a NAME of any length fits.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int n = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                        "kinmend-run/%llx/%llx/%016llx",
                        static_cast<unsigned long long>(here.st_dev),
                        static_cast<unsigned long long>(here.st_ino),
                        static_cast<unsigned long long>(hash));
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    fd_ = fd;
    return true;
  }
  const int why = errno;
  ::close(fd);
  return why != EADDRINUSE;
}

void RunLock::pause() {
  struct timespec wait = {0, 50 * 1000 * 1000};
  ::nanosleep(&wait, nullptr);
}

void RunLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);  // the address goes with the socket
  fd_ = -1;
}

void removeLeftRunFiles(const std::string& name) {
  const std::string prefix = "." + name + ".";
  DIR* d = ::opendir(".");
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    size_t len = std::strlen(n);
    // "." NAME "." EXT(3) ".kinmend-" XXXXXX
    size_t want = prefix.size() + 3 + sizeof kHiddenMark - 1 + 6;
    if (len != want || std::strncmp(n, prefix.c_str(), prefix.size()) != 0 ||
        std::strncmp(n + prefix.size() + 3, kHiddenMark, sizeof kHiddenMark - 1) != 0) {
      continue;
    }
    struct stat st;
    if (::lstat(n, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(n);
  }
  ::closedir(d);
}
