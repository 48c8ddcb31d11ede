// Reading records ahead: a second thread reads the next records of a
// stream while the caller walks the ones before, so that on two cores the
// line splitting and tree building of one record overlap the checks of
// another.
//
// The caller hands the stream over: from start() until next() has answered
// kEnd or kStopped (or the object went), only the reading thread touches
// the stream and the record reader's scratch state (last_record_start(),
// level_corrections()). Records go through a ring of kSlots slots, each with
// a pool of its own in which its record is read: a slot is the reading
// thread's until it is filled and the caller's until the caller asks for
// the next record, so a record delivered by next() (and whatever the caller
// allocates while it walks it: the slot's pool is the caller's current pool
// from then on) lives until the next call of next(). The caller never
// resets that pool itself. The two threads hand slots over by two counters
// (filled, taken); each sleeps only when the ring is full or empty, and is
// woken only when half the ring is free again or a few records wait, so
// that they seldom wake each other.
//
// Errors. The reading thread raises nothing the program sees: its error
// hook notes any number raised while a record is read, and the reading
// ahead ends before that record. next() then answers kStopped with the
// stream placed at the record's start, for the caller to go on with
// read_record in turn, where every number is raised as before and in order.
//
// Signals are blocked on the reading thread. Destroying the object stops the
// reading and waits for the thread, whatever unwinds the caller, and then
// destroys the slots' pools; the pool current before start() is current
// again.
#ifndef KINMEND_GEDLIB_RECORD_AHEAD_H_
#define KINMEND_GEDLIB_RECORD_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gedlib/node.h"
#include "gedlib/pool.h"
#include "gedlib/stream.h"

class RecordAhead {
 public:
  // bufferSize is read_record's first buffer size for every record,
  // poolBlock the block size of the batches' pools.
  RecordAhead(uint32_t bufferSize, uint16_t poolBlock)
      : bufferSize_(bufferSize), poolBlock_(poolBlock) {}
  ~RecordAhead();
  RecordAhead(const RecordAhead&) = delete;
  RecordAhead& operator=(const RecordAhead&) = delete;

  // Starts reading input from its position on a new thread. False when no
  // thread or pool could be had: nothing was read, and the caller reads in
  // turn.
  bool start(GedStream* input);

  enum class Next {
    kRecord,   // *record, *status as read_record gave them, *position after it
    kEnd,      // read_record answered no record or kReadNothing: *status its status
    kStopped,  // an error was raised reading the next record: the stream is at its start
  };
  // The next record of the stream, in order. After kEnd or kStopped the
  // thread has ended and the stream is the caller's again.
  Next next(GedNode** record, int16_t* status, int64_t* position);

 private:
  static constexpr uint64_t kSlots = 256;
  struct Slot {
    MemPool* pool = nullptr;
    GedNode* record = nullptr;
    int16_t status = 0;
    int64_t position = 0;
  };

  void read(GedStream* input);
  // Stops the reading and waits for the thread.
  void stop();

  const uint32_t bufferSize_;
  const uint16_t poolBlock_;
  MemPool* previousPool_ = nullptr;
  Slot slots_[kSlots];
  std::thread thread_;
  // Slots filled by the reading thread and given back by the caller, both
  // counted from the start; filled - taken <= kSlots. The reading thread
  // writes a slot before it raises filled_ (release), the caller reads it
  // after it saw filled_ (acquire), and the other way round with taken_.
  std::atomic<uint64_t> filled_{0};
  std::atomic<uint64_t> taken_{0};
  // The reading's end, written before filled_ is raised the last time and
  // ended_ set: kEnd or kStopped after the first filled_ slots.
  Next end_ = Next::kEnd;
  int16_t endStatus_ = 0;
  std::atomic<bool> ended_{false};
  // Sleeping: each side sets its flag, then checks again under mutex_
  // before it waits; the other side notifies under mutex_ when it sees the
  // flag.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> readerWaiting_{false};
  std::atomic<bool> callerWaiting_{false};
  std::atomic<uint64_t> callerWants_{0};  // the filled_ count a sleeping caller waits for
  bool stopping_ = false;  // under mutex_
  uint64_t next_ = 0;      // the caller's next slot to take
  bool delivered_ = false; // the caller holds slot next_ - 1
};

// Whether readers that may read ahead do (on unless switched off; tests
// and measurements switch it). Process-wide.
void readRecordsAhead(bool on);
bool recordsAheadOn();

#endif  // KINMEND_GEDLIB_RECORD_AHEAD_H_
