// A buffered byte stream over a file descriptor.
//
// Every file Kinmend reads or writes goes through a GedStream: the user's
// GEDCOM file, the intermediate copies, the repaired copy and the report.
// The record reader needs to read one byte, push one byte back, tell the
// position and seek back to a told position at every record boundary, so
// the stream keeps one buffer and serves all of these from it:
//
//   * stream_getc costs no system call except when the buffer runs dry;
//   * a seek back to a position that still lies inside the buffer only
//     moves the cursor;
//   * writes collect in the buffer and reach the file when it fills, on
//     stream_flush and on stream_close.
//
// A stream is opened either for reading ("rb") or for writing ("wb",
// truncating); "r+b" opens an existing file for both, which only the
// cross-reference table would need and it uses positioned I/O instead.
// Opening for writing never follows a symbolic link at the name (O_NOFOLLOW):
// a link there makes the open fail rather than write into its target. A
// stream may also be made over a descriptor the caller already holds
// (stream_adopt), which is how a run reads its one input descriptor and
// writes its freshly made files.
//
// The error indicator is sticky: once a read, seek, write, flush or close
// has failed it stays set (until stream_clear_error), so a caller may test
// it after a batch of work.
// A write that failed is never reported as success: stream_flush and
// stream_close return -1 whenever any byte given to the stream did not
// reach the file.
//
// A stream may be held for an owner that closes it if nobody else has
// (stream_hold): whoever closes the stream first, the owner or a pass it
// was handed to, clears the owner's slot, so it is never closed twice.
#ifndef KINMEND_GEDLIB_STREAM_H_
#define KINMEND_GEDLIB_STREAM_H_

#include <cstddef>
#include <cstdint>

#include "gedlib/byte_copy.h"

class StreamTail;

// The size of every stream's buffer.
constexpr size_t kStreamBufferSize = 64 * 1024;

struct GedStream {
  int fd;
  bool writing;        // opened for writing: the buffer holds unwritten bytes
  bool error;          // sticky error indicator
  int failure;         // errno of the first failed write, or 0
  bool eof;            // the last read met the end of the file
  unsigned char* buf;  // the buffer, kStreamBufferSize bytes
  size_t pos;          // next byte to read (reading) or write (writing)
  size_t len;          // bytes of file data in the buffer (reading)
  int64_t bufStart;    // file offset of buf[0]
  int pushback;        // a byte pushed back before pos == 0, or -1
  GedStream** holder;  // the owner's slot that closing clears, or null
  StreamTail* tail;    // the file shared with another thread, or null
  int64_t givenBack;   // bytes from the file's start given back (stream_give_back)
  bool keepAll;        // the file refused to give bytes back: not asked again
};

// Opens path with mode "rb" (read), "wb" (create or truncate, write) or
// "ab" (create, write at the end). Returns null when the file cannot be
// opened or the mode is unknown; errno tells why. Raises no error number:
// callers that must raise one (open_stream) do so themselves.
GedStream* stream_open(const char* path, const char* mode);

// As stream_open, and raises 410 (no node) when the stream cannot be had.
GedStream* open_stream(const char* path, const char* mode);

// A stream over fd, which it then owns (stream_close closes it): reading
// from offset 0 when writing is false, else writing from the start of an
// empty file. fd must not be shared with another open stream. Returns null
// (fd left open, errno ENOMEM or EISDIR) when a reading fd is not a regular
// file or the buffer cannot be had.
GedStream* stream_adopt(int fd, bool writing);

// Flushes a writing stream and closes the descriptor; frees the stream.
// Returns 0, or -1 when any write, the flush or the close failed. A null
// stream gives -1.
int stream_close(GedStream* s);

// Names *slot as the place that holds s for its owner: when s is closed,
// by anyone, *slot becomes null. The slot must stay valid while s is open
// (or be released with stream_hold(s, nullptr)).
void stream_hold(GedStream* s, GedStream** slot);

// Refills the buffer; returns the next byte or -1 at end of file or on a
// read error (which sets the error indicator). Called by stream_getc.
int stream_fill(GedStream* s);

// Returns the next byte (0..255) or -1 at end of file or on error.
inline int stream_getc(GedStream* s) {
  if (s->pushback >= 0) {
    int c = s->pushback;
    s->pushback = -1;
    return c;
  }
  if (s->pos < s->len) return s->buf[s->pos++];
  return stream_fill(s);
}

// Pushes c back so that the next stream_getc returns it. c == -1 (the end
// of file) pushes nothing. Only one byte may be pushed back at a time.
// Pushing back the byte just read only steps the cursor back (inline); any
// other case goes to stream_ungetc_slow.
void stream_ungetc_slow(GedStream* s, int c);
inline void stream_ungetc(GedStream* s, int c) {
  if (s != nullptr && s->pushback < 0 && s->pos > 0 && c >= 0 &&
      s->buf[s->pos - 1] == static_cast<unsigned char>(c)) {
    --s->pos;
    return;
  }
  stream_ungetc_slow(s, c);
}

// Returns the position of the next byte stream_getc would deliver (for a
// writing stream: the position the next write goes to), or -1.
inline int64_t stream_tell(const GedStream* s) {
  if (s == nullptr) return -1;
  int64_t at = s->bufStart + static_cast<int64_t>(s->pos);
  if (s->pushback >= 0) --at;
  return at;
}

// Moves to the absolute position pos. Returns 0, or -1 (and sets the error
// indicator) when the seek failed. A reading stream whose buffer still
// holds pos moves its cursor and makes no system call.
int stream_seek(GedStream* s, int64_t pos);

// Appends n bytes. Returns n, or 0 when the stream is in error. Bytes that
// fit the buffer's room are copied inline; the rest (a full buffer, an
// error, a stream not open for writing) is stream_write_slow's.
size_t stream_write_slow(GedStream* s, const void* data, size_t n);
inline size_t stream_write(GedStream* s, const void* data, size_t n) {
  if (s != nullptr && s->writing && !s->error && n > 0 && n <= kStreamBufferSize - s->pos) {
    copy_bytes(s->buf + s->pos, data, n);
    s->pos += n;
    return n;
  }
  return stream_write_slow(s, data, n);
}

// Writes a NUL-terminated string. Returns its length, or 0 on error.
size_t stream_puts(GedStream* s, const char* text);

// Writes the buffered bytes of a writing stream to the file. Returns 0,
// or -1 when the stream is (or now becomes) in error.
int stream_flush(GedStream* s);

// Clears the error indicator of a writing stream. The bytes a failed flush
// could not write are still buffered and go with the next flush (once room
// has been made on a full disk); bytes given while the indicator was set
// are lost.
void stream_clear_error(GedStream* s);

// The sticky error indicator.
inline bool stream_error(const GedStream* s) { return s == nullptr || s->error; }

// Attaches s to tail (stream_tail.h), for a file one thread writes while
// another reads it: a writing stream publishes every flush to it, a reading
// stream waits on it at the end of what was published and reads by pread.
// Call before the first read or write; tail must outlive s.
void stream_follow(GedStream* s, StreamTail* tail);

// The length of the file in bytes (buffered writes included), or -1.
int64_t stream_length(GedStream* s);

// Says that the reader of s will not read below offset again: once at
// least `step` bytes (step >= 1) more than before lie below it, the file's
// bytes below offset (down to a multiple of 4096) are given back to the
// file system by punching a hole (the file keeps its size; the hole reads
// as zero bytes), so that their pages leave the page cache, dirty ones
// unwritten. Only for a file the caller made and reads last, never a
// user's: a descriptor opened for reading only, or a file system without
// holes, refuses, and then s keeps its file whole without asking again.
// Nothing is raised and the stream's own state does not change.
void stream_give_back(GedStream* s, int64_t offset, int64_t step);

#endif  // KINMEND_GEDLIB_STREAM_H_
