// The text-mode application: menu bar, status line, clock, desktop, the
// program's commands, and the front end through which a fix run reaches
// the report window and the Status box.
#ifndef KINMEND_APP_TUI_APP_H_
#define KINMEND_APP_TUI_APP_H_

#include <memory>
#include <string>
#include <vector>

#include "app/tui_views.h"
#include "fixrun/front_end.h"
#include "fixrun/run_options.h"

// The program's own commands and the toolkit-level ones the menus send.
enum Command {
  cmQuit = 1,
  cmMenu = 3,
  cmClose = 4,
  cmZoom = 5,
  cmResize = 6,
  cmHelp = 9,
  cmOpenAndFix = 105,
  cmChangeDir = 106,
  cmDosShell = 107,
  cmToggleVideo = 112,
};

// Thrown by the application to end the program with status once a run
// ended with a fatal error (its box shown); only runWindows catches it,
// outside the application's scope, so the terminal is restored first.
struct ProgramEnd {
  int status;
};

// The front end of a run in the windows. Report lines are kept in the
// report window as far as its 8192 bytes of room allow (ReportRoom), the
// last line then saying where the rest is; Status fields keep
// only their latest text. Both reach the screen at most every 50 ms and once
// at the end of the run, never once per message.
//
// While the run holds the event loop, the terminal's input is read at each
// of those redraws and thrown away, except that a Ctrl-C or an Esc asks
// "Stop the check of NAME?"; Yes writes the stopped line to the report and
// throws RunStopped (fixrun/front_end.h). A resize of the terminal is taken
// at the same redraws.
class TuiFrontEnd : public FrontEnd {
 public:
  explicit TuiFrontEnd(finalcut::FWidget* desktop) : desktop_(desktop) {}

  void showReportLine(const char* text) override;
  void showReportText(const char* text) override;
  void setStatusField(uint16_t kind, const char* text) override;
  int askManualEdit() override;
  void showFatal(const char* text) override;

  // A run starts with its report window and Status box (both kept alive by
  // the caller until endRun) and ends with everything shown.
  // name is the file as the question names it.
  void beginRun(TReportWindow* window, TStatusBox* box, TTimeDisplay* clock, const std::string& name);
  void endRun();
  // Forgets the run's views without drawing (a run left by an exception).
  void abandonRun();

  // Shows what is pending now (force) or when the budget allows.
  void flush(bool force);

 private:
  // The room is used up: the window ends with the notice of where the rest
  // of the report is (once).
  void closeRoom();
  // Reads what was typed; true when it asks to stop (inputAsksToStop).
  bool readRunInput();
  // Asks whether to stop; on Yes ends the report with the stopped line and
  // throws RunStopped.
  void offerStop();
  // Lets the screen follow a resize of the terminal.
  void followResize();

  finalcut::FWidget* desktop_;
  TReportWindow* window_ = nullptr;
  TStatusBox* box_ = nullptr;
  TTimeDisplay* clock_ = nullptr;
  ReportRoom room_;
  RedrawBudget budget_;
  std::vector<std::string> pendingLines_;
  std::string partial_;        // text of the line not yet ended
  bool partialShown_ = false;  // the view's last line is that partial text
  std::string fields_[3];
  bool fieldDirty_[3] = {false, false, false};
  std::string name_;
  bool asking_ = false;  // the stop question is open
  bool noticeShown_ = false;
};

// The desktop: the widget that owns every window; keys nothing else took
// arrive here (F1).
class TDesktop : public finalcut::FWidget {
 public:
  explicit TDesktop(finalcut::FWidget* parent) : finalcut::FWidget(parent) {}
  std::function<void(int)> send;
  // Shows the changed screen while a command holds the event loop.
  void forceUpdate() { forceTerminalUpdate(); }

 protected:
  void adjustSize() override;
  void onKeyPress(finalcut::FKeyEvent* ev) override;
};

class TFixApp : public finalcut::FApplication {
 public:
  // The menus and windows leave the focus in places the toolkit does not
  // repair: a menu item of a closed menu keeps it, a closed window's widget
  // loses it to nothing. After every round of events the focus goes back to
  // the front window, or the desktop when there is none, so that the
  // status-line keys and the menus' hot keys work whatever was closed.
  void processExternalUserEvent() override;

  TFixApp(const int& argc, char* argv[]);
  ~TFixApp() override;

  // Builds the screen, puts the About box on the desktop and takes the
  // command-line arguments, each run finished before the next is taken.
  // Every run, of the arguments or of the menus, gets options.
  void start(const std::vector<std::string>& args, const RunOptions& options);

  // Carries out one command (see Command); nothing but help while a modal
  // dialog is open.
  void handleCommand(int command);

  void openAndFix(const std::string& wildcard);
  void runFixCommand(const std::string& path);
  void showHelp(int context);

 private:
  void buildMenus();
  void changeDir();
  void dosShell();
  void toggleVideo();
  void outOfMemory();
  void redrawAll();

  TDesktop desk_{this};
  TMenuBar bar_{&desk_};
  // The menus and their items, destroyed last to first before the bar: a
  // menu's title item lives inside the menu yet hangs in the bar, so the
  // bar must never be the one to delete a menu.
  std::vector<std::unique_ptr<finalcut::FWidget>> menuParts_;
  TTimeDisplay* clock_ = nullptr;
  TStatusLine* statusLine_ = nullptr;
  TuiFrontEnd frontEnd_{&desk_};
  int videoMode_ = 0;
  int baseRows_ = 25;
  bool helpShown_ = false;
  RunOptions options_;
};

#endif  // KINMEND_APP_TUI_APP_H_
