// SPDX-License-Identifier: MIT
/* Watches the X screen ($DISPLAY) for the panel's lamps: at least MIN_RED
 * pixels of pure red (255, 0, 0) and MIN_GREEN of pure green (0, 255, 0)
 * at once. Nothing else on the benchmark's screen has these colours (the
 * program's icon has none), so they appear with the first timer tick that
 * paints the lamps.
 *
 *   lamps_on_screen wait SECONDS   polls the screen; prints the wall-clock
 *                                  time (ns since the epoch, as `date +%s%N`)
 *                                  right after the first grab that shows
 *                                  them; status 1 when SECONDS pass first
 *   lamps_on_screen check          status 0 when they are shown now
 *
 * A C helper because the poll sets the resolution of the start-time figure:
 * a grab through shared memory (MIT-SHM) and a scan take about 1.5 ms on a
 * 1024 x 768 screen, against about 30 ms for a plain XGetImage and 40 ms or
 * more for ImageMagick. Between grabs it sleeps PAUSE_MS, so that it and the
 * X server leave most of the CPU to the program being measured: a poll
 * about every 6.5 ms. Built by bench/panel_start_wine.sh. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum { MIN_RED = 20, MIN_GREEN = 300, PAUSE_MS = 5 };

static long long now_ns(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Counts the pixels of exactly the colour `colour` (one of the image's
 * channel masks) in a grabbed screen image. */
static long count_colour(const XImage* image, unsigned long colour) {
  const unsigned long mask = image->red_mask | image->green_mask | image->blue_mask;
  long count = 0;
  for (int y = 0; y < image->height; ++y) {
    const char* row = image->data + (long)y * image->bytes_per_line;
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel;
      if (image->bits_per_pixel == 32) {
        pixel = ((const unsigned int*)row)[x];
      } else {
        pixel = XGetPixel((XImage*)image, x, y);
      }
      count += (pixel & mask) == colour;
    }
  }
  return count;
}

int main(int argc, char** argv) {
  const int waiting = argc == 3 && strcmp(argv[1], "wait") == 0;
  if (!waiting && !(argc == 2 && strcmp(argv[1], "check") == 0)) {
    fprintf(stderr, "usage: lamps_on_screen wait SECONDS | check\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL || !XShmQueryExtension(display)) {
    fprintf(stderr, "lamps_on_screen: cannot open the display, or it has no MIT-SHM\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XShmSegmentInfo segment;
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen),
                                  (unsigned)DefaultDepth(display, screen), ZPixmap, NULL, &segment,
                                  (unsigned)DisplayWidth(display, screen),
                                  (unsigned)DisplayHeight(display, screen));
  segment.shmid =
      shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * (size_t)image->height, IPC_CREAT | 0600);
  if (segment.shmid < 0) {
    perror("lamps_on_screen: shmget");
    return 2;
  }
  segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, NULL); /* freed once both sides detach */

  const long long deadline =
      now_ns(CLOCK_MONOTONIC) + (long long)(atof(waiting ? argv[2] : "0") * 1e9);
  const struct timespec pause = {0, PAUSE_MS * 1000000L};
  do {
    if (XShmGetImage(display, root, image, 0, 0, AllPlanes) &&
        count_colour(image, image->red_mask) >= MIN_RED &&
        count_colour(image, image->green_mask) >= MIN_GREEN) {
      if (waiting) printf("%lld\n", now_ns(CLOCK_REALTIME));
      return 0;
    }
    if (waiting) nanosleep(&pause, NULL);
  } while (now_ns(CLOCK_MONOTONIC) < deadline);
  return 1;
}
