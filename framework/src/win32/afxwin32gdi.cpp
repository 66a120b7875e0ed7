// SPDX-License-Identifier: MIT
// The Win32 backend's drawing contexts, menus and icons: the system's own,
// behind the framework's CDC, CMenu and CWinApp::LoadIcon.
#include <string>

#include "afxwin32.h"

namespace afx {

// -------------------------------------------------------------------- DCs
// Drawing goes straight to the window, as on Windows: nothing keeps it, so
// the window's next repaint paints over it.
HDC BackendGetDC(HWND window) { return window != nullptr ? GetDC(window) : nullptr; }
void BackendReleaseDC(HWND window, HDC dc) { ReleaseDC(window, dc); }
HDC BackendBeginPaint(HWND window, PAINTSTRUCT& paint) { return BeginPaint(window, &paint); }
void BackendEndPaint(HWND window, const PAINTSTRUCT& paint) { EndPaint(window, &paint); }

void BackendFillSolidRect(HDC dc, const RECT& rect, COLORREF colour) {
  // MFC's way: an opaque empty text fills with the background colour, which
  // stays the context's background colour afterwards.
  SetBkColor(dc, colour);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

bool BackendDrawIcon(HDC dc, int x, int y, HICON icon) {
  return dc != nullptr && icon != nullptr && DrawIcon(dc, x, y, icon) != FALSE;
}

// ------------------------------------------------------------------ menus
HMENU BackendGetSystemMenu(HWND window, bool revert) {
  return GetSystemMenu(window, revert ? TRUE : FALSE);
}

bool BackendAppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char* text) {
  if (menu == nullptr) return false;
  const bool hasText = (flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) == 0;
  const std::wstring wide = Wide(hasText ? text : nullptr);
  return AppendMenuW(menu, flags, id, hasText ? wide.c_str() : nullptr) != FALSE;
}

int BackendMenuItemCount(HMENU menu) { return GetMenuItemCount(menu); }
UINT BackendMenuItemID(HMENU menu, int position) { return GetMenuItemID(menu, position); }
UINT BackendMenuState(HMENU menu, UINT item, UINT flags) { return GetMenuState(menu, item, flags); }

bool BackendMenuString(HMENU menu, UINT item, UINT flags, std::string& text) {
  text.clear();
  if (menu == nullptr) return false;
  const int length = GetMenuStringW(menu, item, nullptr, 0, flags);
  if (length <= 0) return BackendMenuState(menu, item, flags) != static_cast<UINT>(-1);
  std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
  GetMenuStringW(menu, item, wide.data(), length + 1, flags);
  text = Utf8(wide.c_str());
  return true;
}

// ------------------------------------------------------------------ icons
HICON BackendLoadIcon(UINT id) {
  // The program's icon resources, made from its pictures at build time.
  return LoadIconW(ProgramInstance(), MAKEINTRESOURCEW(id));
}

}  // namespace afx
