// SPDX-License-Identifier: MIT
// afxalsa.h - the sound of the Linux backends: the ALSA player behind
// PlatformBeep (afxbackend.h) and the tone it plays.
#ifndef AFXALSA_H
#define AFXALSA_H

#include <cstdint>
#include <vector>

#include "afxwindef.h"

namespace afx {

// Plays a tone on the named ALSA playback device ("default" for Beep) and
// waits until it has been played; FALSE when the device cannot play it.
// (afxbeep.cpp, which also defines PlatformBeep with it.)
BOOL PlayTone(const char* device, DWORD frequency, DWORD milliseconds);

// Signed 16-bit mono samples of a sine tone at `rate` samples a second:
// plain arithmetic, for any player that plays samples itself (afxtone.cpp).
std::vector<int16_t> SynthesizeTone(DWORD frequency, DWORD milliseconds, unsigned rate);

}  // namespace afx

#endif  // AFXALSA_H
