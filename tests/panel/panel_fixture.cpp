// SPDX-License-Identifier: MIT
#include "panel_fixture.h"

#include <memory>

// Routes WM_ICONERASEBKGND to the counting handler; every other message goes on to CIoTestDlg's
// map.
BEGIN_MESSAGE_MAP(TestPanel, CIoTestDlg)
ON_MESSAGE(WM_ICONERASEBKGND, OnIconEraseBkgnd)
END_MESSAGE_MAP()

std::string Text(CWnd& dialog, int id) {
  CString text;
  dialog.GetDlgItemText(id, text);
  // Goes through LPCTSTR, so the text is copied into the std::string before the CString is
  // destroyed.
  return static_cast<LPCTSTR>(text);
}

HWND Control(CWnd& dialog, int id) {
  CWnd* control = dialog.GetDlgItem(id);
  // Null when the dialog has no control with this id.
  return control != nullptr ? control->m_hWnd : nullptr;
}

int FocusId() {
  CWnd* focus = CWnd::GetFocus();
  return focus != nullptr ? focus->GetDlgCtrlID() : 0;
}

COLORREF ScreenColour(CWnd& dialog, int id) { return gui::ScreenColour(Control(dialog, id)); }

// Two runs of ids: bits 0 to 7 from IDC_DI_LAMP0, bits 8 to 15 from IDC_DI_LAMP8, so bit 10 is
// IDC_DI_LAMP8 + 2.
int LampId(int bit) { return bit < 8 ? IDC_DI_LAMP0 + bit : IDC_DI_LAMP8 + (bit - 8); }

void ExpectLamps(TestPanel& panel, unsigned redBits, const std::string& what) {
  for (int bit = 0; bit < 16; ++bit) {
    // Bit b of redBits set means lamp b is expected red, both in the panel's colour and in the
    // pixel on screen.
    const bool red = (redBits >> bit & 1u) != 0;
    EXPECT_EQ(panel.LampColour(bit), red ? LAMP_HIGH : LAMP_LOW) << what << " bit " << bit;
    EXPECT_EQ(ScreenColour(panel, LampId(bit)), red ? kRed : kGreen) << what << " bit " << bit;
  }
}

void PanelTest::TearDown() {
  // Unset before the panel is destroyed, so the app no longer points at it.
  theApp.m_pMainWnd = nullptr;
  if (panel.m_hWnd != nullptr) panel.DestroyWindow();
  // Runs the events the destruction left behind before the next test starts.
  gui::ProcessEvents();
}

void PanelTest::Start() {
  ASSERT_TRUE(panel.Create(IDD_PANEL));
  theApp.m_pMainWnd = &panel;  // the About box's owner
  ASSERT_TRUE(gui::WaitForActive(panel.m_hWnd));
}

void PanelTest::WaitForText(int id, const std::string& text) {
  EXPECT_TRUE(gui::WaitFor([&] { return Text(panel, id) == text; }))
      << "still " << Text(panel, id) << ", expected " << text;
}

HWND AboutBox() {
  // A dialog is active before its modal loop shows it: only a visible one
  // counts.
  HWND box = gui::ActiveWindow();
  // Recognised by its caption, and only while visible.
  return box != nullptr && gui::WindowCaption(box) == "关于 RQ207Test" &&
                 CWnd::FromHandle(box)->IsWindowVisible()
             ? box
             : nullptr;
}

// The check is registered before open runs, since a modal box blocks inside open until it closes.
bool WithAboutBox(const std::function<void()>& open, const std::function<void(HWND)>& inside) {
  // Shared with the event loop's check, which this call waits for.
  struct Run {
    bool waiting = true;
    bool ran = false;
    bool checked = false;
  };
  // Shared, because the check can still run after this call has returned.
  auto run = std::make_shared<Run>();
  gui::RunWhen([run] { return !run->waiting || AboutBox() != nullptr; },
               [run, inside] {
                 run->checked = true;
                 if (!run->waiting) return;
                 HWND box = AboutBox();
                 run->ran = true;
                 inside(box);
                 // If the box is still up 3000 ms after inside, it is ended with -2, so its modal
                 // loop returns and the test fails instead of hanging.
                 if (!gui::WaitFor([] { return AboutBox() == nullptr; }, 3000)) {
                   if (auto* dialog = static_cast<CDialog*>(CWnd::FromHandle(box))) {
                     dialog->EndDialog(-2);
                   }
                 }
                 run->waiting = false;
               });
  open();
  // A box opened from a menu comes up once the menu's loop has ended.
  (void)gui::WaitFor([run] { return !run->waiting; });
  // When the box never came, this makes the condition true, so the check runs, returns without
  // calling inside, and ran stays false.
  run->waiting = false;
  (void)gui::WaitFor([run] { return run->checked; });
  return run->ran;
}
