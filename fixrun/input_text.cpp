// The fix run's side of text encodings. See input_text.h.
#include "fixrun/input_text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "fixrun/interrupt.h"
#include "fixrun/report.h"
#include "fixrun/run_state.h"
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

// Creates path as a new empty file for writing, removing a file the run
// left under that name before. The name is noted for the interrupt handler
// before the file exists. Returns the descriptor, or -1.
int createFresh(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  noteRunFile(path.c_str());
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reports a line of a UTF-16 input that held a unit which is no character.
void reportReplacedLine(uint32_t line, void* /*context*/) {
  char buffer[80];
  reportMessage(formatMessage(buffer, sizeof buffer,
                              "Unreadable UTF-16 character replaced: line %u", line),
                msgError);
}

}  // namespace

TextEncoding prepareInputText(std::string& path, const std::string& name) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ged_error(410, nullptr);
    return TextEncoding{};
  }
  std::unique_ptr<unsigned char[]> head(new unsigned char[kSniffBytes]);
  ssize_t got = readHead(in, head.get(), kSniffBytes);
  if (got < 0) {
    ::close(in);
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
  head.reset();
  if (!gedcom) {
    ::close(in);
    std::string text = path + " is not a GEDCOM file: none of its lines begins a record as \"0 HEAD\" does.";
    reportMessage(text.c_str(), msgFatal);
    return encoding;
  }
  if (encoding.form == TextForm::kBytes) {
    ::close(in);
    return encoding;
  }

  // UTF-16: the passes read a UTF-8 copy. It is the run's intermediate copy
  // from before it exists, so that every clean-up deletes it.
  const std::string copy = name + ".GEU";
  intermediatePath = copy;
  int out = createFresh(copy);
  if (out < 0) {
    ::close(in);
    intermediatePath.clear();
    ged_error(410, nullptr);
    return encoding;
  }
  int64_t result = decode_utf16_file(in, out, encoding.form, reportReplacedLine, nullptr);
  ::close(in);
  if (::close(out) != 0) result = -1;
  if (result < 0) {
    ged_error(109, nullptr);
    return encoding;
  }
  path = copy;
  return encoding;
}

void startRepairedText(GedStream* out, TextEncoding encoding) {
  if (encoding.mark && out != nullptr) stream_write(out, kUtf8Mark, sizeof kUtf8Mark);
}

void finishRepairedText(const std::string& repairedPath, const std::string& name,
                        TextEncoding encoding) {
  if (encoding.form == TextForm::kBytes) return;
  int in = ::open(repairedPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ged_error(410, nullptr);
    return;
  }
  const std::string encoded = name + ".GEW";
  int out = createFresh(encoded);
  if (out < 0) {
    ::close(in);
    ged_error(410, nullptr);
    return;
  }
  // The copy came from the decoded input and ASCII repairs, so it is valid
  // UTF-8; a replacement here could only stand for bytes that a pass cut,
  // and that line was reported when it was cut.
  int64_t result = encode_utf16_file(in, out, encoding.form);
  ::close(in);
  if (::close(out) != 0) result = -1;
  if (result < 0 || ::rename(encoded.c_str(), repairedPath.c_str()) != 0) {
    ::unlink(encoded.c_str());
    ged_error(109, nullptr);
  }
}
