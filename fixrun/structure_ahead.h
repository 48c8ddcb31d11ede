// The structure pass run ahead: on a second thread, over the syntax pass's
// copy while the syntax pass is still writing it.
//
// The structure pass reads the syntax pass's copy when that pass mended a
// line, else the input; a copy in which nothing was mended is the input
// byte for byte, so the stage can read the copy either way, following it
// (stream_tail.h) as the syntax pass writes it. It tells the GEDCOM version
// from the copy's first kVersionScanBytes bytes, as the run does after the
// syntax pass, and writes its own copy. Its report lines wait in a StageSink
// until the run shows them after the syntax pass's.
//
// What the stage's thread uses is its own or handed over whole: its
// streams, context, sink and pools (the current pool is per thread), an
// error hook of its own (the hook slot is per thread) that lets the numbers
// go on that the run's hook lets go on and ends the stage on every other;
// the grammar engine's plans and the record reader's scratch state, which
// no other thread uses until the stage has ended (join). The run's thread
// meanwhile runs only the syntax pass (scanner, streams, the router).
//
// The stage's thread blocks every signal, so the signals that end the
// program reach the run's thread and its interrupt handling as before.
//
// A stage that cannot finish (a fatal message, an error number, a record
// too large, the run given up) ends quietly: finish() answers false, and the
// run does the structure pass again after the syntax pass, where every
// message, line numbers included, is the run's own. Destroying the object
// stops the stage and waits for its thread, so no thread outlives its run,
// whatever unwinds it.
#ifndef KINMEND_FIXRUN_STRUCTURE_AHEAD_H_
#define KINMEND_FIXRUN_STRUCTURE_AHEAD_H_

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "context/run_context.h"
#include "fixrun/stage_sink.h"
#include "gedlib/stream.h"
#include "gedlib/stream_tail.h"

class StructureAhead {
 public:
  StructureAhead() : run_(sink_) {}
  // Stops the stage and waits for its thread.
  ~StructureAhead();
  StructureAhead(const StructureAhead&) = delete;
  StructureAhead& operator=(const StructureAhead&) = delete;

  // The tail the syntax pass's writing stream is to follow (stream_follow).
  StreamTail* tail() { return &tail_; }

  // Starts the stage on its thread: input reads the syntax pass's copy
  // (made to follow tail() here), output is the stage's copy; the stage
  // owns and closes both. recordId is the context's identifier so far.
  // False when no thread could be had (both streams closed then).
  bool start(GedStream* input, GedStream* output, const char* recordId);

  // The syntax pass wrote its copy whole (call after its stream closed).
  void copyEnded() { tail_.finish(); }

  // Whether the stage's thread was started (and not yet joined).
  bool running() const { return thread_.joinable(); }
  // Waits up to ms milliseconds for the stage's thread to end its work;
  // true when it has.
  bool waitFor(int ms);
  // Waits for the stage's thread. True when the stage ran to its end; then
  // result(), version(), context() and sink() hold what it left.
  bool finish();

  int16_t result() const { return result_; }
  GedcomVersion version() const { return run_.version; }
  const RunContext& context() const { return run_; }
  StageSink& sink() { return sink_; }

 private:
  void run(GedStream* input, GedStream* output);
  void stop();

  StreamTail tail_;
  StageSink sink_;
  RunContext run_;
  std::thread thread_;
  int16_t result_ = 0;
  bool done_ = false;  // written by the thread, read after join
  std::mutex endMutex_;
  std::condition_variable endChanged_;
  bool ended_ = false;  // the thread's work is over (under endMutex_)
};

// Test aid: with false, runs do the structure pass after the syntax pass on
// the run's own thread; true (the default) runs it ahead.
void runStructureAhead(bool ahead);
// Whether runs start the structure pass ahead.
bool structureAheadOn();

#endif  // KINMEND_FIXRUN_STRUCTURE_AHEAD_H_
