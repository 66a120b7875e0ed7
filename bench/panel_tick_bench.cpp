// SPDX-License-Identifier: MIT
// Cost of one panel timer tick (bench/panel_ticker.h) on the Qt backend's
// offscreen platform, timed by Google Benchmark. panel_tick_rounds times the
// same ticks on either backend without it (on Windows and under Wine).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <string>

#include "afxqt.h"
#include "panel_ticker.h"

namespace {

void RunTicks(benchmark::State& state, bool changing) {
  PanelTicker ticker;
  std::string error;
  if (!ticker.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) ticker.Tick(changing);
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
