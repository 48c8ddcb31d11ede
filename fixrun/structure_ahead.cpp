// The structure pass run ahead on a second thread (structure_ahead.h).
#include "fixrun/structure_ahead.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <system_error>

#include "fixrun/report.h"
#include "gedlib/ged_error.h"
#include "gedlib/gedcom_version.h"
#include "structure/structure_pass.h"

namespace {

std::atomic<bool> aheadOn{true};

// The stage's error hook: what the run's hook lets go on goes on; any
// other number ends the stage, for the run to do again on its own thread.
int16_t stageErrorHook(int16_t number, GedNode*) {
  if (int16_t answer = errorAnswerThatGoesOn(number)) return answer;
  throw StageFailed{};
}

}  // namespace

void runStructureAhead(bool ahead) { aheadOn.store(ahead); }
bool structureAheadOn() { return aheadOn.load(); }

StructureAhead::~StructureAhead() { stop(); }

bool StructureAhead::start(GedStream* input, GedStream* output, const char* recordId) {
  stream_follow(input, &tail_);
  std::strncpy(run_.recordId, recordId, sizeof run_.recordId - 1);
  // The stage's thread takes no signal: a signal that ends the program is
  // handled on the run's thread, whose signal mask guards the making of
  // the run's files (run_files.h).
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = true;
  try {
    thread_ = std::thread([this, input, output] { run(input, output); });
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) {
    stream_close(input);
    stream_close(output);
  }
  return started;
}

void StructureAhead::run(GedStream* input, GedStream* output) {
  set_error_hook(stageErrorHook);
  // Whichever stream the pass has not closed when the stage ends early is
  // closed here (closing clears its slot).
  GedStream* in = input;
  GedStream* out = output;
  stream_hold(in, &in);
  stream_hold(out, &out);
  try {
    // The version from the copy's start, once the syntax pass has written
    // as much of it as the run reads for it (or all of it).
    if (tail_.waitBeyond(static_cast<int64_t>(kVersionScanBytes) - 1) < 0) throw StageFailed{};
    run_.version = gedcomVersionOfDescriptor(input->fd);
    result_ = structurePassOnStreams(input, output, run_);
    done_ = true;
  } catch (...) {
    // StageFailed, or anything else the stage met: the run does it again.
  }
  if (in != nullptr) stream_close(in);
  if (out != nullptr) stream_close(out);
  set_error_hook(nullptr);
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    ended_ = true;
  }
  endChanged_.notify_all();
}

bool StructureAhead::waitFor(int ms) {
  if (!thread_.joinable()) return true;
  std::unique_lock<std::mutex> lock(endMutex_);
  return endChanged_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended_; });
}

void StructureAhead::stop() {
  if (!thread_.joinable()) return;
  sink_.cancel();
  tail_.cancel();
  thread_.join();
}

bool StructureAhead::finish() {
  if (thread_.joinable()) thread_.join();
  return done_;
}
