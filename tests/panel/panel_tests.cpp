// The RQ207Test panel against a fresh in-process simulator: its rules
// (bytes, texts, lamp colours), the panel driven with real input events,
// every way of closing it, and the start without a card.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "RQ207.h"
#include "RQ207Test.h"
#include "RQ207TestDlg.h"
#include "afxbackend.h"
#include "afxhooks.h"
#include "afxqt.h"
#include "buildinfo.h"
#include "runtime_dir.h"
#include "simulated_card.h"

namespace {

using rq207::testing::DeviceDirectory;
using rq207::testing::ScopedRuntimeDir;
using rq207::testing::TempDir;

// The panel with its state and rules in reach of the tests; it notes the
// WM_ICONERASEBKGND its paint handler sends itself.
class TestPanel : public CIoTestDlg {
 public:
  // Counts the WM_ICONERASEBKGND messages that reach this panel. The minimised test expects 0
  // after a paint while restored and exactly 1 after one paint while iconic.
  int iconErases = 0;
  // Mapped below to WM_ICONERASEBKGND. It only counts, then passes the message to Default(), so
  // the base handling still runs and the painted result is unchanged.
  LRESULT OnIconEraseBkgnd(WPARAM, LPARAM) {
    ++iconErases;
    return Default();
  }
  using CIoTestDlg::InputDi;
  using CIoTestDlg::LampColour;
  using CIoTestDlg::m_di0;
  using CIoTestDlg::m_di1;
  using CIoTestDlg::m_diChannel;
  using CIoTestDlg::m_do0;
  using CIoTestDlg::m_do1;
  using CIoTestDlg::m_doChannel;
  using CIoTestDlg::m_hIcon;
  using CIoTestDlg::SelectDiChannel;
  using CIoTestDlg::SelectDoChannel;
  using CIoTestDlg::SetDoBit;
  // Gives TestPanel a message map of its own, which the ON_MESSAGE entry below needs.
  DECLARE_MESSAGE_MAP()
};
// The map names CIoTestDlg as its base, so every message except the icon-erase one is still routed
// through the panel's own map.
BEGIN_MESSAGE_MAP(TestPanel, CIoTestDlg)
ON_MESSAGE(WM_ICONERASEBKGND, OnIconEraseBkgnd)
END_MESSAGE_MAP()

// A key press and release for whatever has the keyboard.
void PressKey(Qt::Key key) {
  // The focus widget comes first. When nothing has keyboard focus, the key goes to the active
  // modal widget, such as an About box that has just opened.
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr) target = QApplication::activeModalWidget();
  // An ASSERT in a void helper returns only from this helper, so the caller carries on after the
  // failure is recorded.
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, key);
}

// Finds the Qt widget behind a control through its MFC handle. GetDlgItem is dereferenced without
// a check, so the id must exist on the dialog.
QWidget* Control(CWnd& dialog, int id) { return AfxQtWidget(dialog.GetDlgItem(id)->m_hWnd); }

// A control found by its object name, which is its control id.
template <class Widget = QWidget>
Widget* Named(CWnd& dialog, int id) {
  // Searches the dialog's Qt window for a child with that object name. It returns null when the
  // dialog has no Qt widget or no child has the name, which is why callers ASSERT on the result.
  QWidget* window = AfxQtWidget(dialog.m_hWnd);
  return window != nullptr ? window->findChild<Widget*>(QString::number(id)) : nullptr;
}

// Reads the text through the MFC API, so it reports what GetDlgItemText sees rather than the
// widget's own string.
std::string Text(CWnd& dialog, int id) {
  CString text;
  dialog.GetDlgItemText(id, text);
  return static_cast<LPCTSTR>(text);
}

// The colour on screen at the middle of a control.
QColor ScreenColour(CWnd& dialog, int id) {
  // For a control 10 x 10 pixels, rect().center() is (4, 4), because Qt's integer centre averages
  // 0 and 9. That point is then mapped into top-level window coordinates.
  QWidget* control = Control(dialog, id);
  QWidget* top = control->window();
  // Direct drawing reaches the screen with the window's pending update:
  // deliver just that (no timers, no input) before reading pixels.
  QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
  // Grabs the whole top-level window and not just the control, because the lamps are drawn onto
  // the window's surface.
  const QImage image = top->screen()->grabWindow(top->winId()).toImage();
  return image.pixelColor(control->mapTo(top, control->rect().center()));
}

// The exact pixel colours expected for LAMP_HIGH and LAMP_LOW. They are compared for equality, so
// any blending at a control's centre would count as a mismatch.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

// Lamp ids come in two runs, bits 0 to 7 from IDC_DI_LAMP0 and bits 8 to 15 from IDC_DI_LAMP8, and
// the two runs need not be consecutive. For example, bit 10 maps to IDC_DI_LAMP8 + 2.
int LampId(int bit) { return bit < 8 ? IDC_DI_LAMP0 + bit : IDC_DI_LAMP8 + (bit - 8); }

// The sixteen lamps, model and screen, against the bits expected red.
void ExpectLamps(TestPanel& panel, unsigned redBits, const std::string& what) {
  // Every bit is checked twice, once in the panel's model through LampColour and once on screen,
  // so a model that is right but never drawn still fails.
  for (int bit = 0; bit < 16; ++bit) {
    // The expression parses as (redBits >> bit) & 1u. With redBits 0x0500, bit 8 gives 0x05 & 1 =
    // 1, so red is expected, and bit 9 gives 0x02 & 1 = 0, so green is expected.
    const bool red = (redBits >> bit & 1u) != 0;
    EXPECT_EQ(panel.LampColour(bit), red ? LAMP_HIGH : LAMP_LOW) << what << " bit " << bit;
    EXPECT_EQ(ScreenColour(panel, LampId(bit)), red ? kRed : kGreen) << what << " bit " << bit;
  }
}

// Each test gets a fresh simulator and a panel that has not been created. Members are built in
// declaration order, card first, and destroyed in reverse, so the panel object goes before the
// card.
class PanelTest : public ::testing::Test {
 protected:
  // Stops the test early with the simulator's own error text, before any panel code touches the
  // device.
  void SetUp() override { ASSERT_TRUE(card.ok()) << card.Error(); }
  void TearDown() override {
    // Clears the pointer that Start set, so theApp is not left pointing at a panel that is about
    // to be destroyed. A test that never created the window leaves m_hWnd null and skips
    // DestroyWindow.
    theApp.m_pMainWnd = nullptr;
    if (panel.m_hWnd != nullptr) panel.DestroyWindow();
  }
  // Creates the panel modeless with Create instead of DoModal, so the test thread keeps control.
  // It then waits for the window to become active, because key tests send their keys to whatever
  // has focus.
  void Start() {
    ASSERT_TRUE(panel.Create(IDD_PANEL));
    theApp.m_pMainWnd = &panel;  // the About box's owner
    ASSERT_TRUE(QTest::qWaitForWindowActive(AfxQtWidget(panel.m_hWnd)));
  }
  void Click(int id) {
    QWidget* control = Control(panel, id);
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
  }
  // QTest::qWaitFor keeps processing events while it polls, so the panel's timer can fire. After
  // its default timeout it gives up, and the message reports the last text seen.
  void WaitForText(int id, const std::string& text) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(panel, id) == text; }))
        << "still " << Text(panel, id) << ", expected " << text;
  }
  SimulatedCard card;
  TestPanel panel;
};

// ------------------------------------------------------------ panel rules
TEST_F(PanelTest, CheckBoxBitsAndChannelSwitchesWriteTheCard) {
  // Drives the panel's own methods directly, with no input events. After each step it checks one
  // card latch and the DO value text.
  Start();
  HANDLE own = RQ207_OpenDevice(0);
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  // port names the card latch read after act, latch is that latch's expected byte, and text is the
  // expected DO field. Channel 1's byte is shown shifted into the upper byte, so latch 0x83 reads
  // as "0x8300". Channel 0's 0x04 reads as "0x4", with no leading zeros.
  struct Step {
    const char* what;
    std::function<void()> act;
    int port;
    int latch;
    const char* text;
  } steps[] = {
      {"check bit 0", [&] { panel.SetDoBit(0, 0, 1); }, 0, 0x01, "0x1"},
      {"check bit 2", [&] { panel.SetDoBit(0, 2, 1); }, 0, 0x05, "0x5"},
      {"uncheck bit 0", [&] { panel.SetDoBit(0, 0, 0); }, 0, 0x04, "0x4"},
      {"select channel 1", [&] { panel.SelectDoChannel(1); }, 1, 0x00, "0x0"},
      {"channel 1 bit 0", [&] { panel.SetDoBit(1, 0, 1); }, 1, 0x01, "0x100"},
      {"channel 1 bit 1", [&] { panel.SetDoBit(1, 1, 1); }, 1, 0x03, "0x300"},
      {"channel 1 bit 7", [&] { panel.SetDoBit(1, 7, 1); }, 1, 0x83, "0x8300"},
      // Someone else writes channel 0; selecting it sends the kept byte again.
      {"reselect channel 0",
       [&] {
         // A second handle writes 0xEE behind the panel's back. The latch must come back to 0x04,
         // the byte the panel kept for channel 0, when the channel is selected.
         RQ207_DO(own, 0, 0xEE);
         panel.SelectDoChannel(0);
       },
       0, 0x04, "0x4"},
      {"reselect channel 1",
       [&] {
         // The same check for channel 1: the write of 0x11 has to be replaced by the kept 0x83.
         RQ207_DO(own, 1, 0x11);
         panel.SelectDoChannel(1);
       },
       1, 0x83, "0x8300"},
  };
  // The steps run in order and build on one another, so inserting or reordering a step changes
  // every expectation after it.
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(card.Latch(step.port), step.latch) << step.what;
    EXPECT_EQ(Text(panel, IDC_DO_VALUE), step.text) << step.what;
  }
  // m_do0 and m_do1 hold each channel's byte independently of the card, which is what lets
  // reselecting a channel restore it.
  EXPECT_EQ(panel.m_do0, 0x04);
  EXPECT_EQ(panel.m_do1, 0x83);
  // Releases the second handle, so the simulator no longer counts it as an open connection.
  RQ207_CloseDevice(own);
}

// Each case forces the simulator's input, selects the DI channel and reads once through InputDi.
// For channel 1, 0x05 shows as "0x500", and lamps 8 to 15 carry that byte's bits.
TEST_F(PanelTest, InputsShowAsTextAndLamps) {
  Start();
  struct Case {
    int channel;
    int value;
    const char* text;
    unsigned redBits;
  } cases[] = {
      {0, 0x35, "0x35", 0x0035},   {0, 0x00, "0x0", 0x0000},    {1, 0x05, "0x500", 0x0500},
      {1, 0xff, "0xff00", 0xff00}, {1, 0x80, "0x8000", 0x8000},
  };
  // Cases run in order on one panel, so each read starts from the previous case's state.
  for (const Case& c : cases) {
    card.ForceInput(c.channel, c.value);
    panel.SelectDiChannel(c.channel);
    panel.InputDi();
    EXPECT_EQ(Text(panel, IDC_DI_VALUE), c.text);
    ExpectLamps(panel, c.redBits, c.text);
  }
  // Back on channel 0 the old channel-1 byte stays, but the upper row is green.
  card.ForceInput(0, 0x01);
  panel.SelectDiChannel(0);
  panel.InputDi();
  // m_di1 stores the channel-1 byte already shifted into the upper byte: the last channel-1 case
  // read 0x80 and left 0x8000 here.
  EXPECT_EQ(panel.m_di1, 0x8000);
  ExpectLamps(panel, 0x0001, "back on channel 0");
}

// FailNext(1) is armed immediately before the single InputDi. The panel then shows every bit set
// on the selected channel, "0xff" with lamps 0 to 7 red for channel 0, or "0xff00" with lamps 8 to
// 15 red for channel 1.
TEST_F(PanelTest, AFailedReadShowsAllSetOnTheSelectedChannel) {
  Start();
  for (int channel : {0, 1}) {
    panel.SelectDiChannel(channel);
    card.FailNext(1);
    panel.InputDi();
    EXPECT_EQ(Text(panel, IDC_DI_VALUE), channel == 0 ? "0xff" : "0xff00");
    ExpectLamps(panel, channel == 0 ? 0x00ffu : 0xff00u, "failed read");
  }
}

// -------------------------------------------------------- the live panel
TEST_F(PanelTest, StartState) {
  // Before the panel exists, latch 0 is set to 0xAA and input 0 to 0x21. The checks below can then
  // show that Create itself writes channel 0 with 0, and that the DI field stays empty until the
  // first tick.
  HANDLE own = RQ207_OpenDevice(0);
  RQ207_DO(own, 0, 0xAA);
  RQ207_CloseDevice(own);
  card.ForceInput(0, 0x21);
  // Create is called directly instead of through Start, so no event has been processed when the
  // first checks run.
  ASSERT_TRUE(panel.Create(IDD_PANEL));
  // Looked at before any event is processed, so before the first tick.
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x0");
  EXPECT_EQ(Text(panel, IDC_DI_VALUE), "");
  EXPECT_EQ(card.Latch(0), 0);  // channel 0 written with 0
  // At start only channel 0's row of check boxes is enabled, which matches DO channel 0 being
  // selected.
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_TRUE(panel.GetDlgItem(IDC_DO0_BIT0 + bit)->IsWindowEnabled()) << bit;
    EXPECT_FALSE(panel.GetDlgItem(IDC_DO1_BIT0 + bit)->IsWindowEnabled()) << bit;
  }
  EXPECT_EQ(panel.m_doChannelList.GetCurSel(), 0);
  EXPECT_EQ(panel.m_diChannelList.GetCurSel(), 0);
  EXPECT_EQ(panel.m_doChannelList.GetCount(), 2);
  // Polled, because the initial focus on Exit arrives through events.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return QApplication::focusWidget() == Control(panel, IDCANCEL); }));
  WaitForText(IDC_DI_VALUE, "0x21");
  // The legends use the same exact red and green as the lamps.
  EXPECT_EQ(ScreenColour(panel, IDC_LEGEND_HIGH), kRed);
  EXPECT_EQ(ScreenColour(panel, IDC_LEGEND_LOW), kGreen);
  ExpectLamps(panel, 0x21, "first tick");
  // Fixed size, caption and close button only.
  QWidget* window = AfxQtWidget(panel.m_hWnd);
  // The template's client size in dialog units, 160 x 173. It is turned into pixels with the
  // panel's own MapDialogRect, so the expected size follows the dialog font.
  CRect client(0, 0, 160, 173);
  panel.MapDialogRect(client);
  // Minimum and maximum sizes are equal, so the window cannot be resized.
  EXPECT_EQ(window->minimumSize(), QSize(client.Width(), client.Height()));
  EXPECT_EQ(window->maximumSize(), window->minimumSize());
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint) && flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint) ||
               flags.testFlag(Qt::WindowMaximizeButtonHint));
  // The system menu ends with a separator and the About entry.
  CMenu* menu = panel.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  // Looks at the last two items only: a separator, whose id is 0, and then the About entry.
  const int items = menu->GetMenuItemCount();
  EXPECT_EQ(menu->GetMenuItemID(items - 2), 0u);
  EXPECT_EQ(menu->GetMenuItemID(items - 1), static_cast<UINT>(ID_ABOUT_ENTRY));
  CString entry;
  menu->GetMenuString(ID_ABOUT_ENTRY, entry, MF_BYCOMMAND);
  EXPECT_STREQ(entry, "关于 RQ207Test(&A)...");
  CString caption;
  panel.GetWindowText(caption);
  EXPECT_STREQ(caption, "RQ207客户测试程序");
  // Compares icon handles, so this relies on theApp.LoadIcon returning the same handle for
  // IDI_PROGRAM that the panel set.
  EXPECT_EQ(panel.GetIcon(TRUE), theApp.LoadIcon(IDI_PROGRAM));
}

// Real mouse clicks at the controls' centres. Each click writes the card at once, so it is checked
// without waiting.
TEST_F(PanelTest, ClicksAndListKeysDriveTheOutputs) {
  Start();
  Click(IDC_DO0_BIT0);
  Click(IDC_DO0_BIT2);
  EXPECT_EQ(card.Latch(0), 0x05);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x5");
  Click(IDC_DO0_BIT0);
  EXPECT_EQ(card.Latch(0), 0x04);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x4");
  // A click on a disabled box changes nothing, so m_do1 stays 0.
  Click(IDC_DO1_BIT0);  // disabled while channel 0 is selected
  EXPECT_EQ(panel.m_do1, 0);

  QWidget* list = Control(panel, IDC_DO_CHANNEL);
  list->setFocus();
  // Down in the DO channel list selects channel 1, and the panel treats that as a switch. The text
  // shows channel 1's byte, which is still 0, and the enabled row changes over.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(panel.m_doChannel, 1);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x0");
  EXPECT_FALSE(panel.GetDlgItem(IDC_DO0_BIT2)->IsWindowEnabled());
  EXPECT_TRUE(panel.GetDlgItem(IDC_DO1_BIT0)->IsWindowEnabled());
  Click(IDC_DO1_BIT0);
  Click(IDC_DO1_BIT1);
  EXPECT_EQ(card.Latch(1), 0x03);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x300");
  // The check box's own state agrees with the written byte.
  EXPECT_EQ(panel.m_do1Bit1.GetCheck(), BST_CHECKED);

  list->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  // Going back to channel 0 shows "0x4" again from m_do0, without any box having been clicked.
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x4");
  EXPECT_EQ(panel.m_do0Bit2.GetCheck(), BST_CHECKED);  // check marks stay
  EXPECT_FALSE(panel.GetDlgItem(IDC_DO1_BIT0)->IsWindowEnabled());
}

// Chooses DI channel 1 through the popup list with the mouse. m_diChannel changes at once, but the
// DI text only changes when the timer next reads the card.
TEST_F(PanelTest, ChoosingDiChannelOneWithTheMouseShowsItAtTheNextTick) {
  Start();
  card.ForceInput(1, 0x05);
  auto* list = static_cast<QComboBox*>(Control(panel, IDC_DI_CHANNEL));
  list->showPopup();
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
  // Row 1 of the list's model is the second entry, channel 1.
  const QModelIndex item = view->model()->index(1, 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
  EXPECT_EQ(panel.m_diChannel, 1);
  WaitForText(IDC_DI_VALUE, "0x500");
  ExpectLamps(panel, 0x0500, "DI channel 1");

  // A repaint brings no colour back; the next tick paints the lamps again.
  QWidget* lamp = Control(panel, IDC_DI_LAMP8);
  // repaint() paints the lamp synchronously. Only "not red" is expected right after it, and the
  // red then has to come back from a later tick.
  lamp->repaint();
  EXPECT_NE(ScreenColour(panel, IDC_DI_LAMP8), kRed);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ScreenColour(panel, IDC_DI_LAMP8) == kRed; }));
}

// Each list's editor is a line edit, so text can be typed into it. Latch 1 holds 0x5A written by
// another handle; any DO switch to channel 1 would resend m_do1 and overwrite it, so an unchanged
// 0x5A shows that no switch happened.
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
    // Selecting all first makes the typed "1" replace the shown text instead of being appended to
    // it.
    list->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "1");
    QTest::keyClick(QApplication::focusWidget(), c.key);
    // Delivers anything the keys posted before the state is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(list->currentIndex(), 0) << c.name;
    // Both channels are checked in every case, so a key in either list must not change the other
    // list's channel either.
    EXPECT_EQ(panel.m_doChannel, 0) << c.name;
    EXPECT_EQ(panel.m_diChannel, 0) << c.name;
    EXPECT_EQ(card.Latch(1), 0x5A) << c.name;
  }
  RQ207_CloseDevice(own);
}

// Each case puts focus on one control, presses one arrow key and expects focus on another control.
TEST_F(PanelTest, ArrowKeysCycleWithinTheCheckBoxRow) {
  Start();
  // The row's group starts at the text before it (a static starts a group)
  // and ends before the first lamp; the Exit button is a group of its own.
  struct Case {
    const char* name;
    int from;
    Qt::Key key;
    int to;
  } cases[] = {
      {"Right on the last box wraps to the first", IDC_DO0_BIT7, Qt::Key_Right, IDC_DO0_BIT0},
      {"Down on the last box wraps to the first", IDC_DO0_BIT7, Qt::Key_Down, IDC_DO0_BIT0},
      {"Left on the first box wraps to the last", IDC_DO0_BIT0, Qt::Key_Left, IDC_DO0_BIT7},
      {"Up on the first box wraps to the last", IDC_DO0_BIT0, Qt::Key_Up, IDC_DO0_BIT7},
      {"Right goes on in template order", IDC_DO0_BIT3, Qt::Key_Right, IDC_DO0_BIT4},
      {"Left goes back in template order", IDC_DO0_BIT3, Qt::Key_Left, IDC_DO0_BIT2},
      {"Exit stays on Exit", IDCANCEL, Qt::Key_Right, IDCANCEL},
      {"Exit stays on Exit backwards", IDCANCEL, Qt::Key_Left, IDCANCEL},
  };
  for (const Case& c : cases) {
    QWidget* from = Named(panel, c.from);
    ASSERT_NE(from, nullptr) << c.name;
    from->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return from->hasFocus(); })) << c.name;
    // The key goes to the widget whose focus was just confirmed rather than to focusWidget(), so
    // the case starts exactly where it names.
    QTest::keyClick(from, c.key);
    EXPECT_EQ(QApplication::focusWidget(), Named(panel, c.to)) << c.name;
  }
  // The arrows only move focus. A zero byte shows that no box was checked on the way.
  EXPECT_EQ(panel.m_do0, 0);  // moving the focus checks nothing
  EXPECT_EQ(panel.m_diChannel, 0);
}

// The read-only value fields must be filled with the window's palette colour.
TEST_F(PanelTest, ReadOnlyFieldsShowTheDialogBackground) {
  Start();
  const QColor dialogGrey = AfxQtWidget(panel.m_hWnd)->palette().color(QPalette::Window);
  // Guards that the dialog colour differs from white, so a field still painted white cannot pass
  // the comparison below.
  ASSERT_NE(dialogGrey, QColor(Qt::white));
  for (int id : {IDC_DO_VALUE, IDC_DI_VALUE}) {
    auto* field = Named<QLineEdit>(panel, id);
    ASSERT_NE(field, nullptr) << id;
    ASSERT_TRUE(field->isReadOnly()) << id;
    // Inside the frame, right of the left-aligned text.
    const QImage image = field->grab().toImage();
    // Samples 5 pixels from the right edge at half height, which lies inside the frame and to the
    // right of the left-aligned text.
    EXPECT_EQ(image.pixelColor(image.width() - 5, image.height() / 2), dialogGrey) << id;
  }
}

TEST_F(PanelTest, StandardTextsAreChinese) {
  Start();
  // The message box's own button.
  QString button;
  // AfxMessageBox blocks until its box closes, so the lambda is queued with singleShot(0) and runs
  // inside the box's modal loop. There it records the OK button's text and clicks the button.
  QTimer::singleShot(0, [&] {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor([&] {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box != nullptr && box->isVisible();
    });
    // If no box appears within qWaitFor's timeout, nothing is clicked and button stays empty, so
    // the check below fails.
    if (box == nullptr) return;
    button = box->button(QMessageBox::Ok)->text();
    box->button(QMessageBox::Ok)->click();
  });
  AfxMessageBox("error open Rq207 Device!", MB_OK);
  EXPECT_EQ(button, "确定");
  // A read-only field's context menu.
  auto* field = Named<QLineEdit>(panel, IDC_DO_VALUE);
  ASSERT_NE(field, nullptr);
  // createStandardContextMenu returns a menu owned by the caller; unique_ptr deletes it when the
  // test ends.
  std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
  QStringList texts;
  for (QAction* action : menu->actions()) {
    // section('\t', 0, 0) keeps the text before the first tab, dropping the shortcut part of each
    // entry.
    if (!action->isSeparator()) texts << action->text().section('\t', 0, 0);  // less the key
  }
  EXPECT_TRUE(texts.contains("复制(&C)")) << texts.join('|').toStdString();
  // The untranslated entry must be absent, and not merely joined by the translated one.
  EXPECT_FALSE(texts.contains("&Copy")) << texts.join('|').toStdString();
}

// ------------------------------------------------------------ About box
// The About box while it is up, or null.
QDialog* AboutBox() {
  // Matches the active modal widget by its title, so any other modal widget, such as a message
  // box, gives null.
  auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
  return box != nullptr && box->isVisible() && box->windowTitle() == "关于 RQ207Test" ? box
                                                                                      : nullptr;
}

// Runs `open`, which opens the About box and returns once it has closed;
// `inside` runs while it is up and should close it. A box left open is
// ended after a while so a fault fails the test instead of hanging it.
// `viaMenu`, when given, first works the system menu `open` pops up.
bool WithAboutBox(const std::function<void()>& open, const std::function<void(QDialog*)>& inside,
                  const std::function<void(QMenu*)>& viaMenu = nullptr) {
  // The flag is held in a shared_ptr and captured by value, so the lambdas copied into the timers
  // can still set it.
  auto ran = std::make_shared<bool>(false);
  auto watch = [inside, ran] {
    QDialog* box = nullptr;
    // If the box never appears within the default timeout, watch returns and ran stays false.
    if (!QTest::qWaitFor([&] { return (box = AboutBox()) != nullptr; })) return;
    *ran = true;
    inside(box);
    // inside gets 3000 ms to close the box. After that, the CDialog behind the box's handle is
    // ended with -2, so the modal loop quits and open() returns instead of blocking.
    if (QTest::qWaitFor([&] { return AboutBox() == nullptr; }, 3000)) return;
    if (auto* dialog = static_cast<CDialog*>(CWnd::FromHandle(AfxQtHandle(box)))) {
      dialog->EndDialog(-2);
    }
  };
  // With a menu, watch is queued only after the popup has been found, just before viaMenu acts on
  // it.
  if (viaMenu) {
    // The chosen entry opens the box after the menu's loop has ended.
    QTimer::singleShot(0, [viaMenu, watch] {
      QMenu* popup = nullptr;
      // Polls until the system menu's popup is the active popup widget.
      if (!QTest::qWaitFor(
              [&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())); })) {
        return;
      }
      QTimer::singleShot(0, watch);
      viaMenu(popup);
    });
  } else {
    QTimer::singleShot(0, watch);
  }
  // open() blocks in a modal loop, and the queued timers fire inside that loop.
  open();
  // Reports only whether the box was seen, whatever way it was closed.
  return *ran;
}

// Restore, size, minimise and maximise must be greyed; move, close and the About entry must be
// enabled.
TEST_F(PanelTest, SystemMenuOffersMoveCloseAndTheAboutEntry) {
  Start();
  CMenu* menu = panel.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  for (UINT id : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) {
    EXPECT_NE(menu->GetMenuState(id, MF_BYCOMMAND) & MF_GRAYED, 0u) << id;
  }
  for (UINT id : {SC_MOVE, SC_CLOSE, static_cast<UINT>(ID_ABOUT_ENTRY)}) {
    EXPECT_EQ(menu->GetMenuState(id, MF_BYCOMMAND) & MF_GRAYED, 0u) << id;
  }
  // Close from the menu ends the panel through its cancel path, like Esc.
  QWidget* window = AfxQtWidget(panel.m_hWnd);
  // Success is either the window being destroyed or it being hidden. m_hWnd is tested first, so
  // window is only dereferenced while the panel still has a handle.
  panel.SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel.m_hWnd == nullptr || !window->isVisible(); }));
}

// Four routes to the box. For each one, the panel must be disabled while the box is up, the box's
// parent must be the panel's Qt window, and the panel must be enabled again afterwards.
TEST_F(PanelTest, AboutBoxOpensFromTheMenuAndForEveryAboutCommand) {
  Start();
  QWidget* window = AfxQtWidget(panel.m_hWnd);
  struct Case {
    const char* name;
    std::function<void()> open;
    std::function<void(QMenu*)> viaMenu;
  } cases[] = {
      {"Alt+Space, A", [&] { QTest::keyClick(window, Qt::Key_Space, Qt::AltModifier); },
       [](QMenu* popup) { QTest::keyClick(popup, Qt::Key_A); }},
      {"right click, last entry",
       [&] {
         QWidget* legend = nullptr;  // a plain text takes no click
         for (QLabel* label : window->findChildren<QLabel*>()) {
           // Picks the label by its legend text; its position gives a point on the panel that no
           // control handles.
           if (label->text() == "高电平") legend = label;
         }
         // The right click goes to the QWindow at that label's point, mapped into window
         // coordinates.
         QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                           legend->mapTo(window, QPoint(2, 2)));
       },
       [](QMenu* popup) {
         // Clicks the centre of the menu's last action, which is the About entry according to the
         // start-state check.
         QTest::mouseClick(popup, Qt::LeftButton, {},
                           popup->actionGeometry(popup->actions().last()).center());
       }},
      {"command 0x0010", [&] { panel.SendMessage(WM_SYSCOMMAND, 0x0010); }, nullptr},
      {"command 0x001F", [&] { panel.SendMessage(WM_SYSCOMMAND, 0x001F); }, nullptr},
  };
  for (const Case& c : cases) {
    bool disabled = false;
    QWidget* owner = nullptr;
    const bool opened = WithAboutBox(
        c.open,
        [&](QDialog* box) {
          disabled = panel.IsWindowEnabled() == FALSE;
          owner = box->parentWidget();
          QTest::mouseClick(box->findChild<QPushButton*>(), Qt::LeftButton);
        },
        c.viaMenu);
    EXPECT_TRUE(opened) << c.name;
    EXPECT_TRUE(disabled) << c.name;
    EXPECT_EQ(owner, window) << c.name;
    EXPECT_TRUE(panel.IsWindowEnabled()) << c.name;
  }
  // Other commands are not the About entry.
  panel.SendMessage(WM_SYSCOMMAND, 0x0020);
  // No modal widget may be up after the other command.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(PanelTest, AboutBoxLayoutFollowsItsTemplate) {
  Start();
  WithAboutBox([&] { panel.SendMessage(WM_SYSCOMMAND, ID_ABOUT_ENTRY); },
               [&](QDialog* box) {
                 auto* about = static_cast<CDialog*>(CWnd::FromHandle(AfxQtHandle(box)));
                 ASSERT_NE(about, nullptr);
                 // Turns a rectangle in dialog units into pixels with the About box's own
                 // MapDialogRect, so the expectations follow the box's font.
                 auto pixels = [&](int x, int y, int cx, int cy) {
                   CRect rect(x, y, x + cx, y + cy);
                   about->MapDialogRect(rect);
                   return QRect(rect.left, rect.top, rect.Width(), rect.Height());
                 };
                 // The box's template size is 235 x 55 dialog units.
                 EXPECT_EQ(box->size(), pixels(0, 0, 235, 55).size());
                 EXPECT_EQ(box->maximumSize(), box->minimumSize());
                 EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
                 EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
                 EXPECT_TRUE(QFontInfo(box->font()).family().contains("UMing"));
                 std::map<std::string, QRect> texts;
                 const QLabel* icon = nullptr;
                 // Labels are split by whether they carry a pixmap. The one that does is the icon;
                 // the others are keyed by their text, so two labels with the same text would
                 // share one key.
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
                 // The icon sits at the template position, 11 by 17 dialog units, while its pixmap
                 // keeps its own 36 x 36 pixels instead of being scaled to the 20 x 20 unit box.
                 EXPECT_EQ(icon->pos(), pixels(11, 17, 20, 20).topLeft());
                 EXPECT_EQ(icon->pixmap().size(), QSize(36, 36));  // the picture as drawn
                 auto* ok = box->findChild<QPushButton*>();
                 ASSERT_NE(ok, nullptr);
                 EXPECT_EQ(ok->text(), "确定");
                 EXPECT_EQ(ok->geometry(), pixels(178, 7, 50, 14));
                 EXPECT_TRUE(ok->isDefault());
                 // OK must get the focus. Escape then closes the box through PressKey.
                 EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == ok; }));
                 PressKey(Qt::Key_Escape);
               });
}

TEST_F(PanelTest, EveryWayClosesTheAboutBox) {
  Start();
  struct Case {
    const char* name;
    std::function<void(QDialog*)> close;
  } cases[] = {
      {"OK click",
       [](QDialog* box) { QTest::mouseClick(box->findChild<QPushButton*>(), Qt::LeftButton); }},
      {"Enter", [](QDialog*) { PressKey(Qt::Key_Return); }},
      {"Esc", [](QDialog*) { PressKey(Qt::Key_Escape); }},
      {"close button", [](QDialog* box) { box->close(); }},
  };
  for (const Case& c : cases) {
    bool closed = false;
    EXPECT_TRUE(WithAboutBox([&] { panel.SendMessage(WM_SYSCOMMAND, ID_ABOUT_ENTRY); },
                             [&](QDialog* box) {
                               c.close(box);
                               // Waits inside the watcher, so closed means the box was gone before
                               // open() returned.
                               closed = QTest::qWaitFor([] { return AboutBox() == nullptr; });
                             }))
        << c.name;
    EXPECT_TRUE(closed) << c.name;
    // Closing the box, by any of the four ways, must leave the panel's window alive.
    EXPECT_NE(panel.m_hWnd, nullptr) << c.name;  // the panel stays
  }
}

TEST_F(PanelTest, PanelKeepsTickingBehindTheAboutBoxAndComesBackAsItWas) {
  Start();
  // Focus is put on a check box before the box opens, so that it can be checked again after the
  // box closes.
  QWidget* checkBox = Control(panel, IDC_DO0_BIT3);
  checkBox->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), checkBox);
  bool refreshed = false;
  WithAboutBox([&] { panel.SendMessage(WM_SYSCOMMAND, ID_ABOUT_ENTRY); },
               [&](QDialog*) {
                 // Changed while the modal box is up. The DI text must follow, which shows the
                 // panel's timer keeps running behind the box.
                 card.ForceInput(0, 0x5a);
                 refreshed = QTest::qWaitFor([&] { return Text(panel, IDC_DI_VALUE) == "0x5a"; });
                 ExpectLamps(panel, 0x5a, "behind the About box");
                 PressKey(Qt::Key_Escape);
               });
  EXPECT_TRUE(refreshed);
  EXPECT_TRUE(panel.IsWindowEnabled());
  // Focus must return to the same check box once the box has closed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == checkBox; }));
  card.ForceInput(0, 0x03);
  WaitForText(IDC_DI_VALUE, "0x3");  // the timer still runs
}

// ------------------------------------------------------------- minimised
TEST_F(PanelTest, MinimisedPanelPaintsItsIconCentredAndDragsIt) {
  Start();
  // WM_QUERYDRAGICON must return the panel's icon handle.
  EXPECT_EQ(panel.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(panel.m_hIcon));
  QWidget* window = AfxQtWidget(panel.m_hWnd);
  // The window system never paints a minimised window here, so the test
  // renders one paint of the window itself (without its controls).
  auto paintWindow = [&] {
    QImage image(window->size(), QImage::Format_RGB32);
    window->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image;
  };
  paintWindow();
  // While the panel is restored, painting sends no icon-erase message.
  EXPECT_EQ(panel.iconErases, 0);  // restored: the default painting

  panel.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.IsIconic() != FALSE; }));
  const QImage image = paintWindow();
  EXPECT_EQ(panel.iconErases, 1);
  CRect client;
  panel.GetClientRect(&client);
  const int size = GetSystemMetrics(SM_CXICON);
  // Centres the icon with rounding up. A client width of 320 with a 32-pixel icon gives (320 - 32
  // + 1) / 2 = 144.
  const QPoint origin((client.Width() - size + 1) / 2, (client.Height() - size + 1) / 2);
  // The 36 x 36 picture drawn at the 32 x 32 icon size, pixel by pixel
  // (sampled at the centres), with the background where it is transparent.
  const afx::IconImage* picture = afx::IconFromHandle(panel.m_hIcon);
  ASSERT_NE(picture, nullptr);
  const QColor background = window->palette().color(QPalette::Window);
  int differences = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Nearest-neighbour sampling at pixel centres. With a width of 36 and a size of 32, x = 0
      // reads source column 36 / 64 = 0, and x = 31 reads column 2268 / 64 = 35.
      const int sx = (2 * x + 1) * picture->width / (2 * size);
      const int sy = (2 * y + 1) * picture->height / (2 * size);
      // The picture's pixels and transparency flags are stored row by row, width entries per row.
      const auto at = static_cast<size_t>(sy * picture->width + sx);
      const COLORREF c = picture->pixels[at];
      const QColor expected =
          picture->transparent[at] ? background : QColor(GetRValue(c), GetGValue(c), GetBValue(c));
      differences += image.pixelColor(origin + QPoint(x, y)) != expected ? 1 : 0;
    }
  }
  EXPECT_EQ(differences, 0);
  // The pixels just left and right of the icon, and one near the corner, must show the background,
  // so nothing else is drawn.
  EXPECT_EQ(image.pixelColor(origin + QPoint(-1, size / 2)), background);
  EXPECT_EQ(image.pixelColor(origin + QPoint(size, size / 2)), background);
  EXPECT_EQ(image.pixelColor(5, 5), background);
  // Restores the panel and waits until it is no longer iconic before the test ends.
  panel.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel.IsIconic() == FALSE; }));
}

// All the direct drawing waiting for the panel's next paint.
size_t QueuedDrawing(CWnd& panel) {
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
    // Alternating 0x0f and 0xf0 changes every low-byte lamp on each tick. The last tick, 399, is
    // odd, so it leaves 0xf0.
    card.ForceInput(0, tick % 2 == 0 ? 0x0f : 0xf0);
    panel.SendMessage(WM_TIMER, ID_LAMP_TIMER);
    mostQueued = std::max(mostQueued, QueuedDrawing(panel));
    // Events run only after ticks 49, 99 and so on, so drawing would pile up between them if older
    // ticks' drawing were kept.
    if (tick % 50 == 49) QCoreApplication::processEvents();
  }
  EXPECT_LE(mostQueued, lampsPerTick);
  EXPECT_EQ(Text(panel, IDC_DI_VALUE), "0xf0");
  panel.KillTimer(ID_LAMP_TIMER);  // the screen shows the last tick, not a new one
  panel.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.IsIconic() == FALSE; }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(AfxQtWidget(panel.m_hWnd)));
  // After restoring, the lamps on screen show the final 0xf0.
  ExpectLamps(panel, 0xf0, "restored");
  EXPECT_EQ(ScreenColour(panel, IDC_LEGEND_HIGH), kRed);
}

TEST_F(PanelTest, ATickThatChangesNoLampRedrawsNothing) {
  Start();
  card.ForceInput(0, 0x81);
  WaitForText(IDC_DI_VALUE, "0x81");
  // From here on only the WM_TIMER messages sent by hand cause ticks.
  panel.KillTimer(ID_LAMP_TIMER);
  panel.SendMessage(WM_TIMER, ID_LAMP_TIMER);
  // Delivers the pending update requests for all widgets, so the queued drawing reaches the screen
  // and the queue is empty before the unchanged tick.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  ExpectLamps(panel, 0x81, "on screen");
  panel.SendMessage(WM_TIMER, ID_LAMP_TIMER);
  // Sending a second identical tick shows that equal inputs add nothing to the queue.
  EXPECT_EQ(QueuedDrawing(panel), 0u);  // the same inputs: nothing to paint
  card.ForceInput(0, 0x83);
  panel.SendMessage(WM_TIMER, ID_LAMP_TIMER);
  // 0x81 to 0x83 differs only in bit 1, so exactly one lamp is queued.
  EXPECT_EQ(QueuedDrawing(panel), 1u);  // only lamp 1 changed
  ExpectLamps(panel, 0x83, "one lamp changed");
}

// ------------------------------------------------------------------ help
TEST_F(PanelTest, HelpKeyOpensThePanelsTopicOrSaysThePageIsMissing) {
  // The vectors are static because the handlers are captureless lambdas turned into function
  // pointers. They are cleared because statics keep their contents between test runs in one
  // process.
  static std::vector<std::pair<std::string, UINT_PTR>> requests;
  static std::vector<std::string> boxes;
  requests.clear();
  boxes.clear();
  // The previous handlers are kept and put back below, before the asserts.
  AFX_HELP_HANDLER previousHelp = AfxSetHelpHandler([](HWND, LPCTSTR url, UINT, UINT_PTR data) {
    requests.emplace_back(url, data);
    return TRUE;
  });
  AFX_MESSAGEBOX_HANDLER previousBox =
      AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR, UINT) {
        boxes.emplace_back(text);
        return IDOK;
      });
  const TempDir pages("rq207-help");
  const std::string helpFile = (pages.Path() / "RQ207Test.html").string();
  LPCTSTR defaultHelpFile = theApp.m_pszHelpFilePath;
  // The path string points into helpFile's buffer, and it is restored before helpFile goes out of
  // scope.
  theApp.m_pszHelpFilePath = helpFile.c_str();
  Start();
  // The first F1, with no page yet, must bring up the missing-file box and make no help request.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);  // no page yet
  // The temporary ofstream writes and closes at the end of the statement, so the page is complete
  // before the second F1.
  std::ofstream(helpFile) << "<h1 id=\"HIDD_PANEL\">RQ207Test</h1>";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  theApp.m_pszHelpFilePath = defaultHelpFile;
  AfxSetHelpHandler(previousHelp);
  AfxSetMessageBoxHandler(previousBox);
  EXPECT_EQ(boxes, std::vector<std::string>{"找不到帮助文件 " + helpFile});
  ASSERT_EQ(requests.size(), 1u);
  // The request opens the page's HIDD_PANEL anchor through a file URL and passes HIDD_PANEL as its
  // data.
  EXPECT_EQ(requests[0].first, "file://" + helpFile + "#HIDD_PANEL");
  EXPECT_EQ(requests[0].second, static_cast<UINT_PTR>(HIDD_PANEL));
  EXPECT_EQ(HIDD_PANEL, HID_BASE_RESOURCE + IDD_PANEL);
  // The panel must still be visible after both help attempts.
  EXPECT_TRUE(AfxQtWidget(panel.m_hWnd)->isVisible());
}

TEST(PanelHelpPage, HasThePanelsTopicAndItsPictures) {
  // Reads the help page from the source tree. If it is missing, the stream fails, the page is
  // empty and the id check fails.
  const std::filesystem::path source(RQ207TEST_SOURCE_DIR "/help/RQ207Test.html");
  std::ifstream in(source);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("id=\"HIDD_PANEL\""), std::string::npos);
  std::smatch match;
  int pictures = 0;
  // Each search resumes where the previous match ended, through match.suffix().first, so every src
  // attribute is counted once.
  for (auto it = page.cbegin();
       std::regex_search(it, page.cend(), match, std::regex("src=\"([^\"]+)\""));
       it = match.suffix().first) {
    ++pictures;
    // Each picture must exist relative to ../../docs, taken from the page's directory.
    EXPECT_TRUE(std::filesystem::exists(source.parent_path() / "../../docs" / match[1].str()))
        << match[1];
  }
  // Exactly two pictures are expected.
  EXPECT_EQ(pictures, 2);
}

// ------------------------------------------------------ version and icon
TEST(PanelResources, VersionAgreesWithTheBuildAndTheDesktopEntry) {
  const AFX_VERSIONINFO* version = AfxFindVersionInfo();
  ASSERT_NE(version, nullptr);
  char numbers[32];
  // Joins the four file-version numbers with dots, to match the build's version string.
  std::snprintf(numbers, sizeof numbers, "%u.%u.%u.%u", version->fileVersion[0],
                version->fileVersion[1], version->fileVersion[2], version->fileVersion[3]);
  EXPECT_STREQ(numbers, RQ207TEST_VERSION);
  // The product version must equal the file version, element by element.
  EXPECT_TRUE(std::equal(std::begin(version->fileVersion), std::end(version->fileVersion),
                         std::begin(version->productVersion)));
  // The language id is compared as a raw value.
  EXPECT_EQ(version->language, 0x0804);
  std::map<std::string, std::string> strings;
  for (size_t i = 0; i < version->stringCount; ++i) {
    // A key that appears twice keeps its last value.
    strings[version->strings[i].key] = version->strings[i].value;
  }
  std::string commas = RQ207TEST_VERSION;
  // The resource strings put ", " between the parts, so every dot is replaced: "a.b.c.d" becomes
  // "a, b, c, d".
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
    // A newline is prepended, so each entry must begin a line of the desktop file rather than sit
    // inside another line.
    EXPECT_NE(entry.find("\n" + line), std::string::npos) << line;
  }
}

TEST(PanelResources, ProgramIconPngIsTheResourcesPicture) {
  const afx::IconImage* picture = afx::IconFromHandle(theApp.LoadIcon(IDI_PROGRAM));
  ASSERT_NE(picture, nullptr);
  // The program icon is 36 x 36 pixels.
  EXPECT_EQ(picture->width, 36);
  EXPECT_EQ(picture->height, 36);
  const QImage png(RQ207TEST_SOURCE_DIR "/res/RQ207Test.png");
  ASSERT_EQ(png.size(), QSize(36, 36));
  int differences = 0;
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 36; ++x) {
      const auto at = static_cast<size_t>(y * 36 + x);
      const QColor colour = png.pixelColor(x, y);
      // A fully transparent PNG pixel must match the icon's transparency flag. Other pixels are
      // compared as whole QColors, so a partly transparent PNG pixel counts as a difference.
      const bool transparent = colour.alpha() == 0;
      const COLORREF c = picture->pixels[at];
      if (transparent != picture->transparent[at] ||
          (!transparent && colour != QColor(GetRValue(c), GetGValue(c), GetBValue(c)))) {
        ++differences;
      }
    }
  }
  EXPECT_EQ(differences, 0) << "res/RQ207Test.png is out of date: run res/make-icons.sh";
  // For the 48-pixel variant only the size is checked.
  EXPECT_EQ(QImage(RQ207TEST_SOURCE_DIR "/res/RQ207Test-48.png").size(), QSize(48, 48));
}

// ------------------------------------------------------------- closing
TEST(PanelClosing, EveryWayClosesThePanelAndTheDevice) {
  // Each case runs the whole InitInstance against its own simulator, and closes the panel one way.
  struct Case {
    const char* name;
    std::function<void(CWnd&, QWidget*)> action;
  } cases[] = {
      {"Exit click",
       [](CWnd& p, QWidget*) { QTest::mouseClick(Control(p, IDCANCEL), Qt::LeftButton); }},
      {"Esc",
       [](CWnd&, QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
      {"Enter on Exit",
       [](CWnd&, QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }},
      {"Space on Exit",
       [](CWnd&, QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); }},
      {"Enter on a check box",
       [](CWnd& p, QWidget*) {
         Control(p, IDC_DO0_BIT3)->setFocus();
         // The keypad Enter on a check box, as against the main Return key used on Exit.
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
       }},
      {"close button", [](CWnd&, QWidget* w) { w->close(); }},
  };
  for (const Case& c : cases) {
    SimulatedCard card;
    ASSERT_TRUE(card.ok()) << card.Error();
    bool acted = false;
    bool forced = false;
    int connectionsWhileOpen = -1;
    // Queued with singleShot(0) so that it runs inside the modal loop InitInstance enters. It
    // waits until the main window is active and something has focus, records the connection count,
    // then acts.
    QTimer::singleShot(0, [&] {
      QWidget* widget = nullptr;
      const bool up = QTest::qWaitFor([&] {
        CWnd* main = AfxGetMainWnd();
        widget = main != nullptr ? AfxQtWidget(main->m_hWnd) : nullptr;
        return widget != nullptr && widget->isActiveWindow() &&
               QApplication::focusWidget() != nullptr;
      });
      if (!up) return;
      connectionsWhileOpen = card.Connections();
      c.action(*AfxGetMainWnd(), widget);
      acted = true;
    });
    // A panel the action fails to close is ended after a while.
    QTimer guard;
    guard.setSingleShot(true);
    // A 10-second guard ends a panel that is still open with IDCANCEL, and marks the case as
    // forced.
    QObject::connect(&guard, &QTimer::timeout, [&] {
      auto* dialog = static_cast<CDialog*>(AfxGetMainWnd());
      if (dialog != nullptr && dialog->m_hWnd != nullptr) {
        forced = true;
        dialog->EndDialog(IDCANCEL);
      }
    });
    guard.start(10000);
    // InitInstance must return FALSE once the panel has closed.
    EXPECT_FALSE(theApp.InitInstance()) << c.name;
    guard.stop();
    // Cleared so that the next case's wait and guard cannot pick up the closed panel.
    theApp.m_pMainWnd = nullptr;
    EXPECT_TRUE(acted) << c.name;
    EXPECT_FALSE(forced) << c.name;
    EXPECT_EQ(connectionsWhileOpen, 1) << c.name;
    // The connection that was open while the panel ran must be gone once InitInstance returns.
    EXPECT_EQ(card.Connections(), 0) << c.name;  // closed with the window
  }
}

// ------------------------------------------------------------- no card
// Runs in a child process: the panel ends the process with exit(0).
void StartWithoutCard() {
  // Sets up a runtime directory with no device directory in it, so opening the card fails.
  ScopedRuntimeDir empty(DeviceDirectory::kLeaveMissing);  // no simulator serves it
  // Prints the box's text, caption and type, and the number of visible top-level windows, so the
  // parent process can check that no window was showing when the box came up.
  AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR caption, UINT type) {
    int visible = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) visible += top->isVisible() ? 1 : 0;
    std::fprintf(stderr, "box [%s] [%s] type=0x%x visible-windows=%d\n", text, caption, type,
                 visible);
    return IDOK;
  });
  // Prints each beep's frequency and duration in place of sounding it.
  AfxSetBeepHandler([](DWORD frequency, DWORD duration) {
    std::fprintf(stderr, "beep %u %u\n", frequency, duration);
    return TRUE;
  });
  // Reaching the lines after this means InitInstance returned. The child then prints "returned"
  // and exits with 3, which fails the expected exit code of 0.
  theApp.InitInstance();
  std::fprintf(stderr, "returned\n");
  std::exit(3);
}

TEST(PanelWithoutCard, ShowsTheBoxThenBeepsAndExitsWithZero) {
  // The threadsafe style re-executes the test binary to run just this death test in the child
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern requires the box line first, with no visible windows, and then the beep line, in
  // that order.
  EXPECT_EXIT(StartWithoutCard(), ::testing::ExitedWithCode(0),
              "box \\[error open Rq207 Device!\\] \\[panel_tests\\] type=0x30 "
              "visible-windows=0\nbeep 1000 300\n");
}

}  // namespace
