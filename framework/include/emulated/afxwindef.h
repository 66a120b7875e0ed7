// SPDX-License-Identifier: MIT
// afxwindef.h - the Win32 types, macros and constants the framework and its
// programs use, for systems without Win32: the framework defines them itself.
// Plain C++: no windowing system behind it. (Windows builds get
// include/win32/afxwindef.h instead; framework/CMakeLists.txt picks one.)
//
// Texts are UTF-8: TCHAR is char and LPCTSTR is const char*.
// HANDLE and INVALID_HANDLE_VALUE are shared with RQ207.h through the
// RQ207_POSIX_HANDLE_DEFINED guard, so both headers fit in one file.
#ifndef AFXWINDEF_H
#define AFXWINDEF_H

#include <cstddef>
#include <cstdint>

#ifndef RQ207_POSIX_HANDLE_DEFINED
#define RQ207_POSIX_HANDLE_DEFINED
typedef void* HANDLE;
#endif
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#endif

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;
typedef char TCHAR;
typedef const char* LPCTSTR;
typedef const char* LPCSTR;
typedef char* LPTSTR;
#define _T(text) text

// Opaque handles, as the platform hands them out.
struct HWND__;
typedef HWND__* HWND;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HMENU__;
typedef HMENU__* HMENU;
struct HDC__;
typedef HDC__* HDC;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
struct POINT {
  LONG x;
  LONG y;
};
// What painting began with (BeginPaint), given back when it ends.
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
};

struct CREATESTRUCT {
  HWND hwndParent;
  int cx;
  int cy;
  LONG style;
  LPCTSTR lpszName;
  DWORD dwExStyle;
};
typedef CREATESTRUCT* LPCREATESTRUCT;

#define RGB(r, g, b) \
  ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)((rgb)&0xFF))
#define GetGValue(rgb) ((BYTE)(((rgb) >> 8) & 0xFF))
#define GetBValue(rgb) ((BYTE)(((rgb) >> 16) & 0xFF))

#define LOWORD(l) ((WORD)(((DWORD)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((DWORD)(l)) >> 16) & 0xFFFF))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKEINTRESOURCE(id) ((LPCTSTR)(uintptr_t)(WORD)(id))

// a * b / c in 64 bits, rounded half away from zero; -1 when c is 0.
int MulDiv(int nNumber, int nNumerator, int nDenominator);

// Window messages.
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_ICONERASEBKGND 0x0027u
#define WM_QUERYDRAGICON 0x0037u
#define WM_CONTEXTMENU 0x007Bu
#define WM_SETICON 0x0080u
#define WM_NCDESTROY 0x0082u
#define WM_KEYDOWN 0x0100u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
#define WM_COMMANDHELP 0x0365u

// Control messages and notifications.
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0u
#define CB_ADDSTRING 0x0143u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_SETCURSEL 0x014Eu
#define CB_GETDROPPEDSTATE 0x0157u
#define CB_ERR (-1)
#define CBN_SELCHANGE 1u

// Dialog results and command ids.
#define IDOK 1
#define IDCANCEL 2

// Message boxes.
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONMASK 0x000000F0u

// System commands (WM_SYSCOMMAND wParam; the low four bits are the system's).
#define SC_SIZE 0xF000u
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_CLOSE 0xF060u
#define SC_KEYMENU 0xF100u
#define SC_RESTORE 0xF120u

// Menus.
#define MF_STRING 0x0000u
#define MF_ENABLED 0x0000u
#define MF_BYCOMMAND 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u

// System metrics.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12

// Icon kinds of WM_SETICON.
#define ICON_SMALL 0
#define ICON_BIG 1

// Help.
#define HELP_CONTEXT 0x0001u
#define HID_BASE_RESOURCE 0x00020000u

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u

#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_STATICEDGE 0x00020000u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_APPWINDOW 0x00040000u

#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u

#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_TYPEMASK 0x000Fu

#define ES_LEFT 0x0000u
#define ES_AUTOHSCROLL 0x0080u
#define ES_READONLY 0x0800u

#define SS_LEFT 0x0000u
#define SS_ICON 0x0003u
#define SS_NOPREFIX 0x0080u
#define SS_TYPEMASK 0x001Fu

#define CBS_SIMPLE 0x0001u
#define CBS_DROPDOWN 0x0002u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_SORT 0x0100u
#define CBS_TYPEMASK 0x0003u

// Fonts.
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1

// Windows' virtual-key codes, where <windows.h> does not give them. Letters
// and digits are their upper-case ASCII codes ('A', '1').
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_F1 = 0x70;
inline constexpr UINT VK_F4 = 0x73;
// What a colour read fails with, as GetPixel's.
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Kernel and window-system services the framework provides.

// The size of a screen element (SM_*) in pixels; 0 for one not known.
int GetSystemMetrics(int nIndex);

// Sounds a tone of dwFreq hertz for dwDuration milliseconds on the default
// sound device and returns when it has finished. FALSE, silently, when there
// is no sound device.
BOOL Beep(DWORD dwFreq, DWORD dwDuration);

#endif  // AFXWINDEF_H
