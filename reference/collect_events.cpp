// The collection walk's events (collect_events.h): writing and reading them.
#include "reference/collect_events.h"

#include <cstring>

// Writes an identifier as one length byte, its bytes (at most 255) and a NUL; a null id writes a
// zero length and only the NUL, which the reader gives back as an empty text.
void CollectEvents::id(const char* id) {
  size_t n = id != nullptr ? std::strlen(id) : 0;
  if (n > 255) n = 255;  // identifiers here hold at most kMaxIdLength bytes
  bytes_.push_back(static_cast<unsigned char>(n));
  bytes_.insert(bytes_.end(), id, id + n);
  bytes_.push_back(0);
}

// Every kind but kLineEnd takes four length bytes, the text and a NUL after its kind byte, so "ab"
// takes eight bytes in all.
void CollectEvents::text(CollectEvent kind, const char* text) {
  bytes_.push_back(static_cast<unsigned char>(kind));
  if (kind == CollectEvent::kLineEnd) return;
  const uint32_t n = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
  const size_t at = bytes_.size();
  bytes_.resize(at + sizeof n);
  std::memcpy(bytes_.data() + at, &n, sizeof n);
  if (n > 0) bytes_.insert(bytes_.end(), text, text + n);
  bytes_.push_back(0);
}

void CollectEvents::record(RecordKind kind, const char* id) {
  bytes_.push_back(static_cast<unsigned char>(CollectEvent::kRecord));
  bytes_.push_back(static_cast<unsigned char>(kind));
  this->id(id);
}

void CollectEvents::other(const char* id) {
  bytes_.push_back(static_cast<unsigned char>(CollectEvent::kOther));
  this->id(id);
}

void CollectEvents::linkWithoutId(const char* id) {
  bytes_.push_back(static_cast<unsigned char>(CollectEvent::kLinkWithoutId));
  this->id(id);
}

void CollectEvents::pointer(uint8_t link, bool male, const char* target) {
  bytes_.push_back(static_cast<unsigned char>(CollectEvent::kPointer));
  // The link goes in the upper seven bits and the male flag in bit 0 (link 3, male: 7), so the
  // link must be below 128.
  bytes_.push_back(static_cast<unsigned char>(link << 1 | (male ? 1 : 0)));
  id(target);
}

void CollectEvents::trailer() { bytes_.push_back(static_cast<unsigned char>(CollectEvent::kTrailer)); }

// Moving committed_ to the end keeps this record's events: a later rollback drops only what
// follows, and the table half reads up to here.
void CollectEvents::recordEnd(int64_t position, bool stopPass) {
  bytes_.push_back(static_cast<unsigned char>(CollectEvent::kRecordEnd));
  bytes_.push_back(stopPass ? 1 : 0);
  const size_t at = bytes_.size();
  bytes_.resize(at + sizeof position);
  std::memcpy(bytes_.data() + at, &position, sizeof position);
  committed_ = bytes_.size();
}

// Text and byte are reset so that an event without them reads as "" and 0; only the kind byte is
// checked against end_, so the bytes must be whole events as written.
bool CollectEventReader::next() {
  if (p_ >= end_) return false;
  kind_ = static_cast<CollectEvent>(*p_++);
  text_ = "";
  byte_ = 0;
  // The identifier's NUL ends the text in place; p_ steps past its bytes and the NUL.
  auto takeId = [this] {
    const uint8_t n = *p_++;
    text_ = reinterpret_cast<const char*>(p_);
    p_ += n + 1;
  };
  switch (kind_) {
    case CollectEvent::kLineEnd:
    case CollectEvent::kTrailer:
      break;
    case CollectEvent::kRecord:
    case CollectEvent::kPointer:
      byte_ = *p_++;
      takeId();
      break;
    case CollectEvent::kOther:
    case CollectEvent::kLinkWithoutId:
      takeId();
      break;
    case CollectEvent::kRecordEnd:
      byte_ = *p_++;
      // Only kRecordEnd sets the position; other events leave the last one in place.
      std::memcpy(&position_, p_, sizeof position_);
      p_ += sizeof position_;
      break;
    // Every other kind is one of the sink's texts, from kError to kRecordText.
    default: {  // the sink's calls with a text
      uint32_t n;
      std::memcpy(&n, p_, sizeof n);
      p_ += sizeof n;
      text_ = reinterpret_cast<const char*>(p_);
      p_ += n + 1;
      break;
    }
  }
  return true;
}
