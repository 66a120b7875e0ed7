// afxbackend.h - the contract between the framework's core and a windowing
// backend.
//
// The core (src/*.cpp: message maps, dialogs, data exchange, strings,
// resources, drawing contexts) is plain C++. Everything that needs a window
// system is asked of one backend through the functions below; the Qt
// backend (src/qt) is one, a Win32 backend another. Exactly one backend is
// linked into a program, and it defines every function here that the core
// calls. The core's helpers (afxcoreimpl.h) and the sound entry
// (afxsound.h) come with this header, so a backend's files include only it.
//
// How to read an entry:
// - Required: the core relies on the behaviour described.
// - Optional: the backend may define the function to do nothing and return
//   the value named under "Without"; the core then behaves as said there.
//   (Every entry the core calls is still defined: a static library has no
//   empty slots.)
// - Backend's own: declared here for the backends that have it; the core
//   never calls it.
// - Owns: who owns what the function returns, and how long it stays valid.
//
// Handles. An HWND is the backend's: it makes windows in BackendCreateDialog
// (the dialog) and BackendCreateControls (its controls) and frees them in
// BackendDestroyWindow; the core never frees one. Until then the handle is
// valid; after it, every entry must take the stale handle quietly (the
// "none" value: null, 0, false, an empty string), as long as the handle has
// not been reused for a new window. An HICON is an IconImage* from the
// core's icon store (LoadIconResource, afxcoreimpl.h): it lives as long as
// the process, and a backend keeps handles, never frees them, and may build
// a native icon from the picture. An HDC is a DCState* owned by the core's
// drawing context (CClientDC, CPaintDC). An HMENU is a MenuState* owned by
// the backend (BackendSystemMenu), never a native menu handle: the core's
// CMenu works on the MenuState itself.
//
// Calls into the core. A backend delivers everything a person or the
// window system does as messages through ::SendMessage (which calls
// CallWindowObject): WM_COMMAND (BN_CLICKED when a person clicks a button,
// CBN_SELCHANGE when a person chooses from a combo box's list; never for a
// change made by the program), WM_TIMER, WM_PAINT (with drawing from a
// CPaintDC going to the screen then), WM_SYSCOMMAND (the close button is
// SC_CLOSE), WM_CONTEXTMENU (a right click no control took) and the keys
// of the dialog manager (Tab and arrows within groups, Enter and the
// default button, Esc, F1 as ID_HELP to the main window, Alt+Space as
// SC_KEYMENU). A window system with a dialog manager of its own (Win32)
// lets it do the key rules; one without (Qt) asks afxdlgmgr.h. The core
// itself sends WM_CREATE and WM_INITDIALOG.
//
// Threads: the core and the backend run on the one UI thread; no entry is
// called from another.
//
// Other parts of the contract:
// - Sound: PlatformBeep, optional, in afxsound.h.
// - The message loop: `int CWinApp::Run()` (declared in afxwin.h) is
//   defined by the backend. Required. It runs the window system's event
//   loop until the program quits and returns ExitInstance(). Modal dialogs
//   run their own loops (BackendRunModal), so a dialog-based program whose
//   InitInstance returns FALSE never calls it.
// - The entry point: the backend's main() (WinMain on Windows), in an
//   object library of its own (rq207_afx_main for Qt), sets up the window
//   system and returns afx::RunApplication() (afxcoreimpl.h).
#ifndef AFXBACKEND_H
#define AFXBACKEND_H

#include <string>
#include <vector>

#include "afxcoreimpl.h"
#include "afxres.h"
#include "afxsound.h"
#include "afxwin.h"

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

// What an HDC points to. The core's drawing context owns it; a backend
// borrows it for the length of one call and keeps no pointer into it.
struct DCState {
  HWND target = nullptr;
  bool paint = false;  // a CPaintDC: drawn inside the window's paint handling
  std::vector<DrawOp> ops;
  CDC* owner = nullptr;
};

// A menu's items; what an HMENU points to. The core's CMenu reads and
// appends to `items` directly; `object` is the CMenu that
// CMenu::FromHandle hands out for it.
struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::string text;
};
struct MenuState {
  std::vector<MenuItem> items;
  CMenu object;
};

// ------------------------------------------------------------- dispatch
// Required. Sends a message to a window: a dialog's message goes to its
// object (CWnd::WindowProc, through the message map); a control's goes to
// the control itself (BackendControlMessage on Qt; the real window
// procedure on Win32), even when a program object is attached to it by
// DDX_Control. Returns the handler's result; 0 for a window that is gone
// or a dialog without an object. May be entered again from inside a
// handler.
LRESULT CallWindowObject(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ------------------------------------------------------- dialog lifetime
// Required. Makes the dialog's window from its template, hidden, with no
// controls yet: caption, frame and title-bar buttons from the style bits,
// the template's font, and the client size of cx x cy dialog units in that
// font (fixed unless WS_THICKFRAME). `dialog` is attached as the window's
// object; `parent` (may be null) owns the window. Null on failure.
// Owns: the backend, until BackendDestroyWindow.
HWND BackendCreateDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent);
// Required. Makes the template's controls in the dialog, in template
// order (which is the tab order), at the template's positions in dialog
// units, with their ids, styles (WS_VISIBLE, WS_DISABLED, WS_TABSTOP,
// WS_GROUP...) and texts; an SS_ICON static shows the icon resource its
// text names (MAKEINTRESOURCE), at the icon's size. Sends nothing.
// Owns: the backend; the controls go with their dialog.
void BackendCreateControls(HWND dialog, const AFX_DLGTEMPLATE& dlgTemplate);
// Required. Called once OnInitDialog has returned, for a modal dialog and
// for a modeless one with WS_VISIBLE. With focusFirstTabStop (OnInitDialog
// returned TRUE) the focus goes to the first control in tab order that
// takes it. Shows a modeless dialog; a modal one is shown by
// BackendRunModal.
void BackendShowDialog(HWND dialog, bool focusFirstTabStop, bool modal);
// Required. Shows the dialog application-modal and runs its loop until
// BackendEndModal; returns the result given there, at once when
// BackendEndModal came before (from OnInitDialog); -1 for a handle that is
// not a dialog. Timers and drawing of other windows go on meanwhile. The
// core disables the owner around it (BackendEnable).
int BackendRunModal(HWND dialog);
// Required. Ends the dialog's modal loop with `result`; hides the dialog.
// Does not destroy it (the core calls BackendDestroyWindow after).
void BackendEndModal(HWND dialog, int result);
// Required. Sends WM_DESTROY and then WM_NCDESTROY to the window, stops
// its timers, sets m_hWnd to null in every object attached to it or to its
// controls (and in stand-ins from BackendWindowObject), and frees the
// window and its controls. Does nothing for a handle that is gone.
void BackendDestroyWindow(HWND window);
// Backend's own: the core never calls it (the Qt backend checks a window
// is still there after a nested loop). Whether `window` is a window made
// here and not destroyed yet.
bool BackendIsWindow(HWND window);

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
// Backend's own: the core never calls it, so a backend whose controls are
// native windows (Win32) need not define it. On one whose controls are not
// (Qt), CallWindowObject hands a control's messages here: the messages a
// control handles itself, as Windows' controls do. Returns 0 for anything
// else and for a handle that is gone.
//   WM_SETTEXT         as BackendSetText; TRUE
//   BM_GETCHECK        BST_CHECKED or BST_UNCHECKED
//   BM_SETCHECK        checks (wParam BST_CHECKED) or clears; notifies nothing
//   CB_ADDSTRING       appends lParam (UTF-8), or with CBS_SORT inserts it
//                      after the items that sort before or equal to it
//                      (afxdlgmgr.h); the selection stays on its item; the
//                      index, CB_ERR when not a combo box
//   CB_GETCOUNT        the number of items
//   CB_GETCURSEL       the selected index, CB_ERR for none
//   CB_SETCURSEL       selects wParam; out of range clears the selection
//                      and the field and returns CB_ERR; notifies nothing
//   CB_GETDROPPEDSTATE TRUE while the list is dropped
LRESULT BackendControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
// Required. The dialog's control with `id` (the first in template order);
// null when there is none.
HWND BackendGetDlgItem(HWND dialog, int id);
// Required. The control's id; 0 for a dialog or a handle that is gone.
int BackendGetDlgCtrlID(HWND window);
// Required. Texts are UTF-8. Sets a dialog's caption or a control's text;
// a drop-down combo box's field; null is the empty text. `text` is
// borrowed for the call. Notifies nothing.
void BackendSetText(HWND window, const char* text);
// Required. The caption or text, as UTF-8; a combo box's field or selected
// item. Empty for a handle that is gone.
std::string BackendGetText(HWND window);

// ---------------------------------------------------------- window state
// Required. Enables or disables a control or a window. A disabled window
// keeps the control that had its focus and gives the focus back to it
// when enabled again; windows it owns (its modal dialog) keep their own
// state.
void BackendEnable(HWND window, bool enable);
// Required.
bool BackendIsEnabled(HWND window);
// Required. Whether the window is shown (and, for a control, its dialog).
bool BackendIsVisible(HWND window);
// Required. Shows (nCmdShow != SW_HIDE) or hides the window.
void BackendShowWindow(HWND window, int nCmdShow);
// Optional. Whether the window is minimised.
// Without: false; the program's minimised-paint path never runs.
bool BackendIsIconic(HWND window);
// Optional. Minimises the window, or restores it (SC_MINIMIZE, SC_RESTORE).
// Without: nothing happens.
void BackendMinimize(HWND window, bool minimize);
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
// Optional. Activates `to` when `from` is the active window, or none is
// (an owner taking the activation back from its ending modal dialog,
// called before the dialog is destroyed).
// Without: nothing; for a window system that does this itself.
void BackendPassActivation(HWND from, HWND to);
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
// Required. Sets the window's big or small icon (null clears it) and shows
// it where the window system shows icons; returns the one it replaces.
HICON BackendSetIcon(HWND window, HICON icon, bool big);
// Required. The icon last set by BackendSetIcon; null when none.
HICON BackendGetIcon(HWND window, bool big);
// Required. The base units of the dialog's font (BaseUnitsFromMetrics in
// afxcoreimpl.h), as used to lay it out; {0, 0} for a handle that is gone.
BaseUnits BackendDialogBaseUnits(HWND dialog);
// Required for SM_CXICON and SM_CYICON (DrawIcon's size) and SM_CXSCREEN,
// SM_CYSCREEN; 0 for a metric the backend does not know.
int BackendSystemMetric(int index);

// ---------------------------------------------------------- system menu
// Optional. The window's system menu: the standard commands (afxdlgmgr.h
// has them), those the window cannot carry out now greyed, then what the
// program appended; each call greys them afresh. With `revert` the menu
// starts again from the standard commands.
// Owns: the backend, one menu per window; valid until the next call with
// `revert` or the window's destruction. The core changes its items.
// Without: null for every window; GetSystemMenu then returns NULL, and
// the program's own entries are not added.
// A backend with a native system menu keeps it in step with the items.
MenuState* BackendSystemMenu(HWND window, bool revert);
// Optional. Pops the system menu up at `screenPoint` (borrowed), or at the
// window's top-left corner when null; a chosen entry is sent to the window
// as WM_SYSCOMMAND with its id, when the window still exists.
// Without: nothing; for a window system that opens its own menu on
// Alt+Space and a right click on the caption.
void BackendShowSystemMenu(HWND window, const POINT* screenPoint);
// Optional. Lets the person move the window with the pointer (SC_MOVE).
// Without: nothing happens.
void BackendStartMove(HWND window);

// --------------------------------------------------------------- drawing
// Required. Brings a drawing context's operations to its window when the
// context is released. A paint context inside the window's own paint
// handling (WM_PAINT) draws at once; other drawing reaches the screen no
// later than when the program returns to the event loop, and a hidden
// window shows none of it. Fills are solid (FillSolidRect) and clipped to
// the client area; an icon is drawn with its mask, scaled to the
// rectangle. `dc` is borrowed: the core frees it after the call.
void BackendFlushDC(DCState& dc);
// Optional. Appends to `dc` a fill of the whole client area in the
// window's background colour (WM_ICONERASEBKGND's default).
// Without: nothing is appended; the minimised icon is drawn over whatever
// is there.
void BackendEraseBackground(DCState& dc);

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

#ifdef _WIN32
// The Win32 backend (src/win32) uses the system's own dialog manager, menus,
// drawing contexts and icons; the core leaves those to it.

// The default handling of a message: the procedure of the window's class
// (the dialog manager's for a dialog), with the framework's UTF-8 texts
// turned into UTF-16.
LRESULT BackendDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The running program's file, UTF-8, with '/' between the folders.
std::string BackendExecutablePath();
#endif

}  // namespace afx

#endif  // AFXBACKEND_H
