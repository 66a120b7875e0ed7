// SPDX-License-Identifier: MIT
// afxqt.h - the Qt backend's own entry points, for the framework's main()
// and for tests that drive windows with Qt's input events.
#ifndef AFXQT_H
#define AFXQT_H

#include <QWidget>
#include <cstddef>

#include "afxwin.h"

// Style, palette and options the framework's windows expect. Call once,
// after the QApplication exists.
void AfxQtInitApplication();

// The widget behind a window handle and back.
QWidget* AfxQtWidget(HWND hWnd);
HWND AfxQtHandle(QWidget* widget);

// How many direct-drawing operations wait for the window's next paint.
std::size_t AfxQtQueuedDrawing(HWND hWnd);

// Whether the window is being moved with the keys (the system menu's Move).
bool AfxQtMovingWithKeys(HWND hWnd);

#endif  // AFXQT_H
