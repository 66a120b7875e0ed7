// SPDX-License-Identifier: MIT
// PumpPendingEvents on the Win32 backend: the thread's message queue,
// dispatched until it is empty (paints included, as the system queues them).
#include <windows.h>

#include "panel_ticker.h"

void PumpPendingEvents() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}
