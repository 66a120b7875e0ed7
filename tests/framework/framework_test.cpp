// SPDX-License-Identifier: MIT
// The framework with a dialog of its own, on whichever backend the build
// has: dialog units, message maps, notifications, keys, timers, direct
// drawing, message boxes, help routing, the system menu. Driven the way a
// person drives it, through the GUI test driver.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "afxcoreimpl.h"
#include "afxhooks.h"
#include "afxwin.h"
#include "framework_fixture.h"
#include "gui_driver.h"

// <windows.h> renames MessageBox to MessageBoxA; the suite keeps its name.
#undef MessageBox

namespace framework_test {
namespace {

using gui::kAlt;
using gui::kKeypad;
using gui::kShift;

// ------------------------------------------------------------ dialog units
TEST(DialogUnits, BaseUnitsAndRoundingFollowWindows) {
  // Song 9 pt at 96 dpi: 52 letters 312 px wide, 12 px high -> 6 x 12.
  EXPECT_EQ(afx::BaseUnitsFromMetrics(312, 12).x, 6);
  EXPECT_EQ(afx::BaseUnitsFromMetrics(364, 14).x, 7);
  EXPECT_EQ(afx::BaseUnitsFromMetrics(337, 13).x, 6);  // 337/26 = 12 -> 6
  struct Case {
    RECT units;
    afx::BaseUnits base;
    RECT pixels;
  } cases[] = {
      {{0, 0, 160, 173}, {6, 12}, {0, 0, 240, 260}},        // the panel's client area
      {{57, 152, 107, 166}, {6, 12}, {86, 228, 161, 249}},  // 85.5 -> 86, 160.5 -> 161
      {{1, 3, 2, 5}, {7, 13}, {2, 5, 4, 8}},                // 1.75 -> 2, 4.875 -> 5
  };
  for (const Case& c : cases) {
    const RECT got = afx::MapDialogUnits(c.units, c.base);
    EXPECT_EQ(got.left, c.pixels.left);
    EXPECT_EQ(got.top, c.pixels.top);
    EXPECT_EQ(got.right, c.pixels.right);
    EXPECT_EQ(got.bottom, c.pixels.bottom);
  }
  EXPECT_EQ(MulDiv(-3, 6, 4), -5);  // half away from zero, as Windows rounds
  EXPECT_EQ(MulDiv(5, 6, 0), -1);
}

TEST_F(FrameworkDialog, LaysOutControlsWithTheDialogFontsBaseUnits) {
  CRect client;
  dialog.GetClientRect(&client);
  CRect templateSize(0, 0, kTestDialogWidth, kTestDialogHeight);
  dialog.MapDialogRect(templateSize);
  // A font's base units are more than 4 x 8 pixels.
  ASSERT_GT(templateSize.Width(), kTestDialogWidth);
  EXPECT_EQ(client.Width(), templateSize.Width());
  EXPECT_EQ(client.Height(), templateSize.Height());
  for (const AFX_DLGITEM& item : kTestControls) {
    // A combo box's template height is its dropped list's; an icon control
    // takes its icon's size.
    if (item.id == IDC_STATIC || item.id == IDC_LIST || item.id == IDC_PICTURE) continue;
    // Windows' dialog manager maps the position and the size each on its
    // own, so a right edge may lie a pixel past the mapped x + cx.
    CRect position(item.x, item.y, item.x, item.y);
    CRect size(0, 0, item.cx, item.cy);
    dialog.MapDialogRect(position);
    dialog.MapDialogRect(size);
    const RECT got = gui::ControlRect(Control(dialog, item.id));
    EXPECT_EQ(got.left, position.left) << item.id;
    EXPECT_EQ(got.top, position.top) << item.id;
    EXPECT_EQ(got.right, position.left + size.right) << item.id;
    EXPECT_EQ(got.bottom, position.top + size.bottom) << item.id;
  }
}

// ----------------------------------------------------- creation and maps
TEST(DialogCreation, CreateRunsBeforeControlsAndInitialisation) {
  CTestDlg dialog;
  const INT_PTR result = gui::RunModal(dialog, [] { gui::PressKey(VK_ESCAPE); });
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_GE(dialog.log.size(), 2u);
  EXPECT_EQ(dialog.log[0], "create visible=0 controls=0");
  EXPECT_EQ(dialog.log[1], "init");
  EXPECT_EQ(dialog.log.back(), "destroy");
}

TEST(DialogCreation, FailedCreateShowsNothingAndReturnsMinusOne) {
  CTestDlg dialog;
  dialog.failCreate = true;
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_FALSE(Logged(dialog.log, "init"));
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST_F(FrameworkDialog, FocusStartsOnTheFirstTabStopAndTabFollowsTemplateOrder) {
  EXPECT_TRUE(gui::WaitFor([] { return FocusId() == IDC_PUSH; })) << FocusId();
  const struct {
    UINT key;
    unsigned modifiers;
    int focus;
  } steps[] = {
      {VK_TAB, 0, IDC_CHECK},     {VK_TAB, 0, IDC_LIST},
      {VK_TAB, 0, IDC_TEXT},      {VK_TAB, 0, IDCANCEL},  // past the statics to the last tab stop
      {VK_TAB, 0, IDC_PUSH},                              // and around the dialog
      {VK_TAB, kShift, IDCANCEL}, {VK_TAB, kShift, IDC_TEXT},
  };
  int step = 0;
  for (const auto& s : steps) {
    gui::PressKey(s.key, s.modifiers);
    EXPECT_EQ(FocusId(), s.focus) << "step " << step;
    ++step;
  }
}

TEST_F(FrameworkDialog, DerivedEntriesComeFirstThenTheBaseMap) {
  dialog.SendMessage(WM_TIMER, 5);
  EXPECT_EQ(dialog.ticks[5], 1);
  EXPECT_FALSE(Logged(dialog.log, "base-timer"));

  gui::Click(dialog, IDC_CHECK);
  EXPECT_TRUE(Logged(dialog.log, "check=1"));
  EXPECT_FALSE(Logged(dialog.log, "base-check"));

  gui::Click(dialog, IDC_PUSH);
  EXPECT_TRUE(Logged(dialog.log, "base-push"));  // only the base map has it
}

// ------------------------------------------------------------------- help
// A help tree in a temporary directory whose name needs percent-encoding.
class HelpTree {
 public:
  HelpTree() : root_(temp_.Root() + "/帮助 tree") {
    temp_.MakeDirectory("帮助 tree/bin");
    temp_.MakeDirectory("帮助 tree/share/doc/app");
  }
  std::string Put(const std::string& relative) {
    return temp_.Write("帮助 tree/" + relative, "<p id=\"HIDD_TEST\">help</p>");
  }
  const std::string& root() const { return root_; }

 private:
  TempTree temp_{"afx-help"};
  std::string root_;
};

struct HelpRequest {
  std::string url;
  UINT_PTR context;
};
std::vector<HelpRequest> g_helpRequests;
std::vector<std::string> g_helpBoxes;
BOOL g_helpViewerResult = TRUE;

TEST_F(FrameworkDialog, HelpKeyOpensTheProgramsPageAtTheDialogsTopic) {
  // The default page: named after the program, beside it.
  EXPECT_TRUE(
      std::string(theTestApp.m_pszHelpFilePath).ends_with("/framework/framework_tests.html"))
      << theTestApp.m_pszHelpFilePath;

  AFX_HELP_HANDLER previousHelp = AfxSetHelpHandler([](HWND, LPCTSTR url, UINT cmd, UINT_PTR data) {
    g_helpRequests.push_back({url, cmd == HELP_CONTEXT ? data : 0});
    return g_helpViewerResult;
  });
  AFX_MESSAGEBOX_HANDLER previousBox =
      AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR, UINT type) {
        g_helpBoxes.push_back(text + std::string(" type=") + std::to_string(type));
        return IDOK;
      });
  LPCTSTR defaultHelpFile = theTestApp.m_pszHelpFilePath;
  struct Case {
    const char* name;
    std::vector<std::string> files;  // what exists in the tree
    BOOL viewerResult;
    std::string urlTail;  // of the URL the viewer gets; empty: not asked
    std::string box;      // start of the message box text; empty: none
  } cases[] = {
      {"page beside the program",
       {"bin/app.html", "share/doc/app/app.html"},
       TRUE,
       "/%E5%B8%AE%E5%8A%A9%20tree/bin/app.html#HIDD_TEST",
       ""},
      {"installed tree",
       {"share/doc/app/app.html"},
       TRUE,
       "/%E5%B8%AE%E5%8A%A9%20tree/share/doc/app/app.html#HIDD_TEST",
       ""},
      {"no page", {}, TRUE, "", "找不到帮助文件 "},
      {"no viewer", {"bin/app.html"}, FALSE, "/bin/app.html#HIDD_TEST", "无法打开帮助 file://"},
  };
  for (const Case& c : cases) {
    HelpTree tree;
    for (const std::string& file : c.files) tree.Put(file);
    const std::string helpFile = tree.root() + "/bin/app.html";
    theTestApp.m_pszHelpFilePath = helpFile.c_str();
    theTestApp.m_pMainWnd = &dialog;
    g_helpRequests.clear();
    g_helpBoxes.clear();
    g_helpViewerResult = c.viewerResult;
    gui::PressKey(VK_F1, kShift);  // F1 only without modifiers
    EXPECT_TRUE(g_helpRequests.empty() && g_helpBoxes.empty()) << c.name;
    gui::PressKey(VK_F1);
    theTestApp.m_pMainWnd = nullptr;
    if (c.urlTail.empty()) {
      EXPECT_TRUE(g_helpRequests.empty()) << c.name;
    } else {
      ASSERT_EQ(g_helpRequests.size(), 1u) << c.name;
      // An absolute file: URL of the temporary tree, wherever the system
      // keeps its temporary files.
      EXPECT_TRUE(g_helpRequests[0].url.starts_with("file:///")) << g_helpRequests[0].url;
      EXPECT_NE(g_helpRequests[0].url.find("/afx-help-"), std::string::npos)
          << g_helpRequests[0].url;
      EXPECT_TRUE(g_helpRequests[0].url.ends_with(c.urlTail))
          << c.name << ": " << g_helpRequests[0].url;
      EXPECT_EQ(g_helpRequests[0].context, HID_BASE_RESOURCE + IDD_TEST) << c.name;
    }
    if (c.box.empty()) {
      EXPECT_TRUE(g_helpBoxes.empty())
          << c.name << ": " << (g_helpBoxes.empty() ? "" : g_helpBoxes[0]);
    } else {
      ASSERT_EQ(g_helpBoxes.size(), 1u) << c.name;
      EXPECT_TRUE(g_helpBoxes[0].starts_with(c.box)) << g_helpBoxes[0];
      EXPECT_TRUE(g_helpBoxes[0].ends_with(" type=" + std::to_string(MB_OK | MB_ICONEXCLAMATION)));
      if (c.files.empty()) {
        EXPECT_EQ(g_helpBoxes[0], "找不到帮助文件 " + helpFile +
                                      " type=" + std::to_string(MB_OK | MB_ICONEXCLAMATION));
      }
    }
  }
  AfxSetHelpHandler(previousHelp);
  AfxSetMessageBoxHandler(previousBox);
  theTestApp.m_pszHelpFilePath = defaultHelpFile;
}

TEST(Help, TheInstalledPageIsFoundFromTheProgramsPlace) {
  HelpTree tree;
  EXPECT_EQ(afx::ResolveHelpFile(tree.root() + "/bin/app.html"), "");
  const std::string installed = tree.Put("share/doc/app/app.html");
  EXPECT_EQ(afx::ResolveHelpFile(tree.root() + "/bin/app.html"), installed);
  const std::string beside = tree.Put("bin/app.html");
  EXPECT_EQ(afx::ResolveHelpFile(tree.root() + "/bin/app.html"), beside);
  EXPECT_EQ(afx::FileUrl("/a b/通/x#y.html"), "file:///a%20b/%E9%80%9A/x%23y.html");
  EXPECT_EQ(afx::FileUrl("C:/a b/x.html"), "file:///C:/a%20b/x.html");
}

TEST(Help, F1InAModalDialogAsksForItsTopicAndInAMessageBoxForNothing) {
  HelpTree tree;
  tree.Put("bin/app.html");
  const std::string helpFile = tree.root() + "/bin/app.html";
  LPCTSTR defaultHelpFile = theTestApp.m_pszHelpFilePath;
  theTestApp.m_pszHelpFilePath = helpFile.c_str();
  g_helpRequests.clear();
  AFX_HELP_HANDLER previousHelp = AfxSetHelpHandler([](HWND, LPCTSTR url, UINT, UINT_PTR data) {
    g_helpRequests.push_back({url, data});
    return TRUE;
  });
  CTestDlg dialog;
  theTestApp.m_pMainWnd = &dialog;
  size_t inTheDialog = 0;
  size_t inTheBox = 0;
  bool boxClosed = false;
  const INT_PTR result = gui::RunModal(dialog, [&] {
    gui::PressKey(VK_F1);
    inTheDialog = g_helpRequests.size();
    // A message box over the dialog: F1 there is the box's own.
    gui::RunWhen([] { return !gui::MessageText(gui::ActiveWindow()).empty(); },
                 [&] {
                   HWND box = gui::ActiveWindow();
                   gui::PressKey(VK_F1);
                   inTheBox = g_helpRequests.size() - inTheDialog;
                   const std::vector<std::string> buttons = gui::ButtonTexts(box);
                   boxClosed = !buttons.empty() && gui::ClickButton(box, buttons.front());
                 });
    AfxMessageBox("F1 here is the box's own", MB_OK);
    gui::PressKey(VK_ESCAPE);
  });
  theTestApp.m_pMainWnd = nullptr;
  AfxSetHelpHandler(previousHelp);
  theTestApp.m_pszHelpFilePath = defaultHelpFile;
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(inTheDialog, 1u);
  EXPECT_TRUE(g_helpRequests[0].url.ends_with("/%E5%B8%AE%E5%8A%A9%20tree/bin/app.html#HIDD_TEST"))
      << g_helpRequests[0].url;
  EXPECT_EQ(g_helpRequests[0].context, HID_BASE_RESOURCE + IDD_TEST);
  EXPECT_TRUE(boxClosed);
  EXPECT_EQ(inTheBox, 0u);
}

// ----------------------------------------------------------- notifications
TEST_F(FrameworkDialog, OnlyAPersonsActionNotifies) {
  EXPECT_EQ(dialog.m_list.GetCount(), 3);
  EXPECT_EQ(dialog.m_list.AddString("bb"), 2);  // sorted: a b bb c
  dialog.m_check.SetCheck(BST_CHECKED);
  dialog.m_list.SetCurSel(0);
  dialog.SetDlgItemText(IDC_TEXT, "0x5");
  gui::ProcessEvents();
  EXPECT_EQ(dialog.m_check.GetCheck(), BST_CHECKED);
  EXPECT_EQ(dialog.m_list.GetCurSel(), 0);
  CString text;
  dialog.GetDlgItemText(IDC_TEXT, text);
  EXPECT_STREQ(text, "0x5");
  EXPECT_EQ(dialog.log, (std::vector<std::string>{"create visible=0 controls=0", "init"}));

  gui::Click(dialog, IDC_CHECK);
  EXPECT_TRUE(Logged(dialog.log, "check=0"));
  dialog.GetDlgItem(IDC_LIST)->SetFocus();
  gui::PressKey(VK_DOWN);
  EXPECT_TRUE(Logged(dialog.log, "list=1"));
  gui::PressKey(VK_SPACE);  // a check box without focus is not touched
  EXPECT_EQ(dialog.m_check.GetCheck(), BST_UNCHECKED);
  // A choice with the mouse from the dropped list (a b bb c).
  gui::ClickListItem(Control(dialog, IDC_LIST), 3);
  EXPECT_TRUE(gui::WaitFor([&] { return Logged(dialog.log, "list=3"); }));
  EXPECT_EQ(dialog.m_list.GetDroppedState(), FALSE);
}

TEST_F(FrameworkDialog, EnterPressesTheFocusedPushButtonWithoutClosing) {
  ASSERT_TRUE(TabTo(IDC_PUSH));
  gui::PressKey(VK_RETURN);
  EXPECT_TRUE(Logged(dialog.log, "base-push"));
  EXPECT_TRUE(dialog.IsWindowVisible());
  ASSERT_TRUE(TabTo(IDC_CHECK));
  gui::PressKey(VK_SPACE);
  EXPECT_TRUE(Logged(dialog.log, "check=1"));
}

// ------------------------------------------------------------------- keys
TEST(DialogKeys, EveryWayOfClosing) {
  auto focusThenPress = [](int id, UINT key, unsigned modifiers = 0) {
    return [id, key, modifiers](CTestDlg&) {
      if (TabTo(id)) gui::PressKey(key, modifiers);
    };
  };
  struct Case {
    const char* name;
    std::function<void(CTestDlg&)> action;
    INT_PTR result;
    const char* handler;
  } cases[] = {
      {"Esc", [](CTestDlg&) { gui::PressKey(VK_ESCAPE); }, IDCANCEL, "cancel"},
      {"Enter on the cancel button", focusThenPress(IDCANCEL, VK_RETURN, kKeypad), IDCANCEL,
       "cancel"},
      {"Space on the cancel button", focusThenPress(IDCANCEL, VK_SPACE), IDCANCEL, "cancel"},
      {"Enter on a check box", focusThenPress(IDC_CHECK, VK_RETURN), IDOK, "ok"},
      {"Enter in the closed list", focusThenPress(IDC_LIST, VK_RETURN), IDOK, "ok"},
      // What the close button sends.
      {"close button", [](CTestDlg& d) { d.SendMessage(WM_SYSCOMMAND, SC_CLOSE); }, IDCANCEL,
       "cancel"},
      // The system menu's close key, without a window manager to take it.
      {"Alt+F4", [](CTestDlg&) { gui::PressKey(VK_F4, kAlt); }, IDCANCEL, "cancel"},
      {"Alt+F4 in the list", focusThenPress(IDC_LIST, VK_F4, kAlt), IDCANCEL, "cancel"},
  };
  for (const Case& c : cases) {
    CTestDlg dialog;
    EXPECT_EQ(gui::RunModal(dialog, [&] { c.action(dialog); }), c.result) << c.name;
    EXPECT_TRUE(Logged(dialog.log, c.handler)) << c.name;
    // The default OK exchanges the data before ending.
    EXPECT_EQ(dialog.saves, c.result == IDOK ? 1 : 0) << c.name;
    EXPECT_EQ(dialog.m_hWnd, nullptr) << c.name;
    EXPECT_EQ(dialog.log.back(), "destroy") << c.name;
  }
}

TEST(DialogKeys, EnterOnADroppedListOnlyClosesIt) {
  CTestDlg dialog;
  bool dropped = false;
  bool closedList = false;
  bool stillOpen = false;
  const INT_PTR result = gui::RunModal(dialog, [&] {
    dialog.GetDlgItem(IDC_LIST)->SetFocus();
    gui::PressKey(VK_DOWN, kAlt);
    dropped = gui::WaitFor([&] { return dialog.m_list.GetDroppedState() != FALSE; });
    if (!dropped) return;
    // The open list has the keyboard.
    gui::PressKey(VK_RETURN);
    closedList = gui::WaitFor([&] { return dialog.m_list.GetDroppedState() == FALSE; });
    stillOpen = dialog.m_hWnd != nullptr && dialog.IsWindowVisible();
    gui::PressKey(VK_ESCAPE);
  });
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(closedList);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(Logged(dialog.log, "ok"));
}

TEST(DialogModality, ANestedModalDialogDisablesItsOwnerWhoseTimersTickOn) {
  CTestDlg outer;
  theTestApp.m_pMainWnd = &outer;
  INT_PTR innerResult = 0;
  bool ownerDisabled = false;
  bool ownerTicked = false;
  bool ownerEnabledAfter = false;
  bool ownerActiveAfter = false;
  const INT_PTR outerResult = gui::RunModal(outer, [&] {
    outer.SetTimer(7, 10, nullptr);
    CTestDlg inner;  // no parent: the main window owns it
    innerResult = gui::RunModal(inner, [&] {
      ownerDisabled = outer.IsWindowEnabled() == FALSE;
      const int ticks = outer.ticks[7];
      ownerTicked = gui::WaitFor([&] { return outer.ticks[7] >= ticks + 3; });
      gui::PressKey(VK_ESCAPE);
    });
    ownerEnabledAfter = outer.IsWindowEnabled() != FALSE;
    ownerActiveAfter = gui::WaitForActive(outer.m_hWnd);
    outer.KillTimer(7);
    gui::PressKey(VK_ESCAPE);
  });
  theTestApp.m_pMainWnd = nullptr;
  EXPECT_EQ(innerResult, IDCANCEL);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(ownerTicked);
  EXPECT_TRUE(ownerEnabledAfter);
  EXPECT_TRUE(ownerActiveAfter);  // the owner has the keyboard again
  EXPECT_EQ(outerResult, IDCANCEL);
}

// The colours along the middle line of a control, as the screen shows them.
std::vector<COLORREF> MiddleRow(HWND control) {
  CRect client;
  CWnd::FromHandle(control)->GetClientRect(&client);
  std::vector<COLORREF> row;
  for (LONG x = 0; x < client.Width(); ++x) {
    row.push_back(gui::ScreenColour(control, POINT{x, client.Height() / 2}));
  }
  return row;
}

// Windows disables the owner of a modal dialog without changing how its
// controls look: no greyed texts, each control still enabled on its own,
// and yet a click on one reaches nothing.
TEST(DialogModality, AModalDialogsOwnerTakesNoInputAndKeepsItsLook) {
  CTestDlg outer;
  outer.moveInInit = POINT{10, 10};
  theTestApp.m_pMainWnd = &outer;
  std::vector<COLORREF> before;
  std::vector<COLORREF> during;
  bool ownerDisabled = false;
  bool controlsEnabled = false;
  bool clickReached = true;
  gui::RunModal(outer, [&] {
    HWND check = Control(outer, IDC_CHECK);
    before = MiddleRow(check);
    CTestDlg inner;
    // Beside its owner, so that the owner's controls are in sight.
    CRect frame;
    outer.GetWindowRect(&frame);
    inner.moveInInit = POINT{frame.right + 10, frame.top};
    gui::RunModal(inner, [&] {
      ownerDisabled = outer.IsWindowEnabled() == FALSE;
      controlsEnabled = outer.GetDlgItem(IDC_PUSH)->IsWindowEnabled() != FALSE &&
                        outer.GetDlgItem(IDC_CHECK)->IsWindowEnabled() != FALSE;
      during = MiddleRow(check);
      gui::Click(outer, IDC_PUSH);
      gui::ProcessEvents();
      clickReached = Logged(outer.log, "base-push");
      gui::PressKey(VK_ESCAPE);
    });
    gui::PressKey(VK_ESCAPE);
  });
  theTestApp.m_pMainWnd = nullptr;
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(controlsEnabled);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(during, before);
  EXPECT_FALSE(clickReached);
}

// ------------------------------------------------------------- placement
TEST(DialogPlacement, CentringFollowsWindowsRules) {
  const RECT screen{0, 0, 800, 600};
  struct Case {
    const char* name;
    RECT window;
    std::optional<RECT> owner;
    RECT placed;
  } cases[] = {
      {"on the screen", {0, 0, 300, 200}, std::nullopt, {250, 200, 550, 400}},
      {"on the owner", {0, 0, 100, 50}, RECT{100, 100, 400, 300}, {200, 175, 300, 225}},
      {"odd sizes round down", {5, 5, 101, 51}, RECT{0, 0, 201, 101}, {52, 27, 148, 73}},
      {"kept inside the right and bottom edges",
       {0, 0, 300, 200},
       RECT{600, 500, 800, 600},
       {500, 400, 800, 600}},
      {"kept inside the top-left edges",
       {0, 0, 300, 200},
       RECT{-200, -150, 0, 0},
       {0, 0, 300, 200}},
      {"larger than the screen: its corner stays visible",
       {0, 0, 900, 700},
       std::nullopt,
       {0, 0, 900, 700}},
  };
  for (const Case& c : cases) {
    const RECT got = afx::CentredWindowRect(c.window, c.owner ? &*c.owner : nullptr, screen);
    EXPECT_EQ(got.left, c.placed.left) << c.name;
    EXPECT_EQ(got.top, c.placed.top) << c.name;
    EXPECT_EQ(got.right, c.placed.right) << c.name;
    EXPECT_EQ(got.bottom, c.placed.bottom) << c.name;
  }
}

POINT Middle(const CRect& rect) {
  return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// As MFC places a dialog after WM_INITDIALOG: a modal one on its owner, one
// without an owner on the screen; one that OnInitDialog moved stays there.
// (The test screens have no task bar: the work area is the screen.)
TEST_F(FrameworkDialog, AnUnownedDialogOpensInTheMiddleOfTheScreen) {
  CRect frame;
  dialog.GetWindowRect(&frame);
  const POINT middle = Middle(frame);
  EXPECT_NEAR(middle.x, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR(middle.y, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
}

TEST(DialogPlacement, AModalDialogOpensOnItsOwnerUnlessItMovedItself) {
  CTestDlg outer;
  outer.moveInInit = POINT{30, 40};
  theTestApp.m_pMainWnd = &outer;
  CRect outerFrame;
  CRect innerFrame;
  CRect movedFrame;
  gui::RunModal(outer, [&] {
    outer.GetWindowRect(&outerFrame);
    CTestDlg inner;  // the main window owns it
    gui::RunModal(inner, [&] {
      inner.GetWindowRect(&innerFrame);
      gui::PressKey(VK_ESCAPE);
    });
    CTestDlg moved;
    moved.moveInInit = POINT{outerFrame.left + 50, outerFrame.top + 60};
    gui::RunModal(moved, [&] {
      moved.GetWindowRect(&movedFrame);
      gui::PressKey(VK_ESCAPE);
    });
    gui::PressKey(VK_ESCAPE);
  });
  theTestApp.m_pMainWnd = nullptr;
  // Moved by its OnInitDialog, not centred on the screen afterwards.
  EXPECT_EQ(outerFrame.left, 30);
  EXPECT_EQ(outerFrame.top, 40);
  EXPECT_NEAR(Middle(innerFrame).x, Middle(outerFrame).x, 1);
  EXPECT_NEAR(Middle(innerFrame).y, Middle(outerFrame).y, 1);
  EXPECT_EQ(movedFrame.left, 80);
  EXPECT_EQ(movedFrame.top, 100);
}

// A fault inside a modal loop (a click that never reaches a message box)
// must fail the test, not hang it: the watchdog ends the loops nobody ends,
// the innermost first, down to the dialog.
TEST(DialogModality, TheWatchdogEndsTheLoopsNobodyEndsInnermostFirst) {
  CTestDlg outer;
  theTestApp.m_pMainWnd = &outer;
  INT_PTR innerResult = 0;
  bool boxReturned = false;
  const INT_PTR outerResult = gui::RunModal(
      outer,
      [&] {
        CTestDlg inner;
        innerResult = gui::RunModal(
            inner,
            [&] {
              AfxMessageBox("nobody answers", MB_OK);
              boxReturned = true;
            },
            1000);
      },
      2000);
  theTestApp.m_pMainWnd = nullptr;
  EXPECT_TRUE(boxReturned);
  EXPECT_EQ(innerResult, -2);
  EXPECT_EQ(outerResult, -2);
}

// ----------------------------------------------------------------- timers
TEST_F(FrameworkDialog, TimersTickThroughTheMessageMapUntilKilled) {
  EXPECT_EQ(dialog.SetTimer(7, 10, nullptr), 7u);
  EXPECT_EQ(dialog.SetTimer(8, 20, nullptr), 8u);
  EXPECT_TRUE(gui::WaitFor([&] { return dialog.ticks[7] >= 3; }));
  EXPECT_TRUE(dialog.KillTimer(7));
  EXPECT_FALSE(dialog.KillTimer(7));
  const int stopped = dialog.ticks[7];
  const int other = dialog.ticks[8];
  EXPECT_TRUE(gui::WaitFor([&] { return dialog.ticks[8] >= other + 3; }));
  EXPECT_EQ(dialog.ticks[7], stopped);
  EXPECT_FALSE(Logged(dialog.log, "base-timer"));
}

// ---------------------------------------------------------------- drawing
TEST_F(FrameworkDialog, FillSolidRectDrawsTheColourOnlyUntilTheNextRepaint) {
  CWnd* lamp = dialog.GetDlgItem(IDC_LAMP);
  CRect rect;
  lamp->GetClientRect(&rect);
  ASSERT_GT(rect.Width(), 2);
  const RECT outer = gui::ControlRect(lamp->m_hWnd);
  EXPECT_LT(rect.Width(), outer.right - outer.left);  // the frame is not client area
  const POINT centre{rect.Width() / 2, rect.Height() / 2};
  const POINT onTheFrame{-1, -1};
  const COLORREF background = gui::ScreenColour(lamp->m_hWnd, centre);
  ASSERT_NE(background, CLR_INVALID);

  for (COLORREF colour : {RGB(255, 0, 0), RGB(0, 255, 0), COLORREF{0x00563412}}) {
    {
      CClientDC dc(lamp);
      dc.FillSolidRect(&rect, colour);
    }
    EXPECT_EQ(gui::ScreenColour(lamp->m_hWnd, centre), colour);
    EXPECT_EQ(gui::ScreenColour(lamp->m_hWnd, POINT{rect.right - 1, rect.bottom - 1}), colour);
    EXPECT_NE(gui::ScreenColour(lamp->m_hWnd, onTheFrame), colour);
  }
  EXPECT_EQ(gui::ScreenColour(lamp->m_hWnd, centre), RGB(0x12, 0x34, 0x56));  // 0x00BBGGRR

  // Nothing keeps the colour: a repaint shows the plain background.
  lamp->Invalidate();
  lamp->UpdateWindow();
  EXPECT_EQ(gui::ScreenColour(lamp->m_hWnd, centre), background);

  CDC* dc = lamp->GetDC();
  dc->FillSolidRect(0, 0, rect.Width(), rect.Height(), RGB(0, 0, 255));
  lamp->ReleaseDC(dc);
  EXPECT_EQ(gui::ScreenColour(lamp->m_hWnd, centre), RGB(0, 0, 255));
}

// Where the paint test draws its icon: a place no control covers.
const POINT kIconOrigin{130, 95};

// A dialog that paints its icon in its paint handling, as a minimised
// window's paint handler does.
class CPaintTestDlg : public CDialog {
 public:
  CPaintTestDlg() : CDialog(IDD_TEST) {}
  HICON icon = theTestApp.LoadIcon(IDI_TEST);
  int paints = 0;

 protected:
  afx_msg void OnPaint() {
    ++paints;
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    dc.DrawIcon(kIconOrigin.x, kIconOrigin.y, icon);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPaintTestDlg, CDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST(Painting, PaintHandlerDrawsThroughCPaintDC) {
  CPaintTestDlg dialog;
  ASSERT_TRUE(dialog.Create(IDD_TEST));
  ASSERT_NE(dialog.icon, nullptr);
  ASSERT_TRUE(gui::WaitForActive(dialog.m_hWnd));
  dialog.Invalidate();
  dialog.UpdateWindow();
  EXPECT_GT(dialog.paints, 0);
  // DrawIcon draws at the system's icon size (32 x 32): the 2 x 2 picture's
  // pixels become 16 x 16 squares.
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
  const COLORREF red = RGB(255, 0, 0), green = RGB(0, 255, 0);
  const COLORREF face = gui::DialogFaceColour();
  struct Probe {
    POINT at;
    COLORREF colour;
  } probes[] = {
      {{0, 0}, red},   {{15, 15}, red},  {{16, 0}, green}, {{0, 16}, green},
      {{31, 31}, red}, {{32, 31}, face}, {{-1, 0}, face},
  };
  for (const Probe& probe : probes) {
    EXPECT_EQ(gui::ScreenColour(dialog.m_hWnd,
                                POINT{kIconOrigin.x + probe.at.x, kIconOrigin.y + probe.at.y}),
              probe.colour)
        << probe.at.x << "," << probe.at.y;
  }

  EXPECT_FALSE(dialog.IsIconic());
  dialog.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  EXPECT_TRUE(gui::WaitFor([&] { return dialog.IsIconic() != FALSE; }));
  dialog.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_TRUE(gui::WaitFor([&] { return dialog.IsIconic() == FALSE; }));
  dialog.DestroyWindow();
}

// ------------------------------------------------- message box and beep
TEST(MessageBox, GoesThroughTheHandlerWithTheProgramsNameAndExclamation) {
  static std::vector<std::string> boxes;
  boxes.clear();
  AFX_MESSAGEBOX_HANDLER previous =
      AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR caption, UINT type) {
        boxes.push_back(std::string(text) + "|" + caption + "|" + std::to_string(type));
        return IDOK;
      });
  EXPECT_EQ(AfxMessageBox("hello"), IDOK);
  EXPECT_EQ(AfxMessageBox("ask", MB_OKCANCEL | MB_ICONQUESTION), IDOK);
  AfxSetMessageBoxHandler(previous);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "hello|framework_tests|" + std::to_string(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ(boxes[1], "ask|framework_tests|" + std::to_string(MB_OKCANCEL | MB_ICONQUESTION));
}

TEST(MessageBox, ThePlatformBoxHasTheIconTitleAndOkButton) {
  std::string title;
  std::string text;
  gui::BoxIcon icon = gui::BoxIcon::None;
  std::vector<std::string> buttons;
  bool clicked = false;
  gui::RunWhen([] { return !gui::MessageText(gui::ActiveWindow()).empty(); },
               [&] {
                 HWND box = gui::ActiveWindow();
                 title = gui::WindowCaption(box);
                 text = gui::MessageText(box);
                 icon = gui::MessageIcon(box);
                 buttons = gui::ButtonTexts(box);
                 if (!buttons.empty()) clicked = gui::ClickButton(box, buttons.front());
               });
  EXPECT_EQ(AfxMessageBox("error open Rq207 Device!", MB_OK), IDOK);
  EXPECT_EQ(title, "framework_tests");
  EXPECT_EQ(text, "error open Rq207 Device!");
  EXPECT_EQ(icon, gui::BoxIcon::Warning);
  EXPECT_EQ(buttons.size(), 1u);  // OK only
  EXPECT_TRUE(clicked);
}

TEST(Sound, BeepGoesThroughTheHandler) {
  static std::vector<std::pair<DWORD, DWORD>> beeps;
  beeps.clear();
  AFX_BEEP_HANDLER previous = AfxSetBeepHandler([](DWORD f, DWORD d) {
    beeps.emplace_back(f, d);
    return TRUE;
  });
  EXPECT_TRUE(Beep(1000, 300));
  AfxSetBeepHandler(previous);
  ASSERT_EQ(beeps.size(), 1u);
  EXPECT_EQ(beeps[0], std::make_pair(DWORD{1000}, DWORD{300}));
}

// ------------------------------------------------------------ system menu
TEST_F(FrameworkDialog, SystemMenuHoldsTheStandardCommandsGreyedAsTheWindowAllows) {
  CMenu* menu = dialog.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  // The standard commands come first (a system may add its own after them).
  const std::vector<UINT> standard = {SC_RESTORE,  SC_MOVE,      SC_SIZE, SC_MINIMIZE,
                                      SC_MAXIMIZE, 0 /* ---- */, SC_CLOSE};
  std::vector<UINT> ids;
  for (int i = 0; i < menu->GetMenuItemCount(); ++i) ids.push_back(menu->GetMenuItemID(i));
  ASSERT_GE(ids.size(), standard.size());
  EXPECT_EQ(std::vector<UINT>(ids.begin(), ids.begin() + std::ssize(standard)), standard);

  // The popup shows them with the system's texts ("&" marks the access key,
  // the tab the key on the right). A modal frame without minimise and
  // maximise boxes can only be moved and closed: the rest is greyed.
  std::vector<gui::MenuEntry> entries;
  EXPECT_TRUE(gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, kAlt); },
                                 [&] {
                                   entries = gui::OpenMenuEntries();
                                   gui::PressKey(VK_ESCAPE);
                                 }));
  const std::vector<std::string>& names = gui::StandardSystemMenuTexts();
  ASSERT_GE(entries.size(), names.size());
  const bool greyed[] = {true, false, true, true, true, false};
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(entries[i].text, names[i]) << i;
    EXPECT_EQ(entries[i].greyed, greyed[i]) << names[i];
  }
}

TEST_F(FrameworkDialog, SystemMenuEntriesAreChosenByKeyOrAccessKey) {
  CMenu* menu = dialog.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  const int standard = menu->GetMenuItemCount();
  menu->AppendMenu(MF_SEPARATOR);
  // An access key the system's own entries do not use.
  menu->AppendMenu(MF_STRING, 0x0010, "测试项(&T)...");
  EXPECT_EQ(dialog.GetSystemMenu(FALSE)->GetMenuItemCount(), standard + 2);
  CString entry;
  menu->GetMenuString(0x0010, entry, MF_BYCOMMAND);
  EXPECT_STREQ(entry, "测试项(&T)...");

  const std::string chosen = "syscommand=16";
  auto countChosen = [&] { return std::count(dialog.log.begin(), dialog.log.end(), chosen); };

  // Alt+Space: the menu, in a loop of its own; Up then Enter choose the
  // last entry.
  std::vector<gui::MenuEntry> entries;
  EXPECT_TRUE(gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, kAlt); },
                                 [&] {
                                   entries = gui::OpenMenuEntries();
                                   gui::PressKey(VK_UP);
                                   gui::PressKey(VK_RETURN);
                                 }));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().text, "测试项(&T)...");
  ASSERT_GE(dialog.log.size(), 4u);
  EXPECT_EQ(dialog.log[2], "syscommand=" + std::to_string(SC_KEYMENU));
  EXPECT_EQ(dialog.log[3], chosen);

  // The access key alone chooses the entry; so does a click on it.
  EXPECT_TRUE(
      gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, kAlt); }, [] { gui::PressKey('T'); }));
  EXPECT_EQ(countChosen(), 2);
  EXPECT_TRUE(gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, kAlt); },
                                 [] { gui::ClickMenuEntry(gui::OpenMenuEntries().size() - 1); }));
  EXPECT_EQ(countChosen(), 3);

  EXPECT_EQ(dialog.GetSystemMenu(TRUE), nullptr);
  EXPECT_EQ(dialog.GetSystemMenu(FALSE)->GetMenuItemCount(), standard);
}

// -------------------------------------------------------------- resources
TEST(Resources, StringsAndIconsLoadFromTheScript) {
  CString text;
  EXPECT_TRUE(text.LoadString(IDS_TEST));
  EXPECT_STREQ(text, "测试 %d");
  EXPECT_FALSE(text.LoadString(9999));
  EXPECT_TRUE(text.IsEmpty());
  text.Format("0x%x|%s", 0xff00, "通道");
  EXPECT_STREQ(text, "0xff00|通道");

  // Icons are shared: the same handle each time.
  HICON icon = theTestApp.LoadIcon(IDI_TEST);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(theTestApp.LoadIcon(IDI_TEST), icon);
  EXPECT_EQ(theTestApp.LoadIcon(9999), nullptr);
}

}  // namespace
}  // namespace framework_test
