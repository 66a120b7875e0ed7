// SPDX-License-Identifier: MIT
#include "panel_ticker.h"

#include "resource.h"

// Destroys the window only if Create gave it a handle, then handles the events that destruction
// queued while the simulator, a member destroyed after the panel, is still there.
PanelTicker::~PanelTicker() {
  if (panel_.m_hWnd != nullptr) panel_.DestroyWindow();
  PumpPendingEvents();
}

bool PanelTicker::Open(std::string& error) {
  simulator_ = rq207::testing::StartSimulator({}, error);
  if (simulator_ == nullptr) return false;
  // DI channel 1 reads 0xa5; channel 0 reads back the 0 the panel writes.
  if (!simulator_->ForceInput(0, 1, 0xa5)) {
    error = simulator_->Error();
    return false;
  }
  if (!panel_.Create(IDD_PANEL)) {
    error = "the panel did not open";
    return false;
  }
  // The panel's own timer is stopped so only Tick's WM_TIMER messages run; the pump then handles
  // the events creation queued.
  panel_.KillTimer(ID_LAMP_TIMER);
  PumpPendingEvents();
  return true;
}

void PanelTicker::Tick(bool changing) {
  if (changing) {
    channel_ = 1 - channel_;
    panel_.m_diChannelList.SetCurSel(channel_);
    // Setting the selection sends no notification, so CBN_SELCHANGE is sent by hand to switch
    // between channel 0 (reads 0) and 1 (reads 0xa5).
    panel_.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DI_CHANNEL, CBN_SELCHANGE), 0);
  }
  panel_.SendMessage(WM_TIMER, ID_LAMP_TIMER, 0);
  PumpPendingEvents();
}
