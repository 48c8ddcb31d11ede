// The views of the text-mode program, built on the FINAL CUT toolkit: the
// clock, the status line, the menu classes that know their help contexts,
// the report window, the Status box, and the dialogs (Syntax Errors, About,
// help, open file, change directory).
//
// Positions follow the toolkit: 1-based, windows relative to the desktop
// (the screen rows between the menu bar and the status line), children
// relative to their dialog's inside.
#ifndef KINMEND_APP_TUI_VIEWS_H_
#define KINMEND_APP_TUI_VIEWS_H_

// The toolkit's headers pull in <linux/wait.h>, which clashes with
// <sys/wait.h> included after them; taking it first keeps both usable.
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include <final/final.h>

#include "app/tui_help.h"
#include "app/tui_logic.h"

// ---- Help contexts ----------------------------------------------------------

// Views that have a help context of their own carry this. The context of
// the focused view is that of the nearest view, from the focused widget
// outwards, that has one; 0 when none has.
struct HelpContext {
  explicit HelpContext(int context) : helpCtx(context) {}
  virtual ~HelpContext() = default;
  int helpCtx;
};

int helpContextOf(const finalcut::FWidget* widget);
int focusedHelpContext();

// Where F1 goes: the application installs the handler that shows the
// topic; views call requestHelp with their context.
void setHelpHandler(std::function<void(int)> handler);
void requestHelp(int context);

// ---- Menus ------------------------------------------------------------------

class TMenuItem : public finalcut::FMenuItem, public HelpContext {
 public:
  TMenuItem(finalcut::FString&& text, finalcut::FWidget* menu, int context)
      : finalcut::FMenuItem(std::move(text), menu), HelpContext(context) {}
};

// A drop-down menu; F1 shows the topic of the highlighted item (or of the
// menu when none is), because the toolkit delivers no keys but the menu's
// own while it is open.
class THelpMenu : public finalcut::FMenu, public HelpContext {
 public:
  THelpMenu(finalcut::FString&& text, finalcut::FWidget* bar, int context)
      : finalcut::FMenu(std::move(text), bar), HelpContext(context) {}
  void onKeyPress(finalcut::FKeyEvent* ev) override;
};

// The menu bar; F1 while a title is highlighted shows that menu's topic.
class TMenuBar : public finalcut::FMenuBar {
 public:
  explicit TMenuBar(finalcut::FWidget* parent) : finalcut::FMenuBar(parent) {}
  void onKeyPress(finalcut::FKeyEvent* ev) override;
};

// ---- Clock and status line --------------------------------------------------

// The time of day at the right end of the menu bar, redrawn only when the
// second changes.
class TTimeDisplay : public finalcut::FWindow {
 public:
  explicit TTimeDisplay(finalcut::FWidget* parent);
  // Takes the current time; redraws when it differs from what is shown.
  void updateTime();
  // Keeps the clock at the right end of the top row.
  void place();

 protected:
  void adjustSize() override;
  void draw() override;
  void onTimer(finalcut::FTimerEvent* ev) override;

 private:
  std::string lastTime_ = "        ";
  std::string timeToDraw_ = "        ";
};

// The bottom line: "~F1~ Help", "~Alt-X~ Exit", "~Alt-V~ Toggle Video
// Mode", the text between tildes highlighted. A left click on an item sends
// its command; the keys themselves are handled with the menus.
class TStatusLine : public finalcut::FWindow {
 public:
  struct Item {
    const char* text;
    int command;
  };
  TStatusLine(finalcut::FWidget* parent, std::vector<Item> items, std::function<void(int)> send);
  // Keeps the line on the bottom row.
  void place();

 protected:
  void adjustSize() override;
  void draw() override;
  void onMouseUp(finalcut::FMouseEvent* ev) override;

 private:
  std::vector<Item> items_;
  std::function<void(int)> send_;
};

// ---- Report window and Status box ------------------------------------------

// A scrolling text view whose Home, End, Ctrl-Home, Ctrl-End, Ctrl-PgUp and
// Ctrl-PgDn go to the first or last line (the toolkit's view moves only by
// lines and pages).
class TTextView : public finalcut::FTextView {
 public:
  explicit TTextView(finalcut::FWidget* parent) : finalcut::FTextView(parent) {}
  void onKeyPress(finalcut::FKeyEvent* ev) override;
};

// Adds exactly one line to a text view, a blank line included (the view
// itself turns an empty text into two lines and drops trailing blanks).
void appendTextLine(finalcut::FTextView& view, const std::wstring& text);

// A window that can be moved and resized from the keyboard (the Windows
// menu's Resize/move): arrows move it, Shift+arrows resize it, Enter ends
// the mode and Esc ends it with the window put back where it was. While the
// mode lasts the window takes every key (the toolkit's move/size widget).
class TMovableDialog : public finalcut::FDialog {
 public:
  explicit TMovableDialog(finalcut::FWidget* parent) : finalcut::FDialog(parent) {}
  // A window that goes while the toolkit's own move/size mode holds it
  // (its window menu's Move/Size chosen after Close) takes the mode along:
  // the toolkit would go on sending it keys.
  ~TMovableDialog() override;
  void startMoveSize();
  void onKeyPress(finalcut::FKeyEvent* ev) override;

 private:
  bool moving_ = false;
  finalcut::FPoint savedPos_;
  finalcut::FSize savedSize_;
};

// "Kinmend Report": a window over a scrolling text view with scroll bars on
// its frame. The text view holds the lines a run shows; the room rule lives
// with the front end, which feeds the view.
class TReportWindow : public TMovableDialog, public HelpContext {
 public:
  explicit TReportWindow(finalcut::FWidget* parent);
  finalcut::FTextView& terminal() { return view_; }
  // Shows on the terminal what has changed, during a run that holds the
  // event loop.
  void forceUpdate() { forceTerminalUpdate(); }

 protected:
  void adjustSize() override;

 private:
  TTextView view_{this};
};

// "Status": the pass, the percentage and the record of a run.
class TStatusBox : public finalcut::FDialog {
 public:
  explicit TStatusBox(finalcut::FWidget* parent);
  // kind 5, 6 or 7; text as it goes to the screen.
  void setField(int kind, const std::wstring& text);
  void forceUpdate() { forceTerminalUpdate(); }

 private:
  finalcut::FLabel passLabel_{"Pass:", this};
  finalcut::FLabel percentLabel_{"Percent Completed:", this};
  finalcut::FLabel recordLabel_{"Processing Record:", this};
  finalcut::FLabel passField_{" ", this};
  finalcut::FLabel percentField_{" ", this};
  finalcut::FLabel recordField_{" ", this};
};

// ---- Dialogs ------------------------------------------------------------------

// A modal dialog whose F1 shows its own help context.
class TModalDialog : public finalcut::FDialog, public HelpContext {
 public:
  TModalDialog(finalcut::FWidget* parent, int context);
  void onKeyPress(finalcut::FKeyEvent* ev) override;
  // Ends exec() with the given result (the buttons' callbacks use it).
  void finish(ResultCode code) { done(code); }
};

// The Syntax Errors question: true when the user chose Yes. Esc and the
// close button answer No.
bool askSyntaxErrors(finalcut::FWidget* parent);

// "Stop the check of NAME?" with Yes and No: true when the user chose Yes.
// Esc and the close button answer No.
bool askStopRun(finalcut::FWidget* parent, const std::wstring& name);

// Puts the About box on the desktop; it stays until the user closes it.
void showAboutBox(finalcut::FWidget* parent);

// Shows a help topic in a modal window until the user closes it.
void showHelpWindow(finalcut::FWidget* parent, const HelpTopic& topic);

// The Change Dir dialog; true when the current directory was changed.
bool changeDirectoryDialog(finalcut::FWidget* parent);

// The open-file dialog on a wildcard; true with the chosen file's full path
// when the user picked one, false when cancelled.
bool openFileDialog(finalcut::FWidget* parent, const std::string& wildcard, std::string* path);

// An error box with one OK button, waiting for the user.
void errorBox(finalcut::FWidget* parent, const std::wstring& text);

// The width of every window shadow (the video mode changes it).
void setShadowWidth(int columns);
int shadowWidth();
// Gives a window the current shadow.
void applyShadow(finalcut::FWindow* window);

#endif  // KINMEND_APP_TUI_VIEWS_H_
