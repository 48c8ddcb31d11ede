// The collection walk's events: what the reading half of the walk hands the
// table half, in order.
//
// The collection walk reads each record, walks it against the collection
// grammar and, in its hooks, reads what the record says (its identifier and
// kind, the identifiers its linking lines name) and then works the table
// with it. The reading half needs neither the table nor the run's report,
// so it may run on a thread of its own (collect_ahead.h): its hooks then put
// what they read here as events, and its report lines too (EventSink), and
// the table half takes them in the same order on the run's thread
// (applyCollectEvents), doing there all the hooks would have done after
// their reading. A record's events are kept only when the record's walk has
// ended (recordEnd); a walk that stops part way takes back the events of the
// record it is in (rollback), so the table half never sees half a record.
//
// Layout: one byte for the event's kind, then its fields: a byte (a kind of
// record or link, a flag); an identifier as one byte of length, its bytes
// and a NUL; a text as four bytes of length, its bytes and a NUL; a
// position as eight bytes; numbers in this machine's byte order (the bytes
// never leave the process).
#ifndef KINMEND_REFERENCE_COLLECT_EVENTS_H_
#define KINMEND_REFERENCE_COLLECT_EVENTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reference/pending.h"
#include "report/report_sink.h"

enum class CollectEvent : uint8_t {
  // The report sink's calls, with their text (none for kLineEnd).
  kError,
  kNote,
  kReportLine,
  kScreenLine,
  kPartial,
  kLineEnd,
  kPass,
  kRecordText,
  // An individual or family with a usable identifier (store_xref): its
  // kind, then the identifier.
  kRecord,
  // Another record with a usable identifier (noteOtherRecord): the
  // identifier.
  kOther,
  // A linking line of an individual or family without a usable identifier:
  // the identifier the line names, empty when it names none.
  kLinkWithoutId,
  // A linking line to collect (storePointer): its kind of link, whether
  // the record's SEX line says male, then the identifier it names.
  kPointer,
  // A TRLR or EOF record.
  kTrailer,
  // A record's walk has ended: the input's position after it, and whether
  // its walk stopped the pass.
  kRecordEnd,
};

// A growing run of events. The reading half appends; the table half reads
// the part up to committed().
class CollectEvents {
 public:
  void text(CollectEvent kind, const char* text);
  void record(RecordKind kind, const char* id);
  void other(const char* id);
  void linkWithoutId(const char* id);  // null: the line names no record
  void pointer(uint8_t link, bool male, const char* target);
  void trailer();
  // Ends a record's events and keeps them.
  void recordEnd(int64_t position, bool stopPass);
  // Drops the events since the last recordEnd.
  void rollback() { bytes_.resize(committed_); }

  // The kept events, and their length in bytes.
  const unsigned char* data() const { return bytes_.data(); }
  size_t committed() const { return committed_; }
  // Empties the run of events, keeping its memory.
  void clear() {
    bytes_.clear();
    committed_ = 0;
  }

 private:
  void id(const char* id);
  std::vector<unsigned char> bytes_;
  size_t committed_ = 0;
};

// The report sink of the reading half: every call becomes an event. fatal()
// throws CollectStopped (the reading half stops and the table half reads
// the record again itself); errorsFound() is not asked on that side and
// answers false.
struct CollectStopped {};
class EventSink : public ReportSink {
 public:
  // showsRecord: the answer of the sink the events will reach.
  explicit EventSink(bool showsRecord) : shows_(showsRecord) {}
  // The run of events the calls go to from now on (it must stay alive
  // while it is in use; null before the first).
  void use(CollectEvents* events) { events_ = events; }
  void error(const char* text) override { events_->text(CollectEvent::kError, text); }
  void note(const char* text) override { events_->text(CollectEvent::kNote, text); }
  void reportLine(const char* text) override { events_->text(CollectEvent::kReportLine, text); }
  void screenLine(const char* text) override { events_->text(CollectEvent::kScreenLine, text); }
  void partial(const char* text) override { events_->text(CollectEvent::kPartial, text); }
  void reportLineEnd() override { events_->text(CollectEvent::kLineEnd, nullptr); }
  void pass(const char* text) override { events_->text(CollectEvent::kPass, text); }
  // The walk's percentage is the table half's to send.
  void percent(int64_t) override {}
  void record(const char* text) override { events_->text(CollectEvent::kRecordText, text); }
  bool showsRecord() const override { return shows_; }
  [[noreturn]] void fatal(const char*) override { throw CollectStopped{}; }
  bool errorsFound() const override { return false; }

 private:
  CollectEvents* events_ = nullptr;
  bool shows_;
};

// Reads the events of whole records, as CollectEvents wrote them.
class CollectEventReader {
 public:
  CollectEventReader(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
  // Steps to the next event; false after the last.
  bool next();
  CollectEvent kind() const { return kind_; }
  // The event's text or identifier (NUL-terminated, in the events' bytes;
  // empty when it has none), its byte and its position.
  const char* text() const { return text_; }
  uint8_t byte() const { return byte_; }
  int64_t position() const { return position_; }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  CollectEvent kind_ = CollectEvent::kLineEnd;
  const char* text_ = "";
  uint8_t byte_ = 0;
  int64_t position_ = 0;
};

struct ReferenceWalk;

// What the events of a run of whole records left the walk with.
struct CollectApplied {
  bool stopPass = false;  // a record's walk stopped the pass
};

// Does, on the table's side, what the collection walk's hooks do after
// their reading, for the n bytes of whole records' events at p, in order;
// after each record sends the walk's percentage (sendWalkPercent). Stops
// after a record whose walk stopped the pass.
CollectApplied applyCollectEvents(ReferenceWalk& walk, const unsigned char* p, size_t n,
                                  int quarter, int64_t inputLength);

#endif  // KINMEND_REFERENCE_COLLECT_EVENTS_H_
