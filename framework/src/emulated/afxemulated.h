// SPDX-License-Identifier: MIT
// afxemulated.h - the emulation layer: dialogs, menus, drawing contexts and
// the system menu for a window system that has none of Windows' own.
//
// Windows makes a dialog from a template, keeps menus, draws through
// device contexts and handles the system commands itself; the Win32
// backend hands all that to it. A window system without these (Qt) gets
// them from this layer, which defines the contract entries for them
// (afxbackend.h: BackendCreateDialog, BackendRunModalDialog,
// BackendEndDialog, BackendDefWindowProc, BackendLoadIcon, the menu and
// drawing entries) and GetSystemMetrics and MulDiv, over the few functions
// below that the window system (the host) defines: windows and controls
// from a template, a modal loop, the system menu popped up, drawing
// operations brought to the screen. The rules of the Windows dialog
// manager that such a window system lacks (keys, default button, system
// menu greying, sorted combo boxes) are in afxdlgmgr.h beside it.
//
// A backend that uses the layer defines every Host* function here and
// every afxbackend.h entry the layer does not. The layer's own handles:
// an HMENU is a MenuState*, an HDC a DCState*, an HICON an IconImage*
// from the core's icon store (LoadIconResource, afxcoreimpl.h).
#ifndef AFXEMULATED_H
#define AFXEMULATED_H

#include <string>
#include <vector>

#include "afxbackend.h"

namespace afx {

// ------------------------------------------------------- shared data types
// One drawing operation recorded on a drawing context, in client
// coordinates of its window.
struct DrawOp {
  enum class Kind { Fill, Icon } kind;
  RECT rect;
  COLORREF colour;
  HICON icon;
};

// What an HDC points to: the operations drawn, for HostFlushDC.
struct DCState {
  HWND target = nullptr;
  bool paint = false;  // inside the window's paint handling (WM_PAINT)
  std::vector<DrawOp> ops;
};

// What an HMENU points to: the menu's items.
struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::string text;
};
struct MenuState {
  std::vector<MenuItem> items;
};

// ------------------------------------------------------- dialog lifetime
// Makes the dialog's window from its template, hidden, with no controls
// yet: caption, frame and title-bar buttons from the style bits, the
// template's font, the client size of cx x cy dialog units in that font
// (fixed unless WS_THICKFRAME), placed where the template's x and y put it
// (from the owner's client area, or the screen's corner). `dialog` is
// attached as the window's object; `parent` (may be null) owns the window.
// Null on failure. Owns: the host, until BackendDestroyWindow.
HWND HostCreateDialogWindow(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent);
// Makes the template's controls in the dialog, in template order (which is
// the tab order), at the template's positions in dialog units, with their
// ids, styles (WS_VISIBLE, WS_DISABLED, WS_TABSTOP, WS_GROUP...) and
// texts; an SS_ICON static shows the icon resource its text names
// (MAKEINTRESOURCE), at the icon's size. Sends nothing.
void HostCreateControls(HWND dialog, const AFX_DLGTEMPLATE& dlgTemplate);
// Called once OnInitDialog has returned, for a modal dialog and for a
// modeless one with WS_VISIBLE. With focusFirstTabStop the focus goes to
// the first control in tab order that takes it. Shows a modeless dialog; a
// modal one is shown by HostRunModal.
void HostShowDialog(HWND dialog, bool focusFirstTabStop, bool modal);
// Shows the dialog application-modal and runs its loop until HostEndModal;
// returns the result given there, at once when HostEndModal came before
// (from OnInitDialog); -1 for a handle that is not a dialog. Timers and
// drawing of other windows go on meanwhile.
int HostRunModal(HWND dialog);
// Ends the dialog's modal loop with `result`; hides the dialog.
void HostEndModal(HWND dialog, int result);
// Activates `to` when `from` is the active window, or none is (an owner
// taking the activation back from its ending modal dialog, called before
// the dialog is destroyed). A host whose window system does this itself
// does nothing.
void HostPassActivation(HWND from, HWND to);

// ------------------------------------------------- the default handling
// Sets a dialog's caption or a control's text (UTF-8; null is empty; a
// drop-down combo box's field). Notifies nothing.
void HostSetText(HWND window, const char* text);
// Sets the window's big or small icon (null clears it) and shows it where
// the window system shows icons; returns the one it replaces.
HICON HostSetIcon(HWND window, HICON icon, bool big);
// Minimises the window, or restores it (SC_MINIMIZE, SC_RESTORE); nothing
// where the window system cannot.
void HostMinimize(HWND window, bool minimize);
// Lets the person move the window with the keys (SC_MOVE), as Windows'
// keyboard move does (KeyboardMoveKey, afxdlgmgr.h); returns once the move
// has ended. Nothing for a window that is not shown.
void HostStartMove(HWND window);

// ---------------------------------------------------------- system menu
// The window's system menu: the standard commands (afxdlgmgr.h has them),
// those the window cannot carry out now greyed, then what the program
// appended; each call greys them afresh. With `revert` the menu starts
// again from the standard commands. Null for a window without WS_SYSMENU.
// Owns: the host, one menu per window; valid until the next call with
// `revert` or the window's destruction.
MenuState* HostSystemMenu(HWND window, bool revert);
// Pops the system menu up at `screenPoint` (borrowed), or at the window's
// top-left corner when null; a chosen entry is sent to the window as
// WM_SYSCOMMAND with its id, when the window still exists.
void HostShowSystemMenu(HWND window, const POINT* screenPoint);

// --------------------------------------------------------------- drawing
// Brings a drawing context's operations to its window when the context is
// released. A paint context draws at once; other drawing reaches the
// screen no later than when the program returns to the event loop, and a
// hidden window shows none of it. Fills are solid and clipped to the
// client area; an icon is drawn with its mask, scaled to the rectangle.
// `dc` is borrowed: the layer frees it after the call.
void HostFlushDC(DCState& dc);
// Appends to `dc` a fill of the whole client area in the window's
// background colour (WM_ICONERASEBKGND's default).
void HostEraseBackground(DCState& dc);
// SM_CXICON and SM_CYICON (DrawIcon's size), SM_CXSCREEN, SM_CYSCREEN; 0
// for a metric the host does not know.
int HostSystemMetric(int index);

}  // namespace afx

#endif  // AFXEMULATED_H
