// SPDX-License-Identifier: MIT
// afxbackend.h - the contract between the framework's core and a windowing
// backend.
//
// The core (src/*.cpp: message maps, dialogs, data exchange, strings,
// resources, placement, help) is plain C++ with no window system in it.
// Everything that needs one is asked of one backend through the functions
// below. Exactly one backend is linked into a program, and it defines every
// function here: src/win32 over the system's own windows, src/qt over Qt
// widgets. A window system without native dialogs, menus and drawing
// contexts need not write those parts itself: the emulation layer
// (src/emulated, its contract in afxemulated.h) defines them over a
// smaller set of functions, as it does for the Qt backend. The core's
// helpers (afxcoreimpl.h) come with this header, so a backend's files
// include only it.
//
// How to read an entry:
// - Required: the core relies on the behaviour described.
// - Optional: the backend may define the function to do nothing and return
//   the value named under "Without"; the core then behaves as said there.
//   (Every entry is still defined: a static library has no empty slots.)
// - Owns: who owns what the function returns, and how long it stays valid.
//
// Handles. An HWND is the backend's: it makes windows in BackendCreateDialog
// and BackendRunModalDialog (the dialog and its controls) and frees them in
// BackendDestroyWindow; the core never frees one. Until then the handle is
// valid; after it, every entry must take the stale handle quietly (the
// "none" value: null, 0, false, an empty string), as long as the handle has
// not been reused for a new window. HICON, HMENU and HDC are the backend's
// too (BackendLoadIcon, BackendGetSystemMenu, BackendGetDC and
// BackendBeginPaint); the core only passes them back.
//
// Calls into the core. A backend delivers everything a person or the
// window system does as messages through ::SendMessage (which calls
// CallWindowObject): WM_COMMAND (BN_CLICKED when a person clicks a button,
// CBN_SELCHANGE when a person chooses from a combo box's list; never for a
// change made by the program), WM_TIMER, WM_PAINT, WM_SYSCOMMAND (the close
// button is SC_CLOSE), WM_CONTEXTMENU and the keys of the dialog manager
// (Tab and arrows within groups, Enter and the default button, Esc, F1 as
// ID_HELP to the main window, Alt+Space as SC_KEYMENU). It sends
// WM_CREATE and WM_INITDIALOG while it makes a dialog (BackendCreateDialog).
//
// Threads: the core and the backend run on the one UI thread; no entry is
// called from another.
//
// Other parts of the contract:
// - The entry point: the backend's main() (WinMain on Windows), in the
//   object library rq207_afx_main, sets up the window system and returns
//   afx::RunApplication() (afxcoreimpl.h).
// - The tests that prove a backend: the shared framework and panel cases
//   (tests/framework/framework_test.cpp, tests/panel/panel_test.cpp),
//   driven through a GUI test driver for the backend (tests/gui).
#ifndef AFXBACKEND_H
#define AFXBACKEND_H

#include <string>

#include "afxcoreimpl.h"
#include "afxres.h"
#include "afxwin.h"

namespace afx {

// ---------------------------------------------------------- application
// Required. Runs the window system's event loop until the program quits;
// CWinApp::Run then returns ExitInstance(). Modal dialogs run their own
// loops (BackendRunModalDialog), so a dialog-based program whose
// InitInstance returns FALSE never calls it.
void BackendRunEventLoop();

// ------------------------------------------------------------- dispatch
// Required. Sends a message to a window: a dialog's message goes to its
// object (CWnd::WindowProc, through the message map); a control's goes to
// the control itself, even when a program object is attached to it by
// DDX_Control. Texts in messages (WM_SETTEXT, CB_ADDSTRING) are UTF-8.
// Returns the handler's result; 0 for a window that is gone or a dialog
// without an object. May be entered again from inside a handler.
LRESULT CallWindowObject(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Required. The default handling of a message the object's map left
// (CWnd::DefWindowProc), as Windows' DefWindowProc / DefDlgProc: at least
// WM_SYSCOMMAND (SC_CLOSE sends WM_CLOSE, SC_MINIMIZE, SC_RESTORE, SC_MOVE,
// SC_KEYMENU opens the system menu), WM_CLOSE (destroys the window),
// WM_CONTEXTMENU (the system menu at the pointer), WM_SETTEXT (UTF-8),
// WM_SETICON (returns the icon it replaces) and WM_ICONERASEBKGND (fills
// the drawing context in wParam with the background). 0 otherwise.
LRESULT BackendDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// --------------------------------------------------------------- dialogs
// Required. Makes a modeless dialog from its template with `parent` (may
// be null) as its owner, `dialog` attached from its first message on (its
// m_hWnd set). The order is Windows': the window, hidden; WM_CREATE (-1
// ends here: the window is destroyed and null returned); the controls in
// template order (the tab order) at the template's places in dialog units
// of the template's font, with their ids, styles and texts (an SS_ICON
// static shows the icon resource its text names); WM_INITDIALOG (the
// object's OnInitDialog fills in the initialisation data), after which a
// TRUE result puts the focus on the first tab stop; then it is shown when
// the template has WS_VISIBLE. Null on failure.
// Owns: the backend, until BackendDestroyWindow.
HWND BackendCreateDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent);
// Required. Makes the dialog as BackendCreateDialog does, with `owner`
// (may be null), shows it application-modal and runs its loop until
// BackendEndDialog; then destroys it. The owner is disabled while the
// dialog runs (its timers and drawing go on) and enabled again before the
// dialog goes, and takes the activation back. Returns the result given to
// BackendEndDialog (at once when that came from OnInitDialog); -1 when the
// dialog could not be made.
INT_PTR BackendRunModalDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND owner);
// Required. Ends the modal loop of the dialog with `result` and hides it.
void BackendEndDialog(HWND dialog, int result);
// Required. Sends WM_DESTROY and then WM_NCDESTROY to the window, stops
// its timers, sets m_hWnd to null in every object attached to it or to its
// controls (and in stand-ins from BackendWindowObject), and frees the
// window and its controls. Does nothing for a handle that is gone.
void BackendDestroyWindow(HWND window);
// Required. The base units of the dialog's font (BaseUnitsFromMetrics in
// afxcoreimpl.h), as used to lay it out; {0, 0} for a handle that is gone.
BaseUnits BackendDialogBaseUnits(HWND dialog);

// ------------------------------------------------------ window objects
// Required. The object standing for a window: the one attached to it
// (the dialog's, SubclassWindow, DDX_Control) or else a stand-in CWnd the
// backend makes on first asking. Null for a handle that is gone.
// Owns: an attached object is the program's; a stand-in is the backend's,
// lives as long as the window, and is the same object on every call.
CWnd* BackendWindowObject(HWND window);
// Required. Attaches `object` to `window` (it replaces any earlier one).
// The program keeps owning it.
void BackendAttachObject(HWND window, CWnd* object);
// Required. Lets go of `object` if it is the one attached (an object
// attached later is kept).
void BackendDetachObject(HWND window, CWnd* object);

// ------------------------------------------------------------- controls
// Required. The dialog's control with `id` (the first in template order);
// null when there is none.
HWND BackendGetDlgItem(HWND dialog, int id);
// Required. The control's id; 0 for a dialog or a handle that is gone.
int BackendGetDlgCtrlID(HWND window);
// Required. The caption or text, as UTF-8; a combo box's field or selected
// item. Empty for a handle that is gone.
std::string BackendGetText(HWND window);

// ---------------------------------------------------------- window state
// Required. Enables or disables a control or a window. A disabled window
// takes no input and keeps its look (its controls are not greyed); it
// keeps the control that had its focus and gives the focus back to it
// when enabled again; windows it owns (its modal dialog) keep their own
// state.
void BackendEnable(HWND window, bool enable);
// Required. A control's own state, whatever its window's.
bool BackendIsEnabled(HWND window);
// Required. Whether the window is shown (and, for a control, its dialog).
bool BackendIsVisible(HWND window);
// Required. Shows (nCmdShow != SW_HIDE) or hides the window.
void BackendShowWindow(HWND window, int nCmdShow);
// Optional. Whether the window is minimised.
// Without: false; the program's minimised-paint path never runs.
bool BackendIsIconic(HWND window);
// Required. The client area, at (0, 0): inside a control's frame, inside
// a dialog's window frame.
RECT BackendClientRect(HWND window);
// Required. The window's rectangle, its frame included, in screen
// coordinates (as far as the window system knows the frame yet); {0, 0, 0,
// 0} for a handle that is gone.
RECT BackendWindowRect(HWND window);
// Required. Moves and sizes the window to `rect`: a top-level window's
// frame in screen coordinates, a control in its dialog's client
// coordinates. A window moved so, before it is first shown, is shown
// there: the window system places it no more.
void BackendMoveWindow(HWND window, const RECT& rect);
// Required. The window that owns a top-level window (a modal dialog's
// owner); null for none and for a control.
HWND BackendOwner(HWND window);
// Required. The work area (the screen less the task bars and docks) of
// the screen the window is on, or of the main screen, in screen
// coordinates.
RECT BackendWorkArea(HWND window);
// Required. Gives the window the keyboard focus.
void BackendSetFocus(HWND window);
// Required. The control (or dialog) that has the focus, where the focus
// sits inside a part of a control (a combo box's field) the control; null
// when none of the windows made here has it.
HWND BackendGetFocus();
// Required. Asks for a repaint of the whole window: when the program
// returns to the event loop, or before returning with `now`.
void BackendInvalidate(HWND window, bool now);
// Required. Starts (or, with the same id, restarts) a timer that sends
// WM_TIMER with `id` to the window every `milliseconds`, on the UI thread,
// until BackendKillTimer or the window's destruction. False on failure.
bool BackendSetTimer(HWND window, UINT_PTR id, UINT milliseconds);
// Required. Stops the timer; false when the window has no timer `id`.
bool BackendKillTimer(HWND window, UINT_PTR id);
// Required. The icon last set with WM_SETICON; null when none.
HICON BackendGetIcon(HWND window, bool big);

// ----------------------------------------------------------------- icons
// Required. The program's icon resource `id`; null when there is none.
// Owns: the backend; valid for the life of the process.
HICON BackendLoadIcon(UINT id);

// ----------------------------------------------------------------- menus
// Required. The window's system menu with its standard commands, those
// the window cannot carry out now greyed, then what the program appended;
// with `revert` it starts again from the standard commands (and null is
// returned). Choosing an entry sends WM_SYSCOMMAND with its id.
// Owns: the backend, one menu per window, until the window's destruction.
HMENU BackendGetSystemMenu(HWND window, bool revert);
// Required. Appends an item (MF_SEPARATOR, MF_STRING with a UTF-8 text in
// which "&" marks the access key, MF_GRAYED); false for a null menu.
bool BackendAppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char* text);
// Required. The number of items; -1 for a null menu.
int BackendMenuItemCount(HMENU menu);
// Required. The id of the item at `position`; 0 for a separator, -1 (as
// UINT) when there is none.
UINT BackendMenuItemID(HMENU menu, int position);
// Required. The flags of the item (MF_BYCOMMAND: its id; MF_BYPOSITION:
// its place); -1 (as UINT) when there is none.
UINT BackendMenuState(HMENU menu, UINT item, UINT flags);
// Required. The item's text in `text` (UTF-8), found as for
// BackendMenuState; false (and an empty text) when there is none.
bool BackendMenuString(HMENU menu, UINT item, UINT flags, std::string& text);

// --------------------------------------------------------------- drawing
// Drawing is direct, as on Windows: what is drawn reaches the window when
// the context is released (a hidden window shows none of it) and is not
// kept, so the window's next repaint paints over it.
// Required. A drawing context on the window's client area; null for a
// handle that is gone. Owns: the backend, until BackendReleaseDC.
HDC BackendGetDC(HWND window);
// Required. Brings what was drawn to the window, no later than when the
// program returns to the event loop, and frees the context.
void BackendReleaseDC(HWND window, HDC dc);
// Required. A drawing context inside the window's paint handling
// (WM_PAINT), noted in `paint`; what is drawn shows when the paint ends.
HDC BackendBeginPaint(HWND window, PAINTSTRUCT& paint);
// Required. Ends the paint BackendBeginPaint began and frees its context.
void BackendEndPaint(HWND window, const PAINTSTRUCT& paint);
// Required. A solid fill of `rect` (client coordinates), clipped to the
// client area.
void BackendFillSolidRect(HDC dc, const RECT& rect, COLORREF colour);
// Required. Draws the icon with its mask at (x, y), at the system icon
// size (SM_CXICON x SM_CYICON), scaled like Windows; false for a null
// context or icon.
bool BackendDrawIcon(HDC dc, int x, int y, HICON icon);

// ------------------------------------------------------- desktop services
// Required. A modal message box owned by `owner` (or by no window when
// `owner` is null or hidden): `text` and `caption` (UTF-8, borrowed), the
// MB_ICON* picture, MB_OK or MB_OKCANCEL buttons; Esc gives Cancel, or OK
// for an MB_OK box. Returns IDOK or IDCANCEL.
int BackendMessageBox(HWND owner, const char* text, const char* caption, UINT type);
// Optional. Shows `url` (a file: URL with an anchor) in the desktop's
// viewer, without a shell, and returns without waiting for it; false when
// no viewer could be started. A viewer that starts and then says it could
// not show the page (an opener that finds no browser) is told with
// HelpViewerFailed (afxcoreimpl.h) once that is known.
// Without: false; the core tells the person it could not open the help.
bool BackendOpenUrl(const std::string& url);
// Required. The running program's file, UTF-8, with '/' between the
// folders; empty when it cannot be known. Called while static objects are
// constructed (the application object), before the window system is set
// up.
std::string BackendExecutablePath();
// Optional. Plays a tone of `frequency` Hz for `milliseconds` and returns
// once it has been played (Beep is synchronous); FALSE, quietly, when there
// is no way to play it. Beep calls it unless a test put its own handler in
// (AfxSetBeepHandler). On Linux: ALSA's "default" device (src/alsa).
// Without: FALSE at once (a platform without sound); Beep then returns
// FALSE and nothing is heard.
BOOL PlatformBeep(DWORD frequency, DWORD milliseconds);

}  // namespace afx

#endif  // AFXBACKEND_H
