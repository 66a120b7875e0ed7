// afxsound.h - the sound behind Beep: the platform's entry, the ALSA
// player that provides it on Linux, and the tone they play.
#ifndef AFXSOUND_H
#define AFXSOUND_H

#include <cstdint>
#include <vector>

#include "afxwindef.h"

namespace afx {

// Backend entry, optional. Plays a tone of `frequency` Hz for
// `milliseconds` and returns once it has been played (Beep is synchronous);
// FALSE, quietly, when there is no way to play it. Beep calls it unless a
// test put its own handler in (AfxSetBeepHandler). Without: FALSE at once
// (a platform without sound); Beep then returns FALSE and nothing is heard.
// On Linux: src/alsa/afxbeep.cpp (PlayTone on ALSA's "default" device).
BOOL PlatformBeep(DWORD frequency, DWORD milliseconds);

// The ALSA player (src/alsa/afxbeep.cpp, Linux only): plays a tone on the
// named ALSA playback device ("default" for Beep) and waits until it has
// been played; FALSE when the device cannot play it.
BOOL PlayTone(const char* device, DWORD frequency, DWORD milliseconds);

// Core (src/afxsound.cpp): signed 16-bit mono samples of a sine tone at
// `rate` samples a second, for a backend that plays samples itself.
std::vector<int16_t> SynthesizeTone(DWORD frequency, DWORD milliseconds, unsigned rate);

}  // namespace afx

#endif  // AFXSOUND_H
