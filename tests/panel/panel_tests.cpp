// The RQ207Test panel against a fresh in-process simulator: its rules
// (bytes, texts, lamp colours), the panel driven with real input events,
// every way of closing it, and the start without a card.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "RQ207.h"
#include "RQ207Test.h"
#include "RQ207TestDlg.h"
#include "afxhooks.h"
#include "afxqt.h"
#include "control.h"
#include "server.h"

namespace {

// A temporary runtime directory; XDG_RUNTIME_DIR points at it while it lives.
class RuntimeDirectory {
 public:
  RuntimeDirectory() {
    char pattern[] = "/tmp/rq207-panel-XXXXXX";
    path_ = mkdtemp(pattern);
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh simulated card 0, steered through the simulator's control socket.
class SimulatedCard {
 public:
  SimulatedCard() {
    rq207sim::ServerOptions options;
    options.directory = runtime_.path() + "/rq207";
    server_ = std::make_unique<rq207sim::BackgroundServer>(options);
    directory_ = options.directory;
  }
  bool ok() const { return server_->ok(); }

  std::string Command(const std::string& command) {
    const rq207sim::ControlReply reply = rq207sim::SendControlCommand(directory_, command);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
    return reply.text;
  }
  // The output latch of a port (ports at their defaults are not listed: 0).
  int Latch(int port) {
    const std::string table = Command("show 0");
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "0x%02x ", port);
    const size_t at = table.find(std::string("\n") + prefix);
    if (at == std::string::npos) return 0;
    return std::stoi(table.substr(at + 6, 6), nullptr, 16);
  }
  int Connections() {
    std::smatch match;
    const std::string table = Command("show 0");
    if (!std::regex_search(table, match, std::regex("(\\d+) connection"))) return -1;
    return std::stoi(match[1]);
  }

 private:
  RuntimeDirectory runtime_;
  std::string directory_;
  std::unique_ptr<rq207sim::BackgroundServer> server_;
};

// The panel with its state and rules in reach of the tests.
class TestPanel : public CIoTestDlg {
 public:
  using CIoTestDlg::InputDi;
  using CIoTestDlg::LampColour;
  using CIoTestDlg::m_di0;
  using CIoTestDlg::m_di1;
  using CIoTestDlg::m_diChannel;
  using CIoTestDlg::m_do0;
  using CIoTestDlg::m_do1;
  using CIoTestDlg::m_doChannel;
  using CIoTestDlg::SelectDiChannel;
  using CIoTestDlg::SelectDoChannel;
  using CIoTestDlg::SetDoBit;
};

QWidget* Control(CWnd& dialog, int id) { return AfxQtWidget(dialog.GetDlgItem(id)->m_hWnd); }

std::string Text(CWnd& dialog, int id) {
  CString text;
  dialog.GetDlgItemText(id, text);
  return static_cast<LPCTSTR>(text);
}

// The colour on screen at the middle of a control.
QColor ScreenColour(CWnd& dialog, int id) {
  QWidget* control = Control(dialog, id);
  QWidget* top = control->window();
  const QImage image = top->screen()->grabWindow(top->winId()).toImage();
  return image.pixelColor(control->mapTo(top, control->rect().center()));
}

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

int LampId(int bit) { return bit < 8 ? IDC_DI_LAMP0 + bit : IDC_DI_LAMP8 + (bit - 8); }

// The sixteen lamps, model and screen, against the bits expected red.
void ExpectLamps(TestPanel& panel, unsigned redBits, const std::string& what) {
  for (int bit = 0; bit < 16; ++bit) {
    const bool red = (redBits >> bit & 1u) != 0;
    EXPECT_EQ(panel.LampColour(bit), red ? LAMP_HIGH : LAMP_LOW) << what << " bit " << bit;
    EXPECT_EQ(ScreenColour(panel, LampId(bit)), red ? kRed : kGreen) << what << " bit " << bit;
  }
}

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(card.ok()); }
  void TearDown() override {
    if (panel.m_hWnd != nullptr) panel.DestroyWindow();
  }
  void Start() {
    ASSERT_TRUE(panel.Create(IDD_PANEL));
    ASSERT_TRUE(QTest::qWaitForWindowActive(AfxQtWidget(panel.m_hWnd)));
  }
  void Click(int id) {
    QWidget* control = Control(panel, id);
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
  }
  void WaitForText(int id, const std::string& text) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text(panel, id) == text; }))
        << "still " << Text(panel, id) << ", expected " << text;
  }
  SimulatedCard card;
  TestPanel panel;
};

// ------------------------------------------------------------ panel rules
TEST_F(PanelTest, CheckBoxBitsAndChannelSwitchesWriteTheCard) {
  Start();
  HANDLE own = RQ207_OpenDevice(0);
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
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
         RQ207_DO(own, 0, 0xEE);
         panel.SelectDoChannel(0);
       },
       0, 0x04, "0x4"},
      {"reselect channel 1",
       [&] {
         RQ207_DO(own, 1, 0x11);
         panel.SelectDoChannel(1);
       },
       1, 0x83, "0x8300"},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(card.Latch(step.port), step.latch) << step.what;
    EXPECT_EQ(Text(panel, IDC_DO_VALUE), step.text) << step.what;
  }
  EXPECT_EQ(panel.m_do0, 0x04);
  EXPECT_EQ(panel.m_do1, 0x83);
  RQ207_CloseDevice(own);
}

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
  for (const Case& c : cases) {
    card.Command("set-input 0 " + std::to_string(c.channel) + " " + std::to_string(c.value));
    panel.SelectDiChannel(c.channel);
    panel.InputDi();
    EXPECT_EQ(Text(panel, IDC_DI_VALUE), c.text);
    ExpectLamps(panel, c.redBits, c.text);
  }
  // Back on channel 0 the old channel-1 byte stays, but the upper row is green.
  card.Command("set-input 0 0 0x01");
  panel.SelectDiChannel(0);
  panel.InputDi();
  EXPECT_EQ(panel.m_di1, 0x8000);
  ExpectLamps(panel, 0x0001, "back on channel 0");
}

TEST_F(PanelTest, AFailedReadShowsAllSetOnTheSelectedChannel) {
  Start();
  for (int channel : {0, 1}) {
    panel.SelectDiChannel(channel);
    card.Command("fail-next 0 1");
    panel.InputDi();
    EXPECT_EQ(Text(panel, IDC_DI_VALUE), channel == 0 ? "0xff" : "0xff00");
    ExpectLamps(panel, channel == 0 ? 0x00ffu : 0xff00u, "failed read");
  }
}

// -------------------------------------------------------- the live panel
TEST_F(PanelTest, StartState) {
  HANDLE own = RQ207_OpenDevice(0);
  RQ207_DO(own, 0, 0xAA);
  RQ207_CloseDevice(own);
  card.Command("set-input 0 0 0x21");
  ASSERT_TRUE(panel.Create(IDD_PANEL));
  // Looked at before any event is processed, so before the first tick.
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x0");
  EXPECT_EQ(Text(panel, IDC_DI_VALUE), "");
  EXPECT_EQ(card.Latch(0), 0);  // channel 0 written with 0
  for (int bit = 0; bit < 8; ++bit) {
    EXPECT_TRUE(panel.GetDlgItem(IDC_DO0_BIT0 + bit)->IsWindowEnabled()) << bit;
    EXPECT_FALSE(panel.GetDlgItem(IDC_DO1_BIT0 + bit)->IsWindowEnabled()) << bit;
  }
  EXPECT_EQ(panel.m_doChannelList.GetCurSel(), 0);
  EXPECT_EQ(panel.m_diChannelList.GetCurSel(), 0);
  EXPECT_EQ(panel.m_doChannelList.GetCount(), 2);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return QApplication::focusWidget() == Control(panel, IDCANCEL); }));
  WaitForText(IDC_DI_VALUE, "0x21");
  EXPECT_EQ(ScreenColour(panel, IDC_LEGEND_HIGH), kRed);
  EXPECT_EQ(ScreenColour(panel, IDC_LEGEND_LOW), kGreen);
  ExpectLamps(panel, 0x21, "first tick");
  // Fixed size, caption and close button only.
  QWidget* window = AfxQtWidget(panel.m_hWnd);
  CRect client(0, 0, 160, 173);
  panel.MapDialogRect(client);
  EXPECT_EQ(window->minimumSize(), QSize(client.Width(), client.Height()));
  EXPECT_EQ(window->maximumSize(), window->minimumSize());
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint) && flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint) ||
               flags.testFlag(Qt::WindowMaximizeButtonHint));
  // The system menu ends with a separator and the About entry.
  CMenu* menu = panel.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  const int items = menu->GetMenuItemCount();
  EXPECT_EQ(menu->GetMenuItemID(items - 2), 0u);
  EXPECT_EQ(menu->GetMenuItemID(items - 1), static_cast<UINT>(ID_ABOUT_ENTRY));
  CString entry;
  menu->GetMenuString(ID_ABOUT_ENTRY, entry, MF_BYCOMMAND);
  EXPECT_STREQ(entry, "关于 RQ207Test(&A)...");
  CString caption;
  panel.GetWindowText(caption);
  EXPECT_STREQ(caption, "RQ207客户测试程序");
  EXPECT_EQ(panel.GetIcon(TRUE), theApp.LoadIcon(IDI_PROGRAM));
}

TEST_F(PanelTest, ClicksAndListKeysDriveTheOutputs) {
  Start();
  Click(IDC_DO0_BIT0);
  Click(IDC_DO0_BIT2);
  EXPECT_EQ(card.Latch(0), 0x05);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x5");
  Click(IDC_DO0_BIT0);
  EXPECT_EQ(card.Latch(0), 0x04);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x4");
  Click(IDC_DO1_BIT0);  // disabled while channel 0 is selected
  EXPECT_EQ(panel.m_do1, 0);

  QWidget* list = Control(panel, IDC_DO_CHANNEL);
  list->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(panel.m_doChannel, 1);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x0");
  EXPECT_FALSE(panel.GetDlgItem(IDC_DO0_BIT2)->IsWindowEnabled());
  EXPECT_TRUE(panel.GetDlgItem(IDC_DO1_BIT0)->IsWindowEnabled());
  Click(IDC_DO1_BIT0);
  Click(IDC_DO1_BIT1);
  EXPECT_EQ(card.Latch(1), 0x03);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x300");
  EXPECT_EQ(panel.m_do1Bit1.GetCheck(), BST_CHECKED);

  list->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x4");
  EXPECT_EQ(panel.m_do0Bit2.GetCheck(), BST_CHECKED);  // check marks stay
  EXPECT_FALSE(panel.GetDlgItem(IDC_DO1_BIT0)->IsWindowEnabled());
}

TEST_F(PanelTest, ChoosingDiChannelOneWithTheMouseShowsItAtTheNextTick) {
  Start();
  card.Command("set-input 0 1 0x05");
  auto* list = static_cast<QComboBox*>(Control(panel, IDC_DI_CHANNEL));
  list->showPopup();
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }));
  const QModelIndex item = view->model()->index(1, 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
  EXPECT_EQ(panel.m_diChannel, 1);
  WaitForText(IDC_DI_VALUE, "0x500");
  ExpectLamps(panel, 0x0500, "DI channel 1");

  // A repaint brings no colour back; the next tick paints the lamps again.
  QWidget* lamp = Control(panel, IDC_DI_LAMP8);
  lamp->repaint();
  EXPECT_NE(ScreenColour(panel, IDC_DI_LAMP8), kRed);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ScreenColour(panel, IDC_DI_LAMP8) == kRed; }));
}

TEST_F(PanelTest, HelpKeyAsksForThePanelsTopic) {
  static UINT_PTR context = 0;
  context = 0;
  AFX_HELP_HANDLER previous = AfxSetHelpHandler([](HWND, LPCTSTR, UINT, UINT_PTR data) {
    context = data;
    return TRUE;
  });
  Start();
  theApp.m_pMainWnd = &panel;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
  theApp.m_pMainWnd = nullptr;
  AfxSetHelpHandler(previous);
  EXPECT_EQ(context, HID_BASE_RESOURCE + IDD_PANEL);
  EXPECT_TRUE(AfxQtWidget(panel.m_hWnd)->isVisible());
}

// ------------------------------------------------------------- closing
TEST(PanelClosing, EveryWayClosesThePanelAndTheDevice) {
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
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
       }},
      {"close button", [](CWnd&, QWidget* w) { w->close(); }},
  };
  for (const Case& c : cases) {
    SimulatedCard card;
    ASSERT_TRUE(card.ok());
    bool acted = false;
    bool forced = false;
    int connectionsWhileOpen = -1;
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
    QObject::connect(&guard, &QTimer::timeout, [&] {
      auto* dialog = static_cast<CDialog*>(AfxGetMainWnd());
      if (dialog != nullptr && dialog->m_hWnd != nullptr) {
        forced = true;
        dialog->EndDialog(IDCANCEL);
      }
    });
    guard.start(10000);
    EXPECT_FALSE(theApp.InitInstance()) << c.name;
    guard.stop();
    theApp.m_pMainWnd = nullptr;
    EXPECT_TRUE(acted) << c.name;
    EXPECT_FALSE(forced) << c.name;
    EXPECT_EQ(connectionsWhileOpen, 1) << c.name;
    EXPECT_EQ(card.Connections(), 0) << c.name;  // closed with the window
  }
}

// ------------------------------------------------------------- no card
// Runs in a child process: the panel ends the process with exit(0).
void StartWithoutCard() {
  RuntimeDirectory empty;  // no simulator serves it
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
  theApp.InitInstance();
  std::fprintf(stderr, "returned\n");
  std::exit(3);
}

TEST(PanelWithoutCard, ShowsTheBoxThenBeepsAndExitsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartWithoutCard(), ::testing::ExitedWithCode(0),
              "box \\[error open Rq207 Device!\\] \\[panel_tests\\] type=0x30 "
              "visible-windows=0\nbeep 1000 300\n");
}

}  // namespace
