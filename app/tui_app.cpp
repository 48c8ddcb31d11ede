// The text-mode application and the front end of a run. See tui_app.h.
//
// A fix run executes synchronously inside a command, so the event loop
// does not draw, read keys or follow a resize while it works; the front end
// does all three itself at each redraw its time budget allows. A run that
// ends with a fatal error has shown its box and returns 255; the
// application then ends the program with that status through ProgramEnd,
// which unwinds out of the application, whose destructor restores the
// terminal. A run the user stops leaves through RunStopped, which the run
// driver catches (fixrun/front_end.h). Signals that end the program restore
// the terminal from their handler (tui_signals.h).
//
// Two things the toolkit has no hook for are done beneath it: right and
// middle mouse clicks are taken out of the input before the toolkit sees
// them, and the shell runs with the terminal handed back by hand.
#include "app/tui_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <unistd.h>

#include "app/tui_signals.h"
#include "app/tui_system.h"
#include "fixrun/fix_run.h"
#include "fixrun/report.h"

using finalcut::FKey;
using finalcut::FPoint;
using finalcut::FSize;
using finalcut::FString;
using finalcut::FWidget;

// ---- Front end ------------------------------------------------------------------

namespace {

// The line a stopped run's report ends with.
constexpr const char* kStoppedLine = "The check was stopped before it was complete.";

// Ends the run under way without ending the program: the report gets
// kStoppedLine, and RunStopped unwinds the run, whose owners remove its
// copies, close its streams and destroy its table, and whose driver names
// the report with what it holds.
[[noreturn]] void stopRun() {
  reportMessage(kStoppedLine, msgReport);
  throw RunStopped{};
}

}  // namespace

void TuiFrontEnd::beginRun(TReportWindow* window, TStatusBox* box, TTimeDisplay* clock, const std::string& name) {
  name_ = name;
  asking_ = false;
  noticeShown_ = false;
  window_ = window;
  box_ = box;
  clock_ = clock;
  room_ = ReportRoom();
  budget_.reset();
  pendingLines_.clear();
  partial_.clear();
  partialShown_ = false;
  for (int i = 0; i < 3; ++i) {
    fields_[i].clear();
    fieldDirty_[i] = false;
  }
}

void TuiFrontEnd::endRun() {
  // Keys typed during the run are thrown away, not acted on afterwards.
  readRunInput();
  flush(true);
  if (window_ != nullptr) {
    window_->terminal().scrollTo(0, 0);
    window_->terminal().redraw();
  }
  window_ = nullptr;
  box_ = nullptr;
}

void TuiFrontEnd::abandonRun() {
  window_ = nullptr;
  box_ = nullptr;
  pendingLines_.clear();
  partial_.clear();
}

void TuiFrontEnd::closeRoom() {
  if (noticeShown_) return;
  noticeShown_ = true;
  if (!partial_.empty()) pendingLines_.push_back(std::move(partial_));
  partial_.clear();
  pendingLines_.push_back(restOfReportNotice(name_));
}

void TuiFrontEnd::showReportLine(const char* text) {
  if (window_ == nullptr) return;
  std::size_t length = std::strlen(text);
  if (!room_.fits(length)) {
    closeRoom();
    return;
  }
  room_.take(length + 1);
  std::vector<std::string> lines = splitLines(partial_ + text);
  partial_.clear();
  for (std::string& line : lines) pendingLines_.push_back(std::move(line));
  flush(false);
}

void TuiFrontEnd::showReportText(const char* text) {
  if (window_ == nullptr) return;
  std::size_t length = std::strlen(text);
  if (!room_.fits(length)) {
    closeRoom();
    return;
  }
  room_.take(length);
  std::vector<std::string> lines = splitLines(partial_ + text);
  partial_ = std::move(lines.back());
  lines.pop_back();
  for (std::string& line : lines) pendingLines_.push_back(std::move(line));
  flush(false);
}

void TuiFrontEnd::setStatusField(uint16_t kind, const char* text) {
  if (box_ == nullptr || kind < 5 || kind > 7) return;
  fields_[kind - 5].assign(text);
  fieldDirty_[kind - 5] = true;
  flush(false);
}

int TuiFrontEnd::askManualEdit() {
  flush(true);
  bool yes = askSyntaxErrors(desktop_);
  budget_.reset();
  flush(true);
  return yes ? 1 : 0;
}

void TuiFrontEnd::showFatal(const char* text) {
  flush(true);
  errorBox(desktop_, screenText(text, std::strlen(text)));
}

bool TuiFrontEnd::readRunInput() {
  bool stop = false;
  char buffer[512];
  // A bound on the rounds, so that a flood of input cannot hold the run.
  for (int round = 0; round < 64; ++round) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0 || (in.revents & POLLIN) == 0) break;
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    if (inputAsksToStop(buffer, static_cast<std::size_t>(n))) stop = true;
  }
  return stop;
}

void TuiFrontEnd::offerStop() {
  flush(true);
  asking_ = true;
  bool yes = askStopRun(desktop_, screenText(name_));
  if (yes) {
    flush(true);
    stopRun();
  }
  asking_ = false;
  budget_.reset();
}

void TuiFrontEnd::followResize() {
  auto output = finalcut::FVTerm::getFOutput();
  if (!output || !output->hasTerminalResized()) return;
  // What the event loop does on a resize, which it cannot do while the run
  // holds it.
  output->detectTerminalSize();
  auto* app = finalcut::FApplication::getApplicationObject();
  auto& mouse = finalcut::FMouseControl::getInstance();
  mouse.setMaxWidth(static_cast<uint16_t>(app->getDesktopWidth()));
  mouse.setMaxHeight(static_cast<uint16_t>(app->getDesktopHeight()));
  finalcut::FResizeEvent event(finalcut::Event::Resize);
  finalcut::FApplication::sendEvent(app, &event);
  if (event.isAccepted()) output->commitTerminalResize();
  if (window_ != nullptr) window_->redraw();
  if (box_ != nullptr) box_->redraw();
}

void TuiFrontEnd::flush(bool force) {
  if (!force && !budget_.due(RedrawBudget::Clock::now())) return;
  if (force) budget_.reset();
  if (!force && !asking_ && window_ != nullptr && readRunInput()) offerStop();
  followResize();
  if (window_ != nullptr) {
    finalcut::FTextView& view = window_->terminal();
    bool changed = !pendingLines_.empty() || partialShown_ || !partial_.empty();
    if (partialShown_ && view.getRows() > 0) {
      view.deleteLine(static_cast<int>(view.getRows()) - 1);
      partialShown_ = false;
    }
    for (const std::string& line : pendingLines_) appendTextLine(view, screenText(line));
    pendingLines_.clear();
    if (!partial_.empty()) {
      appendTextLine(view, screenText(partial_));
      partialShown_ = true;
    }
    if (changed) {
      view.scrollToEnd();
      view.redraw();
    }
  }
  if (box_ != nullptr) {
    for (int i = 0; i < 3; ++i) {
      if (!fieldDirty_[i]) continue;
      box_->setField(5 + i, screenText(fields_[i]));
      fieldDirty_[i] = false;
    }
  }
  if (clock_ != nullptr) clock_->updateTime();
  if (window_ != nullptr) {
    window_->forceUpdate();
  } else if (box_ != nullptr) {
    box_->forceUpdate();
  }
}

// ---- Desktop ------------------------------------------------------------------

void TDesktop::adjustSize() {
  FWidget::adjustSize();
  // The desktop follows the terminal's size.
  setGeometry(FPoint{1, 1}, FSize{getDesktopWidth(), getDesktopHeight()}, false);
}

void TDesktop::onKeyPress(finalcut::FKeyEvent* ev) {
  switch (ev->key()) {
    case FKey::F1:
      ev->accept();
      requestHelp(focusedHelpContext());
      return;
    default:
      FWidget::onKeyPress(ev);
  }
}

// ---- Mouse filter ---------------------------------------------------------------

namespace {

// Hands a mouse report from the keyboard to the toolkit's mouse handling,
// unless it reports a button other than the left one: such reports are
// taken out of the input unseen.
void trackMouse() {
  auto& keyboard = finalcut::FKeyboard::getInstance();
  auto& mouse = finalcut::FMouseControl::getInstance();
  auto& buffer = keyboard.getKeyBuffer();
  std::size_t length = strnlen(buffer, sizeof buffer);
  if (std::size_t drop = droppedMouseReport(buffer, length)) {
    std::memmove(buffer, buffer + drop, length - drop);
    buffer[length - drop] = '\0';
    keyboard.hasUnprocessedInput() = length > drop;
    return;
  }
  using Type = finalcut::FMouse::MouseType;
  switch (keyboard.getKey()) {
    case FKey::X11mouse: mouse.setRawData(Type::X11, buffer); break;
    case FKey::Extended_mouse: mouse.setRawData(Type::Sgr, buffer); break;
    case FKey::Urxvt_mouse: mouse.setRawData(Type::Urxvt, buffer); break;
    default: break;
  }
  keyboard.hasUnprocessedInput() = mouse.hasUnprocessedInput();
  if (mouse.hasData()) {
    mouse.processEvent(keyboard.getKeyPressedTime());
    keyboard.hasUnprocessedInput() = mouse.hasUnprocessedInput();
    mouse.clearEvent();
  }
}

// Runs after each key the toolkit has handed on. The toolkit picks the
// widget that gets keys once per batch of input, so keys typed quickly
// behind one that opens a menu or moves the focus (Alt-K then C, Tab then
// Down) went to the widget that had the focus before. After the key's
// release is sent where the key went, the next key goes where the focus is
// now.
void followFocus() {
  auto& keyboard = finalcut::FKeyboard::getInstance();
  if (FWidget* previous = finalcut::FApplication::getKeyboardWidget()) {
    finalcut::FKeyEvent release(finalcut::Event::KeyUp, keyboard.getKey());
    finalcut::FApplication::sendEvent(previous, &release);
  }
  FWidget* next = FWidget::getMoveSizeWidget();
  if (next == nullptr) next = FWidget::getFocusWidget();
  if (next != nullptr) finalcut::FApplication::setKeyboardWidget(next);
}

// Writes a terminal capability string, if the terminal has it.
void writeCapability(finalcut::Termcap cap) {
  const char* s = finalcut::FTermcap::strings[static_cast<int>(cap)].string;
  if (s == nullptr) return;
  std::size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, s, n);
    if (w <= 0) break;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void writeText(const char* s) {
  std::size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, s, n);
    if (w <= 0) break;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

// ---- Application ----------------------------------------------------------------

TFixApp::TFixApp(const int& argc, char* argv[]) : finalcut::FApplication(argc, argv) {
  FWidget::setMainWidget(&desk_);
  desk_.setGeometry(FPoint{1, 1}, FSize{getDesktopWidth(), getDesktopHeight()}, false);
  desk_.send = [this](int command) { handleCommand(command); };
  buildMenus();
  clock_ = new TTimeDisplay(&desk_);
  statusLine_ = new TStatusLine(&desk_,
                                {{"~F1~ Help", cmHelp},
                                 {"~Alt-X~ Exit", cmQuit},
                                 {"~Alt-V~ Toggle Video Mode", cmToggleVideo}},
                                [this](int command) { handleCommand(command); });
  setHelpHandler([this](int context) { showHelp(context); });
  setFrontEnd(&frontEnd_);
}

TFixApp::~TFixApp() {
  while (!menuParts_.empty()) menuParts_.pop_back();
  if (frontEnd() == &frontEnd_) setFrontEnd(nullptr);
  setHelpHandler(nullptr);
}

namespace {

// A key that sends a command wherever the focus is: an accelerator of the
// application as a whole, held by an invisible widget of the desktop. The
// menus show the keys in their items' text ("Alt-X"), so the items carry
// no accelerator of their own (the toolkit would print "Meta+X").
class TKeyCommand : public FWidget {
 public:
  TKeyCommand(FWidget* parent, std::function<void()> act) : FWidget(parent), act_(std::move(act)) {
    unsetFocusable();
    setVisible(false);
  }
  void onAccel(finalcut::FAccelEvent* ev) override {
    ev->accept();
    act_();
  }

 private:
  std::function<void()> act_;
};

}  // namespace

void TFixApp::buildMenus() {
  struct Item {
    const char* text;  // "&" before the hot letter
    int command;
    int context;
    const char* keyText;  // as the status line writes keys; null for none
    std::vector<FKey> keys;
  };
  auto menu = [this](const char* text, int context, const std::vector<Item>& items) {
    auto* m = new THelpMenu(FString(text), &bar_, context);
    menuParts_.emplace_back(m);
    // The key texts stand right-aligned after the longest item text.
    std::size_t textWidth = 0, keyWidth = 0;
    for (const Item& it : items) {
      if (it.text == nullptr) continue;
      textWidth = std::max(textWidth, std::strlen(it.text) - 1);
      if (it.keyText != nullptr) keyWidth = std::max(keyWidth, std::strlen(it.keyText));
    }
    for (const Item& it : items) {
      if (it.text == nullptr) {
        auto* line = new finalcut::FMenuItem(m);
        menuParts_.emplace_back(line);
        line->setSeparator();
        continue;
      }
      std::string label = it.text;
      if (it.keyText != nullptr) {
        std::size_t gap = textWidth - (label.size() - 1) + 3 + keyWidth - std::strlen(it.keyText);
        label += std::string(gap, ' ') + it.keyText;
      }
      auto* item = new TMenuItem(FString(label), m, it.context);
      menuParts_.emplace_back(item);
      int command = it.command;
      item->addCallback("clicked", [this, command] { handleCommand(command); });
      for (FKey key : it.keys) {
        auto* sender = new TKeyCommand(&desk_, [this, command] { handleCommand(command); });
        menuParts_.emplace_back(sender);
        sender->addAccelerator(key);
      }
    }
  };
  menu("&Kinmend", 4,
       {{"&Open & Fix GEDCOM", cmOpenAndFix, 5, "F3", {FKey::F3}},
        {"&Change Dir...", cmChangeDir, 6, nullptr, {}},
        {nullptr, 0, 0, nullptr, {}},
        {"&DOS Shell", cmDosShell, 7, nullptr, {}},
        {"E&xit", cmQuit, 8, "Alt-X", {FKey::Meta_x}}});
  // Ctrl-F5 and Alt-F3 arrive as F29 and F51 on xterm-like terminals; Alt-F3
  // arrives as Meta_f3 under TERM=screen or linux.
  menu("&Windows", 9,
       {{"&Resize/move", cmResize, 10, "Ctrl-F5", {FKey::F29}},
        {"&Zoom", cmZoom, 11, "F5", {FKey::F5}},
        {"&Close", cmClose, 12, "Alt-F3", {FKey::F51, FKey::Meta_f3}}});
  menu("&Options", 20, {{"&Video Mode", cmToggleVideo, 20, "Alt-V", {FKey::Meta_v}}});
}

void TFixApp::start(const std::vector<std::string>& args, const RunOptions& options) {
  options_ = options;
  baseRows_ = static_cast<int>(getDesktopHeight());
  // The desktop ends above the status line, so zoomed windows leave it
  // free.
  setBottomPadding(1);
  desk_.show();
  statusLine_->show();
  clock_->show();
  clock_->updateTime();
  finalcut::FKeyboard::getInstance().setMouseTrackingCommand(finalcut::FKeyboardCommand(trackMouse));
  finalcut::FKeyboard::getInstance().setReleaseCommand(finalcut::FKeyboardCommand(followFocus));
  // After the toolkit's own handlers, which would abort.
  installWindowSignalHandlers();
  // A lone Esc is told from the start of a key's sequence by the time
  // after it: 50 ms, ample for a terminal's sequence to arrive whole. Once
  // that time is up the toolkit waits for input up to its read blocking
  // time before it looks again; 100 ms there made Esc take some 200 ms.
  finalcut::FKeyboard::setKeypressTimeout(50'000);
  finalcut::FKeyboard::setReadBlockingTime(20'000);
  showAboutBox(&desk_);
  desk_.forceUpdate();
  for (const std::string& arg : args) {
    ArgumentPlan plan = planArgument(arg);
    if (plan.action == ArgumentPlan::kOpenDialog) {
      openAndFix(plan.text);
    } else {
      runFixCommand(plan.text);
    }
  }
}

namespace {

// Whether the focus may stay where it is: on the desktop, in a shown window
// that is not a menu, in the open menu, or in the menu bar while it has an
// item selected.
bool focusIsUsable(FWidget* focus, FWidget* desktop) {
  if (focus == nullptr) return false;
  if (focus == desktop) return true;
  for (FWidget* w = focus; w != nullptr && w != desktop; w = w->getParentWidget()) {
    if (!w->isShown() && w->isWindowWidget()) return false;
  }
  FWidget* window = finalcut::FWindow::getWindowWidget(focus);
  if (window == nullptr || !window->isShown()) return false;
  if (!window->isMenuWidget()) return true;
  if (window == FWidget::getOpenMenu()) return true;
  auto* bar = dynamic_cast<finalcut::FMenuBar*>(window);
  return bar != nullptr && bar->hasSelectedItem();
}

}  // namespace

void TFixApp::processExternalUserEvent() {
  FWidget* open = FWidget::getOpenMenu();
  if (open != nullptr && !open->isShown()) FWidget::setOpenMenu(nullptr);
  if (FWidget::getOpenMenu() != nullptr || FWidget::getMoveSizeWidget() != nullptr) return;
  // A closed menu keeps its highlighted item selected, and the toolkit
  // ignores the accelerator of a selected item (F3 did nothing).
  if (!bar_.hasSelectedItem()) {
    for (auto& part : menuParts_) {
      auto* menu = dynamic_cast<finalcut::FMenu*>(part.get());
      if (menu == nullptr || menu->isShown() || !menu->hasSelectedItem()) continue;
      for (auto* item : menu->getItemList()) {
        if (item->isSelected()) item->unsetSelected();
      }
      menu->unsetSelectedItem();
    }
  }
  if (focusIsUsable(FWidget::getFocusWidget(), &desk_)) return;
  // The front window is the last shown dialog in the stacking order.
  if (auto* windows = finalcut::FVTerm::getWindowList()) {
    for (auto it = windows->rbegin(); it != windows->rend(); ++it) {
      auto* dialog = dynamic_cast<finalcut::FDialog*>(*it);
      if (dialog == nullptr || !dialog->isShown() || dialog->isMenuWidget()) continue;
      dialog->activateDialog();
      if (focusIsUsable(FWidget::getFocusWidget(), &desk_)) return;
      break;
    }
  }
  FWidget::setFocusWidget(&desk_);
}

void TFixApp::handleCommand(int command) {
  // While a dialog waits for its answer, the menus' keys and the status
  // line act on nothing behind it (F3 in a help window opened the file
  // dialog inside the help); F1 has its own guard.
  if (getModalDialogCounter() > 0 && command != cmHelp) return;
  try {
    switch (command) {
      case cmOpenAndFix: openAndFix("*.GED"); break;
      case cmChangeDir: changeDir(); break;
      case cmDosShell: dosShell(); break;
      case cmToggleVideo: toggleVideo(); break;
      case cmHelp: showHelp(focusedHelpContext()); break;
      case cmQuit: quit(); break;
      case cmZoom: {
        auto* dialog = dynamic_cast<finalcut::FDialog*>(getActiveWindow());
        if (dialog != nullptr && dialog->isResizeable() && !dialog->isModal()) dialog->zoomWindow();
        redrawAll();
        break;
      }
      case cmClose: {
        auto* dialog = dynamic_cast<finalcut::FDialog*>(getActiveWindow());
        if (dialog != nullptr && !dialog->isModal()) dialog->close();
        break;
      }
      case cmResize: {
        if (auto* dialog = dynamic_cast<TMovableDialog*>(getActiveWindow())) dialog->startMoveSize();
        break;
      }
      default: break;
    }
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

void TFixApp::openAndFix(const std::string& wildcard) {
  std::string path;
  if (!openFileDialog(&desk_, wildcard, &path)) return;
  runFixCommand(path);
}

void TFixApp::runFixCommand(const std::string& path) {
  TReportWindow* window;
  std::unique_ptr<TStatusBox> box;
  try {
    window = new TReportWindow(&desk_);
    box = std::make_unique<TStatusBox>(&desk_);
  } catch (const std::bad_alloc&) {
    outOfMemory();
    return;
  }
  window->show();
  box->show();
  std::size_t slash = path.rfind('/');
  frontEnd_.beginRun(window, box.get(), clock_, slash == std::string::npos ? path : path.substr(slash + 1));
  frontEnd_.flush(true);
  // Whatever leaves the run early (an exception the run does not catch)
  // must not leave the front end pointing at the Status box.
  struct Abandon {
    TuiFrontEnd& frontEnd;
    bool armed = true;
    ~Abandon() {
      if (armed) frontEnd.abandonRun();
    }
  } abandon{frontEnd_};
  // A run the user stopped has cleaned up after itself; its report window
  // stays like that of any run. A fatal error ends the program once the
  // user has seen its box.
  if (fixGedcomFile(path, options_) == kFatalRunStatus) {
    frontEnd_.abandonRun();
    abandon.armed = false;
    throw ProgramEnd{kFatalRunStatus};
  }
  abandon.armed = false;
  frontEnd_.endRun();
  box.reset();
  window->activateDialog();
  window->terminal().setFocus();
  redrawAll();
}

void TFixApp::showHelp(int context) {
  // The mark keeps F1 inside help from opening help again.
  if (helpShown_) return;
  helpShown_ = true;
  std::string text;
  if (!readHelpFile(helpFileCandidates(programDirectory()), &text)) {
    errorBox(&desk_, L"Could not open help file");
  } else {
    HelpFile file = parseHelpFile(text);
    showHelpWindow(&desk_, helpTopicFor(file, context));
  }
  helpShown_ = false;
}

void TFixApp::changeDir() { changeDirectoryDialog(&desk_); }

void TFixApp::dosShell() {
  const char* shell = std::getenv("SHELL");
  if (shell == nullptr || shell[0] == '\0') {
    redrawAll();
    return;
  }
  // Hand the terminal back: no mouse reports, keypad and screen as the
  // user had them, the cursor visible, the line discipline as at start.
  finalcut::FVTerm::getFOutput()->flush();
  auto& mouse = finalcut::FMouseControl::getInstance();
  mouse.disable();
  termios ours = finalcut::FTermios::getTTY();
  writeCapability(finalcut::Termcap::t_exit_attribute_mode);
  writeCapability(finalcut::Termcap::t_keypad_local);
  writeCapability(finalcut::Termcap::t_exit_ca_mode);
  writeCapability(finalcut::Termcap::t_cursor_normal);
  writeCapability(finalcut::Termcap::t_clear_screen);
  finalcut::FTermios::restoreTTYsettings();
  writeText("Type exit to return to Kinmend.\n");
  runShell(shell);
  // And take it again.
  finalcut::FTermios::setTTY(ours);
  writeCapability(finalcut::Termcap::t_enter_ca_mode);
  writeCapability(finalcut::Termcap::t_keypad_xmit);
  writeCapability(finalcut::Termcap::t_cursor_invisible);
  writeCapability(finalcut::Termcap::t_clear_screen);
  mouse.enable();
  redrawAll();
}

void TFixApp::toggleVideo() {
  VideoMode next = toggleVideoMode(videoMode_, baseRows_);
  videoMode_ = next.mode;
  setShadowWidth(next.shadowWidth);
  for (auto* child : desk_.getChildren()) {
    auto* dialog = dynamic_cast<finalcut::FDialog*>(child);
    if (dialog != nullptr && dialog->hasShadow()) applyShadow(dialog);
  }
  auto output = finalcut::FVTerm::getFOutput();
  if (output && output->allowsTerminalSizeManipulation()) {
    desk_.setTerminalSize(FSize{getDesktopWidth(), static_cast<std::size_t>(next.rows)});
  }
  redrawAll();
}

void TFixApp::outOfMemory() { errorBox(&desk_, L"Not enough memory available to complete operation."); }

void TFixApp::redrawAll() {
  redraw();
  desk_.forceUpdate();
}
