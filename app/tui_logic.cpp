// The text-mode program's decisions that need no terminal. See tui_logic.h.
//
// Everything here is a pure function of its arguments (clockText reads the
// local time zone), so the tests in tests/tui check it without a screen.
#include "app/tui_logic.h"

#include <cstring>

namespace {

// The length of the UTF-8 sequence starting at s[i] when it is valid and
// complete, else 0.
std::size_t utf8Length(const unsigned char* s, std::size_t i, std::size_t n, wchar_t* out) {
  unsigned char c = s[i];
  std::size_t len;
  wchar_t value;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    value = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    value = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    value = (value << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && value < 0x800) || (len == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *out = value;
  return len;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::wstring screenText(const char* bytes, std::size_t length) {
  std::wstring out;
  if (bytes == nullptr) return out;
  out.reserve(length);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < length;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back((c < 0x20 && c != '\t') || c == 0x7F ? L' ' : static_cast<wchar_t>(c));
      ++i;
      continue;
    }
    wchar_t decoded;
    if (std::size_t len = utf8Length(s, i, length, &decoded)) {
      out.push_back(decoded);
      i += len;
    } else {
      // A byte that is not part of valid UTF-8 stands for the Latin-1
      // character of its value; the C1 controls become blanks.
      out.push_back(c < 0xA0 ? L' ' : static_cast<wchar_t>(c));
      ++i;
    }
  }
  return out;
}

std::wstring screenText(const std::string& bytes) { return screenText(bytes.data(), bytes.size()); }

std::wstring clipToWidth(const std::wstring& text, std::size_t width) {
  return text.size() <= width ? text : text.substr(0, width);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::size_t stop = end == std::string::npos ? text.size() : end;
    std::size_t len = stop - start;
    if (end != std::string::npos && len > 0 && text[stop - 1] == '\r') --len;
    lines.push_back(text.substr(start, len));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::size_t statusFieldWidth(int kind) {
  switch (kind) {
    case 5: return 1;
    case 6: return 11;
    case 7: return 43;
    default: return 0;
  }
}

std::string clockText(std::time_t t) {
  std::tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return "        ";
  char buf[16];
  if (std::strftime(buf, sizeof buf, "%H:%M:%S", &parts) != 8) return "        ";
  return buf;
}

WindowPlace placeOnDesktop(const DesktopRect& r) {
  return WindowPlace{r.left + 1, r.top + 1, r.right - r.left, r.bottom - r.top};
}

DesktopRect centredOnDesktop(int width, int height, int deskWidth, int deskHeight) {
  int left = (deskWidth - width) / 2;
  int top = (deskHeight - height) / 2;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  return DesktopRect{left, top, left + width, top + height};
}

std::vector<int> buttonColumns(int dialogWidth, const std::vector<int>& widths) {
  int row = 0;
  for (int w : widths) row += w + 2;
  row -= 2;
  std::vector<int> columns;
  int x = (dialogWidth - row) / 2;
  for (int w : widths) {
    columns.push_back(x);
    x += w + 2;
  }
  return columns;
}

ArgumentPlan planArgument(const std::string& arg) {
  std::string text = arg.substr(0, kArgumentLimit);
  if (!text.empty() && text.back() == '/') text += "*.GED";
  if (text.find_first_of("*?") != std::string::npos) return {ArgumentPlan::kOpenDialog, text};
  return {ArgumentPlan::kRunFix, text};
}

DialogPattern dialogPattern(const std::string& wildcard) {
  DialogPattern p;
  std::size_t slash = wildcard.rfind('/');
  std::string name = wildcard;
  if (slash != std::string::npos) {
    p.directory = wildcard.substr(0, slash + 1);
    name = wildcard.substr(slash + 1);
  }
  if (name.empty()) name = "*.GED";
  for (char c : name) {
    p.shown += isLetter(c) ? static_cast<char>(c | 0x20) : c;
    if (isLetter(c)) {
      char lower = static_cast<char>(c | 0x20);
      char upper = static_cast<char>(c & ~0x20);
      p.filter += '[';
      p.filter += lower;
      p.filter += upper;
      p.filter += ']';
    } else {
      p.filter += c;
    }
  }
  return p;
}

namespace {

// Reads a decimal number at buf[*i]; false when there is no digit.
bool readNumber(const char* buf, std::size_t length, std::size_t* i, long* value) {
  std::size_t start = *i;
  long v = 0;
  while (*i < length && buf[*i] >= '0' && buf[*i] <= '9') {
    if (v < 100000) v = v * 10 + (buf[*i] - '0');
    ++*i;
  }
  *value = v;
  return *i > start;
}

// Whether a button code names the middle (1) or right (2) button, pressed,
// released (SGR) or held while moving (bit 32). Wheel codes (bit 64) pass;
// the X11 and urxvt release (3) names no button and passes too.
bool otherButton(long code) {
  if (code & 64) return false;
  long button = code & 3;
  return button == 1 || button == 2;
}

}  // namespace

std::string restOfReportNotice(const std::string& fileName) {
  std::string name = fileName.substr(fileName.rfind('/') == std::string::npos ? 0 : fileName.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return "The rest of this report is in " + name + ".TXT.";
}

bool inputAsksToStop(const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == '\x03') return true;
    if (bytes[i] != '\x1b') continue;
    if (i + 1 == length || bytes[i + 1] == '\x1b') return true;
    // A sequence or an Alt key: skip its introducer; the rest of a sequence
    // is neither a Ctrl-C nor an Esc.
    ++i;
  }
  return false;
}

std::size_t droppedMouseReport(const char* buf, std::size_t length) {
  if (buf == nullptr || length < 3 || buf[0] != '\033' || buf[1] != '[') return 0;
  if (buf[2] == 'M') {
    // X11: three bytes follow, each the value plus 32.
    if (length < 6) return 0;
    long code = static_cast<unsigned char>(buf[3]) - 32;
    return otherButton(code) ? 6 : 0;
  }
  std::size_t i = 2;
  bool sgr = buf[2] == '<';
  if (sgr) ++i;
  long code, x, y;
  if (!readNumber(buf, length, &i, &code) || i >= length || buf[i] != ';') return 0;
  ++i;
  if (!readNumber(buf, length, &i, &x) || i >= length || buf[i] != ';') return 0;
  ++i;
  if (!readNumber(buf, length, &i, &y) || i >= length) return 0;
  char end = buf[i];
  if (sgr) {
    if (end != 'M' && end != 'm') return 0;
  } else {
    if (end != 'M') return 0;
    code -= 32;  // urxvt adds 32 like X11
  }
  return otherButton(code) ? i + 1 : 0;
}

VideoMode toggleVideoMode(int mode, int baseRows) {
  int next = mode ^ kSmallFontBit;
  bool small = (next & kSmallFontBit) != 0;
  return VideoMode{next, small ? 1 : 2, small ? 50 : baseRows};
}
