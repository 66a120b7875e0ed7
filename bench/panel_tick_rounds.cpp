// SPDX-License-Identifier: MIT
// Cost of one panel timer tick (bench/panel_ticker.h) on whichever backend
// the framework is built with, timed without Google Benchmark (which the
// Windows cross-build does not have): rounds of ticks, the median and the
// fastest round given per tick. Under Wine it runs against rq207sim.sys with
// a display (ctest bench_panel_tick in the windows-x86_64 build).
//
//   panel_tick_rounds [TICKS_PER_ROUND [ROUNDS]]
//
// The figures are for reading, not for a threshold: exit status 1 only when
// the panel or the simulator did not start.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "panel_ticker.h"

#ifdef _WIN32
int main(int argc, char** argv) {
#else
#include <QApplication>

#include "afxqt.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  AfxQtInitApplication();
#endif
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  if (ticks <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: panel_tick_rounds [TICKS_PER_ROUND [ROUNDS]]\n");
    return 2;
  }
  const struct {
    const char* name;
    bool changing;
  } cases[] = {{"PanelTickSteady", false}, {"PanelTickChanging", true}};
  for (const auto& each : cases) {
    PanelTicker ticker;
    std::string error;
    if (!ticker.Open(error)) {
      std::fprintf(stderr, "%s: %s\n", each.name, error.c_str());
      return 1;
    }
    for (int tick = 0; tick < ticks; ++tick) ticker.Tick(each.changing);  // warm-up round
    std::vector<double> perTick;
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int tick = 0; tick < ticks; ++tick) ticker.Tick(each.changing);
      const std::chrono::duration<double, std::micro> took =
          std::chrono::steady_clock::now() - start;
      perTick.push_back(took.count() / ticks);
    }
    std::sort(perTick.begin(), perTick.end());
    std::printf("%-18s median %8.1f us/tick, fastest round %8.1f us/tick (%d rounds of %d)\n",
                each.name, perTick[perTick.size() / 2], perTick.front(), rounds, ticks);
    std::fflush(stdout);
  }
  return 0;
}
