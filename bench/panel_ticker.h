// SPDX-License-Identifier: MIT
// The panel's timer tick as the tick benchmarks time it, on either backend
// of the framework: a panel on a fresh simulated card (the rq207sim server
// on Linux, the rq207sim.sys driver on Windows and under Wine), ticked
// through its message map as WM_TIMER, with the window system's events
// handled after every tick so the drawing is paid for as well. The panel's
// own timer is stopped: only the measured ticks run.
//
// Steady ticks read the same inputs every time, so no lamp changes (an idle
// panel). Changing ticks switch the DI channel before every tick between
// two channels that read differently, so the text and all sixteen input
// lamps change and are painted.
#pragma once

#include <memory>
#include <string>

#include "RQ207TestDlg.h"
#include "simulator_backend.h"

class PanelTicker {
 public:
  ~PanelTicker();

  // Starts the simulator and opens the panel; false with the reason in `error`.
  bool Open(std::string& error);
  void Tick(bool changing);

 private:
  std::unique_ptr<rq207::testing::Simulator> simulator_;
  CIoTestDlg panel_;
  int channel_ = 0;
};

// Handles every event the window system has queued for this thread
// (pump_qt.cpp or pump_win32.cpp, with the backend).
void PumpPendingEvents();
