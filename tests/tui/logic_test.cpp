// The text-mode program's decisions that need no terminal: the report
// window's room, Status field texts, view geometry, command-line arguments,
// the file dialog's pattern, dropped mouse reports, the video mode toggle
// and the redraw budget.
#include "app/tui_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ReportRoom, ShowsTextOnlyWhileAllOfItFitsAndClosesAtTheFirstThatDoesNot) {
  // The notice of where the rest is keeps 80 bytes back.
  EXPECT_TRUE(ReportRoom().fits(8111));
  EXPECT_FALSE(ReportRoom().fits(8112));
  ReportRoom room;
  // 100 lines of 80 bytes plus their line ends: 8100 bytes used.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(room.fits(80));
    room.take(81);
  }
  EXPECT_EQ(room.used(), 8100u);
  EXPECT_TRUE(room.fits(11));
  EXPECT_FALSE(room.closed());
  // A text that does not fit closes the room: a shorter one after it is
  // left out too, so the window never shows lines out of their places.
  EXPECT_FALSE(room.fits(12));
  EXPECT_TRUE(room.closed());
  EXPECT_FALSE(room.fits(1));
  EXPECT_FALSE(room.fits(0));
}

TEST(ReportRoom, TheNoticeNamesTheReportFile) {
  EXPECT_EQ(restOfReportNotice("family.ged"), "The rest of this report is in FAMILY.TXT.");
  EXPECT_EQ(restOfReportNotice("/home/a/My.Tree.GED"), "The rest of this report is in MY.TREE.TXT.");
  EXPECT_EQ(restOfReportNotice("family"), "The rest of this report is in FAMILY.TXT.");
}

TEST(ScreenText, DecodesUtf8AndKeepsEveryOtherByteAsLatin1) {
  struct Case {
    std::string bytes;
    std::wstring shown;
  } cases[] = {
      {"Smith /John/", L"Smith /John/"},
      {"M\xC3\xBCller", L"M\u00FCller"},            // UTF-8
      {"M\xFCller", L"M\u00FCller"},                // Latin-1
      {"\xE2\x82\xAC 5", L"\u20AC 5"},              // three-byte UTF-8
      {"\xC3", L"\u00C3"},                          // cut-off sequence
      {"\xC0\xAF", L"\u00C0\u00AF"},                // overlong form is not UTF-8
      {"\xED\xA0\x80", L"\u00ED\u00A0 "},           // surrogate is not UTF-8; 0x80 is C1
      {"a\tb\rc\x1B" "d\x7F", L"a\tb c d "},        // controls become blanks, tab stays
      {std::string("x\0y", 3), L"x y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(screenText(c.bytes), c.shown) << c.bytes;
  }
  EXPECT_EQ(screenText(nullptr, 5), L"");
}

TEST(StatusFields, ClipToTheirWidthWithoutEllipsis) {
  EXPECT_EQ(statusFieldWidth(5), 1u);
  EXPECT_EQ(statusFieldWidth(6), 11u);
  EXPECT_EQ(statusFieldWidth(7), 43u);
  EXPECT_EQ(statusFieldWidth(4), 0u);
  EXPECT_EQ(statusFieldWidth(8), 0u);
  std::wstring record(50, L'x');
  record[42] = L'y';
  std::wstring shown = clipToWidth(record, statusFieldWidth(7));
  EXPECT_EQ(shown.size(), 43u);
  EXPECT_EQ(shown.back(), L'y');
  EXPECT_EQ(clipToWidth(L"3", 1), L"3");
  EXPECT_EQ(clipToWidth(L"", 11), L"");
}

TEST(SplitLines, EndsLinesAtLineFeedsOnly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitLines("one"), V{"one"});
  EXPECT_EQ(splitLines(""), V{""});
  EXPECT_EQ(splitLines("a\nb"), (V{"a", "b"}));
  // A text that ends in its own line feed shows an empty line after it.
  EXPECT_EQ(splitLines("Removed syntax errors.\n"), (V{"Removed syntax errors.", ""}));
  EXPECT_EQ(splitLines("a\r\nb\rc"), (V{"a", "b\rc"}));
}

TEST(ClockText, IsTheTimeOfDayInEightCharacters) {
  std::string t = clockText(0);
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[2], ':');
  EXPECT_EQ(t[5], ':');
  // Consecutive seconds differ in the text, the same second does not.
  EXPECT_NE(clockText(1000), clockText(1001));
  EXPECT_EQ(clockText(1000), clockText(1000));
}

TEST(Geometry, DesktopCellsBecomeWindowPlaces) {
  struct Case {
    DesktopRect rect;
    WindowPlace place;
  } cases[] = {
      {geometry::kReportWindow, {4, 2, 75, 13}},
      {geometry::kStatusBox, {31, 16, 48, 7}},
      {geometry::kSyntaxErrors, {2, 2, 77, 14}},
  };
  for (const Case& c : cases) {
    WindowPlace p = placeOnDesktop(c.rect);
    EXPECT_EQ(p.x, c.place.x);
    EXPECT_EQ(p.y, c.place.y);
    EXPECT_EQ(p.width, c.place.width);
    EXPECT_EQ(p.height, c.place.height);
  }
  // The About box on the 80x23 desktop of a 25-row screen.
  DesktopRect about = centredOnDesktop(39, 16, 80, 23);
  EXPECT_EQ(about.left, 20);
  EXPECT_EQ(about.top, 3);
  EXPECT_EQ(about.right - about.left, 39);
  EXPECT_EQ(about.bottom - about.top, 16);
  // A desktop smaller than the box puts it at the top left.
  DesktopRect tiny = centredOnDesktop(39, 16, 30, 10);
  EXPECT_EQ(tiny.left, 0);
  EXPECT_EQ(tiny.top, 0);
}

TEST(Geometry, ButtonRowIsCentredWithTwoColumnsBetween) {
  EXPECT_EQ(buttonColumns(77, {10, 10}), (std::vector<int>{27, 39}));
  EXPECT_EQ(buttonColumns(40, {10}), (std::vector<int>{15}));
  EXPECT_EQ(buttonColumns(50, {10, 12, 10}), (std::vector<int>{7, 19, 33}));
}

TEST(Arguments, NamesRunAtOncePatternsOpenTheDialog) {
  struct Case {
    const char* arg;
    ArgumentPlan::Action action;
    const char* text;
  } cases[] = {
      {"family", ArgumentPlan::kRunFix, "family"},
      {"FAMILY.GED", ArgumentPlan::kRunFix, "FAMILY.GED"},
      {"/home/me/gen/", ArgumentPlan::kOpenDialog, "/home/me/gen/*.GED"},
      {"*.ged", ArgumentPlan::kOpenDialog, "*.ged"},
      {"fam?ly.ged", ArgumentPlan::kOpenDialog, "fam?ly.ged"},
      {"gen/*", ArgumentPlan::kOpenDialog, "gen/*"},
      {"-x", ArgumentPlan::kRunFix, "-x"},
  };
  for (const Case& c : cases) {
    ArgumentPlan plan = planArgument(c.arg);
    EXPECT_EQ(plan.action, c.action) << c.arg;
    EXPECT_EQ(plan.text, c.text) << c.arg;
  }
  // An over-long argument is cut to the buffer's size before anything else.
  std::string longName(200, 'a');
  EXPECT_EQ(planArgument(longName).text.size(), kArgumentLimit);
  std::string longDir = std::string(kArgumentLimit - 1, 'd') + "/";
  EXPECT_EQ(planArgument(longDir).text, longDir + "*.GED");
}

TEST(DialogPattern, SplitsTheDirectoryAndMatchesEitherCase) {
  struct Case {
    const char* wildcard;
    const char* directory;
    const char* filter;
  } cases[] = {
      {"*.GED", "", "*.[gG][eE][dD]"},
      {"*.ged", "", "*.[gG][eE][dD]"},
      {"/home/me/gen/*.GED", "/home/me/gen/", "*.[gG][eE][dD]"},
      {"gen/fam?1.*", "gen/", "[fF][aA][mM]?1.*"},
      {"gen/", "gen/", "*.[gG][eE][dD]"},
  };
  for (const Case& c : cases) {
    DialogPattern p = dialogPattern(c.wildcard);
    EXPECT_EQ(p.directory, c.directory) << c.wildcard;
    EXPECT_EQ(p.filter, c.filter) << c.wildcard;
  }
}

TEST(MouseReports, OnlyTheLeftButtonAndTheWheelGetThrough) {
  struct Case {
    std::string report;
    std::size_t dropped;
  } cases[] = {
      {"\033[<0;10;5M", 0},            // SGR left press
      {"\033[<0;10;5m", 0},            // SGR left release
      {"\033[<2;10;5M", 10},           // SGR right press
      {"\033[<2;10;5m", 10},           // SGR right release
      {"\033[<1;100;50M", 12},         // SGR middle press
      {"\033[<34;10;5M", 11},          // SGR right held while moving
      {"\033[<64;10;5M", 0},           // SGR wheel up
      {"\033[<2;10;5Mtail", 10},       // only the report itself is dropped
      {"\033[<2;10;5", 0},             // incomplete: left to the toolkit
      {std::string("\033[M\x20\x30\x30", 6), 0},  // X11 left press
      {std::string("\033[M\x22\x30\x30", 6), 6},  // X11 right press
      {std::string("\033[M\x23\x30\x30", 6), 0},  // X11 release names no button
      {std::string("\033[M\x60\x30\x30", 6), 0},  // X11 wheel
      {"\033[34;10;5M", 10},           // urxvt right press
      {"\033[32;10;5M", 0},            // urxvt left press
      {"\033[A", 0},                   // a cursor key
      {"x", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(droppedMouseReport(c.report.data(), c.report.size()), c.dropped);
  }
  EXPECT_EQ(droppedMouseReport(nullptr, 0), 0u);
}

TEST(VideoMode, TogglesShadowAndRowsAndComesBackAfterTwo) {
  VideoMode first = toggleVideoMode(0x0003, 25);
  EXPECT_EQ(first.mode, 0x0103);
  EXPECT_EQ(first.shadowWidth, 1);
  EXPECT_EQ(first.rows, 50);
  VideoMode second = toggleVideoMode(first.mode, 25);
  EXPECT_EQ(second.mode, 0x0003);
  EXPECT_EQ(second.shadowWidth, 2);
  EXPECT_EQ(second.rows, 25);
}

TEST(RedrawBudget, RedrawsAtMostOncePerInterval) {
  using namespace std::chrono_literals;
  RedrawBudget budget(50ms);
  RedrawBudget::Clock::time_point t0{};
  EXPECT_TRUE(budget.due(t0));
  int redraws = 1;
  // A million messages within 200 ms redraw five times at most.
  for (int i = 1; i < 1000000; ++i) {
    if (budget.due(t0 + std::chrono::nanoseconds(i * 200))) ++redraws;
  }
  EXPECT_EQ(redraws, 4);  // at 0, 50, 100, 150 ms
  EXPECT_TRUE(budget.due(t0 + 200ms));
  EXPECT_FALSE(budget.due(t0 + 210ms));
  budget.reset();
  EXPECT_TRUE(budget.due(t0 + 211ms));
}

TEST(InputAsksToStop, CtrlCOrALoneEscStopsKeysSequencesAndAltKeysDoNot) {
  const struct {
    std::string bytes;
    bool stop;
  } cases[] = {
      {"\x03", true},
      {"abc\x03" "def", true},
      {"\x1b", true},              // Esc alone
      {"ab\x1b", true},            // Esc as the last key typed
      {"\x1b\x1b", true},          // Esc pressed twice
      {"", false},
      {"hello", false},
      {"\x1b[A", false},           // Up
      {"\x1bOP", false},           // F1
      {"\x1b[<0;5;3M", false},     // a mouse click
      {"\x1bx", false},            // Alt-X
      {"\x1b[A\x1b[B\r", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inputAsksToStop(c.bytes.data(), c.bytes.size()), c.stop) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
