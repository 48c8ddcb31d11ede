// The collection walk's reading half on a second thread (collect_ahead.h).
#include "reference/collect_ahead.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <system_error>

#include "gedlib/ged_error.h"
#include "gedlib/pool.h"
#include "gedlib/record_io.h"
#include "grammar/grammar.h"
#include "reference/reference_pass.h"

namespace {

std::atomic<bool> aheadOn{true};

// Runs of events kept before the reading thread waits for the run's thread,
// and the bytes of events after which a run is handed over.
constexpr size_t kRuns = 8;
constexpr size_t kRunBytes = 64 * 1024;

// The reading thread's error hook: a number the run lets go on without a
// word gets the run's answer; every other ends the thread's work, for the
// run's thread to meet again with the run's own hook.
thread_local int16_t (*quietAnswer)(int16_t) = nullptr;
int16_t aheadErrorHook(int16_t number, GedNode*) {
  if (quietAnswer != nullptr) {
    if (int16_t answer = quietAnswer(number)) return answer;
  }
  throw CollectStopped{};
}

}  // namespace

void setCollectAhead(bool on) { aheadOn.store(on); }
bool collectAheadOn() { return aheadOn.load(); }

CollectAhead::CollectAhead(const RunContext& run, GedStream* input, GedNode* grammar)
    : sink_(run.sink.showsRecord()), run_(sink_), input_(input), grammar_(grammar) {
  run_.version = run.version;
  run_.quietErrorAnswer = run.quietErrorAnswer;
  std::memcpy(run_.recordId, run.recordId, sizeof run_.recordId);
}

CollectAhead::~CollectAhead() { stop(); }

bool CollectAhead::start() {
  try {
    // Made whole here: handing runs over then takes no memory.
    free_.reserve(kRuns);
    ready_.reserve(kRuns);
    for (size_t i = 0; i < kRuns; ++i) {
      all_.push_back(std::make_unique<CollectEvents>());
      free_.push_back(all_.back().get());
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  referenceHooks();  // made here, before the thread walks with them
  // The thread takes no signal: a signal that ends the program is handled
  // on the run's thread.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = true;
  try {
    thread_ = std::thread([this] { read(); });
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

CollectEvents* CollectAhead::takeFree() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return cancelled_ || !free_.empty(); });
  if (cancelled_) throw CollectStopped{};
  CollectEvents* events = free_.back();
  free_.pop_back();
  events->clear();
  return events;
}

void CollectAhead::put(std::vector<CollectEvents*>& list, CollectEvents* events) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(events);
  }
  changed_.notify_all();
}

void CollectAhead::read() {
  quietAnswer = run_.quietErrorAnswer;
  set_error_hook(aheadErrorHook);
  MemPool* pool = pool_create(kRecordPoolBlock, sizeof(GedNode));
  set_current_pool(pool);
  ReferenceWalk walk(run_);
  CollectEvents* events = nullptr;
  int16_t status = kReadMore;
  int64_t start = stream_tell(input_);
  bool failed = false;
  try {
    if (pool == nullptr) throw CollectStopped{};
    events = takeFree();
    sink_.use(events);
    walk.events = events;
    while (status != kReadLast) {
      start = stream_tell(input_);
      GedNode* record = read_record(input_, &status, kRecordBuffer);
      if (record == nullptr || status == kReadNothing) break;
      const WalkResult result = walk_grammar(record, grammar_, referenceHooks(), &walk);
      events->recordEnd(stream_tell(input_), result == WalkResult::kStopPass);
      pool_reset();
      if (result == WalkResult::kStopPass) break;
      if (events->committed() >= kRunBytes) {
        put(ready_, events);
        events = nullptr;  // the run's thread's now
        events = takeFree();
        sink_.use(events);
        walk.events = events;
      }
    }
  } catch (...) {
    // CollectStopped, or anything else the reading met: the run's thread
    // reads from this record on.
    if (events != nullptr) events->rollback();
    failed = true;
  }
  if (events != nullptr) put(ready_, events);
  if (pool != nullptr) pool_destroy();
  set_current_pool(nullptr);
  set_error_hook(nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = failed;
    resumeAt_ = start;
    status_ = status;
    ended_ = true;
  }
  changed_.notify_all();
}

CollectEvents* CollectAhead::next() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || !ready_.empty(); });
    if (!ready_.empty()) {
      CollectEvents* events = ready_.front();
      ready_.erase(ready_.begin());
      return events;
    }
  }
  if (thread_.joinable()) thread_.join();
  return nullptr;
}

void CollectAhead::done(CollectEvents* events) { put(free_, events); }

void CollectAhead::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  thread_.join();
}
