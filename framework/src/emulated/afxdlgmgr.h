// SPDX-License-Identifier: MIT
// afxdlgmgr.h - the rules of the Windows dialog manager that a window
// system without one (Qt) does not give: which control the keys move the
// focus to, what Enter and Esc send, the system menu's standard commands and
// their greying, and where a sorted combo box puts a new item. Plain C++
// over the dialog's controls as data, free of any window system; the Qt
// backend describes its widgets and carries out what these return. A
// backend on the real dialog manager (Win32) needs none of it.
#ifndef AFXDLGMGR_H
#define AFXDLGMGR_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "afxwindef.h"

namespace afx {

// ------------------------------------------------------------- controls
enum class DlgControlKind { PushButton, CheckBox, Edit, ComboBox, Static, Other };

// A dialog's control as the dialog manager sees it; a dialog is its
// controls in template (creation) order.
struct DlgControl {
  DlgControlKind kind;
  int id;
  DWORD style;  // WS_GROUP, WS_TABSTOP, BS_DEFPUSHBUTTON...
  bool enabled;
  bool visible;
};

// "No control": the dialog itself has the focus, or nothing was found.
inline constexpr std::size_t kNoControl = static_cast<std::size_t>(-1);

// Whether the control can hold the focus: visible, enabled and not a
// static.
bool TakesFocus(const DlgControl& control);

// The control an arrow key moves the focus to from control `current`: the
// next (or, with `previous`, the preceding) control of the same group that
// takes the focus, wrapping from the group's end to its start. A group runs
// from a WS_GROUP control (or the first control) up to the next WS_GROUP
// control. Returns `current` when no other control of its group takes the
// focus, or when `current` is out of range.
std::size_t NextGroupControl(std::span<const DlgControl> controls, std::size_t current,
                             bool previous);

// The control Tab (or, with `previous`, Shift+Tab) moves the focus to from
// `current`: the next WS_TABSTOP control that takes the focus, wrapping
// around the dialog; from kNoControl, the first (or last) one. kNoControl
// when no control is such a tab stop; `current` when it is the only one.
std::size_t NextTabStop(std::span<const DlgControl> controls, std::size_t current, bool previous);

// The first control in the template with `id`; kNoControl when none has.
std::size_t FindControl(std::span<const DlgControl> controls, int id);

// The default command: the id of the first BS_DEFPUSHBUTTON push button,
// IDOK when there is none.
int DefaultCommandId(std::span<const DlgControl> controls);

// ------------------------------------------------------------------ keys
enum class DlgKey { Tab, Escape, Enter, F1, F4, Space, Left, Up, Right, Down, Other };

struct DlgModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
};

// What the dialog manager does with a key.
struct DlgKeyAction {
  enum class Kind {
    PassOn,      // not the dialog manager's: the focused control takes the key
    Nothing,     // taken, with no effect
    Command,     // WM_COMMAND (commandId, BN_CLICKED) to the dialog, from `control`
    Focus,       // the focus goes to `control` (stays, when it is the focused one)
    Help,        // ID_HELP to the program's main window
    SystemMenu,  // WM_SYSCOMMAND SC_KEYMENU to the dialog
    Close,       // WM_SYSCOMMAND SC_CLOSE to the dialog
  };
  Kind kind = Kind::PassOn;
  int commandId = 0;
  std::size_t control = kNoControl;  // Command: kNoControl when no control has the id
};

// The dialog manager's answer to `key` with `modifiers` while control
// `focused` (kNoControl: the dialog itself) has the focus:
// - Tab, Shift+Tab: the next or previous tab stop (NextTabStop).
// - Esc: IDCANCEL.
// - Enter: the focused push button's command; else the default command,
//   nothing when its button is disabled.
// - Arrows, on a push button or check box: within its group
//   (NextGroupControl; Left and Up go back). Edits and combo boxes keep them.
// - F1: help. Alt+Space: the system menu. Alt+F4: close, as the system
//   menu's close command (what the window manager does with it, where
//   there is one, comes to the same).
// Other keys, and these with other modifiers, pass on.
DlgKeyAction DialogKey(std::span<const DlgControl> controls, std::size_t focused, DlgKey key,
                       DlgModifiers modifiers);

// ----------------------------------------------------------- system menu
struct SystemMenuEntry {
  UINT flags;
  UINT_PTR id;
  const char* text;  // "&" marks the access key, "\t" starts the key shown
};

// The standard commands a dialog's system menu starts with: restore, move,
// size, minimise, maximise, a separator, close (Alt+F4).
std::span<const SystemMenuEntry> StandardSystemMenu();

// What greying depends on.
struct SystemMenuWindow {
  DWORD style;  // WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX
  bool minimized;
  bool maximized;
};

// The flags of a system-menu item for a window in `window`'s state: a
// standard command the window cannot carry out now is greyed, and enabled
// again once it can. Close keeps its flags (a program may grey it), as do
// the program's own items.
UINT SystemMenuItemFlags(UINT flags, UINT_PTR id, const SystemMenuWindow& window);

// --------------------------------------------------------- keyboard move
// How far one arrow key moves a window during a keyboard move, in pixels.
inline constexpr int kKeyboardMoveStep = 8;

// A window being moved with the keys (the system menu's Move, SC_MOVE).
struct KeyboardMove {
  POINT start;  // where the window was when the move began
  POINT at;     // where it is now
  bool ended = false;
};

// A key pressed during a keyboard move, as Windows' own move takes it: an
// arrow moves the window by kKeyboardMoveStep that way, Enter ends the move
// where the window is, Esc ends it back at the start; any other key does
// nothing. Every key belongs to the move while it lasts: none reaches the
// window (so the Enter that ends a move presses no button).
void KeyboardMoveKey(KeyboardMove& move, DlgKey key);

// ------------------------------------------------------ sorted combo box
// The order of a sorted combo box's items: UTF-8 texts by code point,
// letters compared without case (simple case folding of Latin, Greek,
// Cyrillic and full-width Latin letters). Negative, zero or positive.
int CompareItemText(std::string_view a, std::string_view b);

// Where CB_ADDSTRING with CBS_SORT puts `text`: after every item that sorts
// before it or equal to it, so equal items keep the order they came in.
std::size_t SortedInsertIndex(std::span<const std::string> items, std::string_view text);

// The selected index once an item has been inserted at `inserted`: adding
// never changes which item is selected (-1, none, stays none).
int SelectionAfterInsert(int selection, int inserted);

}  // namespace afx

#endif  // AFXDLGMGR_H
