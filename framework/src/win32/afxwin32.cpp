// SPDX-License-Identifier: MIT
// The Win32 backend's windows: the objects standing for real windows, the
// window procedure that routes a dialog's messages through its message map,
// and control messages with the framework's UTF-8 texts.
#include "afxwin32.h"

#include <algorithm>
#include <map>
#include <memory>

namespace afx {

std::wstring Wide(const char* utf8) {
  if (utf8 == nullptr || *utf8 == '\0') return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
  text.resize(static_cast<size_t>(length - 1));  // without the terminator
  return text;
}

std::string Utf8(const wchar_t* utf16) {
  if (utf16 == nullptr || *utf16 == L'\0') return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<size_t>(length - 1));
  return text;
}

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

namespace {

// What the framework knows of a window: the program's object attached to it
// (a dialog, a DDX member), a stand-in made for GetDlgItem, and for a window
// whose messages go through the framework, its class's own procedure.
struct WindowRecord {
  CWnd* attached = nullptr;
  std::unique_ptr<CWnd> owned;
  WNDPROC original = nullptr;
};

// The records of the process. At exit (the panel ends with exit(0) from
// OnCreate when there is no card) the stand-ins let go of their windows
// before they go, so that their destructors do not look in a map being
// destroyed.
struct RecordMap : std::map<HWND, WindowRecord> {
  ~RecordMap() {
    for (auto& [window, record] : *this) {
      if (record.owned != nullptr) record.owned->m_hWnd = nullptr;
    }
  }
};

RecordMap& Records() {
  static RecordMap records;
  return records;
}

WindowRecord* Find(HWND window) {
  auto found = Records().find(window);
  return found != Records().end() ? &found->second : nullptr;
}

// Objects whose windows are gone let go of them. A window's children are
// destroyed before its own WM_NCDESTROY, so when a dialog goes this forgets
// its controls too.
void ForgetDeadWindows(HWND going) {
  auto& records = Records();
  for (auto it = records.begin(); it != records.end();) {
    if (it->first != going && IsWindow(it->first)) {
      ++it;
      continue;
    }
    if (it->second.attached != nullptr) it->second.attached->m_hWnd = nullptr;
    if (it->second.owned != nullptr) it->second.owned->m_hWnd = nullptr;
    it = records.erase(it);
  }
}

bool IsTextMessage(UINT message) {
  switch (message) {
    case WM_SETTEXT:
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING:
      return true;
    default:
      return false;
  }
}

// Calls a window procedure (or, with none, sends to the window) with the
// framework's UTF-8 text of a text message in UTF-16.
LRESULT CallWithWideText(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                         LPARAM lParam) {
  auto call = [&](LPARAM value) {
    return procedure != nullptr ? CallWindowProcW(procedure, window, message, wParam, value)
                                : SendMessageW(window, message, wParam, value);
  };
  if (IsTextMessage(message) && lParam != 0) {
    const std::wstring text = Wide(reinterpret_cast<const char*>(lParam));
    return call(reinterpret_cast<LPARAM>(text.c_str()));
  }
  return call(lParam);
}

// The procedure of the windows the framework created: their messages go to
// the object's WindowProc (message map, then BackendDefWindowProc).
LRESULT CALLBACK FrameworkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* record = Find(window);
  if (record == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  const WNDPROC original = record->original;
  CWnd* object = record->attached;
  LRESULT result = 0;
  if (object == nullptr) {
    result = CallWindowProcW(original, window, message, wParam, lParam);
  } else if (message == WM_SETTEXT && lParam != 0) {
    // A text the system sends is UTF-16; the framework's handlers read UTF-8.
    const std::string text = Utf8(reinterpret_cast<const wchar_t*>(lParam));
    result = object->WindowProc(message, wParam, reinterpret_cast<LPARAM>(text.c_str()));
  } else {
    result = object->WindowProc(message, wParam, lParam);
  }
  if (message == WM_INITDIALOG && result != 0 && wParam != 0) {
    // The default focus control (the first tab stop) takes the focus the
    // way the dialog manager gives it with Tab, so that a push button there
    // becomes the default button and Enter presses it, as on Windows. (Wine's
    // dialog manager only sets the focus.) The focus is then set: the dialog
    // manager must not set it again. Like the dialog manager, leave a hidden
    // child dialog (DS_CONTROL) alone.
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    if ((style & DS_CONTROL) == 0 || (style & WS_VISIBLE) != 0) {
      SendMessageW(window, WM_NEXTDLGCTL, wParam, TRUE);
      result = FALSE;
    }
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    ForgetDeadWindows(window);
  }
  return result;
}

}  // namespace

bool IsFrameworkWindow(HWND window) {
  const WindowRecord* record = Find(window);
  return record != nullptr && record->original != nullptr && record->attached != nullptr;
}

void SubclassWithObject(HWND window, CWnd* object) {
  WindowRecord& record = Records()[window];
  record.attached = object;
  object->m_hWnd = window;
  record.original = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FrameworkWindowProc)));
}

LRESULT BackendDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr) return 0;
  WindowRecord* record = Find(window);
  WNDPROC original = record != nullptr ? record->original : nullptr;
  if (original == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return CallWithWideText(original, window, message, wParam, lParam);
}

namespace {

// A control's message, with the framework's UTF-8 texts: the system's
// controls handle it themselves.
LRESULT ControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(control)) return 0;
  if (message == WM_GETTEXT) {
    // The caller's buffer holds wParam UTF-8 bytes, the terminator included.
    if (lParam == 0 || wParam == 0) return 0;
    const std::string text = BackendGetText(control);
    const size_t count = std::min(text.size(), static_cast<size_t>(wParam) - 1);
    std::copy_n(text.data(), count, reinterpret_cast<char*>(lParam));
    reinterpret_cast<char*>(lParam)[count] = '\0';
    return static_cast<LRESULT>(count);
  }
  if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(BackendGetText(control).size());
  return CallWithWideText(nullptr, control, message, wParam, lParam);
}

}  // namespace

LRESULT CallWindowObject(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsFrameworkWindow(window)) return Find(window)->attached->WindowProc(message, wParam, lParam);
  return ControlMessage(window, message, wParam, lParam);
}

CWnd* BackendWindowObject(HWND window) {
  if (!IsWindow(window)) return nullptr;
  WindowRecord& record = Records()[window];
  if (record.attached != nullptr) return record.attached;
  if (record.owned == nullptr) {
    record.owned = std::make_unique<CWnd>();
    record.owned->m_hWnd = window;
  }
  return record.owned.get();
}

void BackendAttachObject(HWND window, CWnd* object) {
  if (IsWindow(window)) Records()[window].attached = object;
}

void BackendDetachObject(HWND window, CWnd* object) {
  if (WindowRecord* record = Find(window); record != nullptr && record->attached == object) {
    record->attached = nullptr;
  }
}

void BackendDestroyWindow(HWND window) { DestroyWindow(window); }
HWND BackendGetDlgItem(HWND dialog, int id) { return GetDlgItem(dialog, id); }
int BackendGetDlgCtrlID(HWND window) { return GetDlgCtrlID(window); }

std::string BackendGetText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return Utf8(text.c_str());
}

void BackendEnable(HWND window, bool enable) { EnableWindow(window, enable ? TRUE : FALSE); }
bool BackendIsEnabled(HWND window) { return IsWindowEnabled(window) != FALSE; }
bool BackendIsVisible(HWND window) { return IsWindowVisible(window) != FALSE; }
void BackendShowWindow(HWND window, int nCmdShow) { ShowWindow(window, nCmdShow); }
bool BackendIsIconic(HWND window) { return IsIconic(window) != FALSE; }

RECT BackendClientRect(HWND window) {
  RECT rect{0, 0, 0, 0};
  GetClientRect(window, &rect);
  return rect;
}

RECT BackendWindowRect(HWND window) {
  RECT rect{0, 0, 0, 0};
  GetWindowRect(window, &rect);
  return rect;
}

void BackendMoveWindow(HWND window, const RECT& rect) {
  MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

HWND BackendOwner(HWND window) { return GetWindow(window, GW_OWNER); }

RECT BackendWorkArea(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  return monitor.rcWork;
}

void BackendSetFocus(HWND window) { SetFocus(window); }
HWND BackendGetFocus() {
  // The focus in a combo box's field is the combo box's.
  HWND focus = GetFocus();
  HWND parent = focus != nullptr ? GetParent(focus) : nullptr;
  wchar_t className[16] = {};
  if (parent != nullptr && GetClassNameW(parent, className, 16) > 0 &&
      lstrcmpiW(className, L"ComboBox") == 0) {
    return parent;
  }
  return focus;
}

void BackendInvalidate(HWND window, bool now) {
  if (now) {
    UpdateWindow(window);
  } else {
    InvalidateRect(window, nullptr, TRUE);
  }
}

bool BackendSetTimer(HWND window, UINT_PTR id, UINT milliseconds) {
  return SetTimer(window, id, milliseconds, nullptr) != 0;
}

bool BackendKillTimer(HWND window, UINT_PTR id) { return KillTimer(window, id) != FALSE; }

HICON BackendGetIcon(HWND window, bool big) {
  return reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0));
}

BaseUnits BackendDialogBaseUnits(HWND dialog) {
  // The dialog manager's own: 4 x 8 dialog units are one base unit each way.
  RECT units{0, 0, 4, 8};
  if (!MapDialogRect(dialog, &units)) return BaseUnits{0, 0};
  return BaseUnits{static_cast<int>(units.right), static_cast<int>(units.bottom)};
}

}  // namespace afx
