// Reading records ahead on a second thread (record_ahead.h).
#include "gedlib/record_ahead.h"

#include <csignal>
#include <pthread.h>
#include <system_error>

#include "gedlib/ged_error.h"
#include "gedlib/record_io.h"

namespace {

std::atomic<bool> aheadOn{true};

// Records that wait before the reading thread wakes a sleeping caller.
constexpr uint64_t kWakeCaller = 8;

// Set by the reading thread's error hook when a number is raised.
thread_local bool errorRaised = false;

int16_t noteError(int16_t, GedNode*) {
  errorRaised = true;
  return 1;
}

}  // namespace

void readRecordsAhead(bool on) { aheadOn.store(on); }
bool recordsAheadOn() { return aheadOn.load(); }

RecordAhead::RecordAhead(GedStream* input, uint32_t bufferSize, uint16_t poolBlock)
    : input_(input), bufferSize_(bufferSize), callerPool_(current_pool()) {
  if (!recordsAheadOn() || input == nullptr) return;
  for (Slot& slot : slots_) {
    slot.pool = pool_create(poolBlock, sizeof(GedNode));
    if (slot.pool == nullptr) return;
  }
  // The reading thread takes no signal: the signals that end the program
  // reach the caller's thread and its interrupt handling as before.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    thread_ = std::thread([this] { read(); });
  } catch (const std::system_error&) {
    // No thread: every record is read in turn.
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

RecordAhead::~RecordAhead() {
  stop();
  for (Slot& slot : slots_) {
    if (slot.pool == nullptr) continue;
    set_current_pool(slot.pool);
    pool_destroy();
  }
  set_current_pool(callerPool_);
}

void RecordAhead::read() {
  set_error_hook(noteError);
  uint64_t n = 0;
  uint64_t taken = 0;  // taken_ as last seen
  // Stops after the first n slots: wakes a sleeping caller, as it does
  // when a few records wait.
  auto publish = [this](uint64_t count, Pause pause) {
    filled_.store(count);
    // After filled_: who sees the pause sees every slot before it.
    if (pause != Pause::kNone) pause_.store(pause);
    if (callerWaiting_.load() && (pause != Pause::kNone || count >= callerWants_.load())) {
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_all();
    }
  };
  int64_t start = stream_tell(input_);
  try {
    for (;;) {
      if (n - taken >= kSlots) {
        taken = taken_.load();
        if (n - taken >= kSlots) {
          // The ring is full: sleep until the caller gave half of it back.
          std::unique_lock<std::mutex> lock(mutex_);
          readerWaiting_.store(true);
          changed_.wait(lock, [&] { return stopping_ || n - taken_.load() <= kSlots / 2; });
          readerWaiting_.store(false);
          if (stopping_) break;
          taken = taken_.load();
        }
      }
      Slot& slot = slots_[n % kSlots];
      set_current_pool(slot.pool);
      pool_reset();
      errorRaised = false;
      start = stream_tell(input_);
      int16_t status = kReadMore;
      GedNode* record = read_record(input_, &status, bufferSize_);
      GedNode* const* moved = nullptr;
      if (errorRaised || level_corrections(&moved) != 0) {
        // The caller reads this record in turn; the thread goes on after it.
        stream_seek(input_, start);
        publish(n, Pause::kInTurn);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || resume_; });
        if (stopping_) break;
        resume_ = false;
        continue;
      }
      if (record == nullptr || status == kReadNothing) {
        endStatus_ = status;
        publish(n, Pause::kEnd);
        break;
      }
      slot.record = record;
      slot.status = status;
      slot.position = stream_tell(input_);
      ++n;
      if (status == kReadLast) {
        endStatus_ = status;
        publish(n, Pause::kEnd);
        break;
      }
      publish(n, Pause::kNone);
    }
  } catch (...) {
    // Anything else the reading met: the caller reads on in turn from the
    // record the thread was reading.
    stream_seek(input_, start);
    endedInTurn_ = true;
    publish(n, Pause::kEnd);
  }
  set_current_pool(nullptr);
  set_error_hook(nullptr);
}

size_t RecordAhead::corrections(GedNode* const** lines) const {
  if (lastInTurn_) return level_corrections(lines);
  *lines = nullptr;
  return 0;
}

GedNode* RecordAhead::readInTurn(int16_t* status, int64_t* position) {
  lastInTurn_ = true;
  set_current_pool(callerPool_);
  pool_reset();
  GedNode* record = read_record(input_, status, bufferSize_);
  *position = stream_tell(input_);
  return record;
}

GedNode* RecordAhead::next(int16_t* status, int64_t* position) {
  if (delivered_) {
    // The record delivered last is done with: its slot goes back, and a
    // reader asleep on a full ring wakes once half of it is free.
    delivered_ = false;
    taken_.store(next_);
    if (readerWaiting_.load() && filled_.load() - next_ <= kSlots / 2) {
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_all();
    }
  }
  if (readOneInTurn_) {
    // The caller is done with the record it read in turn: the thread goes on.
    readOneInTurn_ = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pause_.store(Pause::kNone);
      resume_ = true;
    }
    changed_.notify_all();
  }
  if (!thread_.joinable()) return readInTurn(status, position);
  for (;;) {
    Pause pause = pause_.load();
    if (filled_.load() > next_) {
      Slot& slot = slots_[next_ % kSlots];
      ++next_;
      delivered_ = true;
      lastInTurn_ = false;
      set_current_pool(slot.pool);
      *status = slot.status;
      *position = slot.position;
      return slot.record;
    }
    if (pause == Pause::kInTurn) {
      readOneInTurn_ = true;
      return readInTurn(status, position);
    }
    if (pause == Pause::kEnd) {
      thread_.join();
      if (endedInTurn_) return readInTurn(status, position);
      set_current_pool(callerPool_);
      lastInTurn_ = false;
      *status = endStatus_;
      *position = stream_tell(input_);
      return nullptr;
    }
    // The ring is empty: sleep until a few records wait or the thread stops.
    std::unique_lock<std::mutex> lock(mutex_);
    callerWants_.store(next_ + kWakeCaller);
    callerWaiting_.store(true);
    changed_.wait(lock, [this] {
      return filled_.load() >= next_ + kWakeCaller || pause_.load() != Pause::kNone;
    });
    callerWaiting_.store(false);
  }
}

void RecordAhead::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}
