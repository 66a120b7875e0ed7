// SPDX-License-Identifier: MIT
// The Win32 backend's platform services: message boxes, the beep, the help
// viewer and the program's own path.
#include <algorithm>

#include "afxwin32.h"

// The framework's Beep is AfxBeep (include/win32/afxwindef.h); here Beep is kernel32's.
#undef Beep

#include <shellapi.h>  // after <windows.h>, which afxwin32.h brings

namespace afx {

int BackendMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  // A window not shown yet (a panel still being created) owns no box: the
  // box then stands on its own instead of behind an invisible owner.
  if (owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
  const std::wstring wideText = Wide(text);
  const std::wstring wideCaption = Wide(caption);
  return MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), type);
}

BOOL PlatformBeep(DWORD frequency, DWORD milliseconds) { return Beep(frequency, milliseconds); }

bool BackendOpenUrl(const std::string& url) {
  // The shell opens a file: URL in the browser, anchor included.
  const std::wstring wideUrl = Wide(url.c_str());
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wideUrl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;  // values up to 32 are errors
}

std::string BackendExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
  std::string utf8 = Utf8(path.c_str());
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

}  // namespace afx
