// SPDX-License-Identifier: MIT
// The tone behind Beep, as samples: plain arithmetic, for any player that
// plays samples itself.
#include "afxalsa.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace afx {

std::vector<int16_t> SynthesizeTone(DWORD frequency, DWORD milliseconds, unsigned rate) {
  const size_t count = static_cast<size_t>(static_cast<uint64_t>(rate) * milliseconds / 1000u);
  std::vector<int16_t> samples(count);
  const double step = 2.0 * std::numbers::pi * static_cast<double>(frequency) / rate;
  for (size_t i = 0; i < count; ++i) {
    samples[i] =
        static_cast<int16_t>(std::lround(12000.0 * std::sin(step * static_cast<double>(i))));
  }
  return samples;
}

}  // namespace afx
