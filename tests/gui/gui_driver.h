// SPDX-License-Identifier: MIT
// gui_driver.h - drives the framework's windows the way a person does, for
// GUI tests that run on every backend: keys, mouse clicks, the colours on
// the screen, the modal loops of dialogs, message boxes and menus.
//
// Everything is in the framework's terms: window handles (HWND, a CWnd's
// m_hWnd), control ids, Windows virtual-key codes (VK_*) and COLORREF.
// Points are client coordinates of the window they belong to (CWnd::
// GetClientRect's), so a negative point lies on the window's frame. One
// implementation per backend, chosen by the build: gui_driver_qt.cpp (Qt's
// input events on the offscreen platform) and gui_driver_win32.cpp (the
// system's input, pixels and message loops).
//
// Waiting polls the event loop until a condition holds or a timeout passes;
// no call sleeps for a fixed time.
#ifndef RQ207_GUI_DRIVER_H
#define RQ207_GUI_DRIVER_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "afxwin.h"

namespace gui {

// How long a wait lasts before it gives up, by default.
inline constexpr int kTimeoutMs = 5000;
// How long a modal dialog may stay up before the watchdog ends it.
inline constexpr int kWatchdogMs = 10000;

// ------------------------------------------------------------ event loop
// Delivers the events that are waiting now (input, posted messages,
// paints, timers due) and returns.
void ProcessEvents();
// Runs the event loop until `condition` holds; false when `timeoutMs`
// passed first.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kTimeoutMs);
// Until `window` is shown, on the screen and the active window (the one
// that gets the keys).
bool WaitForActive(HWND window, int timeoutMs = kTimeoutMs);

// Runs `action` once from the event loop as soon as `condition` holds,
// checked between events (the check never runs the loop itself, so the
// keys a menu's loop waits for stay its own); gives up after `timeoutMs`.
void RunWhen(const std::function<bool()>& condition, const std::function<void()>& action,
             int timeoutMs = kTimeoutMs);

// Runs `dialog` modally (DoModal) and `action` once inside its loop, as
// soon as the dialog is up and active. A dialog still up after `watchdogMs`
// is ended with -2, so a fault fails the test instead of hanging it.
// Returns DoModal's result.
INT_PTR RunModal(CDialog& dialog, const std::function<void()>& action,
                 int watchdogMs = kWatchdogMs);

// ----------------------------------------------------------------- input
enum Modifier : unsigned {
  kNoModifier = 0,
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kKeypad = 1u << 3,  // the key of the numeric keypad (VK_RETURN: its Enter)
};

// A key press and release, with `modifiers` held, for whatever has the
// keyboard: an open popup menu or dropped list, else the focused control
// (or the active window). Returns once the key has been handled, or, when
// a menu is open, leaves it to the menu's loop.
void PressKey(UINT virtualKey, unsigned modifiers = kNoModifier);

enum class Button { Left, Right };
// A mouse click (press and release) at `point` of `window`, or at the
// middle of its client area; returns once the click has been handled.
void ClickAt(HWND window, POINT point, Button button = Button::Left);
void Click(HWND window, Button button = Button::Left);
// The dialog's control `id`, clicked in the middle.
void Click(CWnd& dialog, int id, Button button = Button::Left);
// Drops the combo box's list (when it is not dropped) and clicks item
// `index` in it with the mouse.
void ClickListItem(HWND comboBox, int index);

// ---------------------------------------------------------------- screen
// The colour the window shows at `point` (its frame included): what a
// person sees there unless another window covers it. CLR_INVALID outside
// the window.
COLORREF ScreenColour(HWND window, POINT point);
// At the middle of the window's client area.
COLORREF ScreenColour(HWND window);
// The window's background colour (the dialog face).
COLORREF DialogFaceColour();

// A control's rectangle, its frame included, in its dialog's client
// coordinates.
RECT ControlRect(HWND control);

// ------------------------------------------------------- top-level windows
// The active top-level window: a modal one (a message box, a dialog) when
// one is up; null when none. A message box has a handle here too, which
// the framework's functions do not know.
HWND ActiveWindow();
// A top-level window's caption.
std::string WindowCaption(HWND window);
// A message box's message.
std::string MessageText(HWND box);
enum class BoxIcon { None, Information, Question, Warning, Error };
BoxIcon MessageIcon(HWND box);
// The texts of the window's push buttons, in their order.
std::vector<std::string> ButtonTexts(HWND window);
// Clicks the window's push button with `text`; false when it has none.
bool ClickButton(HWND window, const std::string& text);

// ----------------------------------------------------------- popup menus
struct MenuEntry {
  std::string text;  // "&" marks the access key, "\t" starts the key shown
  bool greyed;
};
// Runs `open`, which opens a popup menu (the system menu: Alt+Space), and
// `inside` once while the menu is open; returns once `inside` has run (a
// menu `inside` leaves open is closed), false when no menu came.
bool WithPopupMenu(const std::function<void()>& open, const std::function<void()>& inside);
// The entries of the open popup menu, separators left out; empty when no
// menu is open.
std::vector<MenuEntry> OpenMenuEntries();
// Chooses the entry `index` (of OpenMenuEntries) of the open menu with the
// mouse.
void ClickMenuEntry(std::size_t index);

// What the system menu's standard commands are called on this backend, in
// their order (restore, move, size, minimise, maximise, close): ours on Qt,
// the system's own on Windows.
const std::vector<std::string>& StandardSystemMenuTexts();

}  // namespace gui

#endif  // RQ207_GUI_DRIVER_H
