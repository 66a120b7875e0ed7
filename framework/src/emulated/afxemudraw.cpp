// SPDX-License-Identifier: MIT
// The emulation layer's menus and drawing contexts: menus as item lists,
// drawing as recorded operations the host brings to the screen; and the
// two Win32 functions the framework's programs call that such a system
// lacks (GetSystemMetrics, MulDiv).
#include <cstdint>

#include "afxemulated.h"

namespace afx {

namespace {

// An HMENU is a MenuState* and an HDC a DCState*, so a null handle casts to null; every caller
// below checks for null before dereferencing.
MenuState* Menu(HMENU menu) { return reinterpret_cast<MenuState*>(menu); }
DCState* DC(HDC dc) { return reinterpret_cast<DCState*>(dc); }

// The item `item` names: its id (MF_BYCOMMAND) or its place (MF_BYPOSITION).
const MenuItem* FindItem(HMENU menu, UINT item, UINT flags) {
  if (menu == nullptr) return nullptr;
  const auto& items = Menu(menu)->items;
  for (size_t i = 0; i < items.size(); ++i) {
    // With MF_BYPOSITION `item` is an index; otherwise it is matched against ids and the first
    // item with that id wins, so duplicates after it are never found.
    const bool match = (flags & MF_BYPOSITION) != 0 ? i == item : items[i].id == item;
    if (match) return &items[i];
  }
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ menus
HMENU BackendGetSystemMenu(HWND window, bool revert) {
  MenuState* menu = HostSystemMenu(window, revert);
  // With revert the host rebuilds its menu, but the caller gets no handle back.
  return revert ? nullptr : reinterpret_cast<HMENU>(menu);
}

bool BackendAppendMenu(HMENU menu, UINT flags, UINT_PTR id, const char* text) {
  if (menu == nullptr) return false;
  // A separator is stored with id 0 whatever id was passed, and null text as empty text.
  Menu(menu)->items.push_back(
      MenuItem{flags, (flags & MF_SEPARATOR) != 0 ? 0 : id, text != nullptr ? text : ""});
  return true;
}

int BackendMenuItemCount(HMENU menu) {
  return menu != nullptr ? static_cast<int>(Menu(menu)->items.size()) : -1;
}

UINT BackendMenuItemID(HMENU menu, int position) {
  // A null menu counts -1, so every position fails this check and yields all bits set, as does a
  // position past the end.
  if (position < 0 || position >= BackendMenuItemCount(menu)) return static_cast<UINT>(-1);
  return static_cast<UINT>(Menu(menu)->items[static_cast<size_t>(position)].id);
}

UINT BackendMenuState(HMENU menu, UINT item, UINT flags) {
  const MenuItem* found = FindItem(menu, item, flags);
  // All bits set means no such item; otherwise the item's stored flags.
  return found != nullptr ? found->flags : static_cast<UINT>(-1);
}

bool BackendMenuString(HMENU menu, UINT item, UINT flags, std::string& text) {
  const MenuItem* found = FindItem(menu, item, flags);
  // The text is emptied when no item matches, so stale text never survives a failed lookup.
  text = found != nullptr ? found->text : "";
  return found != nullptr;
}

// ---------------------------------------------------------------- drawing
HDC BackendGetDC(HWND window) {
  if (BackendWindowObject(window) == nullptr) return nullptr;
  // Each context is heap-allocated here and freed by BackendReleaseDC once its operations are
  // flushed.
  auto* state = new DCState;
  state->target = window;
  return reinterpret_cast<HDC>(state);
}

void BackendReleaseDC(HWND, HDC dc) {
  if (dc == nullptr) return;
  HostFlushDC(*DC(dc));
  delete DC(dc);
}

HDC BackendBeginPaint(HWND window, PAINTSTRUCT& paint) {
  // Reset first, so a failed begin leaves hdc null; EndPaint then hands null to BackendReleaseDC,
  // which returns at once.
  paint = PAINTSTRUCT{nullptr, FALSE, RECT{0, 0, 0, 0}};
  if (BackendWindowObject(window) == nullptr) return nullptr;
  auto* state = new DCState;
  state->target = window;
  state->paint = true;
  paint.hdc = reinterpret_cast<HDC>(state);
  paint.rcPaint = BackendClientRect(window);
  return paint.hdc;
}

void BackendEndPaint(HWND window, const PAINTSTRUCT& paint) { BackendReleaseDC(window, paint.hdc); }

void BackendFillSolidRect(HDC dc, const RECT& rect, COLORREF colour) {
  // Only recorded; nothing reaches the screen before the context is flushed.
  if (dc != nullptr) DC(dc)->ops.push_back(DrawOp{DrawOp::Kind::Fill, rect, colour, nullptr});
}

bool BackendDrawIcon(HDC dc, int x, int y, HICON icon) {
  if (dc == nullptr || icon == nullptr) return false;
  // Like Windows' DrawIcon: at the system's icon size, whatever the picture's.
  const RECT rect{x, y, x + HostSystemMetric(SM_CXICON), y + HostSystemMetric(SM_CYICON)};
  DC(dc)->ops.push_back(DrawOp{DrawOp::Kind::Icon, rect, 0, icon});
  return true;
}

}  // namespace afx

// ------------------------------------------------------- Win32 functions
int GetSystemMetrics(int nIndex) { return afx::HostSystemMetric(nIndex); }

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
  const bool negative = (product < 0) != (nDenominator < 0);
  // Works on magnitudes and rounds halves away from zero: MulDiv(3,3,2) gives (9+1)/2 = 5, and
  // MulDiv(-3,3,2) gives -5.
  const uint64_t magnitude = static_cast<uint64_t>(product < 0 ? -product : product);
  const uint64_t divisor =
      static_cast<uint64_t>(nDenominator < 0 ? -static_cast<int64_t>(nDenominator) : nDenominator);
  const uint64_t quotient = (magnitude + divisor / 2) / divisor;
  // A result beyond the int range is reported as -1, as is a zero denominator.
  if (quotient > 0x7FFFFFFFu) return -1;
  const int64_t result =
      negative ? -static_cast<int64_t>(quotient) : static_cast<int64_t>(quotient);
  return static_cast<int>(result);
}
