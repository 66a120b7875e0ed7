// Cost of one panel timer tick: the two legend lamps, one DI read from a
// fresh in-process simulator, the DI text and sixteen lamp fills, on Qt's
// offscreen platform. The tick goes through the message map as WM_TIMER.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>

#include "RQ207TestDlg.h"
#include "afxqt.h"
#include "resource.h"
#include "server.h"

namespace {

void PanelTick(benchmark::State& state) {
  char pattern[] = "/tmp/rq207-tick-XXXXXX";
  const std::string runtime = mkdtemp(pattern);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  rq207sim::ServerOptions options;
  options.directory = runtime + "/rq207";
  auto server = std::make_unique<rq207sim::BackgroundServer>(options);
  if (!server->ok()) {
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
    for (auto _ : state) {
      panel.SendMessage(WM_TIMER, 1, 0);
      QApplication::processEvents();
    }
    panel.DestroyWindow();
  }
  server.reset();
  std::filesystem::remove_all(runtime);
}
BENCHMARK(PanelTick)->Unit(benchmark::kMicrosecond);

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
