// Cost of one panel timer tick: the two legend lamps, one DI read from a
// fresh in-process simulator, the DI text and sixteen lamp fills, on Qt's
// offscreen platform. The tick goes through the message map as WM_TIMER.
// PanelTickSteady: the inputs stay the same, so no lamp changes (an idle
// panel). PanelTickChanging: the DI channel switches before every tick
// between two channels that read differently, so every input lamp and the
// text change and are painted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <memory>
#include <string>

#include "RQ207TestDlg.h"
#include "afxqt.h"
#include "control.h"
#include "resource.h"
#include "runtime_dir.h"
#include "server.h"

namespace {

void RunTicks(benchmark::State& state, bool changing) {
  const rq207::testing::ScopedRuntimeDir runtime(rq207::testing::DeviceDirectory::kLeaveMissing,
                                                 "rq207-tick");
  rq207sim::ServerOptions options;
  options.directory = runtime.DeviceDir().string();
  auto server = std::make_unique<rq207sim::BackgroundServer>(options);
  if (!server->ok() || !rq207sim::SendControlCommand(options.directory, "set-input 0 1 0xa5").ok) {
    state.SkipWithError("simulator did not start");
    return;
  }
  {
    CIoTestDlg panel;
    if (!panel.Create(IDD_PANEL)) {
      state.SkipWithError("panel did not open");
      return;
    }
    QApplication::processEvents();
    int channel = 0;
    for (auto _ : state) {
      if (changing) {
        channel = 1 - channel;
        panel.m_diChannelList.SetCurSel(channel);
        panel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DI_CHANNEL, CBN_SELCHANGE), 0);
      }
      panel.SendMessage(WM_TIMER, ID_LAMP_TIMER, 0);
      QApplication::processEvents();
    }
    panel.DestroyWindow();
  }
  server.reset();
}

void PanelTickSteady(benchmark::State& state) { RunTicks(state, false); }
void PanelTickChanging(benchmark::State& state) { RunTicks(state, true); }
BENCHMARK(PanelTickSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(PanelTickChanging)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  QApplication application(argc, argv);
  AfxQtInitApplication();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
