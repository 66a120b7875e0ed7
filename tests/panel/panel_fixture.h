// SPDX-License-Identifier: MIT
// What the panel tests share on every backend: the panel with its state and
// rules in reach, a fresh simulated card per test, and the checks of its
// texts and lamps, in the framework's terms (gui_driver.h drives it).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RQ207Test.h"
#include "RQ207TestDlg.h"
#include "gui_driver.h"
#include "simulated_card.h"

// The panel with its state and rules in reach of the tests; it notes the
// WM_ICONERASEBKGND its paint handler sends itself.
class TestPanel : public CIoTestDlg {
 public:
  int iconErases = 0;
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
  DECLARE_MESSAGE_MAP()
};

inline constexpr COLORREF kRed = RGB(255, 0, 0);
inline constexpr COLORREF kGreen = RGB(0, 255, 0);

std::string Text(CWnd& dialog, int id);
HWND Control(CWnd& dialog, int id);
// The id of the control that has the keyboard focus; 0 when none has.
int FocusId();
// The colour on screen at the middle of a control.
COLORREF ScreenColour(CWnd& dialog, int id);
int LampId(int bit);
// The sixteen lamps, model and screen, against the bits expected red.
void ExpectLamps(TestPanel& panel, unsigned redBits, const std::string& what);

// The About box while it is shown and active, or null.
HWND AboutBox();
// Runs `open`, which opens the About box (at once, or through the events
// it leaves behind, as a menu does) and returns; `inside` runs while the
// box is up and should close it. A box left open is ended after a while,
// so a fault fails the test instead of hanging it. True when the box came.
bool WithAboutBox(const std::function<void()>& open, const std::function<void(HWND)>& inside);

// A live panel on a fresh card; it is destroyed after the test.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(card.ok()) << card.Error(); }
  void TearDown() override;
  // Opens the panel as a modeless dialog and waits until it has the keys.
  void Start();
  void Click(int id) { gui::Click(panel, id); }
  void WaitForText(int id, const std::string& text);

  SimulatedCard card;
  TestPanel panel;
};
