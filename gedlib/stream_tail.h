// A file that one thread writes while another reads it behind the writer.
//
// The writing stream publishes how far the file holds its bytes each time
// its buffer reaches the file; the reading stream, when it has read all
// that was published, waits until more is, or until the writer has
// finished (the end of the file) or either side has cancelled (a read
// error). Both streams are attached with stream_follow (stream.h). Bytes
// once published never change: the writer only appends.
//
// A reading stream that follows a tail reads with pread at its own
// position and never moves the descriptor's offset, so it may share an
// open file with the writer (a dup of one descriptor).
//
// Lifetime: the tail must outlive both streams attached to it. Every member
// may be called from either thread.
#ifndef KINMEND_GEDLIB_STREAM_TAIL_H_
#define KINMEND_GEDLIB_STREAM_TAIL_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class StreamTail {
 public:
  // The writer: the file holds its bytes [0, end).
  void publish(int64_t end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (end > end_) end_ = end;
    }
    changed_.notify_all();
  }
  // The writer: no byte follows what was published.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }
  // Either side: the reader is to stop; its next wait answers -1.
  void cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }
  // The reader: waits until more than at bytes are published or the
  // writer has finished; answers the published end (at or less: the end
  // of the file), or -1 when cancelled.
  int64_t waitBeyond(int64_t at) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || finished_ || end_ > at; });
    return cancelled_ ? -1 : end_;
  }
  bool cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }
  // The published end: the file's length once the writer has finished.
  int64_t published() {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
  }
  // The reader: it has read up to at (its progress, for a status field).
  void noteRead(int64_t at) { readTo_.store(at, std::memory_order_relaxed); }
  int64_t readTo() const { return readTo_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t end_ = 0;
  bool finished_ = false;
  bool cancelled_ = false;
  std::atomic<int64_t> readTo_{0};
};

#endif  // KINMEND_GEDLIB_STREAM_TAIL_H_
