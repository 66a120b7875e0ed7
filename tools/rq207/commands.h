// SPDX-License-Identifier: MIT
// The rq207 commands. Each returns the process exit status (values.h) and
// writes its result through Output; arguments arrive already range-checked.
#pragma once

#include <vector>

#include "output.h"

namespace rq207cli {

// list tries devices 0..kListedDevices-1.
inline constexpr int kListedDevices = 64;

int RunList(const Output& out);
int RunInfo(int device, const Output& out);
int RunGet(int device, int channel, const Output& out);
int RunSet(int device, int channel, int value, const Output& out);
int RunInb(int device, int port, const Output& out);
int RunOutb(int device, int port, int value, const Output& out);

struct WatchOptions {
  int device = 0;
  std::vector<int> channels;
  int intervalMs = 10;
  long long count = 0;  // changes to print before ending; 0: until Ctrl-C
  bool exitOnError = false;
};
int RunWatch(const WatchOptions& options, const Output& out);

struct SelftestOptions {
  int device = 0;
  std::vector<int> channels;
};
int RunSelftest(const SelftestOptions& options, const Output& out);

}  // namespace rq207cli
