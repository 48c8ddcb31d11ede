// Fuzz target: the UTF-16 codec and the first look at a file.
//
// The first input byte picks the byte order (bit 0) and a chunk size (the
// rest, 1 to 128); the remaining bytes are taken both as UTF-16 and as
// UTF-8. Invariants:
//
//  1. Decoding in chunks gives the same text, damaged lines and count as
//     decoding in one piece, and never writes more than outputRoom; the same
//     for encoding.
//  2. What the decoder writes is valid UTF-8 (the encoder replaces nothing
//     in it); what the encoder writes is valid UTF-16 (the decoder replaces
//     nothing in it).
//  3. Without replacements the conversions undo each other exactly.
//  4. The decoder reports a line exactly when it replaced something, each
//     line once and in rising order.
//  5. detect_text_encoding and has_record_line read only the bytes given.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gedlib/text_encoding.h"

namespace {

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

void note_line(uint32_t line, void* context) {
  static_cast<std::vector<uint32_t>*>(context)->push_back(line);
}

struct Result {
  std::string text;
  std::vector<uint32_t> lines;
  uint64_t replaced = 0;
};

Result decode(const std::string& in, TextForm form, size_t piece) {
  Result r;
  Utf16Decoder decoder(form, note_line, &r.lines);
  std::vector<unsigned char> out(Utf16Decoder::outputRoom(piece) + 6);
  for (size_t at = 0; at < in.size(); at += piece) {
    size_t n = std::min(piece, in.size() - at);
    size_t w = decoder.decode(bytes_of(in) + at, n, out.data());
    fuzz::check(w <= Utf16Decoder::outputRoom(n), "the decoder stays inside its room");
    r.text.append(reinterpret_cast<char*>(out.data()), w);
  }
  size_t w = decoder.finish(out.data());
  fuzz::check(w <= 6, "finishing a decoding takes at most 6 bytes");
  r.text.append(reinterpret_cast<char*>(out.data()), w);
  r.replaced = decoder.replacements();
  return r;
}

Result encode(const std::string& in, TextForm form, size_t piece) {
  Result r;
  Utf16Encoder encoder(form);
  std::vector<unsigned char> out(Utf16Encoder::outputRoom(piece));
  for (size_t at = 0; at < in.size(); at += piece) {
    size_t n = std::min(piece, in.size() - at);
    size_t w = encoder.encode(bytes_of(in) + at, n, out.data());
    fuzz::check(w <= Utf16Encoder::outputRoom(n), "the encoder stays inside its room");
    r.text.append(reinterpret_cast<char*>(out.data()), w);
  }
  size_t w = encoder.finish(out.data());
  fuzz::check(w <= 2, "finishing an encoding takes at most 2 bytes");
  r.text.append(reinterpret_cast<char*>(out.data()), w);
  r.replaced = encoder.replacements();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const TextForm form = (data[0] & 1) ? TextForm::kUtf16BE : TextForm::kUtf16LE;
  const size_t piece = 1 + (data[0] >> 1);
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);

  // A copy of exactly the bytes given, so that a read beyond them is caught.
  std::vector<unsigned char> exact(in.begin(), in.end());
  detect_text_encoding(exact.data(), exact.size());
  has_record_line(exact.data(), exact.size());

  Result whole = decode(in, form, in.size() + 1);
  Result pieces = decode(in, form, piece);
  fuzz::check(pieces.text == whole.text && pieces.lines == whole.lines &&
                  pieces.replaced == whole.replaced,
              "decoding in chunks gives what decoding at once gives");
  fuzz::check((whole.replaced > 0) == !whole.lines.empty(),
              "a line is reported exactly when something was replaced");
  for (size_t i = 1; i < whole.lines.size(); ++i) {
    fuzz::check(whole.lines[i] > whole.lines[i - 1], "damaged lines are reported once, in order");
  }
  Result back = encode(whole.text, form, piece);
  fuzz::check(back.replaced == 0, "the decoder writes valid UTF-8");
  if (whole.replaced == 0) fuzz::check(back.text == in, "valid UTF-16 comes back unchanged");

  Result encoded = encode(in, form, in.size() + 1);
  Result encodedPieces = encode(in, form, piece);
  fuzz::check(encodedPieces.text == encoded.text && encodedPieces.replaced == encoded.replaced,
              "encoding in chunks gives what encoding at once gives");
  Result again = decode(encoded.text, form, piece);
  fuzz::check(again.replaced == 0, "the encoder writes valid UTF-16");
  if (encoded.replaced == 0) fuzz::check(again.text == in, "valid UTF-8 comes back unchanged");
  return 0;
}
