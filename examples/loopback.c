// SPDX-License-Identifier: MIT
/*
 * Opens device 0, prints the card's information text, then writes each
 * digital output channel and reads the matching input channel back.
 * With the simulator's default loopback wiring every read equals its write.
 *
 *   cc loopback.c $(pkg-config --cflags --libs rq207) -o loopback
 */
#include <RQ207.h>
#include <stdio.h>

int main(void) {
  HANDLE card = RQ207_OpenDevice(0);
  if (card == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open RQ207 device 0 (is the driver or rq207sim running?)\n");
    return 1;
  }

  char info[RQ207_INFO_SIZE + 1] = {0}; /* the card's bytes, plus our own terminator */
  if (RQ207_Info(card, info) != STATUS_OK) fprintf(stderr, "information request failed\n");
  printf("card: %s\n", info);

  int mismatches = 0;
  for (int channel = 0; channel < 4; ++channel) {
    int written = 0xA5 ^ (channel * 0x11);
    if (RQ207_DO(card, channel, written) != STATUS_OK) {
      fprintf(stderr, "write to channel %d failed\n", channel);
      ++mismatches;
      continue;
    }
    int read = RQ207_DI(card, channel);
    printf("channel %d: wrote 0x%02x, read 0x%02x%s\n", channel, written, read,
           read == written ? "" : "  (differs)");
    if (read != written) ++mismatches;
  }

  RQ207_CloseDevice(card);
  return mismatches == 0 ? 0 : 1;
}
