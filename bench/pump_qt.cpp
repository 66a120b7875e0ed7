// SPDX-License-Identifier: MIT
// PumpPendingEvents on the Qt backend: the application's event loop, once.
#include <QApplication>

#include "panel_ticker.h"

void PumpPendingEvents() { QApplication::processEvents(); }
