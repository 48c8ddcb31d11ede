// Text encodings of GEDCOM files: telling which one a file uses, and
// converting UTF-16 to and from the UTF-8 that the passes read.
//
// The passes work on bytes, so ASCII, ANSEL and UTF-8 files go through them
// as they are (TextForm::kBytes). A UTF-16 file ("1 CHAR UNICODE") holds a
// zero byte beside every ASCII character and would be junk to them: the run
// decodes it to UTF-8 first and encodes the repaired copy back.
//
// Invariants of the conversions:
//   * Streamed: whole files go through fixed buffers of kCodecChunk bytes,
//     one read or write system call per chunk.
//   * Characters map one to one, the byte-order mark included: FF FE or
//     FE FF at the start decodes to U+FEFF (EF BB BF) and EF BB BF encodes
//     back to the mark of the chosen byte order. So a decoded copy starts
//     with EF BB BF exactly when the UTF-16 file had a mark, and a repaired
//     copy that starts with EF BB BF gets the mark back.
//   * Line ends map one to one: every CR and LF code unit becomes one CR or
//     LF byte and back, so line numbers agree between the two forms.
//   * Nothing is dropped silently. What is no character becomes U+FFFD, the
//     replacement character: in UTF-16 an unpaired surrogate or a lone last
//     byte (an odd byte count), whose line the decoder hands to its caller;
//     in UTF-8 each maximal invalid sequence (a stray continuation byte, a
//     truncated, overlong or surrogate sequence, a value beyond U+10FFFF),
//     which the encoder counts.
#ifndef KINMEND_GEDLIB_TEXT_ENCODING_H_
#define KINMEND_GEDLIB_TEXT_ENCODING_H_

#include <cstddef>
#include <cstdint>

// How a file's bytes stand for its text.
enum class TextForm : uint8_t {
  kBytes,    // one byte per byte: ASCII, ANSEL, UTF-8 and the like
  kUtf16LE,  // UTF-16, low byte first
  kUtf16BE,  // UTF-16, high byte first
};

struct TextEncoding {
  TextForm form = TextForm::kBytes;
  bool mark = false;  // the file begins with a byte-order mark (FF FE, FE FF or EF BB BF)
};

// The bytes of input each conversion step takes at most.
constexpr size_t kCodecChunk = 64 * 1024;

// The encoding of a file whose first n bytes are head: UTF-16 when it starts
// with FF FE or FE FF, or without a mark when its first code unit is "0", a
// blank, a tab, CR or LF with a zero high byte; else kBytes.
TextEncoding detect_text_encoding(const unsigned char* head, size_t n);

// True when the UTF-8 text[0..n) holds a line that begins a GEDCOM record:
// at the start of the text (after a UTF-8 mark) or after CR or LF, optional
// blanks and tabs, "0", blanks, then "@", a letter, a digit or "_".
bool has_record_line(const unsigned char* text, size_t n);

// Streaming UTF-16 to UTF-8 decoder. Lines are counted as the syntax pass
// counts them (CR LF and LF CR are one line end, CR CR two), from 1.
class Utf16Decoder {
 public:
  // Called once for every line that holds a replacement character.
  typedef void (*DamageHook)(uint32_t line, void* context);

  // A decoder for form (kUtf16LE or kUtf16BE); hook may be null.
  Utf16Decoder(TextForm form, DamageHook hook, void* context);

  // The room decode needs at out for n bytes of input.
  static constexpr size_t outputRoom(size_t n) { return 3 * (n / 2 + 3); }

  // Decodes in[0..n) to out (outputRoom(n) bytes); returns the bytes written.
  // Half a code unit or a high surrogate at the end waits for the next call.
  size_t decode(const unsigned char* in, size_t n, unsigned char* out);

  // Ends the input: what still waits becomes U+FFFD. Returns the bytes
  // written to out (at least 6 bytes of room).
  size_t finish(unsigned char* out);

  // Replacement characters written so far.
  uint64_t replacements() const { return replaced_; }

 private:
  size_t put(uint32_t code, unsigned char* out);
  void replaceHere();
  void countLine(uint32_t unit);

  bool bigEndian_;
  DamageHook hook_;
  void* context_;
  int heldByte_ = -1;         // the first byte of a code unit split by a chunk end
  uint32_t highSurrogate_ = 0;  // a high surrogate waiting for its pair, or 0
  uint32_t line_ = 1;
  uint32_t lastEnd_ = 0;       // the line-end unit just passed, 0 after any other
  uint32_t lastDamaged_ = 0;   // the last line handed to the hook
  uint64_t replaced_ = 0;
};

// Streaming UTF-8 to UTF-16 encoder.
class Utf16Encoder {
 public:
  // An encoder for form (kUtf16LE or kUtf16BE).
  explicit Utf16Encoder(TextForm form);

  // The room encode needs at out for n bytes of input.
  static constexpr size_t outputRoom(size_t n) { return 2 * (n + 4); }

  // Encodes in[0..n) to out (outputRoom(n) bytes); returns the bytes
  // written. A sequence split by the chunk end waits for the next call.
  size_t encode(const unsigned char* in, size_t n, unsigned char* out);

  // Ends the input: an unfinished sequence becomes U+FFFD. Returns the bytes
  // written to out (at least 2 bytes of room).
  size_t finish(unsigned char* out);

  // Replacement characters written so far.
  uint64_t replacements() const { return replaced_; }

 private:
  size_t put(uint32_t code, unsigned char* out);

  bool bigEndian_;
  uint32_t code_ = 0;    // the bits of the sequence under way
  int need_ = 0;         // continuation bytes still wanted
  uint8_t lower_ = 0x80; // the range the next continuation byte must lie in
  uint8_t upper_ = 0xBF;
  uint64_t replaced_ = 0;
};

// Reads the UTF-16 file open at inFd to its end and writes it as UTF-8 to
// outFd; damaged lines go to hook. Returns the replacement count, or -1
// when a read or write failed (errno tells why).
int64_t decode_utf16_file(int inFd, int outFd, TextForm form, Utf16Decoder::DamageHook hook,
                          void* context);

// Reads the UTF-8 file open at inFd to its end and writes it as UTF-16 in
// form to outFd. Returns the replacement count, or -1 when a read or write
// failed.
int64_t encode_utf16_file(int inFd, int outFd, TextForm form);

#endif  // KINMEND_GEDLIB_TEXT_ENCODING_H_
