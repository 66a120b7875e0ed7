// SPDX-License-Identifier: MIT
// Beep through ALSA: a sine tone on the default playback device, played to
// the end before returning.
#include <alsa/asoundlib.h>

#include <vector>

#include "afxalsa.h"
#include "afxbackend.h"

namespace afx {

namespace {
// ALSA reports a missing device on stderr by default; Beep fails quietly.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

BOOL PlayTone(const char* device, DWORD frequency, DWORD milliseconds) {
  constexpr unsigned kRate = 44100;
  snd_lib_error_set_handler(SilentAlsaError);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, 0) < 0) return FALSE;
  BOOL played = FALSE;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                         100000) == 0) {
    const std::vector<int16_t> samples = SynthesizeTone(frequency, milliseconds, kRate);
    size_t done = 0;
    played = TRUE;
    while (done < samples.size()) {
      const snd_pcm_sframes_t written = snd_pcm_writei(
          pcm, samples.data() + done, static_cast<snd_pcm_uframes_t>(samples.size() - done));
      if (written < 0) {
        if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
          played = FALSE;
          break;
        }
        continue;
      }
      done += static_cast<size_t>(written);
    }
    if (played) snd_pcm_drain(pcm);
  }
  snd_pcm_close(pcm);
  return played;
}

BOOL PlatformBeep(DWORD frequency, DWORD milliseconds) {
  return PlayTone("default", frequency, milliseconds);
}

}  // namespace afx
