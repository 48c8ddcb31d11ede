// The report sink of a stage run ahead: its lines kept in order until the
// run shows them (stage_sink.h).
#include "fixrun/stage_sink.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "gedlib/ged_error.h"

namespace {

// Writes all of data to fd; false when it could not.
bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes from fd at offset at; false when it could not.
bool readAll(int fd, char* data, size_t n, int64_t at) {
  while (n > 0) {
    ssize_t r = ::pread(fd, data, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

}  // namespace

StageSink::~StageSink() {
  if (file_ >= 0) ::close(file_);
}

void StageSink::error(const char* text) {
  errors_ = true;
  keep(kError, text);
}
void StageSink::note(const char* text) { keep(kNote, text); }
void StageSink::reportLine(const char* text) { keep(kReport, text); }
void StageSink::screenLine(const char* text) { keep(kScreen, text); }
void StageSink::partial(const char* text) { keep(kPartial, text); }
void StageSink::reportLineEnd() { keep(kLineEnd, ""); }
void StageSink::pass(const char* text) { keep(kPass, text); }
void StageSink::percent(int64_t) {
  if (cancelled_.load(std::memory_order_relaxed)) throw StageFailed{};
  anyPercent_ = true;
}
void StageSink::record(const char* text) {
  if (cancelled_.load(std::memory_order_relaxed)) throw StageFailed{};
  lastRecord_ = text != nullptr ? text : "";
  anyRecord_ = true;
}
void StageSink::fatal(const char*) { throw StageFailed{}; }
bool StageSink::errorsFound() const { throw StageFailed{}; }

void StageSink::keep(Kind kind, const char* text) {
  if (cancelled_.load(std::memory_order_relaxed)) throw StageFailed{};
  const size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n > UINT32_MAX) throw StageFailed{};
  const uint32_t length = static_cast<uint32_t>(n);
  kept_.push_back(kind);
  kept_.append(reinterpret_cast<const char*>(&length), sizeof length);
  kept_.append(text != nullptr ? text : "", n);
  if (kept_.size() > inMemory_) spill();
}

// Moves the kept entries to the end of the file, made now if need be.
void StageSink::spill() {
  if (file_ < 0) {
#ifdef O_TMPFILE
    do {
      file_ = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (file_ < 0 && errno == EINTR);
#endif
    if (file_ < 0) throw StageFailed{};
  }
  if (!writeAll(file_, kept_.data(), kept_.size())) throw StageFailed{};
  batches_.push_back(kept_.size());
  kept_.clear();
}

void StageSink::send(ReportSink& to, Kind kind, const char* text) {
  switch (kind) {
    case kError: to.error(text); break;
    case kNote: to.note(text); break;
    case kReport: to.reportLine(text); break;
    case kScreen: to.screenLine(text); break;
    case kPartial: to.partial(text); break;
    case kLineEnd: to.reportLineEnd(); break;
    case kPass: to.pass(text); break;
  }
}

// Sends the entries of batch, which holds whole entries.
void StageSink::sendBatch(ReportSink& to, const std::string& batch) {
  std::string text;
  for (size_t at = 0; at < batch.size();) {
    uint32_t length = 0;
    std::memcpy(&length, batch.data() + at + 1, sizeof length);
    text.assign(batch.data() + at + 1 + sizeof length, length);
    send(to, static_cast<Kind>(batch[at]), text.c_str());
    at += 1 + sizeof length + length;
  }
}

void StageSink::replay(ReportSink& to) {
  // The spilled batches, one read each.
  std::string batch;
  int64_t at = 0;
  for (size_t size : batches_) {
    batch.resize(size);
    // Lines may have been shown already: a read error is the run's.
    if (!readAll(file_, batch.data(), size, at)) {
      ged_error(107, nullptr);
      return;
    }
    sendBatch(to, batch);
    at += static_cast<int64_t>(size);
  }
  sendBatch(to, kept_);
  if (anyRecord_) to.record(lastRecord_.c_str());
  if (anyPercent_) to.percent(50);
}
