// Text encodings of GEDCOM files. See text_encoding.h.
#include "gedlib/text_encoding.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace {

// Written in place of every unit, pair or byte sequence that is no character; as UTF-8 it takes
// three bytes, and as UTF-16 one code unit.
constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kCR = 0x0D;
constexpr uint32_t kLF = 0x0A;

// True for the first code unit of a UTF-16 file without a mark: what a
// GEDCOM file can begin with.
bool opensLine(unsigned char c) {
  return c == '0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The bytes that may begin the word after a record's "0": "@" for a cross-reference, "_" for a
// user tag, or an ASCII letter or digit.
bool isTagStart(unsigned char c) {
  return c == '@' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Reads up to n bytes, retrying after a signal; 0 at the end, -1 on error.
ssize_t readSome(int fd, unsigned char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    // Only EINTR is retried; a byte count, 0 at the end, or any other error goes back to the
    // caller with errno as read left it.
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Writes all of buf[0..n); false when a write failed.
bool writeAll(int fd, const unsigned char* buf, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, buf, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing would make the loop spin forever, so it counts as a failure, with
    // EIO set for the caller's errno.
    if (put == 0) {
      errno = EIO;
      return false;
    }
    buf += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

TextEncoding detect_text_encoding(const unsigned char* head, size_t n) {
  TextEncoding e;
  // Fewer than two bytes cannot show a mark or a code unit, so the default kBytes without a mark
  // is returned.
  if (head == nullptr || n < 2) return e;
  if (head[0] == 0xFF && head[1] == 0xFE) {
    e.form = TextForm::kUtf16LE;
    e.mark = true;
  } else if (head[0] == 0xFE && head[1] == 0xFF) {
    e.form = TextForm::kUtf16BE;
    e.mark = true;
  } else if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    // A UTF-8 mark leaves form at kBytes: such files go through as bytes.
    e.mark = true;
  } else if (head[1] == 0 && opensLine(head[0])) {
    e.form = TextForm::kUtf16LE;
  } else if (head[0] == 0 && opensLine(head[1])) {
    e.form = TextForm::kUtf16BE;
  }
  return e;
}

bool has_record_line(const unsigned char* text, size_t n) {
  if (text == nullptr) return false;
  size_t i = (n >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) ? 3 : 0;
  while (i < n) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    // The i + 2 < n test leaves room for a tag byte after "0" and one blank. For "0 @I1@ INDI", i
    // is 0, j skips the blank at 1 and finds "@" at 2.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
      size_t j = i + 1;
      while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < n && isTagStart(text[j])) return true;
    }
    while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
    while (i < n && (text[i] == '\r' || text[i] == '\n')) ++i;
  }
  return false;
}

// ---- UTF-16 to UTF-8 ---------------------------------------------------------

Utf16Decoder::Utf16Decoder(TextForm form, DamageHook hook, void* context)
    : bigEndian_(form == TextForm::kUtf16BE), hook_(hook), context_(context) {}

// Encodes one code point as UTF-8. For example, U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
size_t Utf16Decoder::put(uint32_t code, unsigned char* out) {
  if (code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 4;
}

// Counts a replacement on the current line and tells the hook, once a line.
void Utf16Decoder::replaceHere() {
  ++replaced_;
  // lastDamaged_ starts at 0 and lines count from 1, so the first damaged line always reaches the
  // hook, and later replacements on it do not.
  if (line_ != lastDamaged_) {
    lastDamaged_ = line_;
    if (hook_ != nullptr) hook_(line_, context_);
  }
}

// Moves the line count past unit: a CR or LF begins a line end unless it
// completes the pair that the other one began.
void Utf16Decoder::countLine(uint32_t unit) {
  if (unit == kCR || unit == kLF) {
    // For CR LF, the CR counts a line and the LF only clears lastEnd_. For CR CR, the second CR
    // equals lastEnd_ and counts again. For LF CR LF, the count rises twice.
    if (lastEnd_ != 0 && lastEnd_ != unit) {
      lastEnd_ = 0;
    } else {
      ++line_;
      lastEnd_ = unit;
    }
  } else {
    lastEnd_ = 0;
  }
}

size_t Utf16Decoder::decode(const unsigned char* in, size_t n, unsigned char* out) {
  size_t w = 0;
  size_t i = 0;
  for (;;) {
    uint32_t unit;
    // A byte held back from the previous call is the first byte of this unit, and the first input
    // byte completes it.
    if (heldByte_ >= 0) {
      if (i >= n) break;
      unsigned first = static_cast<unsigned>(heldByte_);
      unit = bigEndian_ ? (first << 8 | in[i]) : (in[i] << 8 | first);
      heldByte_ = -1;
      ++i;
    } else if (i + 1 < n) {
      unit = bigEndian_ ? (static_cast<uint32_t>(in[i]) << 8 | in[i + 1])
                        : (static_cast<uint32_t>(in[i + 1]) << 8 | in[i]);
      i += 2;
    } else {
      // An odd byte at the end of the chunk waits for the next call, or for finish.
      if (i < n) heldByte_ = in[i];
      break;
    }
    if (highSurrogate_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        w += put(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00), out + w);
        highSurrogate_ = 0;
        continue;
      }
      // An unpaired high surrogate becomes one replacement, and the current unit is then handled
      // below as if nothing preceded it.
      highSurrogate_ = 0;
      replaceHere();
      w += put(kReplacement, out + w);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate_ = unit;
      // A surrogate breaks a CR LF pair, so the next line end counts on its own. The high
      // surrogate itself writes nothing until its pair or finish decides.
      lastEnd_ = 0;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      replaceHere();
      w += put(kReplacement, out + w);
      lastEnd_ = 0;
    } else {
      w += put(unit, out + w);
      countLine(unit);
    }
  }
  return w;
}

size_t Utf16Decoder::finish(unsigned char* out) {
  size_t w = 0;
  // The held byte follows the pending surrogate in the input, so the surrogate's replacement is
  // written first. Both together take the 6 bytes of room.
  if (highSurrogate_ != 0) {
    highSurrogate_ = 0;
    replaceHere();
    w += put(kReplacement, out + w);
  }
  if (heldByte_ >= 0) {
    heldByte_ = -1;
    replaceHere();
    w += put(kReplacement, out + w);
  }
  return w;
}

// ---- UTF-8 to UTF-16 ---------------------------------------------------------

Utf16Encoder::Utf16Encoder(TextForm form) : bigEndian_(form == TextForm::kUtf16BE) {}

size_t Utf16Encoder::put(uint32_t code, unsigned char* out) {
  auto unit = [this](uint32_t u, unsigned char* at) {
    at[bigEndian_ ? 0 : 1] = static_cast<unsigned char>(u >> 8);
    at[bigEndian_ ? 1 : 0] = static_cast<unsigned char>(u & 0xFF);
  };
  if (code < 0x10000) {
    unit(code, out);
    return 2;
  }
  // For example, U+1F600 less 0x10000 is 0xF600, which splits into D800 + 0x3D = D83D and DC00 +
  // 0x200 = DE00.
  code -= 0x10000;
  unit(0xD800 + (code >> 10), out);
  unit(0xDC00 + (code & 0x3FF), out + 2);
  return 4;
}

size_t Utf16Encoder::encode(const unsigned char* in, size_t n, unsigned char* out) {
  size_t w = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char b = in[i];
    if (need_ > 0) {
      // lower_ and upper_ narrow only the first continuation byte and are reset to 80..BF after
      // it. E0 80 fails here because 80 lies below A0.
      if (b >= lower_ && b <= upper_) {
        code_ = code_ << 6 | (b & 0x3F);
        lower_ = 0x80;
        upper_ = 0xBF;
        ++i;
        if (--need_ == 0) w += put(code_, out + w);
        continue;
      }
      // The sequence breaks off: its bytes so far are one replacement, and
      // this byte is read again as the start of what follows.
      need_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      ++replaced_;
      w += put(kReplacement, out + w);
      // i is not advanced, so the breaking byte is read again; the 80 of E0 80 then becomes a
      // second replacement as a stray continuation byte.
      continue;
    }
    ++i;
    if (b < 0x80) {
      // An ASCII byte is a code unit with a zero high byte.
      out[w + (bigEndian_ ? 0 : 1)] = 0;
      out[w + (bigEndian_ ? 1 : 0)] = b;
      w += 2;
    } else if (b >= 0xC2 && b <= 0xDF) {
      code_ = b & 0x1F;
      need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      code_ = b & 0x0F;
      need_ = 2;
      if (b == 0xE0) lower_ = 0xA0;  // no overlong forms
      if (b == 0xED) upper_ = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      code_ = b & 0x07;
      need_ = 3;
      if (b == 0xF0) lower_ = 0x90;  // no overlong forms
      if (b == 0xF4) upper_ = 0x8F;  // nothing beyond U+10FFFF
    } else {
      ++replaced_;
      w += put(kReplacement, out + w);
    }
  }
  return w;
}

size_t Utf16Encoder::finish(unsigned char* out) {
  // Only a sequence still under way needs ending; otherwise nothing is written.
  if (need_ == 0) return 0;
  need_ = 0;
  lower_ = 0x80;
  upper_ = 0xBF;
  ++replaced_;
  return put(kReplacement, out);
}

// ---- Whole files -------------------------------------------------------------

int64_t decode_utf16_file(int inFd, int outFd, TextForm form, Utf16Decoder::DamageHook hook,
                          void* context) {
  std::unique_ptr<unsigned char[]> in(new unsigned char[kCodecChunk]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[Utf16Decoder::outputRoom(kCodecChunk)]);
  Utf16Decoder decoder(form, hook, context);
  for (;;) {
    ssize_t got = readSome(inFd, in.get(), kCodecChunk);
    if (got < 0) return -1;
    // A read of 0 marks the end: finish writes what still waits, and the loop stops after that
    // last write.
    size_t w = got == 0 ? decoder.finish(out.get())
                        : decoder.decode(in.get(), static_cast<size_t>(got), out.get());
    if (!writeAll(outFd, out.get(), w)) return -1;
    if (got == 0) break;
  }
  // Damage does not stop the conversion; the count of replacements tells the caller how much there
  // was.
  return static_cast<int64_t>(decoder.replacements());
}

int64_t encode_utf16_file(int inFd, int outFd, TextForm form) {
  std::unique_ptr<unsigned char[]> in(new unsigned char[kCodecChunk]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[Utf16Encoder::outputRoom(kCodecChunk)]);
  Utf16Encoder encoder(form);
  for (;;) {
    // As in decode_utf16_file, a failed read ends the run at once, and the bytes already written
    // stay in outFd.
    ssize_t got = readSome(inFd, in.get(), kCodecChunk);
    if (got < 0) return -1;
    size_t w = got == 0 ? encoder.finish(out.get())
                        : encoder.encode(in.get(), static_cast<size_t>(got), out.get());
    if (!writeAll(outFd, out.get(), w)) return -1;
    if (got == 0) break;
  }
  return static_cast<int64_t>(encoder.replacements());
}
