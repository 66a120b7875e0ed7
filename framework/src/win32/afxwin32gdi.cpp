// The Win32 backend's drawing contexts, menus and icons: the system's own,
// behind the framework's CDC, CMenu and CWinApp::LoadIcon.
#include <map>
#include <memory>

#include "afxwin32.h"

// -------------------------------------------------------------------- CDC
CDC* CDC::FromHandle(HDC hDC) {
  // Like MFC's temporary objects, one per context the program asks about.
  static std::map<HDC, std::unique_ptr<CDC>> objects;
  if (hDC == nullptr) return nullptr;
  std::unique_ptr<CDC>& object = objects[hDC];
  if (object == nullptr) object = std::make_unique<CDC>();
  object->m_hDC = hDC;
  return object.get();
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
  // MFC's way: an opaque empty text fills with the background colour, which
  // stays the context's background colour afterwards.
  if (m_hDC == nullptr || lpRect == nullptr) return;
  SetBkColor(m_hDC, clr);
  ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, lpRect, nullptr, 0, nullptr);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
  const RECT rect{x, y, x + cx, y + cy};
  FillSolidRect(&rect, clr);
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
  if (m_hDC == nullptr || hIcon == nullptr) return FALSE;
  return ::DrawIcon(m_hDC, x, y, hIcon);
}

// Drawing goes straight to the window, as on Windows: nothing keeps it, so
// the window's next repaint paints over it.
CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd != nullptr ? pWnd->m_hWnd : nullptr) {
  // GetDC(nullptr) would be the whole screen's.
  m_hDC = m_hWnd != nullptr ? ::GetDC(m_hWnd) : nullptr;
}

CClientDC::~CClientDC() {
  if (m_hDC != nullptr) ::ReleaseDC(m_hWnd, m_hDC);
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd != nullptr ? pWnd->m_hWnd : nullptr), m_ps{} {
  m_hDC = m_hWnd != nullptr ? BeginPaint(m_hWnd, &m_ps) : nullptr;
}

CPaintDC::~CPaintDC() {
  if (m_hWnd != nullptr) EndPaint(m_hWnd, &m_ps);
}

// ------------------------------------------------------------------ CMenu
CMenu* CMenu::FromHandle(HMENU hMenu) {
  static std::map<HMENU, std::unique_ptr<CMenu>> objects;
  if (hMenu == nullptr) return nullptr;
  std::unique_ptr<CMenu>& object = objects[hMenu];
  if (object == nullptr) object = std::make_unique<CMenu>();
  object->m_hMenu = hMenu;
  return object.get();
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
  if (m_hMenu == nullptr) return FALSE;
  const bool hasText = (nFlags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) == 0;
  const std::wstring text = afx::Wide(hasText ? lpszNewItem : nullptr);
  return AppendMenuW(m_hMenu, nFlags, nIDNewItem, hasText ? text.c_str() : nullptr);
}

int CMenu::GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }

UINT CMenu::GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
  rString.Empty();
  if (m_hMenu == nullptr) return 0;
  const int length = GetMenuStringW(m_hMenu, nIDItem, nullptr, 0, nFlags);
  if (length <= 0) return 0;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetMenuStringW(m_hMenu, nIDItem, text.data(), length + 1, nFlags);
  rString = afx::Utf8(text.c_str()).c_str();
  return rString.GetLength();
}

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
  return ::GetMenuState(m_hMenu, nID, nFlags);
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
  if (m_hWnd == nullptr) return nullptr;
  HMENU menu = ::GetSystemMenu(m_hWnd, bRevert);
  return bRevert ? nullptr : CMenu::FromHandle(menu);
}

// ------------------------------------------------------------------ icons
HICON CWinApp::LoadIcon(UINT nIDResource) const {
  // The program's icon resources, made from its pictures at build time.
  return LoadIconW(afx::ProgramInstance(), MAKEINTRESOURCEW(nIDResource));
}
