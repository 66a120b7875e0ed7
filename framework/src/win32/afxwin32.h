// SPDX-License-Identifier: MIT
// afxwin32.h - what the Win32 backend's files share: text conversion, the
// objects standing for windows, and the dialog template in memory.
#ifndef AFXWIN32_H
#define AFXWIN32_H

#include <string>
#include <vector>

#include "afxbackend.h"

namespace afx {

// UTF-8 (the framework's texts) to UTF-16 (the system's W functions) and back.
std::wstring Wide(const char* utf8);
std::string Utf8(const wchar_t* utf16);

// The module whose resources (icons, version) the program's are.
HINSTANCE ProgramInstance();

// Makes `object` stand for `window` and sends the window's messages to the
// object's WindowProc first (the window's own procedure does the default
// handling). Used for the dialogs the framework creates.
void SubclassWithObject(HWND window, CWnd* object);
// True for a window so attached (a framework dialog).
bool IsFrameworkWindow(HWND window);

// The dialog's template as the system's dialog manager reads it: a
// DLGTEMPLATEEX with its items, texts in UTF-16, in DWORD-aligned memory.
// Adds DS_SETFONT when the template names a font.
std::vector<DWORD> BuildDialogTemplate(const AFX_DLGTEMPLATE& dlgTemplate);

// The thread's hooks: dialog creation (attaches the dialog object before
// its first message) and the help key (F1 in a framework dialog sends the
// help command to the main window).
void InstallThreadHooks();
// What a message loop does before dispatching: the help key, then the
// dialog manager's keys for the message's dialog. True when it was handled.
bool PreTranslateFrameworkMessage(MSG& message);

}  // namespace afx

#endif  // AFXWIN32_H
