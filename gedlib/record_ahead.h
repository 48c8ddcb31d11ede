// Reading records ahead: a second thread reads the next records of a
// stream while the caller walks the ones before, so that on two cores the
// line splitting and tree building of one record overlap the checks of
// another. To the caller it is read_record in a loop: next() gives the
// records in order, with the statuses read_record gives.
//
// The caller hands the stream over for the object's life: only the object
// reads it (on its thread or in next()), and the record reader's scratch
// state (last_record_start(), level_corrections()) is the object's too,
// except as said below. Records go through a ring of kSlots slots, each
// with a pool of its own in which its record is read: a slot is the reading
// thread's until it is filled and the caller's until the next call of
// next(), so a record delivered by next() (and whatever the caller
// allocates while it walks it: the slot's pool is the caller's current
// pool from then on) lives until the next call. The two threads hand slots
// over by two counters (filled, taken); each sleeps only when the ring is
// full or empty, and is woken only when half the ring is free again or a
// few records wait, so that they seldom wake each other.
//
// Records read in turn. The reading thread raises nothing the program
// sees: when a number is raised while it reads a record, or the reader
// corrects a level in it, it puts the stream back at that record's start
// and waits. next() then reads that record itself, on the caller's thread,
// in the pool that was current when the object was made (reset first):
// every number is raised there as before and in order, and corrections()
// tells the caller about that record until the next call of next(), which
// lets the thread go on after it. Without a thread
// (none could be had, or reading ahead is switched off) every record is
// read so.
//
// Signals are blocked on the reading thread. Destroying the object stops the
// reading and waits for the thread, whatever unwinds the caller, destroys
// the slots' pools and makes the pool current that was current when the
// object was made; the stream then stands anywhere.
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
  // Starts reading input from its position. bufferSize is read_record's
  // first buffer for every record, poolBlock the block size of the slots'
  // pools (larger than bufferSize, so that a usual record takes no second
  // block). The current pool is the one records read in turn go to.
  RecordAhead(GedStream* input, uint32_t bufferSize, uint16_t poolBlock);
  ~RecordAhead();
  RecordAhead(const RecordAhead&) = delete;
  RecordAhead& operator=(const RecordAhead&) = delete;

  // The next record, as read_record(input, status, bufferSize) would give
  // it (null, or *status kReadNothing, when there is none), with the
  // stream's position after it in *position. Call it no more after a null
  // record or a status of kReadNothing or kReadLast.
  GedNode* next(int16_t* status, int64_t* position);

  // level_corrections() of the record next() gave last: none for one read
  // ahead (the reader stops before a record it corrects), the reader's
  // list for one read in turn. Call this, not level_corrections(), while
  // the object lives.
  size_t corrections(GedNode* const** lines) const;

 private:
  static constexpr uint64_t kSlots = 256;
  struct Slot {
    MemPool* pool = nullptr;
    GedNode* record = nullptr;
    int16_t status = 0;
    int64_t position = 0;
  };
  enum class Pause { kNone, kInTurn, kEnd };

  // The reading thread's loop.
  void read();
  // Reads one record in turn in the caller's pool.
  GedNode* readInTurn(int16_t* status, int64_t* position);
  // Stops the reading and waits for the thread.
  void stop();

  GedStream* const input_;
  const uint32_t bufferSize_;
  MemPool* const callerPool_;
  Slot slots_[kSlots];
  std::thread thread_;
  // Slots filled by the reading thread and given back by the caller, both
  // counted from the start; filled - taken <= kSlots. The reading thread
  // writes a slot before it raises filled_, the caller reads it after it
  // saw filled_, and the other way round with taken_.
  std::atomic<uint64_t> filled_{0};
  std::atomic<uint64_t> taken_{0};
  // Set by the reading thread after filled_ when it stops after those
  // slots: kInTurn, it waits for resume_ (the next record is the caller's
  // to read), or kEnd, it has ended (no record, kReadNothing or kReadLast
  // read last; endStatus_ tells which, or a failure of the thread itself,
  // after which every record is read in turn).
  std::atomic<Pause> pause_{Pause::kNone};
  int16_t endStatus_ = 0;
  bool endedInTurn_ = false;  // the thread ended, the caller reads on in turn
  // Sleeping: each side sets its flag, then checks again under mutex_
  // before it waits; the other side notifies under mutex_ when it sees the
  // flag.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> readerWaiting_{false};
  std::atomic<bool> callerWaiting_{false};
  std::atomic<uint64_t> callerWants_{0};  // the filled_ count a sleeping caller waits for
  bool stopping_ = false;                 // under mutex_
  bool resume_ = false;                   // under mutex_: a paused thread goes on
  uint64_t next_ = 0;                     // the caller's next slot to take
  bool delivered_ = false;                // the caller holds slot next_ - 1
  bool readOneInTurn_ = false;            // the caller read the paused record
  bool lastInTurn_ = false;               // next() read its last record in turn
};

// Whether RecordAhead objects read ahead on a thread (on unless switched
// off; tests and measurements switch it). Process-wide.
void readRecordsAhead(bool on);
bool recordsAheadOn();

#endif  // KINMEND_GEDLIB_RECORD_AHEAD_H_
