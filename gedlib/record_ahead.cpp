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

RecordAhead::~RecordAhead() {
  stop();
  bool any = false;
  for (Slot& slot : slots_) {
    if (slot.pool == nullptr) continue;
    set_current_pool(slot.pool);
    pool_destroy();
    any = true;
  }
  if (any) set_current_pool(previousPool_);
}

bool RecordAhead::start(GedStream* input) {
  previousPool_ = current_pool();
  for (Slot& slot : slots_) {
    slot.pool = pool_create(poolBlock_, sizeof(GedNode));
    if (slot.pool == nullptr) return false;
  }
  // The reading thread takes no signal: the signals that end the program
  // reach the caller's thread and its interrupt handling as before.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = true;
  try {
    thread_ = std::thread([this, input] { read(input); });
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

void RecordAhead::read(GedStream* input) {
  set_error_hook(noteError);
  uint64_t n = 0;
  uint64_t taken = 0;  // taken_ as last seen
  // Publishes the first n slots and wakes a sleeping caller when a few
  // records wait or the reading ended.
  auto publish = [this](uint64_t count, bool last) {
    filled_.store(count);
    if (last) ended_.store(true);  // after filled_: who sees it sees every slot
    if (callerWaiting_.load() && (last || count >= callerWants_.load())) {
      std::lock_guard<std::mutex> lock(mutex_);
      changed_.notify_all();
    }
  };
  int64_t start = stream_tell(input);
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
      start = stream_tell(input);
      int16_t status = kReadMore;
      GedNode* record = read_record(input, &status, bufferSize_);
      if (errorRaised) {
        stream_seek(input, start);
        end_ = Next::kStopped;
        publish(n, true);
        break;
      }
      if (record == nullptr || status == kReadNothing) {
        end_ = Next::kEnd;
        endStatus_ = status;
        publish(n, true);
        break;
      }
      slot.record = record;
      slot.status = status;
      slot.position = stream_tell(input);
      ++n;
      if (status == kReadLast) {
        end_ = Next::kEnd;
        endStatus_ = status;
        publish(n, true);
        break;
      }
      publish(n, false);
    }
  } catch (...) {
    // Anything else the reading met: the caller reads that record again.
    stream_seek(input, start);
    end_ = Next::kStopped;
    publish(n, true);
  }
  set_current_pool(nullptr);
  set_error_hook(nullptr);
}

RecordAhead::Next RecordAhead::next(GedNode** record, int16_t* status, int64_t* position) {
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
  if (filled_.load() <= next_) {
    // The ring is empty: sleep until a few records wait, or the reading ended.
    std::unique_lock<std::mutex> lock(mutex_);
    callerWants_.store(next_ + kWakeCaller);
    callerWaiting_.store(true);
    changed_.wait(lock, [this] { return filled_.load() >= next_ + kWakeCaller || ended_.load(); });
    callerWaiting_.store(false);
  }
  if (filled_.load() > next_) {
    Slot& slot = slots_[next_ % kSlots];
    ++next_;
    delivered_ = true;
    set_current_pool(slot.pool);
    *record = slot.record;
    *status = slot.status;
    *position = slot.position;
    return Next::kRecord;
  }
  // The reading ended after the slots delivered: the thread has nothing
  // left to do, and the stream is the caller's again.
  if (thread_.joinable()) thread_.join();
  set_current_pool(previousPool_);
  *record = nullptr;
  *status = endStatus_;
  return end_;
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
