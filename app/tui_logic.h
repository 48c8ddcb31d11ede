// The decisions of the text-mode program that need no terminal: how much the
// report window may still take, what a Status field shows, where the views
// stand, what a command-line argument asks for, which mouse reports are
// dropped, how the video mode toggles and when a run may redraw.
//
// Nothing here knows the widget toolkit; the views in tui_views.cpp and the
// application in tui_app.cpp call these and only draw.
#ifndef KINMEND_APP_TUI_LOGIC_H_
#define KINMEND_APP_TUI_LOGIC_H_

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

// ---- The report window's room ----------------------------------------------

// The report window keeps at most 8192 bytes of text, less a line's room
// kept back for the notice that says where the rest of the report is. A
// text is shown only when all of it fits without pushing out anything
// already shown. The first text that does not fit closes the room: nothing
// after it is shown either (a short line after a long one left out would
// stand out of its place), and the window ends with the notice. Line ends
// count one byte each.
class ReportRoom {
 public:
  static constexpr std::size_t kCapacity = 8192;
  static constexpr std::size_t kNoticeRoom = 80;

  // True when a text of length bytes fits in what is left and the room is
  // open; a text that does not fit closes it.
  bool fits(std::size_t length) {
    if (!closed_ && used_ + length < kCapacity - kNoticeRoom) return true;
    closed_ = true;
    return false;
  }
  // Records that bytes were shown.
  void take(std::size_t bytes) { used_ += bytes; }
  std::size_t used() const { return used_; }
  bool closed() const { return closed_; }

 private:
  std::size_t used_ = 0;
  bool closed_ = false;
};

// The notice a full report window ends with, for a report file's NAME:
// "The rest of this report is in NAME.TXT.", NAME being the upper-cased
// base name without its extension (family.ged gives FAMILY), as the run
// names the report.
std::string restOfReportNotice(const std::string& fileName);

// ---- Texts for the screen ---------------------------------------------------

// Turns bytes from a GEDCOM file or a message into characters for the
// screen: valid UTF-8 is decoded, any other byte stands for itself (Latin-1),
// and control characters other than tab become blanks. Never fails.
std::wstring screenText(const char* bytes, std::size_t length);
std::wstring screenText(const std::string& bytes);

// The first width characters of text (all of it when shorter): a Status
// field shows as much as fits on its row and no ellipsis.
std::wstring clipToWidth(const std::wstring& text, std::size_t width);

// Splits text at line feeds (a carriage return before one is dropped).
// "a\nb" gives {"a", "b"}; "a\n" gives {"a", ""}.
std::vector<std::string> splitLines(const std::string& text);

// The width of each value field of the Status box, by message kind (5 Pass,
// 6 Percent Completed, 7 Processing Record); 0 for any other kind.
std::size_t statusFieldWidth(int kind);

// "hh:mm:ss" of local time t, the clock's text.
std::string clockText(std::time_t t);

// ---- Where the views stand --------------------------------------------------

// A rectangle as left, top, right, bottom with right and bottom exclusive,
// in desktop cells counted from 0 (the desktop's row 0 is the screen row
// below the menu bar).
struct DesktopRect {
  int left, top, right, bottom;
};

// A window's place for the toolkit: 1-based column and row inside the
// desktop, width and height.
struct WindowPlace {
  int x, y, width, height;
};

// Desktop cells to the toolkit's window placement.
WindowPlace placeOnDesktop(const DesktopRect& r);

// The fixed views of a run and of the About box.
namespace geometry {
constexpr DesktopRect kReportWindow{3, 1, 78, 14};
constexpr DesktopRect kStatusBox{30, 15, 78, 22};
constexpr DesktopRect kSyntaxErrors{1, 1, 78, 15};
constexpr int kAboutWidth = 39;
constexpr int kAboutHeight = 16;
constexpr int kClockWidth = 9;
}  // namespace geometry

// The desktop rectangle of a width x height box centred on a desktop of
// deskWidth x deskHeight cells (halves rounded towards the top left).
DesktopRect centredOnDesktop(int width, int height, int deskWidth, int deskHeight);

// Columns of a row of buttons laid out centred in a dialog: the row is the
// buttons' widths plus 2 between each, and starts at
// (dialogWidth - rowWidth) / 2. Returns one column per button.
std::vector<int> buttonColumns(int dialogWidth, const std::vector<int>& widths);

// ---- Command-line arguments -------------------------------------------------

// What the program does with one command-line argument before the event
// loop: run a fix on the name at once, or open the file dialog on a pattern.
struct ArgumentPlan {
  enum Action { kRunFix, kOpenDialog } action;
  std::string text;  // the file name or the pattern
};

// The longest argument taken, in bytes; longer ones are cut.
constexpr std::size_t kArgumentLimit = 127;

// An argument ending in "/" gets "*.GED" appended; one that then holds "*"
// or "?" opens the file dialog on it; any other names a file to fix.
ArgumentPlan planArgument(const std::string& arg);

// A pattern for the file dialog: the directory part (ending in "/", empty
// for the current directory) and the file-name pattern.
struct DialogPattern {
  std::string directory;
  std::string filter;
  std::string shown;  // the file-name pattern as the name field shows it
};

// Splits a wildcard into directory and file pattern, and makes the file
// pattern match letters whatever their case ("*.GED" lists family.ged and
// FAMILY.GED): every letter becomes a bracket of its two cases. The name
// field shows the pattern in lower case ("*.ged") rather than the brackets.
DialogPattern dialogPattern(const std::string& wildcard);

// ---- Mouse reports ----------------------------------------------------------

// The length of the mouse report at the start of buf when it reports a
// button other than the left one (pressed, released or held while moving),
// else 0: such clicks do nothing anywhere in the program. Understands the
// X11 report (ESC [ M b x y), the SGR report (ESC [ < b ; x ; y M/m) and the
// urxvt report (ESC [ b ; x ; y M). Wheel reports are left alone.
std::size_t droppedMouseReport(const char* buf, std::size_t length);

// ---- Keys typed during a run ------------------------------------------------

// Whether bytes read from the terminal while a run holds the event loop ask
// to stop the run: a Ctrl-C (0x03), or an Esc that stands alone (at the end
// of the bytes, or followed by another Esc). An Esc that starts a key or
// mouse sequence (ESC [ or ESC O) or an Alt key (ESC and a character) does
// not. Every other byte is thrown away by the caller: keys typed during a
// run must not act after it.
bool inputAsksToStop(const char* bytes, std::size_t length);

// ---- Video mode -------------------------------------------------------------

// The screen mode word: bit 0x0100 is the small-font (many lines) mode.
struct VideoMode {
  int mode;
  int shadowWidth;  // columns of the window shadow
  int rows;         // rows asked of a terminal that can change them
};

constexpr int kSmallFontBit = 0x0100;

// Toggles the small-font bit of mode: the shadow is 1 column wide in the
// small-font mode and 2 otherwise; a terminal is asked for 50 rows in the
// small-font mode and baseRows otherwise.
VideoMode toggleVideoMode(int mode, int baseRows);

// ---- Redrawing during a run ------------------------------------------------

// A run sends messages far faster than a terminal can be redrawn. The views
// keep the latest texts, and this budget says when to show them: at most
// once per interval, whatever the number of messages.
class RedrawBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RedrawBudget(Clock::duration interval = std::chrono::milliseconds(50))
      : interval_(interval) {}

  // True when a redraw is due at now (the first call always is); a true
  // answer starts the next interval.
  bool due(Clock::time_point now) {
    if (started_ && now - last_ < interval_) return false;
    started_ = true;
    last_ = now;
    return true;
  }
  // Forgets the last redraw, so the next call is due.
  void reset() { started_ = false; }

 private:
  Clock::duration interval_;
  Clock::time_point last_{};
  bool started_ = false;
};

#endif  // KINMEND_APP_TUI_LOGIC_H_
