// SPDX-License-Identifier: MIT
// The RQ207Test panel against a fresh simulated card, on whichever backend
// the framework is built with (Qt on Linux, Win32 under Wine): its rules
// (bytes, texts, lamp colours), the panel driven with keys and clicks as a
// person drives it, the About box, help, and every way of closing it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RQ207.h"
#include "afxhooks.h"
#include "panel_fixture.h"

namespace {

using namespace std::chrono_literals;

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
  EXPECT_EQ(panel.m_di1, 0x8000);
  ExpectLamps(panel, 0x0001, "back on channel 0");
}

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
  HANDLE own = RQ207_OpenDevice(0);
  RQ207_DO(own, 0, 0xAA);
  RQ207_CloseDevice(own);
  card.ForceInput(0, 0x21);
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
  EXPECT_TRUE(gui::WaitFor([] { return FocusId() == IDCANCEL; })) << "focus on " << FocusId();
  WaitForText(IDC_DI_VALUE, "0x21");
  EXPECT_EQ(ScreenColour(panel, IDC_LEGEND_HIGH), kRed);
  EXPECT_EQ(ScreenColour(panel, IDC_LEGEND_LOW), kGreen);
  ExpectLamps(panel, 0x21, "first tick");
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
  EXPECT_NE(panel.GetIcon(TRUE), nullptr);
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

  panel.GetDlgItem(IDC_DO_CHANNEL)->SetFocus();
  gui::PressKey(VK_DOWN);
  EXPECT_EQ(panel.m_doChannel, 1);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x0");
  EXPECT_FALSE(panel.GetDlgItem(IDC_DO0_BIT2)->IsWindowEnabled());
  EXPECT_TRUE(panel.GetDlgItem(IDC_DO1_BIT0)->IsWindowEnabled());
  Click(IDC_DO1_BIT0);
  Click(IDC_DO1_BIT1);
  EXPECT_EQ(card.Latch(1), 0x03);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x300");
  EXPECT_EQ(panel.m_do1Bit1.GetCheck(), BST_CHECKED);

  panel.GetDlgItem(IDC_DO_CHANNEL)->SetFocus();
  gui::PressKey(VK_UP);
  EXPECT_EQ(Text(panel, IDC_DO_VALUE), "0x4");
  EXPECT_EQ(panel.m_do0Bit2.GetCheck(), BST_CHECKED);  // check marks stay
  EXPECT_FALSE(panel.GetDlgItem(IDC_DO1_BIT0)->IsWindowEnabled());
}

TEST_F(PanelTest, ChoosingDiChannelOneWithTheMouseShowsItAtTheNextTick) {
  Start();
  card.ForceInput(1, 0x05);
  gui::ClickListItem(Control(panel, IDC_DI_CHANNEL), 1);
  EXPECT_EQ(panel.m_diChannel, 1);
  WaitForText(IDC_DI_VALUE, "0x500");
  ExpectLamps(panel, 0x0500, "DI channel 1");

  // A repaint brings no colour back; the next tick paints the lamps again.
  CWnd* lamp = panel.GetDlgItem(IDC_DI_LAMP8);
  lamp->Invalidate();
  lamp->UpdateWindow();
  EXPECT_NE(ScreenColour(panel, IDC_DI_LAMP8), kRed);
  EXPECT_TRUE(gui::WaitFor([&] { return ScreenColour(panel, IDC_DI_LAMP8) == kRed; }));
}

TEST_F(PanelTest, ReadOnlyFieldsShowTheDialogBackground) {
  Start();
  const COLORREF dialogFace = gui::DialogFaceColour();
  ASSERT_NE(dialogFace, RGB(255, 255, 255));
  for (int id : {IDC_DO_VALUE, IDC_DI_VALUE}) {
    // Inside the frame, right of the left-aligned text.
    CRect client;
    panel.GetDlgItem(id)->GetClientRect(&client);
    const POINT inside{client.right - 5, client.bottom / 2};
    EXPECT_EQ(gui::ScreenColour(Control(panel, id), inside), dialogFace) << id;
  }
}

// ------------------------------------------------------------ About box
TEST_F(PanelTest, SystemMenuOffersMoveCloseAndTheAboutEntry) {
  Start();
  std::vector<gui::MenuEntry> entries;
  EXPECT_TRUE(gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, gui::kAlt); },
                                 [&] {
                                   entries = gui::OpenMenuEntries();
                                   gui::PressKey(VK_ESCAPE);
                                 }));
  // The standard entries come first and ours last; Wine puts one of its
  // own between.
  const std::vector<std::string>& standard = gui::StandardSystemMenuTexts();
  ASSERT_EQ(standard.size(), 6u);
  ASSERT_GE(entries.size(), standard.size() + 1);
  // Restore, size, minimise and maximise do not apply to the panel.
  const bool greyed[] = {true, false, true, true, true, false};
  for (size_t i = 0; i < standard.size(); ++i) {
    EXPECT_EQ(entries[i].text, standard[i]);
    EXPECT_EQ(entries[i].greyed, greyed[i]) << standard[i];
  }
  EXPECT_EQ(entries.back().text, "关于 RQ207Test(&A)...");
  EXPECT_FALSE(entries.back().greyed);
  // Close from the menu ends the panel through its cancel path, like Esc.
  panel.SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  EXPECT_TRUE(gui::WaitFor([&] { return panel.m_hWnd == nullptr || !panel.IsWindowVisible(); }));
}

TEST_F(PanelTest, AboutBoxOpensFromTheMenuAndForEveryAboutCommand) {
  Start();
  struct Case {
    const char* name;
    std::function<void()> open;
  } cases[] = {
      // The keys that work whatever else the menu holds (Wine's own system
      // menu has an "About Wine" entry with the same access key).
      {"Alt+Space, Up, Enter",
       [] {
         gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, gui::kAlt); },
                            [] {
                              gui::PressKey(VK_UP);
                              gui::PressKey(VK_RETURN);
                            });
       }},
      {"the menu's last entry clicked",
       [] {
         gui::WithPopupMenu([] { gui::PressKey(VK_SPACE, gui::kAlt); },
                            [] { gui::ClickMenuEntry(gui::OpenMenuEntries().size() - 1); });
       }},
      {"command 0x0010", [&] { panel.SendMessage(WM_SYSCOMMAND, 0x0010); }},
      {"command 0x001F", [&] { panel.SendMessage(WM_SYSCOMMAND, 0x001F); }},
  };
  for (const Case& c : cases) {
    bool disabled = false;
    const bool opened = WithAboutBox(c.open, [&](HWND box) {
      disabled = panel.IsWindowEnabled() == FALSE;
      EXPECT_TRUE(gui::ClickButton(box, "确定")) << c.name;
    });
    EXPECT_TRUE(opened) << c.name;
    EXPECT_TRUE(disabled) << c.name;
    EXPECT_TRUE(panel.IsWindowEnabled()) << c.name;
  }
  // Other commands are not the About entry.
  panel.SendMessage(WM_SYSCOMMAND, 0x0020);
  gui::ProcessEvents();
  EXPECT_EQ(gui::ActiveWindow(), panel.m_hWnd);
}

TEST_F(PanelTest, EveryWayClosesTheAboutBox) {
  Start();
  struct Case {
    const char* name;
    std::function<void(HWND)> close;
  } cases[] = {
      {"OK click", [](HWND box) { EXPECT_TRUE(gui::ClickButton(box, "确定")); }},
      {"Enter", [](HWND) { gui::PressKey(VK_RETURN); }},
      {"Esc", [](HWND) { gui::PressKey(VK_ESCAPE); }},
      {"close button", [](HWND box) { SendMessage(box, WM_SYSCOMMAND, SC_CLOSE); }},
      {"Alt+F4", [](HWND) { gui::PressKey(VK_F4, gui::kAlt); }},
  };
  for (const Case& c : cases) {
    bool closed = false;
    EXPECT_TRUE(WithAboutBox([&] { panel.SendMessage(WM_SYSCOMMAND, ID_ABOUT_ENTRY); },
                             [&](HWND box) {
                               EXPECT_EQ(gui::ButtonTexts(box), std::vector<std::string>{"确定"});
                               c.close(box);
                               closed = gui::WaitFor([] { return AboutBox() == nullptr; });
                             }))
        << c.name;
    EXPECT_TRUE(closed) << c.name;
    EXPECT_NE(panel.m_hWnd, nullptr) << c.name;  // the panel stays
  }
}

// The panel opens in the middle of the screen (the test screens have no
// task bar), its About box in the middle of the panel.
TEST_F(PanelTest, ThePanelOpensCentredOnTheScreenAndTheAboutBoxOnThePanel) {
  Start();
  auto middle = [](HWND window) {
    CRect frame;
    CWnd::FromHandle(window)->GetWindowRect(&frame);
    return POINT{(frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2};
  };
  const POINT panelMiddle = middle(panel.m_hWnd);
  EXPECT_NEAR(panelMiddle.x, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR(panelMiddle.y, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
  POINT boxMiddle{-1, -1};
  EXPECT_TRUE(WithAboutBox([&] { panel.SendMessage(WM_SYSCOMMAND, ID_ABOUT_ENTRY); },
                           [&](HWND box) {
                             boxMiddle = middle(box);
                             gui::PressKey(VK_ESCAPE);
                           }));
  EXPECT_NEAR(boxMiddle.x, panelMiddle.x, 1);
  EXPECT_NEAR(boxMiddle.y, panelMiddle.y, 1);
}

TEST_F(PanelTest, PanelKeepsTickingBehindTheAboutBoxAndComesBackAsItWas) {
  Start();
  panel.GetDlgItem(IDC_DO0_BIT3)->SetFocus();
  ASSERT_TRUE(gui::WaitFor([] { return FocusId() == IDC_DO0_BIT3; }));
  bool refreshed = false;
  WithAboutBox([&] { panel.SendMessage(WM_SYSCOMMAND, ID_ABOUT_ENTRY); },
               [&](HWND) {
                 card.ForceInput(0, 0x5a);
                 refreshed = gui::WaitFor([&] { return Text(panel, IDC_DI_VALUE) == "0x5a"; });
                 ExpectLamps(panel, 0x5a, "behind the About box");
                 gui::PressKey(VK_ESCAPE);
               });
  EXPECT_TRUE(refreshed);
  EXPECT_TRUE(panel.IsWindowEnabled());
  EXPECT_TRUE(gui::WaitFor([] { return FocusId() == IDC_DO0_BIT3; })) << "focus on " << FocusId();
  card.ForceInput(0, 0x03);
  WaitForText(IDC_DI_VALUE, "0x3");  // the timer still runs
}

// ------------------------------------------------------------------ help
// A help page of our own: a fresh directory under the system's temporary one.
class HelpPage {
 public:
  HelpPage() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    directory_ = std::filesystem::temp_directory_path() / ("rq207-help-" + std::to_string(stamp));
    std::filesystem::create_directories(directory_);
  }
  ~HelpPage() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  // As the framework is given it, with forward slashes.
  std::string Path() const {
    const std::u8string path = (directory_ / "RQ207Test.html").generic_u8string();
    return std::string(path.begin(), path.end());
  }
  // The page's file: URL at the panel's topic ("file:///C:/..." for a drive).
  std::string Url() const {
    const std::string path = Path();
    return std::string("file://") + (path.size() > 1 && path[1] == ':' ? "/" : "") + path +
           "#HIDD_PANEL";
  }
  void Write() const {
    std::ofstream(directory_ / "RQ207Test.html") << "<h1 id=\"HIDD_PANEL\"></h1>";
  }

 private:
  std::filesystem::path directory_;
};

TEST_F(PanelTest, HelpKeyOpensThePanelsTopicOrSaysThePageIsMissing) {
  static std::vector<std::pair<std::string, UINT_PTR>> requests;
  static std::vector<std::string> boxes;
  requests.clear();
  boxes.clear();
  AFX_HELP_HANDLER previousHelp = AfxSetHelpHandler([](HWND, LPCTSTR url, UINT, UINT_PTR data) {
    requests.emplace_back(url, data);
    return TRUE;
  });
  AFX_MESSAGEBOX_HANDLER previousBox =
      AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR, UINT) {
        boxes.emplace_back(text);
        return IDOK;
      });
  const HelpPage page;
  const std::string helpFile = page.Path();
  LPCTSTR defaultHelpFile = theApp.m_pszHelpFilePath;
  theApp.m_pszHelpFilePath = helpFile.c_str();
  Start();
  gui::PressKey(VK_F1);  // no page yet
  page.Write();
  gui::PressKey(VK_F1);
  theApp.m_pszHelpFilePath = defaultHelpFile;
  AfxSetHelpHandler(previousHelp);
  AfxSetMessageBoxHandler(previousBox);
  EXPECT_EQ(boxes, std::vector<std::string>{"找不到帮助文件 " + helpFile});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, page.Url());
  EXPECT_EQ(requests[0].second, static_cast<UINT_PTR>(HIDD_PANEL));
  EXPECT_EQ(HIDD_PANEL, HID_BASE_RESOURCE + IDD_PANEL);
  EXPECT_TRUE(panel.IsWindowVisible());
}

// ------------------------------------------------------------- closing
TEST(PanelClosing, EveryWayClosesThePanelAndTheDevice) {
  struct Case {
    const char* name;
    std::function<void(CWnd&)> action;
  } cases[] = {
      {"Exit click", [](CWnd& panel) { gui::Click(panel, IDCANCEL); }},
      {"Esc", [](CWnd&) { gui::PressKey(VK_ESCAPE); }},
      {"Enter on Exit", [](CWnd&) { gui::PressKey(VK_RETURN); }},
      {"Space on Exit", [](CWnd&) { gui::PressKey(VK_SPACE); }},
      {"Enter on a check box",
       [](CWnd& panel) {
         panel.GetDlgItem(IDC_DO0_BIT3)->SetFocus();
         gui::PressKey(VK_RETURN, gui::kKeypad);
       }},
      {"close button", [](CWnd& panel) { panel.SendMessage(WM_SYSCOMMAND, SC_CLOSE); }},
      {"Alt+F4", [](CWnd&) { gui::PressKey(VK_F4, gui::kAlt); }},
  };
  for (const Case& c : cases) {
    SimulatedCard card;
    ASSERT_TRUE(card.ok()) << card.Error();
    // Shared with the event loop's two checks below; the case waits for
    // both to have run before it ends, so nothing of it is left behind.
    struct Run {
      bool over = false;
      bool acted = false;
      bool forced = false;
      int connectionsWhileOpen = -1;
      int checksDone = 0;
    };
    auto run = std::make_shared<Run>();
    auto panelUp = [run] {
      CWnd* main = AfxGetMainWnd();
      return run->over || (main != nullptr && main->m_hWnd != nullptr &&
                           gui::ActiveWindow() == main->m_hWnd && FocusId() != 0);
    };
    gui::RunWhen(panelUp, [run, &card, action = c.action] {
      ++run->checksDone;
      if (run->over) return;
      run->connectionsWhileOpen = card.Connections();
      action(*AfxGetMainWnd());
      run->acted = true;
    });
    // A panel the action fails to close is ended after a while (its timer
    // keeps the event loop turning, so the condition is looked at).
    const auto opened = std::chrono::steady_clock::now();
    gui::RunWhen(
        [run, opened] {
          return run->over || std::chrono::steady_clock::now() - opened > gui::kWatchdogMs * 1ms;
        },
        [run] {
          ++run->checksDone;
          if (run->over) return;  // the panel is gone
          auto* dialog = static_cast<CDialog*>(AfxGetMainWnd());
          if (dialog != nullptr && dialog->m_hWnd != nullptr) {
            run->forced = true;
            dialog->EndDialog(IDCANCEL);
          }
        },
        2 * gui::kWatchdogMs);
    EXPECT_FALSE(theApp.InitInstance()) << c.name;
    run->over = true;
    EXPECT_TRUE(gui::WaitFor([run] { return run->checksDone == 2; })) << c.name;
    theApp.m_pMainWnd = nullptr;
    EXPECT_TRUE(run->acted) << c.name;
    EXPECT_FALSE(run->forced) << c.name;
    EXPECT_EQ(run->connectionsWhileOpen, 1) << c.name;
    // Closed with the window. (The close may reach the simulator after
    // CloseHandle returned: the driver's count is polled.)
    EXPECT_TRUE(gui::WaitFor([&] { return card.Connections() == 0; })) << c.name;
  }
}

}  // namespace
