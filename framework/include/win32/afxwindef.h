// SPDX-License-Identifier: MIT
// afxwindef.h - the Win32 types, macros and constants the framework and its
// programs use, on Windows: the platform's own <windows.h> types, macros and
// constants, and the few that MFC adds on top. (Other systems get
// include/emulated/afxwindef.h; framework/CMakeLists.txt picks one.)
//
// Texts stay UTF-8 as on every other platform: TCHAR is char and LPCTSTR is
// const char* (the program is built without UNICODE), and the backend turns
// texts into UTF-16 for the W functions of the system.
#ifndef AFXWINDEF_H
#define AFXWINDEF_H

#if defined(UNICODE) || defined(_UNICODE)
#error "The framework's texts are UTF-8 (LPCTSTR is const char*): build without UNICODE."
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>

// SendMessage is the framework's own (afxwin.h): it carries UTF-8 texts to
// windows and controls. The system's SendMessageA would read them in the
// ANSI code page.
#undef SendMessage

// A program's Beep goes through the framework's beep hook (afxhooks.h) and
// from there to kernel32's Beep, so that tests can hear it.
BOOL AfxBeep(DWORD dwFreq, DWORD dwDuration);
#define Beep AfxBeep

#ifndef _T
#define _T(text) text
#endif
// From <windowsx.h>, which is not included: its SubclassWindow macro would
// rename CWnd::SubclassWindow.
#ifndef GET_X_LPARAM
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#endif
#ifndef GET_Y_LPARAM
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
#endif

// The kind bits of a combo box's style.
#ifndef CBS_TYPEMASK
#define CBS_TYPEMASK 0x0003u
#endif

// MFC's own: the help request a window answers with its help context, and
// the base of the contexts of dialog templates.
#ifndef WM_COMMANDHELP
#define WM_COMMANDHELP 0x0365u
#endif
#ifndef HID_BASE_RESOURCE
#define HID_BASE_RESOURCE 0x00020000u
#endif

#endif  // AFXWINDEF_H
