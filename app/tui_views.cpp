// The views of the text-mode program. See tui_views.h.
//
// Every window is a child of the desktop widget and is placed in desktop
// cells through placeOnDesktop (tui_logic.h). Modal dialogs are built on the
// stack and run with exec() alone: showing one before exec() would run its
// loop twice. A dialog must give one child the focus, or Enter and Tab do
// nothing. Non-modal windows (report windows, the About box) are built with
// new; closing one hands it to the toolkit, which deletes it.
#include "app/tui_views.h"

#include "app/tui_system.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>

using finalcut::FKey;
using finalcut::FPoint;
using finalcut::FSize;
using finalcut::FString;
using finalcut::FWidget;

namespace {

std::function<void(int)> helpHandler;
int currentShadowWidth = 2;

void placeWindow(FWidget* w, const DesktopRect& r) {
  WindowPlace p = placeOnDesktop(r);
  w->setGeometry(FPoint{p.x, p.y}, FSize{static_cast<std::size_t>(p.width), static_cast<std::size_t>(p.height)}, false);
}

// The desktop's size in cells: the screen less the menu bar and the status
// line.
void desktopSize(int* width, int* height) {
  auto* root = finalcut::FApplication::getApplicationObject();
  *width = root ? static_cast<int>(root->getDesktopWidth()) : 80;
  *height = root ? static_cast<int>(root->getDesktopHeight()) - 2 : 23;
}

FString wide(const char* text) { return FString(screenText(text, std::strlen(text))); }

}  // namespace

// ---- Help contexts ------------------------------------------------------------

int helpContextOf(const FWidget* widget) {
  for (const FWidget* w = widget; w != nullptr; w = w->getParentWidget()) {
    if (const auto* h = dynamic_cast<const HelpContext*>(w)) return h->helpCtx;
  }
  return 0;
}

int focusedHelpContext() { return helpContextOf(FWidget::getFocusWidget()); }

void setHelpHandler(std::function<void(int)> handler) { helpHandler = std::move(handler); }

void requestHelp(int context) {
  if (helpHandler) helpHandler(context);
}

// ---- Menus --------------------------------------------------------------------

void THelpMenu::onKeyPress(finalcut::FKeyEvent* ev) {
  if (ev->key() == FKey::F1) {
    ev->accept();
    const finalcut::FMenuItem* item = getSelectedItem();
    requestHelp(item ? helpContextOf(item) : helpCtx);
    return;
  }
  FMenu::onKeyPress(ev);
}

void TMenuBar::onKeyPress(finalcut::FKeyEvent* ev) {
  if (ev->key() == FKey::F1) {
    ev->accept();
    const finalcut::FMenuItem* item = getSelectedItem();
    int context = 0;
    if (item != nullptr && item->getMenu() != nullptr) context = helpContextOf(item->getMenu());
    requestHelp(context);
    return;
  }
  FMenuBar::onKeyPress(ev);
}

// ---- Clock --------------------------------------------------------------------

TTimeDisplay::TTimeDisplay(FWidget* parent) : finalcut::FWindow(parent) {
  ignorePadding();
  unsetFocusable();
  setAlwaysOnTop();
  place();
  addTimer(200);
}

void TTimeDisplay::place() {
  auto width = static_cast<int>(getDesktopWidth());
  int x = width - geometry::kClockWidth + 1;
  setGeometry(FPoint{x < 1 ? 1 : x, 1}, FSize{static_cast<std::size_t>(geometry::kClockWidth), 1}, false);
}

void TTimeDisplay::adjustSize() {
  FWindow::adjustSize();
  place();
}

void TTimeDisplay::updateTime() {
  timeToDraw_ = clockText(std::time(nullptr));
  if (timeToDraw_ != lastTime_) {
    redraw();
    lastTime_ = timeToDraw_;
  }
}

void TTimeDisplay::draw() {
  const auto& theme = getColorTheme();
  setColor(theme->menu_active_fg, theme->menu_active_bg);
  setPrintPos(FPoint{1, 1});
  std::string row = timeToDraw_;
  row.resize(geometry::kClockWidth, ' ');
  print(FString(row));
}

void TTimeDisplay::onTimer(finalcut::FTimerEvent*) { updateTime(); }

// ---- Status line --------------------------------------------------------------

TStatusLine::TStatusLine(FWidget* parent, std::vector<Item> items, std::function<void(int)> send)
    : finalcut::FWindow(parent), items_(std::move(items)), send_(std::move(send)) {
  ignorePadding();
  unsetFocusable();
  setAlwaysOnTop();
  place();
}

void TStatusLine::place() {
  auto rows = static_cast<int>(getDesktopHeight());
  setGeometry(FPoint{1, rows < 1 ? 1 : rows}, FSize{getDesktopWidth(), 1}, false);
}

void TStatusLine::adjustSize() {
  FWindow::adjustSize();
  place();
}

namespace {

// The visible length of an item's text (without the tildes).
std::size_t itemLength(const char* text) {
  std::size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p != '~') ++n;
  }
  return n;
}

}  // namespace

void TStatusLine::draw() {
  const auto& theme = getColorTheme();
  std::size_t width = getWidth();
  setColor(theme->statusbar_fg, theme->statusbar_bg);
  setPrintPos(FPoint{1, 1});
  print(FString(width, L' '));
  // Each item is a blank, its text and a blank; an item that would reach
  // the last column is left out.
  std::size_t i = 0;
  for (const Item& item : items_) {
    std::size_t len = itemLength(item.text);
    if (i + len >= width) break;
    setPrintPos(FPoint{static_cast<int>(i) + 2, 1});
    bool hot = false;
    for (const char* p = item.text; *p; ++p) {
      if (*p == '~') {
        hot = !hot;
        if (hot) {
          setColor(theme->statusbar_hotkey_fg, theme->statusbar_hotkey_bg);
        } else {
          setColor(theme->statusbar_fg, theme->statusbar_bg);
        }
        continue;
      }
      print(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    }
    setColor(theme->statusbar_fg, theme->statusbar_bg);
    i += len + 2;
  }
}

void TStatusLine::onMouseUp(finalcut::FMouseEvent* ev) {
  if (ev->getButton() != finalcut::MouseButton::Left) return;
  int x = ev->getX() - 1;  // 0-based column
  std::size_t i = 0;
  for (const Item& item : items_) {
    std::size_t len = itemLength(item.text);
    if (i + len >= getWidth()) break;
    if (x >= static_cast<int>(i) && x < static_cast<int>(i + len + 2)) {
      if (send_) send_(item.command);
      return;
    }
    i += len + 2;
  }
}

// ---- Movable windows ----------------------------------------------------------

TMovableDialog::~TMovableDialog() {
  if (getMoveSizeWidget() == this) setMoveSizeWidget(nullptr);
}

void TMovableDialog::startMoveSize() {
  moving_ = true;
  savedPos_ = getPos();
  savedSize_ = getSize();
  activateDialog();
  setMoveSizeWidget(this);
  redraw();
}

void TMovableDialog::onKeyPress(finalcut::FKeyEvent* ev) {
  // A click elsewhere ends the toolkit's mode; the window's then ends too.
  if (moving_ && getMoveSizeWidget() != this) moving_ = false;
  if (!moving_) {
    FDialog::onKeyPress(ev);
    return;
  }
  switch (ev->key()) {
    case FKey::Up: setPos(FPoint{getX(), getY() - 1}); break;
    case FKey::Down: setPos(FPoint{getX(), getY() + 1}); break;
    case FKey::Left: setPos(FPoint{getX() - 1, getY()}); break;
    case FKey::Right: setPos(FPoint{getX() + 1, getY()}); break;
    case FKey::Shift_up: reduceHeight(1); break;
    case FKey::Shift_down: expandHeight(1); break;
    case FKey::Shift_left: reduceWidth(1); break;
    case FKey::Shift_right: expandWidth(1); break;
    case FKey::Escape:
    case FKey::Escape_mintty:
      setGeometry(savedPos_, savedSize_);
      [[fallthrough]];
    case FKey::Enter:
    case FKey::Return:
      moving_ = false;
      setMoveSizeWidget(nullptr);
      break;
    default:
      // Other keys do nothing while the mode lasts.
      break;
  }
  ev->accept();
  if (auto* root = getRootWidget()) root->redraw();
}

// ---- Text views ---------------------------------------------------------------

void TTextView::onKeyPress(finalcut::FKeyEvent* ev) {

  switch (ev->key()) {
    // Some terminals (tmux among them) send Home and End as the codes
    // that xterm's description calls Find and Select.
    case FKey::Home:
    case FKey::Find:
    case FKey::Ctrl_home:
    case FKey::Ctrl_page_up:
      scrollTo(0, 0);
      break;
    case FKey::End:
    case FKey::Select:
    case FKey::Ctrl_end:
    case FKey::Ctrl_page_down:
      scrollToEnd();
      break;
    default:
      FTextView::onKeyPress(ev);
      return;
  }
  ev->accept();
  redraw();
}

void appendTextLine(finalcut::FTextView& view, const std::wstring& text) {
  std::size_t end = text.find_last_not_of(L" \t");
  if (end != std::wstring::npos) {
    view.append(FString(text.substr(0, end + 1)));
    return;
  }
  std::size_t before = view.getRows();
  view.append(FString(L""));
  while (view.getRows() > before + 1) view.deleteLine(static_cast<int>(view.getRows()) - 1);
  if (view.getRows() == before) view.append(FString(1, L'\u00A0'));
}

// ---- Report window ------------------------------------------------------------

TReportWindow::TReportWindow(FWidget* parent) : TMovableDialog(parent), HelpContext(2) {
  setText("Kinmend Report");
  placeWindow(this, geometry::kReportWindow);
  setResizeable();
  setMinimizable(false);
  applyShadow(this);
  view_.ignorePadding();
  adjustSize();
}

void TReportWindow::adjustSize() {
  TMovableDialog::adjustSize();
  // The view covers the window below the title bar; its scroll bars sit
  // on the frame.
  std::size_t h = getHeight() > 1 ? getHeight() - 1 : 1;
  view_.setGeometry(FPoint{1, 2}, FSize{getWidth(), h});
}

// ---- Status box ---------------------------------------------------------------

TStatusBox::TStatusBox(FWidget* parent) : finalcut::FDialog(parent) {
  setText("Status");
  placeWindow(this, geometry::kStatusBox);
  applyShadow(this);
  passLabel_.setGeometry(FPoint{2, 1}, FSize{5, 1});
  percentLabel_.setGeometry(FPoint{14, 1}, FSize{18, 1});
  recordLabel_.setGeometry(FPoint{2, 3}, FSize{18, 1});
  passField_.setGeometry(FPoint{9, 1}, FSize{statusFieldWidth(5), 1});
  percentField_.setGeometry(FPoint{33, 1}, FSize{statusFieldWidth(6), 1});
  recordField_.setGeometry(FPoint{2, 4}, FSize{statusFieldWidth(7), 1});
}

void TStatusBox::setField(int kind, const std::wstring& text) {
  finalcut::FLabel* field = kind == 5 ? &passField_ : kind == 6 ? &percentField_ : kind == 7 ? &recordField_ : nullptr;
  if (field == nullptr) return;
  std::wstring shown = clipToWidth(text, statusFieldWidth(kind));
  if (shown.empty()) shown = L" ";
  field->setText(FString(shown));
  field->redraw();
}

// ---- Modal dialogs ------------------------------------------------------------

TModalDialog::TModalDialog(FWidget* parent, int context) : finalcut::FDialog(parent), HelpContext(context) {
  setModal();
  applyShadow(this);
}

void TModalDialog::onKeyPress(finalcut::FKeyEvent* ev) {
  if (ev->key() == FKey::F1) {
    ev->accept();
    requestHelp(helpCtx);
    return;
  }
  FDialog::onKeyPress(ev);
}

bool askSyntaxErrors(FWidget* parent) {
  static const char* const kLines[] = {
      "Syntax errors were found in your GEDCOM file. If you are not familiar",
      "with the GEDCOM format, it is recommend that you allow Kinmend to",
      "repair these errors.  After Kinmend is completed, load your GEDCOM",
      "file into your genealogy program and check your records. If you",
      "manually repair your GEDCOM file you should be familiar with the",
      "structure of GEDCOM.",
      " ",
      "Do you wish to manually edit your GEDCOM file now?",
  };
  TModalDialog dialog(parent, 0);
  dialog.setText("Syntax Errors");
  placeWindow(&dialog, geometry::kSyntaxErrors);
  const int width = geometry::kSyntaxErrors.right - geometry::kSyntaxErrors.left;
  const int height = geometry::kSyntaxErrors.bottom - geometry::kSyntaxErrors.top;
  std::vector<std::unique_ptr<finalcut::FLabel>> labels;
  int row = 1;
  for (const char* line : kLines) {
    auto label = std::make_unique<finalcut::FLabel>(FString(line), &dialog);
    label->setGeometry(FPoint{3, row++}, FSize{static_cast<std::size_t>(width - 2 - 3), 1});
    labels.push_back(std::move(label));
  }
  // The texts start on the first row inside the frame and the buttons stand
  // on the fourth row from the bottom: the toolkit's frame has a title row
  // above its top line, so the inside is one row shorter than the box.
  const std::vector<int> widths{10, 10};
  std::vector<int> columns = buttonColumns(width, widths);
  finalcut::FButton yes{"&Yes", &dialog};
  finalcut::FButton no{"&No", &dialog};
  yes.setGeometry(FPoint{columns[0], height - 4}, FSize{10, 1});
  no.setGeometry(FPoint{columns[1], height - 4}, FSize{10, 1});
  yes.addCallback("clicked", [&dialog] { dialog.finish(finalcut::FDialog::ResultCode::Accept); });
  no.addCallback("clicked", [&dialog] { dialog.finish(finalcut::FDialog::ResultCode::Reject); });
  yes.setFocus();
  return dialog.exec() == finalcut::FDialog::ResultCode::Accept;
}

bool askStopRun(FWidget* parent, const std::wstring& name) {
  std::wstring question = L"Stop the check of " + name + L"?";
  int deskWidth, deskHeight;
  desktopSize(&deskWidth, &deskHeight);
  int width = static_cast<int>(question.size()) + 6;
  if (width < 36) width = 36;
  if (width > deskWidth) width = deskWidth;
  TModalDialog dialog(parent, 0);
  dialog.setText("Stop");
  placeWindow(&dialog, centredOnDesktop(width, 8, deskWidth, deskHeight));
  finalcut::FLabel text{FString(clipToWidth(question, static_cast<std::size_t>(width - 4))), &dialog};
  text.setGeometry(FPoint{2, 1}, FSize{static_cast<std::size_t>(width - 4), 1});
  std::vector<int> columns = buttonColumns(width, {10, 10});
  finalcut::FButton yes{"&Yes", &dialog};
  finalcut::FButton no{"&No", &dialog};
  yes.setGeometry(FPoint{columns[0], 3}, FSize{10, 1});
  no.setGeometry(FPoint{columns[1], 3}, FSize{10, 1});
  yes.addCallback("clicked", [&dialog] { dialog.finish(finalcut::FDialog::ResultCode::Accept); });
  no.addCallback("clicked", [&dialog] { dialog.finish(finalcut::FDialog::ResultCode::Reject); });
  yes.setFocus();
  return dialog.exec() == finalcut::FDialog::ResultCode::Accept;
}

void showAboutBox(FWidget* parent) {
  static const char* const kLines[] = {
      "Kinmend",
      "",
      "GEDCOM file checker and mender",
      "Version 1.1",
      "",
      "Checks the syntax, the structure and",
      "the cross-references of a GEDCOM file",
      "and writes a repaired copy beside it.",
      "",
      "Made by the Kinmend developers.",
      "Free to use and to pass on.",
      "Comes with no warranty of any kind.",
      "Your own file is never changed.",
  };
  auto* about = new TMovableDialog(parent);
  about->setText("About");
  int deskWidth, deskHeight;
  desktopSize(&deskWidth, &deskHeight);
  placeWindow(about, centredOnDesktop(geometry::kAboutWidth, geometry::kAboutHeight, deskWidth, deskHeight));
  applyShadow(about);
  int row = 1;
  for (const char* line : kLines) {
    auto* label = new finalcut::FLabel(FString(line), about);
    label->setAlignment(finalcut::Align::Center);
    label->setGeometry(FPoint{1, row++}, FSize{static_cast<std::size_t>(geometry::kAboutWidth - 2), 1});
  }
  about->show();
}

namespace {

// The help window: a modal dialog whose F1 does nothing, so that help
// never opens over help.
class THelpWindow : public finalcut::FDialog {
 public:
  THelpWindow(FWidget* parent, const HelpTopic& topic) : finalcut::FDialog(parent) {
    setText(wide(topic.title.c_str()));
    setModal();
    setResizeable();
    applyShadow(this);
    int deskWidth, deskHeight;
    desktopSize(&deskWidth, &deskHeight);
    int width = deskWidth - 2 < 76 ? deskWidth - 2 : 76;
    int height = deskHeight < 18 ? deskHeight : 18;
    placeWindow(this, centredOnDesktop(width, height, deskWidth, deskHeight));
    view_.ignorePadding();
    for (const std::string& line : topic.lines) appendTextLine(view_, screenText(line));
    adjustSize();
    view_.setFocus();
  }
  void onKeyPress(finalcut::FKeyEvent* ev) override {
    if (ev->key() == FKey::F1) {
      ev->accept();
      return;
    }
    FDialog::onKeyPress(ev);
  }

 protected:
  void adjustSize() override {
    FDialog::adjustSize();
    std::size_t h = getHeight() > 1 ? getHeight() - 1 : 1;
    view_.setGeometry(FPoint{1, 2}, FSize{getWidth(), h});
  }

 private:
  TTextView view_{this};
};

// The open-file dialog with a Help button and help context 13.
class TOpenDialog : public finalcut::FFileDialog, public HelpContext {
 public:
  TOpenDialog(const FString& dir, FString&& filter, FWidget* parent)
      : finalcut::FFileDialog(dir, std::move(filter), DialogType::Open, parent), HelpContext(13) {}
  // Shown again after a name that names no file, the dialog draws its
  // frame only; its widgets are drawn here.
  void onShow(finalcut::FShowEvent* ev) override {
    FFileDialog::onShow(ev);
    for (auto* child : getChildren()) {
      auto* widget = dynamic_cast<FWidget*>(child);
      if (widget != nullptr && widget->isShown()) widget->redraw();
    }
  }
  void onKeyPress(finalcut::FKeyEvent* ev) override {
    if (ev->key() == FKey::F1) {
      ev->accept();
      requestHelp(helpCtx);
      return;
    }
    FFileDialog::onKeyPress(ev);
  }
};

}  // namespace

void showHelpWindow(FWidget* parent, const HelpTopic& topic) {
  THelpWindow window(parent, topic);
  window.exec();
}

bool openFileDialog(FWidget* parent, const std::string& wildcard, std::string* path) {
  DialogPattern pattern = dialogPattern(wildcard);
  std::string dir = pattern.directory.empty() ? currentDirectory() : pattern.directory;
  TOpenDialog dialog(wide(dir.c_str()), wide(pattern.filter.c_str()), parent);
  dialog.setText("Open a GEDCOM File");
  applyShadow(&dialog);
  // The name field's label names it as the rest of the program does; the
  // hidden-files switch (GEDCOM files are never hidden) gives its place to
  // the Help button.
  finalcut::FLineEdit* nameField = nullptr;
  std::vector<FWidget*> buttons;
  for (auto* child : dialog.getChildren()) {
    if (auto* input = dynamic_cast<finalcut::FLineEdit*>(child)) {
      input->setLabelText("&Name");
      nameField = input;
    }
    if (auto* check = dynamic_cast<finalcut::FCheckBox*>(child)) {
      check->setVisible(false);
      check->unsetFocusable();
    }
    if (auto* button = dynamic_cast<finalcut::FButton*>(child)) buttons.push_back(button);
  }
  finalcut::FButton help{"&Help", &dialog};
  help.setGeometry(FPoint{2, static_cast<int>(dialog.getHeight()) - 4}, FSize{10, 1});
  help.addCallback("clicked", [] { requestHelp(13); });
  // Tab goes through the buttons as they stand on screen: Help (at the
  // left) before the toolkit's Cancel and Open.
  for (FWidget* button : buttons) {
    dialog.delChild(button);
    dialog.addChild(button);
  }
  // The name field shows the pattern as the user would write it, and the
  // first key typed replaces it.
  bool pristine = true;
  if (nameField != nullptr) {
    const FString shown = wide(pattern.shown.c_str());
    nameField->setText(shown);
    nameField->addCallback("changed", [nameField, &pristine, shown] {
      if (!pristine) return;
      pristine = false;
      FString text = nameField->getText();
      if (text.getLength() > shown.getLength() && text.left(shown.getLength()) == shown) {
        nameField->setText(text.mid(shown.getLength() + 1, text.getLength() - shown.getLength()));
      } else if (text.getLength() < shown.getLength()) {
        nameField->setText("");
      }
      nameField->redraw();
    });
    // A pattern typed there filters the list as the first one does, in
    // either case: the toolkit has just applied it as typed (its
    // filter tells case), so it is applied again with every letter
    // bracketed, and the list read again (toggling hidden files is the
    // one public way to have the dialog read its directory).
    nameField->addCallback("activate", [nameField, &dialog] {
      FString text = nameField->getText().trim();
      if (!text.includes('*') && !text.includes('?')) return;
      dialog.setFilter(wide(dialogPattern(text.toString()).filter.c_str()));
      dialog.setShowHiddenFiles(true);
      dialog.setShowHiddenFiles(false);
    });
  }
  for (;;) {
    if (dialog.exec() != finalcut::FDialog::ResultCode::Accept) return false;
    // The name field holds the file moved to in the list or the name typed;
    // the toolkit itself only reports a file picked in the list.
    std::string file = nameField ? nameField->getText().trim().toString() : "";
    if (file.empty() || file.find_first_of("*?[") != std::string::npos) file = dialog.getSelectedFile().toString();
    if (file.empty()) return false;
    if (file[0] == '/') {
      *path = file;
    } else {
      std::string dirName = dialog.getPath().toString();
      if (!dirName.empty() && dirName.back() != '/') dirName += '/';
      *path = dirName + file;
    }
    if (gedcomFileExists(*path)) return true;
    // A name typed that names no file: say so, and let the user try again.
    errorBox(parent, L"No such file: " + screenText(file));
    pristine = false;
    // The dialog runs again where it was, in front.
    dialog.raiseWindow();
    dialog.activateDialog();
    if (nameField != nullptr) nameField->setFocus();
    if (auto* root = dialog.getRootWidget()) root->redraw();
  }
}

namespace {

// The Change Dir dialog: the directory name on an input line, the
// directories beneath it in a list (Enter or a double click goes into one),
// OK, Cancel and Help (context 19).
class TChDirDialog : public TModalDialog {
 public:
  explicit TChDirDialog(FWidget* parent) : TModalDialog(parent, 19) {
    setText("Change Directory");
    int deskWidth, deskHeight;
    desktopSize(&deskWidth, &deskHeight);
    placeWindow(this, centredOnDesktop(54, 17, deskWidth, deskHeight));
    input_.setLabelText("Directory &name");
    input_.setLabelOrientation(finalcut::FLineEdit::LabelOrientation::Above);
    input_.setGeometry(FPoint{2, 2}, FSize{48, 1});
    list_.setText("Directory tree");
    list_.setGeometry(FPoint{2, 4}, FSize{34, 10});
    ok_.setGeometry(FPoint{39, 5}, FSize{11, 1});
    cancel_.setGeometry(FPoint{39, 8}, FSize{11, 1});
    help_.setGeometry(FPoint{39, 11}, FSize{11, 1});
    ok_.addCallback("clicked", [this] { accept(); });
    input_.addCallback("activate", [this] { accept(); });
    cancel_.addCallback("clicked", [this] { finish(ResultCode::Reject); });
    help_.addCallback("clicked", [this] { requestHelp(helpCtx); });
    list_.addCallback("clicked", [this] { enterSelected(); });
    fill(currentDirectory());
    input_.setFocus();
  }

 private:
  void fill(const std::string& dir) {
    dir_ = dir;
    input_.setText(wide(dir.c_str()));
    list_.clear();
    for (const std::string& name : listSubdirectories(dir)) list_.insert(wide(name.c_str()));
    input_.redraw();
    list_.redraw();
  }
  void enterSelected() {
    if (list_.getCount() == 0) return;
    std::string name = list_.getItem(list_.currentItem()).getText().toString();
    std::string next = joinDirectory(dir_, name);
    if (access(next.c_str(), R_OK | X_OK) == 0) fill(next);
  }
  void accept() {
    std::string target = input_.getText().trim().toString();
    if (target.empty()) return;
    if (target[0] != '/') target = joinDirectory(dir_, target);
    if (chdir(target.c_str()) != 0) {
      errorBox(this, L"Invalid directory");
      return;
    }
    finish(ResultCode::Accept);
  }

  std::string dir_;
  finalcut::FLineEdit input_{this};
  finalcut::FListBox list_{this};
  finalcut::FButton ok_{"&OK", this};
  finalcut::FButton cancel_{"&Cancel", this};
  finalcut::FButton help_{"&Help", this};
};

}  // namespace

bool changeDirectoryDialog(FWidget* parent) {
  TChDirDialog dialog(parent);
  return dialog.exec() == finalcut::FDialog::ResultCode::Accept;
}

void errorBox(FWidget* parent, const std::wstring& text) {
  finalcut::FMessageBox box{"Error", FString(text), finalcut::FMessageBox::ButtonType::Ok,
                            finalcut::FMessageBox::ButtonType::Reject, finalcut::FMessageBox::ButtonType::Reject,
                            parent};
  applyShadow(&box);
  box.exec();
}

void setShadowWidth(int columns) { currentShadowWidth = columns; }
int shadowWidth() { return currentShadowWidth; }

void applyShadow(finalcut::FWindow* window) {
  // The toolkit draws a see-through shadow two columns wide and a solid
  // one a single column wide; the width picks the kind.
  if (currentShadowWidth >= 2) {
    window->setShadow(false);
    window->setTransparentShadow(true);
  } else {
    window->setTransparentShadow(false);
    window->setShadow(true);
  }
  window->setShadowSize(FSize{static_cast<std::size_t>(currentShadowWidth), 1});
}
