// The buffered byte stream. See stream.h for the rules it keeps.
#include "gedlib/stream.h"
#include "gedlib/stream_tail.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gedlib/ged_error.h"

namespace {

constexpr size_t kCapacity = kStreamBufferSize;

// Writes n bytes, retrying short writes. Returns how many were written: n,
// or fewer when a write failed.
size_t write_all(int fd, const unsigned char* p, size_t n) {
  // done counts the bytes that reached the file, so after a failure stream_flush knows how many to
  // drop from the front of its buffer.
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, p + done, n - done);
    if (w < 0) {
      // A write interrupted by a signal is not a failure: the same remaining bytes are tried
      // again.
      if (errno == EINTR) continue;
      return done;
    }
    // A write that moves no byte ends the loop as a failure rather than spinning.
    if (w == 0) return done;
    done += static_cast<size_t>(w);
  }
  return done;
}

}  // namespace

GedStream* stream_open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || *path == '\0') return nullptr;
  int flags;
  bool writing;
  if (std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "r") == 0) {
    flags = O_RDONLY;
    writing = false;
  } else if (std::strcmp(mode, "wb") == 0 || std::strcmp(mode, "w") == 0) {
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, so a write never lands in
    // the link's target.
    flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    writing = true;
  } else if (std::strcmp(mode, "ab") == 0 || std::strcmp(mode, "a") == 0) {
    flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
    writing = true;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  if (!writing) {
    // Only regular files are read: a directory would fail on the first
    // read, and a FIFO or device could block for ever.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      // EISDIR is set for every kind of file that is not regular, not only for directories.
      errno = EISDIR;
      return nullptr;
    }
  }
  // stream_adopt leaves fd open when it fails, so it is closed here, with errno kept across the
  // close.
  GedStream* s = stream_adopt(fd, writing);
  if (s == nullptr) {
    int why = errno;
    ::close(fd);
    errno = why;
    return nullptr;
  }
  // Writes go to the end whatever the offset is, so bufStart starts at the current length;
  // appending to a 500-byte file first tells 500.
  if (writing && (flags & O_APPEND)) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    s->bufStart = end < 0 ? 0 : end;
  }
  return s;
}

GedStream* open_stream(const char* path, const char* mode) {
  GedStream* s = nullptr;
  if (path != nullptr && mode != nullptr) s = stream_open(path, mode);
  if (s == nullptr) ged_error(410, nullptr);
  return s;
}

GedStream* stream_adopt(int fd, bool writing) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || (!writing && !S_ISREG(st.st_mode))) {
    errno = EISDIR;
    return nullptr;
  }
  // calloc zeroes every field, so each position, flag and pointer starts at 0, false or null; only
  // pushback needs its -1.
  auto* s = static_cast<GedStream*>(std::calloc(1, sizeof(GedStream)));
  auto* buf = static_cast<unsigned char*>(std::malloc(kCapacity));
  if (s == nullptr || buf == nullptr) {
    std::free(s);
    std::free(buf);
    errno = ENOMEM;
    return nullptr;
  }
  s->fd = fd;
  s->writing = writing;
  s->buf = buf;
  s->pushback = -1;
  if (!writing) ::lseek(fd, 0, SEEK_SET);
  return s;
}

int stream_close(GedStream* s) {
  if (s == nullptr) return -1;
  // The flush comes before the close. A failed flush, a failed close or an earlier sticky error
  // each make the result -1.
  int result = stream_flush(s);
  if (::close(s->fd) != 0) result = -1;
  if (s->error) result = -1;
  // Clearing the owner's slot keeps the owner from closing the freed stream a second time.
  if (s->holder != nullptr) *s->holder = nullptr;
  std::free(s->buf);
  std::free(s);
  return result;
}

void stream_hold(GedStream* s, GedStream** slot) {
  if (s != nullptr) s->holder = slot;
}

void stream_follow(GedStream* s, StreamTail* tail) {
  if (s != nullptr) s->tail = tail;
}

int stream_fill(GedStream* s) {
  if (s->writing || s->error) return -1;
  // The window moves past the bytes it held: with bufStart 0 and len 65536, the next chunk starts
  // at 65536.
  s->bufStart += static_cast<int64_t>(s->len);
  s->pos = 0;
  s->len = 0;
  for (;;) {
    // A follower reads with pread at bufStart and never moves the offset it shares with the
    // writer. Other streams rely on stream_seek keeping the offset equal to bufStart.
    ssize_t r = s->tail != nullptr ? ::pread(s->fd, s->buf, kCapacity, s->bufStart)
                                   : ::read(s->fd, s->buf, kCapacity);
    if (r < 0) {
      if (errno == EINTR) continue;
      s->error = true;
      return -1;
    }
    if (r == 0 && s->tail != nullptr) {
      // At the end of what the writer has published: wait for more.
      int64_t end = s->tail->waitBeyond(s->bufStart);
      if (end < 0) {
        s->error = true;
        errno = ECANCELED;
        return -1;
      }
      // If the writer published past bufStart, the read is tried again. If it finished there, r
      // stays 0 and the end of the file is reported.
      if (end > s->bufStart) continue;
    }
    if (r == 0) {
      s->eof = true;
      return -1;
    }
    s->len = static_cast<size_t>(r);
    s->eof = false;
    if (s->tail != nullptr) s->tail->noteRead(s->bufStart);
    return s->buf[s->pos++];
  }
}

void stream_ungetc_slow(GedStream* s, int c) {
  if (s == nullptr || c < 0) return;
  // A byte equal to the one before the cursor only steps the cursor back. Any other byte goes to
  // the single pushback slot, which stream_tell counts by subtracting one.
  if (s->pushback < 0 && s->pos > 0 && s->buf[s->pos - 1] == static_cast<unsigned char>(c)) {
    --s->pos;
    return;
  }
  s->pushback = c & 0xFF;
}

int stream_seek(GedStream* s, int64_t pos) {
  if (s == nullptr || pos < 0) {
    if (s) s->error = true;
    return -1;
  }
  s->pushback = -1;
  s->eof = false;
  if (!s->writing) {
    // pos equal to the buffer's end is accepted: the next stream_getc refills from exactly there.
    if (pos >= s->bufStart && pos <= s->bufStart + static_cast<int64_t>(s->len)) {
      s->pos = static_cast<size_t>(pos - s->bufStart);
      return 0;
    }
    // A follower reads by pread: the shared offset is the writer's.
    if (s->tail == nullptr && ::lseek(s->fd, pos, SEEK_SET) < 0) {
      s->error = true;
      return -1;
    }
    s->bufStart = pos;
    s->pos = 0;
    s->len = 0;
    return 0;
  }
  // Buffered bytes belong to the old position, so they must reach the file before the offset
  // moves.
  if (stream_flush(s) != 0) return -1;
  if (::lseek(s->fd, pos, SEEK_SET) < 0) {
    s->error = true;
    return -1;
  }
  s->bufStart = pos;
  return 0;
}

size_t stream_write_slow(GedStream* s, const void* data, size_t n) {
  if (s == nullptr || !s->writing || s->error) {
    if (s) s->error = true;
    return 0;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  size_t left = n;
  while (left > 0) {
    if (s->pos == kCapacity && stream_flush(s) != 0) return 0;
    size_t room = kCapacity - s->pos;
    size_t take = left < room ? left : room;
    std::memcpy(s->buf + s->pos, p, take);
    s->pos += take;
    p += take;
    left -= take;
  }
  return n;
}

size_t stream_puts(GedStream* s, const char* text) {
  if (text == nullptr) return 0;
  return stream_write(s, text, std::strlen(text));
}

int stream_flush(GedStream* s) {
  if (s == nullptr) return -1;
  if (!s->writing) return s->error ? -1 : 0;
  if (s->error) return -1;
  if (s->pos > 0) {
    size_t done = write_all(s->fd, s->buf, s->pos);
    if (done < s->pos) {
      // What did not reach the file stays at the buffer's front, for a
      // flush after stream_clear_error.
      int why = errno;
      // With pos 1000 and done 600, the 400 unwritten bytes move to the front, pos becomes 400 and
      // bufStart gains 600, so stream_tell is unchanged.
      std::memmove(s->buf, s->buf + done, s->pos - done);
      s->pos -= done;
      s->bufStart += static_cast<int64_t>(done);
      s->error = true;
      if (s->failure == 0) s->failure = why;
      errno = why;
      return -1;
    }
    s->bufStart += static_cast<int64_t>(s->pos);
    s->pos = 0;
    // publish comes only after the bytes are in the file, so a follower never reads past what is
    // written.
    if (s->tail != nullptr) s->tail->publish(s->bufStart);
  }
  return 0;
}

void stream_clear_error(GedStream* s) {
  if (s != nullptr && s->writing) s->error = false;
}

void stream_give_back(GedStream* s, int64_t offset, int64_t step) {
  // Nothing happens until at least step bytes lie beyond what was given back: with givenBack 0,
  // step 1048576 and offset 900000, the call returns.
  if (s == nullptr || s->writing || s->keepAll || step < 1 || offset - s->givenBack < step) return;
  // Rounds down to whole 4096-byte blocks: offset 10000 gives end 8192.
  const int64_t end = offset & ~int64_t{4095};
  if (end <= s->givenBack) return;
  if (::fallocate(s->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, s->givenBack,
                  end - s->givenBack) != 0) {
    s->keepAll = true;
    return;
  }
  s->givenBack = end;
}

int64_t stream_length(GedStream* s) {
  if (s == nullptr) return -1;
  struct stat st;
  if (fstat(s->fd, &st) != 0) return -1;
  int64_t len = st.st_size;
  if (s->writing) {
    // Buffered bytes are not yet counted in st_size, so the buffer's end counts when it lies
    // beyond it.
    int64_t end = s->bufStart + static_cast<int64_t>(s->pos);
    if (end > len) len = end;
  }
  return len;
}
