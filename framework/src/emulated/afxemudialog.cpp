// SPDX-License-Identifier: MIT
// The emulation layer's dialogs: Windows' creation order and modal loop
// over the host's windows, and the default handling of messages (the
// system commands, closing, the system menu, texts and icons).
#include "afxemulated.h"

namespace afx {

namespace {

// Windows' order: the window, WM_CREATE before any control exists, the
// controls, WM_INITDIALOG, the focus, then the window is shown.
bool CreateInOrder(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent, bool modal) {
  HWND window = HostCreateDialogWindow(dialog, dlgTemplate, parent);
  if (window == nullptr) return false;
  dialog->m_hWnd = window;
  CREATESTRUCT create{parent,
                      dlgTemplate.cx,
                      dlgTemplate.cy,
                      static_cast<LONG>(dlgTemplate.style),
                      dlgTemplate.caption,
                      dlgTemplate.exStyle};
  if (::SendMessage(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    BackendDestroyWindow(window);
    return false;
  }
  HostCreateControls(window, dlgTemplate);
  const LRESULT focusDefault = ::SendMessage(window, WM_INITDIALOG, 0, 0);
  if (dialog->m_hWnd == nullptr) return false;  // destroyed by OnInitDialog
  if (modal || (dlgTemplate.style & WS_VISIBLE) != 0) {
    HostShowDialog(window, focusDefault != 0, modal);
  }
  return true;
}

}  // namespace

HWND BackendCreateDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent) {
  return CreateInOrder(dialog, dlgTemplate, parent, false) ? dialog->m_hWnd : nullptr;
}

INT_PTR BackendRunModalDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND owner) {
  // The owner is disabled while the dialog runs (its timers go on ticking)
  // and enabled again before the dialog goes, so it gets the activation
  // back.
  const bool enableOwner = owner != nullptr && BackendIsEnabled(owner);
  if (enableOwner) BackendEnable(owner, false);
  int result = -1;
  if (CreateInOrder(dialog, dlgTemplate, owner, true)) result = HostRunModal(dialog->m_hWnd);
  const bool ownerLives = owner != nullptr && BackendWindowObject(owner) != nullptr;
  if (enableOwner && ownerLives) BackendEnable(owner, true);
  if (ownerLives && dialog->m_hWnd != nullptr) HostPassActivation(dialog->m_hWnd, owner);
  if (dialog->m_hWnd != nullptr) BackendDestroyWindow(dialog->m_hWnd);
  return result;
}

void BackendEndDialog(HWND dialog, int result) { HostEndModal(dialog, result); }

LRESULT BackendDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return 0;
  switch (message) {
    case WM_SYSCOMMAND:
      switch (static_cast<UINT>(wParam) & 0xFFF0u) {
        case SC_CLOSE:
          ::SendMessage(window, WM_CLOSE);
          break;
        case SC_MINIMIZE:
          HostMinimize(window, true);
          break;
        case SC_RESTORE:
          HostMinimize(window, false);
          break;
        case SC_MOVE:
          HostStartMove(window);
          break;
        case SC_KEYMENU:
          HostShowSystemMenu(window, nullptr);
          break;
        default:
          break;
      }
      return 0;
    case WM_CLOSE:
      BackendDestroyWindow(window);
      return 0;
    case WM_CONTEXTMENU: {
      // A right click that no control took: the system menu at the pointer.
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      HostShowSystemMenu(window, &at);
      return 0;
    }
    case WM_SETTEXT:
      HostSetText(window, reinterpret_cast<LPCTSTR>(lParam));
      return TRUE;
    case WM_SETICON:
      return reinterpret_cast<LRESULT>(
          HostSetIcon(window, reinterpret_cast<HICON>(lParam), wParam == ICON_BIG));
    case WM_ICONERASEBKGND: {
      auto* dc = reinterpret_cast<DCState*>(wParam);
      if (dc != nullptr) HostEraseBackground(*dc);
      return TRUE;
    }
    default:
      return 0;
  }
}

HICON BackendLoadIcon(UINT id) { return LoadIconResource(id); }

}  // namespace afx
