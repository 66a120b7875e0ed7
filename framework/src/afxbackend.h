// afxbackend.h - what the framework's core asks of a windowing backend.
// The core (message maps, dialogs, data exchange, strings, resources) is
// plain C++; one backend (Qt, in src/qt) implements these functions.
#ifndef AFXBACKEND_H
#define AFXBACKEND_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "afxres.h"
#include "afxwin.h"

namespace afx {

// One drawing operation recorded on a drawing context, in client
// coordinates of its window.
struct DrawOp {
  enum class Kind { Fill, Icon } kind;
  RECT rect;
  COLORREF colour;
  HICON icon;
};

// What an HDC points to.
struct DCState {
  HWND target = nullptr;
  bool paint = false;  // a CPaintDC: drawn inside the window's paint handling
  std::vector<DrawOp> ops;
  CDC* owner = nullptr;
};

// A 24-bit picture with its mask, loaded from an icon resource; what an
// HICON points to.
struct IconImage {
  UINT id = 0;
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;   // row by row, COLORREF 0x00BBGGRR
  std::vector<bool> transparent;  // the mask, pixel by pixel
};
// The picture of an XPM image; null when the text is not one this reads
// (1 or 2 characters a pixel, colours #RRGGBB or None).
std::unique_ptr<IconImage> ParseXpm(const char* const* xpm);
HICON LoadIconResource(UINT id);
const IconImage* IconFromHandle(HICON icon);

// A menu's items; what an HMENU points to.
struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::string text;
};
struct MenuState {
  std::vector<MenuItem> items;
  CMenu object;
};

// Windows.
HWND BackendCreateDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent);
void BackendCreateControls(HWND dialog, const AFX_DLGTEMPLATE& dlgTemplate);
// Shows a created dialog (a modal one is shown by its modal loop);
// focusFirstTabStop after OnInitDialog returned TRUE.
void BackendShowDialog(HWND dialog, bool focusFirstTabStop, bool modal);
int BackendRunModal(HWND dialog);
void BackendEndModal(HWND dialog, int result);
void BackendDestroyWindow(HWND window);
bool BackendIsWindow(HWND window);

// The object standing for a window: attached (SubclassWindow) or owned.
CWnd* BackendWindowObject(HWND window);
void BackendAttachObject(HWND window, CWnd* object);
void BackendDetachObject(HWND window, CWnd* object);

// Messages a control handles itself (BM_*, CB_*, WM_SETTEXT...).
LRESULT BackendControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam);
HWND BackendGetDlgItem(HWND dialog, int id);
int BackendGetDlgCtrlID(HWND window);
void BackendSetText(HWND window, const char* text);
std::string BackendGetText(HWND window);
void BackendEnable(HWND window, bool enable);
bool BackendIsEnabled(HWND window);
bool BackendIsVisible(HWND window);
void BackendShowWindow(HWND window, int nCmdShow);
bool BackendIsIconic(HWND window);
void BackendMinimize(HWND window, bool minimize);
RECT BackendClientRect(HWND window);
void BackendSetFocus(HWND window);
// Activates `to` when `from` is the active window, or none is (an owner
// taking the activation back from its ending modal dialog).
void BackendPassActivation(HWND from, HWND to);
HWND BackendGetFocus();
void BackendInvalidate(HWND window, bool now);
bool BackendSetTimer(HWND window, UINT_PTR id, UINT milliseconds);
bool BackendKillTimer(HWND window, UINT_PTR id);
// Sets the icon; returns the one it replaces.
HICON BackendSetIcon(HWND window, HICON icon, bool big);
HICON BackendGetIcon(HWND window, bool big);
// Base units of a dialog's font: x from the average width of "A".."Z" and
// "a".."z", y the font's height.
struct BaseUnits {
  int x;
  int y;
};
BaseUnits BackendDialogBaseUnits(HWND dialog);
// The Windows rule: base x = (width of the 52 letters / 26 + 1) / 2.
BaseUnits BaseUnitsFromMetrics(int widthOf52Letters, int fontHeight);
// Dialog units to pixels: x * baseX / 4 and y * baseY / 8, rounded.
RECT MapDialogUnits(const RECT& dialogUnits, BaseUnits units);
// The window's system menu: the standard commands, those the window cannot
// carry out now greyed, then what the program appended.
MenuState* BackendSystemMenu(HWND window, bool revert);
// Pops the system menu up at `screenPoint`, or at the window's top-left
// corner; a chosen entry is sent as WM_SYSCOMMAND.
void BackendShowSystemMenu(HWND window, const POINT* screenPoint);
// Asks the window system to let the person move the window (SC_MOVE).
void BackendStartMove(HWND window);
int BackendSystemMetric(int index);

// Drawing: applies the context's operations to its window.
void BackendFlushDC(DCState& dc);
// Fills the context's window with its background colour.
void BackendEraseBackground(DCState& dc);

// Help. The help file for `helpFile` (the program's page beside its
// executable): that file when it exists, else the same name in
// ../share/doc/<program>/ (an installed tree); empty when neither exists.
std::string ResolveHelpFile(const std::string& helpFile);
// A file: URL for an absolute path, with the path's bytes percent-encoded.
std::string FileUrl(const std::string& path);
// Shows a URL in the desktop's viewer (the browser), detached; false when
// no viewer could be started.
bool BackendOpenUrl(const std::string& url);

// Platform services behind the hooks.
int BackendMessageBox(HWND owner, const char* text, const char* caption, UINT type);
BOOL PlatformBeep(DWORD frequency, DWORD milliseconds);
// Plays a tone on the named ALSA playback device ("default" for Beep) and
// waits until it has been played; FALSE when the device cannot play it.
BOOL PlayTone(const char* device, DWORD frequency, DWORD milliseconds);
// Signed 16-bit mono samples of a sine tone at `rate` samples a second.
std::vector<int16_t> SynthesizeTone(DWORD frequency, DWORD milliseconds, unsigned rate);

// Sends a message to a window's object (WindowProc) or, for a control
// without a handler, to the control.
LRESULT CallWindowObject(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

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
