// SPDX-License-Identifier: MIT
// What only the Qt backend has: the dialog font Qt picks, Qt's own key
// events, the queue of direct drawing, the framework's own system menu and
// its places, icons from XPM pictures, the ALSA tone.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "afxalsa.h"
#include "afxbackend.h"
#include "afxdlgmgr.h"
#include "afxhooks.h"
#include "afxqt.h"
#include "afxwin.h"
#include "framework_fixture.h"
#include "gui_driver.h"

namespace framework_test {
namespace {

QWidget* Widget(CWnd& dialog, int id) { return AfxQtWidget(dialog.GetDlgItem(id)->m_hWnd); }

QPoint Corner(const CRect& rect) { return QPoint(rect.left, rect.top); }

TEST_F(FrameworkDialog, DialogFontIsTheSongFaceAndGivesTheBaseUnits) {
  QWidget* widget = AfxQtWidget(dialog.m_hWnd);
  const QFont font = widget->font();
  EXPECT_TRUE(QFontInfo(font).family().contains("UMing")) << QFontInfo(font).family().toStdString();
  EXPECT_TRUE(QFontMetrics(font).inFont(QChar(0x901A)));  // 通
  const QFontMetrics metrics(font);
  const afx::BaseUnits base = afx::BaseUnitsFromMetrics(
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
      metrics.height());
  ASSERT_GT(base.x, 0);
  const RECT client = afx::MapDialogUnits(RECT{0, 0, 200, 120}, base);
  EXPECT_EQ(widget->size(), QSize(client.right, client.bottom));
}

TEST_F(FrameworkDialog, ShiftTabFromOtherSourcesGoesBackToo) {
  // A keyboard sends Shift+Tab as Backtab (gui::PressKey does); other
  // sources send Tab with Shift held.
  ASSERT_TRUE(gui::WaitFor([] { return FocusId() == IDC_PUSH; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(FocusId(), IDCANCEL);
}

std::vector<std::string> g_openerBoxes;

// F1 hands the page to the desktop's opener (xdg-open). When there is none,
// or it finds no browser and fails, the person is told, as on Windows.
TEST_F(FrameworkDialog, F1ToldWhenTheDesktopsOpenerFailsOrIsMissing) {
  TempTree tree("afx-opener");
  for (const char* directory : {"page", "no-opener", "failing", "working"}) {
    tree.MakeDirectory(directory);
  }
  const std::string page = tree.Write("page/framework_tests.html", "<p id=\"HIDD_TEST\">help</p>");
  const std::string failing = tree.Write("failing/xdg-open", "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(failing, std::filesystem::perms::owner_all);
  const std::string working = tree.Write("working/xdg-open", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(working, std::filesystem::perms::owner_all);

  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  LPCTSTR defaultHelpFile = theTestApp.m_pszHelpFilePath;
  theTestApp.m_pszHelpFilePath = page.c_str();
  theTestApp.m_pMainWnd = &dialog;
  AFX_MESSAGEBOX_HANDLER previousBox =
      AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR, UINT) {
        g_openerBoxes.push_back(text);
        return IDOK;
      });
  struct Case {
    const char* name;
    const char* directory;  // the only one on PATH
    bool told;
  } cases[] = {
      {"no opener", "no-opener", true},
      {"the opener fails", "failing", true},
      {"the opener shows the page", "working", false},
  };
  for (const Case& c : cases) {
    g_openerBoxes.clear();
    setenv("PATH", (tree.Root() + "/" + c.directory).c_str(), 1);
    gui::PressKey(VK_F1);
    const bool told = gui::WaitFor([] { return !g_openerBoxes.empty(); }, c.told ? 5000 : 1000);
    EXPECT_EQ(told, c.told) << c.name;
    if (told) {
      EXPECT_TRUE(g_openerBoxes[0].starts_with("无法打开帮助 file://")) << g_openerBoxes[0];
      EXPECT_TRUE(g_openerBoxes[0].ends_with("/page/framework_tests.html#HIDD_TEST"))
          << g_openerBoxes[0];
    }
  }
  setenv("PATH", path.c_str(), 1);
  AfxSetMessageBoxHandler(previousBox);
  theTestApp.m_pMainWnd = nullptr;
  theTestApp.m_pszHelpFilePath = defaultHelpFile;
}

TEST(DialogKeys, TheDroppedListReachesTheTemplatesHeight) {
  CTestDlg dialog;
  int dropHeight = -1;
  int expectedDropHeight = 0;
  gui::RunModal(dialog, [&] {
    auto* combo = static_cast<QComboBox*>(Widget(dialog, IDC_LIST));
    combo->setFocus();
    gui::PressKey(VK_DOWN, gui::kAlt);
    if (!gui::WaitFor([&] { return dialog.m_list.GetDroppedState() != FALSE; })) return;
    // The list drops as far as the template's height (60 units) reaches.
    CRect units(10, 45, 50, 105);
    dialog.MapDialogRect(units);
    dropHeight = combo->view()->window()->height();
    expectedDropHeight = units.Height() - combo->height();
    gui::PressKey(VK_ESCAPE);  // closes the list
    gui::PressKey(VK_ESCAPE);  // and the dialog
  });
  EXPECT_EQ(dropHeight, expectedDropHeight);
}

TEST_F(FrameworkDialog, QueuedDrawingKeepsOnlyWhatTheNextPaintShows) {
  CWnd* lamp = dialog.GetDlgItem(IDC_LAMP);
  CRect whole;
  lamp->GetClientRect(&whole);
  const CRect corner(0, 0, 2, 2);
  const HICON icon = theTestApp.LoadIcon(IDI_TEST);
  // No event is processed between the steps, so nothing is painted.
  auto draw = [&](const std::function<void(CDC&)>& what) {
    CClientDC dc(lamp);
    what(dc);
  };
  struct Step {
    const char* what;
    std::function<void(CDC&)> draw;
    size_t queued;
  } steps[] = {
      {"a corner", [&](CDC& dc) { dc.FillSolidRect(&corner, RGB(1, 2, 3)); }, 1},
      {"the icon", [&](CDC& dc) { dc.DrawIcon(0, 0, icon); }, 2},
      {"the same icon again", [&](CDC& dc) { dc.DrawIcon(0, 0, icon); }, 2},
      {"the same corner again", [&](CDC& dc) { dc.FillSolidRect(&corner, RGB(4, 5, 6)); }, 2},
      {"a fill over everything", [&](CDC& dc) { dc.FillSolidRect(&whole, RGB(7, 8, 9)); }, 1},
      {"the corner over the fill", [&](CDC& dc) { dc.FillSolidRect(&corner, RGB(1, 2, 3)); }, 2},
  };
  for (const Step& step : steps) {
    draw(step.draw);
    EXPECT_EQ(AfxQtQueuedDrawing(lamp->m_hWnd), step.queued) << step.what;
  }
  for (int tick = 0; tick < 1000; ++tick) {
    draw([&](CDC& dc) {
      dc.FillSolidRect(&whole, tick % 2 == 0 ? RGB(255, 0, 0) : RGB(0, 0, 255));
    });
  }
  EXPECT_EQ(AfxQtQueuedDrawing(lamp->m_hWnd), 1u);
  // The last one is what the paint shows.
  EXPECT_EQ(gui::ScreenColour(lamp->m_hWnd), RGB(0, 0, 255));
  EXPECT_EQ(AfxQtQueuedDrawing(lamp->m_hWnd), 0u);
}

TEST(Sound, BeepSynthesisesTheToneAndPlaysItThroughAlsa) {
  const std::vector<int16_t> tone = afx::SynthesizeTone(1000, 300, 44100);
  EXPECT_EQ(tone.size(), 13230u);
  int crossings = 0;
  for (size_t i = 1; i < tone.size(); ++i) crossings += (tone[i - 1] < 0) != (tone[i] < 0);
  EXPECT_NEAR(crossings, 600, 2);  // 1000 Hz for 0.3 s

  // ALSA's null device plays anything; a device that does not exist fails.
  EXPECT_TRUE(afx::PlayTone("null", 1000, 50));
  EXPECT_FALSE(afx::PlayTone("rq207-no-such-device", 1000, 50));
}

// The framework's own system menu greys its commands afresh on every
// GetSystemMenu, as the window's state allows (the system's greys them when
// it pops the menu up).
TEST_F(FrameworkDialog, OwnSystemMenuIsGreyedAsTheWindowAllowsOnEveryCall) {
  struct Expect {
    UINT id;
    bool greyedNormal;
    bool greyedMinimised;
  } expects[] = {
      {SC_RESTORE, true, false}, {SC_MOVE, false, false},   {SC_SIZE, true, true},
      {SC_MINIMIZE, true, true}, {SC_MAXIMIZE, true, true}, {SC_CLOSE, false, false},
  };
  ASSERT_EQ(dialog.GetSystemMenu(FALSE)->GetMenuItemCount(), 7);  // no one else's entries
  for (const Expect& e : expects) {
    EXPECT_EQ((dialog.GetSystemMenu(FALSE)->GetMenuState(e.id, MF_BYCOMMAND) & MF_GRAYED) != 0,
              e.greyedNormal)
        << e.id;
  }
  dialog.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  ASSERT_TRUE(gui::WaitFor([&] { return dialog.IsIconic() != FALSE; }));
  for (const Expect& e : expects) {
    EXPECT_EQ((dialog.GetSystemMenu(FALSE)->GetMenuState(e.id, MF_BYCOMMAND) & MF_GRAYED) != 0,
              e.greyedMinimised)
        << e.id;
  }
  dialog.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_TRUE(gui::WaitFor([&] { return dialog.IsIconic() == FALSE; }));
}

// The framework keeps its own system menu here (window managers do not let
// a program extend theirs): it opens at the window's corner for Alt+Space
// and at the pointer for a right click no control takes.
TEST_F(FrameworkDialog, SystemMenuOpensAtTheCornerOrAtARightClick) {
  QWidget* widget = AfxQtWidget(dialog.m_hWnd);
  dialog.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, 0x0010, "关于(&A)...");
  auto countAbout = [&] {
    return std::count(dialog.log.begin(), dialog.log.end(), std::string("syscommand=16"));
  };
  auto popupPlace = [] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return popup != nullptr ? popup->pos() : QPoint(-1, -1);
  };

  QPoint shownAt;
  EXPECT_TRUE(gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, gui::kAlt); },
                                 [&] {
                                   shownAt = popupPlace();
                                   gui::PressKey(VK_ESCAPE);
                                 }));
  EXPECT_EQ(shownAt, widget->mapToGlobal(QPoint(0, 0)));

  // A right click on the dialog (here on a plain text) pops it up at the
  // pointer; a control with a menu of its own (an edit) keeps the click.
  QLabel* label = nullptr;
  for (QLabel* each : widget->findChildren<QLabel*>()) {
    if (each->text() == "通道") label = each;
  }
  ASSERT_NE(label, nullptr);
  const QPoint inLabel = label->mapTo(widget, QPoint(3, 3));
  EXPECT_TRUE(gui::WithPopupMenu(
      [&] {
        gui::ClickAt(dialog.m_hWnd, POINT{inLabel.x(), inLabel.y()}, gui::Button::Right);
      },
      [&] {
        shownAt = popupPlace();
        gui::ClickMenuEntry(gui::OpenMenuEntries().size() - 1);
      }));
  EXPECT_EQ(shownAt, label->mapToGlobal(QPoint(3, 3)));
  EXPECT_EQ(countAbout(), 1);

  bool ownMenu = true;
  EXPECT_TRUE(gui::WithPopupMenu(
      [&] {
        gui::ClickAt(Control(dialog, IDC_TEXT), POINT{3, 3}, gui::Button::Right);
      },
      [&] {
        ownMenu = false;
        for (const gui::MenuEntry& entry : gui::OpenMenuEntries()) {
          ownMenu |= entry.text == "关于(&A)...";
        }
        gui::PressKey(VK_ESCAPE);
      }));
  EXPECT_FALSE(ownMenu);
  EXPECT_EQ(countAbout(), 1);
}

// The system menu's Move moves the window with the keys, as Windows'
// keyboard move does, with or without a window manager (the offscreen
// platform has none): each arrow a step; Enter ends the move where the
// window is and presses no button, Esc puts the window back.
TEST_F(FrameworkDialog, MoveFromTheSystemMenuTakesTheArrowsUntilEnterOrEsc) {
  constexpr int step = afx::kKeyboardMoveStep;
  struct Case {
    const char* name;
    UINT end;
    QPoint moved;
  } cases[] = {
      {"Enter keeps the place", VK_RETURN, QPoint(2 * step, -step)},
      {"Esc goes back", VK_ESCAPE, QPoint(0, 0)},
  };
  for (const Case& c : cases) {
    CRect start;
    dialog.GetWindowRect(&start);
    CRect during;
    bool moving = false;
    // The move runs in a loop of its own: the keys come from a check
    // between its events.
    gui::RunWhen([&] { return AfxQtMovingWithKeys(dialog.m_hWnd); },
                 [&] {
                   moving = true;
                   gui::PressKey(VK_RIGHT);
                   gui::PressKey(VK_RIGHT);
                   gui::PressKey(VK_UP);
                   dialog.GetWindowRect(&during);
                   gui::PressKey(c.end);
                 });
    // A move that never ends must not hang the test.
    QTimer::singleShot(gui::kWatchdogMs, AfxQtWidget(dialog.m_hWnd), [&] {
      if (AfxQtMovingWithKeys(dialog.m_hWnd)) gui::PressKey(VK_ESCAPE);
    });
    EXPECT_TRUE(
        gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, gui::kAlt); }, [] { gui::PressKey('M'); }))
        << c.name;
    ASSERT_TRUE(gui::WaitFor([&] { return moving && !AfxQtMovingWithKeys(dialog.m_hWnd); }))
        << c.name;
    EXPECT_EQ(Corner(during), Corner(start) + QPoint(2 * step, -step)) << c.name;
    CRect end;
    dialog.GetWindowRect(&end);
    EXPECT_EQ(Corner(end), Corner(start) + c.moved) << c.name;
    EXPECT_EQ(end.Width(), start.Width()) << c.name;
    // The keys were the move's: the dialog is still up, no button pressed.
    EXPECT_TRUE(dialog.IsWindowVisible()) << c.name;
    EXPECT_FALSE(Logged(dialog.log, "ok") || Logged(dialog.log, "cancel")) << c.name;
    EXPECT_FALSE(Logged(dialog.log, "base-push")) << c.name;
  }
}

// A dialog's title-bar buttons are its template's: a modal frame has only
// the close button; the minimise and maximise buttons come with
// WS_MINIMIZEBOX and WS_MAXIMIZEBOX.
TEST(DialogWindow, TitleBarButtonsFollowTheTemplatesStyle) {
  constexpr DWORD kModalFrame = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const Qt::WindowFlags frame = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  struct Case {
    const char* name;
    DWORD style;
    Qt::WindowFlags flags;
  } cases[] = {
      {"modal frame", kModalFrame, frame},
      {"minimise box", kModalFrame | WS_MINIMIZEBOX, frame | Qt::WindowMinimizeButtonHint},
      {"both boxes", kModalFrame | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
       frame | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint},
      {"caption without a system menu", DS_MODALFRAME | WS_POPUP | WS_CAPTION,
       Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint},
  };
  for (const Case& c : cases) {
    AFX_DLGTEMPLATE dlgTemplate = *AfxFindDialogTemplate(IDD_TEST);
    dlgTemplate.style = c.style;
    dlgTemplate.itemCount = 0;
    CDialog dialog(IDD_TEST);
    ASSERT_NE(afx::BackendCreateDialog(&dialog, dlgTemplate, nullptr), nullptr) << c.name;
    EXPECT_EQ(AfxQtWidget(dialog.m_hWnd)->windowFlags(), c.flags) << c.name;
    dialog.DestroyWindow();
  }
}

// Icons here are XPM pictures from the resource script.
TEST(Resources, IconPicturesComeFromTheXpm) {
  HICON icon = theTestApp.LoadIcon(IDI_TEST);
  ASSERT_NE(icon, nullptr);
  const afx::IconImage* image = afx::IconFromHandle(icon);
  EXPECT_EQ(image->pixels, (std::vector<COLORREF>{RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 255, 0),
                                                  RGB(255, 0, 0)}));

  // XPM: "None" is the mask; what this does not read gives no picture.
  const char* const masked[] = {"2 1 2 2", "aa c #102030", "bb c None", "aabb"};
  auto picture = afx::ParseXpm(masked);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixels[0], RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(picture->transparent, (std::vector<bool>{false, true}));
  const std::vector<std::vector<const char*>> bad = {
      {"2 1 1 1", "a c #FF0000", "a"},           // short row
      {"1 1 1 1", "a c #FF0000", "b"},           // unknown colour key
      {"1 1 1 1", "a c red", "a"},               // named colour
      {"1 1 1 1", "a s mask", "a"},              // no colour for colour displays
      {"x 1 1 1", "a c #FF0000", "a"},           // header
      {"1 2 1 1", "a c #FF0000", "a", nullptr},  // missing row
  };
  for (const auto& xpm : bad)
    EXPECT_EQ(afx::ParseXpm(xpm.data()), nullptr) << xpm[0] << " " << xpm[1];

  // An icon control shows the icon resource it names, at the picture's size.
  CTestDlg dialog;
  ASSERT_TRUE(dialog.Create(IDD_TEST));
  ASSERT_TRUE(gui::WaitForActive(dialog.m_hWnd));
  HWND iconControl = Control(dialog, IDC_PICTURE);
  EXPECT_EQ(gui::ScreenColour(iconControl, POINT{0, 0}), RGB(255, 0, 0));
  EXPECT_EQ(gui::ScreenColour(iconControl, POINT{1, 0}), RGB(0, 255, 0));
  EXPECT_EQ(AfxQtWidget(iconControl)->size(), QSize(2, 2));
  dialog.DestroyWindow();
}

}  // namespace
}  // namespace framework_test
