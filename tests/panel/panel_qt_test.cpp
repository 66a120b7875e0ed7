// SPDX-License-Identifier: MIT
// The RQ207Test panel on the Qt backend only: what Qt's own widgets and
// platform make of it (window flags, Qt's editable combo box, Qt's standard
// texts, the emulated right-click system menu, widget geometry, minimised
// painting and the queued direct drawing), and the Linux program's files
// and its start without a card. panel_test.cpp holds the cases every
// backend runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "RQ207.h"
#include "afxbackend.h"
#include "afxhooks.h"
#include "afxqt.h"
#include "buildinfo.h"
#include "panel_fixture.h"
#include "runtime_dir.h"

namespace {

using rq207::testing::DeviceDirectory;
using rq207::testing::ScopedRuntimeDir;

// A control found by its object name, which is its control id.
template <class Widget = QWidget>
Widget* Named(CWnd& dialog, int id) {
  // Null when the dialog has no Qt widget, or no child of that name and type.
  QWidget* window = AfxQtWidget(dialog.m_hWnd);
  return window != nullptr ? window->findChild<Widget*>(QString::number(id)) : nullptr;
}

// ------------------------------------------------------- the live panel
TEST_F(PanelTest, WindowHasAFixedSizeAndOnlyACloseButton) {
  Start();
  QWidget* window = AfxQtWidget(panel.m_hWnd);
  // The client area is 160 x 173 dialog units; MapDialogRect turns them into pixels with the
  // dialog's font, and Qt must pin both the minimum and the maximum size to that.
  CRect client(0, 0, 160, 173);
  panel.MapDialogRect(client);
  EXPECT_EQ(window->minimumSize(), QSize(client.Width(), client.Height()));
  EXPECT_EQ(window->maximumSize(), window->minimumSize());
  const Qt::WindowFlags flags = window->windowFlags();
  // A title bar with a close button, and neither a minimise nor a maximise button.
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint) && flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint) ||
               flags.testFlag(Qt::WindowMaximizeButtonHint));
}

// Typing "1" into a list's edit field, then Tab or Enter, must choose no channel.
TEST_F(PanelTest, TypingInAChannelListChoosesNothing) {
  Start();
  HANDLE own = RQ207_OpenDevice(0);
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  RQ207_DO(own, 1, 0x5A);  // written by someone else; a channel switch would overwrite it
  struct Case {
    const char* name;
    int list;
    Qt::Key key;
  } cases[] = {
      {"DO list, Tab", IDC_DO_CHANNEL, Qt::Key_Tab},
      {"DI list, Tab", IDC_DI_CHANNEL, Qt::Key_Tab},
      {"DO list, Enter", IDC_DO_CHANNEL, Qt::Key_Return},
  };
  for (const Case& c : cases) {
    auto* list = Named<QComboBox>(panel, c.list);
    ASSERT_NE(list, nullptr) << c.name;
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); })) << c.name;
    list->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "1");
    QTest::keyClick(QApplication::focusWidget(), c.key);
    QCoreApplication::processEvents();
    // Both channels stay 0, and latch 1 still holds 0x5A, so the panel wrote nothing to it.
    EXPECT_EQ(list->currentIndex(), 0) << c.name;
    EXPECT_EQ(panel.m_doChannel, 0) << c.name;
    EXPECT_EQ(panel.m_diChannel, 0) << c.name;
    EXPECT_EQ(card.Latch(1), 0x5A) << c.name;
  }
  RQ207_CloseDevice(own);
}

// Qt's standard button and context menu texts must come out in Chinese.
TEST_F(PanelTest, StandardTextsAreChinese) {
  Start();
  // The message box's own button.
  QString button;
  // Queued with a zero timer so it runs inside the modal loop that AfxMessageBox enters; it
  // records the Ok button's text, then clicks it.
  QTimer::singleShot(0, [&] {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor([&] {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box != nullptr && box->isVisible();
    });
    // No box within the wait: nothing is clicked, and the empty text fails the check below.
    if (box == nullptr) return;
    button = box->button(QMessageBox::Ok)->text();
    box->button(QMessageBox::Ok)->click();
  });
  AfxMessageBox("error open Rq207 Device!", MB_OK);
  EXPECT_EQ(button, "确定");
  // A read-only field's context menu.
  auto* field = Named<QLineEdit>(panel, IDC_DO_VALUE);
  ASSERT_NE(field, nullptr);
  std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
  QStringList texts;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text().section('\t', 0, 0);  // less the key
  }
  EXPECT_TRUE(texts.contains("复制(&C)")) << texts.join('|').toStdString();
  EXPECT_FALSE(texts.contains("&Copy")) << texts.join('|').toStdString();
}

// Windows' own dialog manager moves the arrows on the Win32 backend (Wine's
// also lands on the texts and lamps of a group); these are the framework's
// rules for Qt.
TEST_F(PanelTest, ArrowKeysCycleWithinTheCheckBoxRow) {
  Start();
  // The row's group starts at the text before it (a static starts a group)
  // and ends before the first lamp; the Exit button is a group of its own.
  struct Case {
    const char* name;
    int from;
    UINT key;
    int to;
  } cases[] = {
      {"Right on the last box wraps to the first", IDC_DO0_BIT7, VK_RIGHT, IDC_DO0_BIT0},
      {"Down on the last box wraps to the first", IDC_DO0_BIT7, VK_DOWN, IDC_DO0_BIT0},
      {"Left on the first box wraps to the last", IDC_DO0_BIT0, VK_LEFT, IDC_DO0_BIT7},
      {"Up on the first box wraps to the last", IDC_DO0_BIT0, VK_UP, IDC_DO0_BIT7},
      {"Right goes on in template order", IDC_DO0_BIT3, VK_RIGHT, IDC_DO0_BIT4},
      {"Left goes back in template order", IDC_DO0_BIT3, VK_LEFT, IDC_DO0_BIT2},
      {"Exit stays on Exit", IDCANCEL, VK_RIGHT, IDCANCEL},
      {"Exit stays on Exit backwards", IDCANCEL, VK_LEFT, IDCANCEL},
  };
  // Focus is set directly, then one key is pressed, and the focus is checked right after.
  for (const Case& c : cases) {
    panel.GetDlgItem(c.from)->SetFocus();
    ASSERT_TRUE(gui::WaitFor([&] { return FocusId() == c.from; })) << c.name;
    gui::PressKey(c.key);
    EXPECT_EQ(FocusId(), c.to) << c.name;
  }
  // Arrow keys only move the focus: no box gets checked and no channel gets chosen.
  EXPECT_EQ(panel.m_do0, 0);  // moving the focus checks nothing
  EXPECT_EQ(panel.m_diChannel, 0);
}

// ------------------------------------------------------------ About box
TEST_F(PanelTest, AboutBoxOpensWithTheMenusAccessKey) {
  // Qt only: Wine's system menu has an "About Wine" entry on the same key.
  Start();
  // Alt+Space opens the system menu, 'A' picks its About entry, and the box is closed with its 确定
  // button.
  const bool opened = WithAboutBox(
      [] {
        gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, gui::kAlt); }, [] { gui::PressKey('A'); });
      },
      [](HWND box) { EXPECT_TRUE(gui::ClickButton(box, "确定")); });
  EXPECT_TRUE(opened);
}

TEST_F(PanelTest, RightClickOpensTheSystemMenuWhoseAboutBoxThePanelOwns) {
  Start();
  QWidget* window = AfxQtWidget(panel.m_hWnd);
  QWidget* legend = nullptr;  // a plain text takes no click
  for (QLabel* label : window->findChildren<QLabel*>()) {
    // The legend is found by its text; the right click goes to its point (2, 2) in window
    // coordinates.
    if (label->text() == "高电平") legend = label;
  }
  ASSERT_NE(legend, nullptr);
  const QPoint at = legend->mapTo(window, QPoint(2, 2));
  QWidget* owner = nullptr;
  const bool opened = WithAboutBox(
      [&] {
        // The About entry is the last of the open menu's entries.
        gui::WithPopupMenu(
            [&] {
              gui::ClickAt(panel.m_hWnd, POINT{at.x(), at.y()}, gui::Button::Right);
            },
            [] { gui::ClickMenuEntry(gui::OpenMenuEntries().size() - 1); });
      },
      [&](HWND box) {
        // The box's Qt parent must be the panel's own window.
        owner = AfxQtWidget(box)->parentWidget();
        EXPECT_TRUE(gui::ClickButton(box, "确定"));
      });
  EXPECT_TRUE(opened);
  EXPECT_EQ(owner, window);
}

TEST_F(PanelTest, AboutBoxLayoutFollowsItsTemplate) {
  Start();
  // WM_SYSCOMMAND with ID_ABOUT_ENTRY opens the box directly, with no menu.
  WithAboutBox([&] { panel.SendMessage(WM_SYSCOMMAND, ID_ABOUT_ENTRY); },
               [&](HWND handle) {
                 QWidget* box = AfxQtWidget(handle);
                 auto* about = static_cast<CDialog*>(CWnd::FromHandle(handle));
                 ASSERT_NE(about, nullptr);
                 // Maps a rectangle in the box's dialog units to pixels the way the box does, so
                 // each expected geometry follows the template's numbers.
                 auto pixels = [&](int x, int y, int cx, int cy) {
                   CRect rect(x, y, x + cx, y + cy);
                   about->MapDialogRect(rect);
                   return QRect(rect.left, rect.top, rect.Width(), rect.Height());
                 };
                 // The template gives 235 x 55 units.
                 EXPECT_EQ(box->size(), pixels(0, 0, 235, 55).size());
                 EXPECT_EQ(box->maximumSize(), box->minimumSize());
                 EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
                 EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
                 EXPECT_TRUE(QFontInfo(box->font()).family().contains("UMing"));
                 std::map<std::string, QRect> texts;
                 const QLabel* icon = nullptr;
                 // The label with a picture is the icon; the others are keyed by their text.
                 for (QLabel* label : box->findChildren<QLabel*>()) {
                   if (!label->pixmap().isNull())
                     icon = label;
                   else
                     texts[label->text().toStdString()] = label->geometry();
                 }
                 EXPECT_EQ(texts, (std::map<std::string, QRect>{
                                      {"RQ207Test 1.0 版", pixels(40, 10, 119, 8)},
                                      {"RQ207 数字I/O卡手动测试工具", pixels(40, 25, 119, 8)}}));
                 ASSERT_NE(icon, nullptr);
                 EXPECT_EQ(icon->pos(), pixels(11, 17, 20, 20).topLeft());
                 EXPECT_EQ(icon->pixmap().size(), QSize(36, 36));  // the picture as drawn
                 auto* ok = box->findChild<QPushButton*>();
                 ASSERT_NE(ok, nullptr);
                 EXPECT_EQ(ok->text(), "确定");
                 EXPECT_EQ(ok->geometry(), pixels(178, 7, 50, 14));
                 EXPECT_TRUE(ok->isDefault());
                 // The default button takes the focus, and Escape then closes the box.
                 EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == ok; }));
                 gui::PressKey(VK_ESCAPE);
               });
}

// ------------------------------------------------------------- minimised

TEST_F(PanelTest, MinimisedPanelPaintsItsIconCentredAndDragsIt) {
  Start();
  // WM_QUERYDRAGICON must hand back the panel's own icon handle.
  EXPECT_EQ(panel.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(panel.m_hIcon));
  QWidget* window = AfxQtWidget(panel.m_hWnd);
  // The window system never paints a minimised window here, so the test
  // renders one paint of the window itself (without its controls).
  auto paintWindow = [&] {
    QImage image(window->size(), QImage::Format_RGB32);
    window->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
  };
  // A paint while restored must not send WM_ICONERASEBKGND.
  paintWindow();
  EXPECT_EQ(panel.iconErases, 0);  // restored: the default painting

  panel.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.IsIconic() != FALSE; }));
  const QImage image = paintWindow();
  // Minimised, one paint sends exactly one WM_ICONERASEBKGND.
  EXPECT_EQ(panel.iconErases, 1);
  CRect client;
  panel.GetClientRect(&client);
  const int size = GetSystemMetrics(SM_CXICON);
  // The icon is centred, rounding up: a 160-pixel-wide client and a 32-pixel icon would give x =
  // (160 - 32 + 1) / 2 = 64.
  const QPoint origin((client.Width() - size + 1) / 2, (client.Height() - size + 1) / 2);
  // The 36 x 36 picture drawn at the 32 x 32 icon size, pixel by pixel
  // (sampled at the centres), with the background where it is transparent.
  const afx::IconImage* picture = afx::IconFromHandle(panel.m_hIcon);
  ASSERT_NE(picture, nullptr);
  const QColor background = window->palette().color(QPalette::Window);
  int differences = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Nearest-pixel sampling at pixel centres: with size 32 and width 36, x = 0 gives sx = 36 /
      // 64 = 0, and x = 31 gives 63 * 36 / 64 = 35.
      const int sx = (2 * x + 1) * picture->width / (2 * size);
      const int sy = (2 * y + 1) * picture->height / (2 * size);
      const auto at = static_cast<size_t>(sy * picture->width + sx);
      const COLORREF c = picture->pixels[at];
      const QColor expected =
          picture->transparent[at] ? background : QColor(GetRValue(c), GetGValue(c), GetBValue(c));
      differences += image.pixelColor(origin + QPoint(x, y)) != expected ? 1 : 0;
    }
  }
  EXPECT_EQ(differences, 0);
  // Pixels just left and right of the icon, and near the corner, must be background, so nothing is
  // drawn outside the icon's square.
  EXPECT_EQ(image.pixelColor(origin + QPoint(-1, size / 2)), background);
  EXPECT_EQ(image.pixelColor(origin + QPoint(size, size / 2)), background);
  EXPECT_EQ(image.pixelColor(5, 5), background);
  // Restores the panel and waits, so the test ends with it as it began.
  panel.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel.IsIconic() == FALSE; }));
}

// All the direct drawing waiting for the panel's next paint.
size_t QueuedDrawing(CWnd& panel) {
  // The panel's own queue plus each child's.
  size_t queued = AfxQtQueuedDrawing(panel.m_hWnd);
  for (QWidget* child : AfxQtWidget(panel.m_hWnd)->findChildren<QWidget*>()) {
    queued += AfxQtQueuedDrawing(AfxQtHandle(child));
  }
  return queued;
}

TEST_F(PanelTest, AMinimisedPanelKeepsAtMostOneTicksLampsAndShowsTheLastOnRestore) {
  Start();
  panel.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.IsIconic() != FALSE; }));
  // Every tick changes the lamps, and paints do not keep up: a window
  // system paints no minimised window, and here (the offscreen platform
  // does paint one) the ticks come faster than the event loop runs.
  const size_t lampsPerTick = 18;
  size_t mostQueued = 0;
  for (int tick = 0; tick < 400; ++tick) {
    // Inputs alternate between 0x0f and 0xf0, so every lamp changes on every tick; the last tick,
    // 399, is odd and leaves 0xf0.
    card.ForceInput(0, tick % 2 == 0 ? 0x0f : 0xf0);
    panel.SendMessage(WM_TIMER, ID_LAMP_TIMER);
    mostQueued = std::max(mostQueued, QueuedDrawing(panel));
    // Every 50 ticks the event loop gets one turn, so queued drawing is also drained during the
    // run.
    if (tick % 50 == 49) QCoreApplication::processEvents();
  }
  EXPECT_LE(mostQueued, lampsPerTick);
  EXPECT_EQ(Text(panel, IDC_DI_VALUE), "0xf0");
  panel.KillTimer(ID_LAMP_TIMER);  // the screen shows the last tick, not a new one
  panel.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.IsIconic() == FALSE; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(AfxQtWidget(panel.m_hWnd)));
  ExpectLamps(panel, 0xf0, "restored");
  EXPECT_EQ(ScreenColour(panel, IDC_LEGEND_HIGH), kRed);
}

TEST_F(PanelTest, ATickThatChangesNoLampRedrawsNothing) {
  Start();
  // 0x81 lights lamps 0 and 7. The timer is stopped once that shows, so only the ticks sent by
  // hand below run.
  card.ForceInput(0, 0x81);
  WaitForText(IDC_DI_VALUE, "0x81");
  panel.KillTimer(ID_LAMP_TIMER);
  panel.SendMessage(WM_TIMER, ID_LAMP_TIMER);
  // Delivers the pending update requests, so the queued drawing reaches the screen before it is
  // checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  ExpectLamps(panel, 0x81, "on screen");
  panel.SendMessage(WM_TIMER, ID_LAMP_TIMER);
  EXPECT_EQ(QueuedDrawing(panel), 0u);  // the same inputs: nothing to paint
  // 0x83 differs from 0x81 only in bit 1, so exactly one lamp is queued.
  card.ForceInput(0, 0x83);
  panel.SendMessage(WM_TIMER, ID_LAMP_TIMER);
  EXPECT_EQ(QueuedDrawing(panel), 1u);  // only lamp 1 changed
  ExpectLamps(panel, 0x83, "one lamp changed");
}

// ------------------------------------------------- the Linux program's files

TEST(PanelHelpPage, HasThePanelsTopicAndItsPictures) {
  // Read from the source tree: the page must carry the HIDD_PANEL anchor and exactly two pictures,
  // each found under ../../docs from the help directory.
  const std::filesystem::path source(RQ207TEST_SOURCE_DIR "/help/RQ207Test.html");
  std::ifstream in(source);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("id=\"HIDD_PANEL\""), std::string::npos);
  std::smatch match;
  int pictures = 0;
  // Each search starts after the previous match, so each src attribute is counted once.
  for (auto it = page.cbegin();
       std::regex_search(it, page.cend(), match, std::regex("src=\"([^\"]+)\""));
       it = match.suffix().first) {
    ++pictures;
    EXPECT_TRUE(std::filesystem::exists(source.parent_path() / "../../docs" / match[1].str()))
        << match[1];
  }
  EXPECT_EQ(pictures, 2);
}

TEST(PanelResources, VersionAgreesWithTheBuildAndTheDesktopEntry) {
  const AFX_VERSIONINFO* version = AfxFindVersionInfo();
  ASSERT_NE(version, nullptr);
  char numbers[32];
  // The four file version numbers joined by dots must equal the build's version string, and the
  // product version must match them field for field.
  std::snprintf(numbers, sizeof numbers, "%u.%u.%u.%u", version->fileVersion[0],
                version->fileVersion[1], version->fileVersion[2], version->fileVersion[3]);
  EXPECT_STREQ(numbers, RQ207TEST_VERSION);
  EXPECT_TRUE(std::equal(std::begin(version->fileVersion), std::end(version->fileVersion),
                         std::begin(version->productVersion)));
  EXPECT_EQ(version->language, RQ207TEST_VERSION_LANGUAGE);
  EXPECT_EQ(version->codePage, RQ207TEST_VERSION_CODEPAGE);
  std::map<std::string, std::string> strings;
  for (size_t i = 0; i < version->stringCount; ++i) {
    strings[version->strings[i].key] = version->strings[i].value;
  }
  std::string commas = RQ207TEST_VERSION;
  // The string table spells the same version with ", " between the numbers, so a.b.c.d becomes "a,
  // b, c, d".
  commas = std::regex_replace(commas, std::regex("\\."), ", ");
  EXPECT_EQ(strings["FileVersion"], commas);
  EXPECT_EQ(strings["ProductVersion"], commas);
  EXPECT_EQ(strings["InternalName"], RQ207TEST_INTERNAL_NAME);
  EXPECT_EQ(strings["ProductName"], RQ207TEST_PRODUCT_NAME);
  EXPECT_EQ(strings["FileDescription"], RQ207TEST_FILE_DESCRIPTION);
  EXPECT_EQ(strings["CompanyName"], "");

  std::ifstream in(RQ207TEST_DESKTOP_FILE);
  const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& line :
       {std::string("X-RQ207-FileVersion=") + RQ207TEST_VERSION,
        std::string("Name[zh_CN]=RQ207客户测试程序"), std::string("Exec=RQ207Test"),
        std::string("Icon=RQ207Test"), std::string("Comment[zh_CN]=") + RQ207TEST_PRODUCT_NAME}) {
    // Each line is searched with a newline before it, so it must start a line of the entry.
    EXPECT_NE(entry.find("\n" + line), std::string::npos) << line;
  }
}

TEST(PanelResources, ProgramIconPngIsTheResourcesPicture) {
  // The program icon must be 36 x 36 and match res/RQ207Test.png pixel by pixel: fully transparent
  // PNG pixels must be transparent in the icon, and every other pixel must have the same RGB.
  const afx::IconImage* picture = afx::IconFromHandle(theApp.LoadIcon(IDI_PROGRAM));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 36);
  EXPECT_EQ(picture->height, 36);
  const QImage png(RQ207TEST_SOURCE_DIR "/res/RQ207Test.png");
  ASSERT_EQ(png.size(), QSize(36, 36));
  int differences = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 36; ++x) {
      const auto at = static_cast<size_t>(y * 36 + x);
      const QColor colour = png.pixelColor(x, y);
      const bool transparent = colour.alpha() == 0;
      const COLORREF c = picture->pixels[at];
      if (transparent != picture->transparent[at] ||
          (!transparent && colour != QColor(GetRValue(c), GetGValue(c), GetBValue(c)))) {
        ++differences;
      }
    }
  }
  EXPECT_EQ(differences, 0) << "res/RQ207Test.png is out of date: run res/make-icons.sh";
  // The 48-pixel PNG is checked for its size only.
  EXPECT_EQ(QImage(RQ207TEST_SOURCE_DIR "/res/RQ207Test-48.png").size(), QSize(48, 48));
}

// ------------------------------------------------------------- no card
// Runs in a child process: the panel ends the process with exit(0).
void StartWithoutCard() {
  // No device directory is made, so the panel's open finds no device.
  ScopedRuntimeDir empty(DeviceDirectory::kLeaveMissing);  // no simulator serves it
  // Message boxes only log their text, caption, type and the number of visible top-level windows,
  // and answer IDOK.
  AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR caption, UINT type) {
    int visible = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) visible += top->isVisible() ? 1 : 0;
    std::fprintf(stderr, "box [%s] [%s] type=0x%x visible-windows=%d\n", text, caption, type,
                 visible);
    return IDOK;
  });
  AfxSetBeepHandler([](DWORD frequency, DWORD duration) {
    std::fprintf(stderr, "beep %u %u\n", frequency, duration);
    return TRUE;
  });
  // The panel should call exit(0) during InitInstance; a return prints "returned" and exits with
  // 3, which fails the test.
  theApp.InitInstance();
  std::fprintf(stderr, "returned\n");
  std::exit(3);
}

TEST(PanelWithoutCard, ShowsTheBoxThenBeepsAndExitsWithZero) {
  // The threadsafe style runs the child by starting the test binary again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected stderr fixes the order: the box with this caption and type while no window is
  // visible, then a beep of frequency 1000 and duration 300.
  EXPECT_EXIT(StartWithoutCard(), ::testing::ExitedWithCode(0),
              "box \\[error open Rq207 Device!\\] \\[panel_tests\\] type=0x30 "
              "visible-windows=0\nbeep 1000 300\n");
}

}  // namespace
