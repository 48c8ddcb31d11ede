// The fix run's side of text encodings. See input_text.h.
#include "fixrun/input_text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "fixrun/report.h"
#include "gedlib/ged_error.h"

namespace {

// How much of the input the first look reads: enough for the header of any
// GEDCOM file, little enough to cost one read.
constexpr size_t kSniffBytes = 16 * 1024;

constexpr unsigned char kUtf8Mark[3] = {0xEF, 0xBB, 0xBF};

// Reads up to n bytes from the start of fd; returns the count, -1 on error.
ssize_t readHead(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Reports a line of a UTF-16 input that held a unit which is no character.
void reportReplacedLine(uint32_t line, void* /*context*/) {
  char buffer[80];
  reportMessage(formatMessage(buffer, sizeof buffer,
                              "Unreadable UTF-16 character replaced: line %u", line),
                msgError);
}

}  // namespace

TextEncoding sniffInputText(int fd, const std::string& path) {
  std::unique_ptr<unsigned char[]> head(new unsigned char[kSniffBytes]);
  ssize_t got = readHead(fd, head.get(), kSniffBytes);
  if (got < 0) {
    ged_error(410, nullptr);
    return TextEncoding{};
  }
  size_t n = static_cast<size_t>(got);
  const TextEncoding encoding = detect_text_encoding(head.get(), n);

  // Look for a record line in the text as the passes will see it.
  bool gedcom;
  if (encoding.form == TextForm::kBytes) {
    gedcom = has_record_line(head.get(), n);
  } else {
    std::unique_ptr<unsigned char[]> text(new unsigned char[Utf16Decoder::outputRoom(n)]);
    Utf16Decoder look(encoding.form, nullptr, nullptr);
    gedcom = has_record_line(text.get(), look.decode(head.get(), n, text.get()));
  }
  if (!gedcom) {
    std::string text = path + " is not a GEDCOM file: none of its lines begins a record as \"0 HEAD\" does.";
    reportMessage(text.c_str(), msgFatal);
  }
  return encoding;
}

void decodeInputText(int fd, TextEncoding encoding, RunFile& copy, const std::string& copyName) {
  if (!copy.create(copyName) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ged_error(109, nullptr);
    return;
  }
  if (decode_utf16_file(fd, copy.fd(), encoding.form, reportReplacedLine, nullptr) < 0) {
    ged_error(109, nullptr);
  }
}

void startRepairedText(GedStream* out, TextEncoding encoding) {
  if (encoding.mark && out != nullptr) stream_write(out, kUtf8Mark, sizeof kUtf8Mark);
}

void encodeRepairedText(const RunFile& repaired, RunFile& encoded, TextEncoding encoding) {
  // The copy came from the decoded input and ASCII repairs, so it is valid
  // UTF-8; a replacement here could only stand for bytes that a pass cut,
  // and that line was reported when it was cut.
  if (!encoded.create(repaired.name()) || ::lseek(repaired.fd(), 0, SEEK_SET) != 0 ||
      encode_utf16_file(repaired.fd(), encoded.fd(), encoding.form) < 0) {
    ged_error(109, nullptr);
  }
}
