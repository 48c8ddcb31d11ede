// The collection walk's reading half on a second thread.
//
// The collection walk (reference_pass.h) reads and walks every record and
// works the table with what its hooks read. Here a thread of its own reads
// the input and walks each record against the collection grammar, its
// hooks putting what they read and their report lines into runs of events
// (collect_events.h), while the run's thread takes the runs in order and
// does the table's part (applyCollectEvents). The run's thread waits only
// when no run is ready; the reading thread only when a bounded number of
// runs wait to be taken.
//
// What the reading thread uses is its own or left to it while it runs: a
// record pool and run context of its own (its report sink turns calls into
// events), an error hook of its own, and the input stream, the grammar
// tree, the grammar engine's plans and the record reader's scratch state,
// which the run's thread does not touch until the thread has ended. The
// run's thread meanwhile works only the table, the walk's counts and
// filters and the run's sink. The reading thread blocks every signal.
//
// A record the reading thread cannot read or walk to its end (any error
// number, a fatal message, memory) ends its work quietly before that
// record: the runs before it stand, and the run's thread reads the rest of
// the input itself from that record's start (resumeAt), where every message
// is the run's own. Destroying the object stops the thread and waits for it,
// so no thread outlives the walk, whatever unwinds it.
#ifndef KINMEND_REFERENCE_COLLECT_AHEAD_H_
#define KINMEND_REFERENCE_COLLECT_AHEAD_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "context/run_context.h"
#include "gedlib/node.h"
#include "gedlib/stream.h"
#include "reference/collect_events.h"

// The record pool's block and the reader's first buffer of the pass's
// walks.
constexpr uint16_t kRecordPoolBlock = 35000;
constexpr uint32_t kRecordBuffer = 20000;

// Whether collection walks read on a second thread (default true); a test
// turns it off to compare with the walk on one thread.
void setCollectAhead(bool on);
bool collectAheadOn();

class CollectAhead {
 public:
  // input and grammar stay the caller's; neither is touched by the caller
  // from start() until next() has answered null.
  CollectAhead(const RunContext& run, GedStream* input, GedNode* grammar);
  ~CollectAhead();
  CollectAhead(const CollectAhead&) = delete;
  CollectAhead& operator=(const CollectAhead&) = delete;

  // Starts the reading thread; false when none could be had (nothing read).
  bool start();

  // The next run of whole records' events, waiting for it; null once the
  // thread has ended and every run was taken (the thread is then joined).
  // A run taken is given back with done() before the next is asked for.
  CollectEvents* next();
  void done(CollectEvents* events);

  // After next() answered null: whether the thread stopped before a record
  // it could not read or walk, and that record's offset in the input; else
  // the reader's last status and the record identifier taken last.
  bool failed() const { return failed_; }
  int64_t resumeAt() const { return resumeAt_; }
  int16_t status() const { return status_; }
  const char* recordId() const { return run_.recordId; }

 private:
  void read();
  CollectEvents* takeFree();
  // Appends events to list (ready_ or free_) and wakes the other thread.
  void put(std::vector<CollectEvents*>& list, CollectEvents* events);
  void stop();

  EventSink sink_;
  RunContext run_;
  GedStream* input_;
  GedNode* grammar_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<CollectEvents>> all_;
  std::vector<CollectEvents*> free_;
  std::vector<CollectEvents*> ready_;  // in order; never more than all_ holds
  bool ended_ = false;
  bool cancelled_ = false;
  bool failed_ = false;
  int64_t resumeAt_ = 0;
  int16_t status_ = 0;
};

#endif  // KINMEND_REFERENCE_COLLECT_AHEAD_H_
