// The report sink of a stage that runs ahead of the stage before it.
//
// The report keeps each stage's lines in order and the stages one after
// another, so a stage started early cannot show its lines as it finds them.
// It keeps them here instead, in order, and the run shows them through its
// own sink (replay) once the stage before has ended, or drops them with the
// stage. Up to kStageLinesInMemory bytes stay in memory; beyond that they go
// to a file without a name in the current directory, read back by replay.
//
// A stage run ahead may fail in any way (a fatal message, an error number,
// a file it cannot make, the run given up): its sink then throws
// StageFailed, and the run does the stage again on its own thread after the
// stage before, where every message is the run's own. The progress field
// is not kept (the stage cannot know its input's length while the input is
// still being written); replay ends with the stage's last figure, 50.
//
// Thread use: the stage's thread calls the ReportSink methods; cancel may
// be called from any thread; replay only after the stage's thread has
// ended.
#ifndef KINMEND_FIXRUN_STAGE_SINK_H_
#define KINMEND_FIXRUN_STAGE_SINK_H_

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "fixrun/front_end.h"
#include "report/report_sink.h"

// Thrown on a stage run ahead when it cannot be finished there.
struct StageFailed {};

// Buffered lines kept in memory before they go to the file.
constexpr size_t kStageLinesInMemory = 8u << 20;

class StageSink : public ReportSink {
 public:
  // Keeps up to inMemory bytes of lines in memory, the rest in a file.
  explicit StageSink(size_t inMemory = kStageLinesInMemory) : inMemory_(inMemory) {}
  ~StageSink() override;
  StageSink(const StageSink&) = delete;
  StageSink& operator=(const StageSink&) = delete;

  void error(const char* text) override;
  void note(const char* text) override;
  void reportLine(const char* text) override;
  void screenLine(const char* text) override;
  void partial(const char* text) override;
  void reportLineEnd() override;
  void pass(const char* text) override;
  void percent(int64_t percent) override;
  void record(const char* text) override;
  // Whether the front end showed the status fields when the sink was made
  // (on the run's thread: the stage's thread does not ask it). The fields
  // the replay sends go to that front end, whose answer holds for the run.
  bool showsRecord() const override { return showsRecord_; }
  // Throws StageFailed.
  [[noreturn]] void fatal(const char* text) override;
  // Throws StageFailed: whether the run has errors depends on the stages
  // before, which have not ended.
  bool errorsFound() const override;

  // From now on every method throws StageFailed (any thread).
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  // Sends every kept line, in order, to to; then the progress figure 50
  // when the stage sent any. Throws what to throws; a spilled line that
  // cannot be read back raises error 107.
  void replay(ReportSink& to);

 private:
  enum Kind : char { kError, kNote, kReport, kScreen, kPartial, kLineEnd, kPass };
  void keep(Kind kind, const char* text);
  void spill();
  static void send(ReportSink& to, Kind kind, const char* text);
  static void sendBatch(ReportSink& to, const std::string& batch);

  const size_t inMemory_;
  const bool showsRecord_ = statusShown();
  std::atomic<bool> cancelled_{false};
  std::string kept_;      // entries: kind, length (4 bytes), text
  int file_ = -1;         // the spilled entries, or -1
  std::vector<size_t> batches_;  // the sizes of the spills, in order
  std::string lastRecord_;       // the record field last sent
  bool anyRecord_ = false;
  bool anyPercent_ = false;
  bool errors_ = false;
};

#endif  // KINMEND_FIXRUN_STAGE_SINK_H_
