// SPDX-License-Identifier: MIT
// Strings, resources, icons, menus, drawing contexts, hooks: the parts of
// the framework that need no window.

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "afxbackend.h"
#include "afxhooks.h"
#include "afxwin.h"

// ---------------------------------------------------------------- CString
CString& CString::operator=(LPCTSTR text) {
  m_text = text != nullptr ? text : "";
  return *this;
}

CString& CString::operator+=(LPCTSTR text) {
  if (text != nullptr) m_text += text;
  return *this;
}

// The length is measured first: vsnprintf with a null buffer writes nothing and returns the length
// the text needs. `copy` exists because a va_list can be read only once, and `args` is still
// needed for the real write. Example: "%d-%s" with 42 and "ab" measures 5, allocates 6 bytes for
// the terminator and keeps 5 characters.
void CString::Format(LPCTSTR format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length is an encoding or format error; the text is left empty instead of keeping
  // its old value.
  if (length < 0) {
    m_text.clear();
  } else {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    m_text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
}

// A missing id and an entry with an empty text both leave the text empty and return FALSE, so TRUE
// means a non-empty string was found.
BOOL CString::LoadString(UINT id) {
  const AFX_STRINGRES* entry = AfxFindString(id);
  m_text = entry != nullptr ? entry->text : "";
  return entry != nullptr && !m_text.empty() ? TRUE : FALSE;
}

// -------------------------------------------------------------- resources
namespace {
// A function-local static is built on first use, so CAfxResourceRegistration objects constructed
// during static initialisation in other files can register before this file's own statics exist.
std::vector<const AFX_RESOURCES*>& Registry() {
  static std::vector<const AFX_RESOURCES*> registry;
  return registry;
}

// Walks the registrations from the last one back, so a table registered later overrides an earlier
// one with the same id; within one table the first match wins. `get` returns a table's array and
// writes its length into `count`.
template <class T, class Get>
const T* FindNewestFirst(UINT id, Get get) {
  const auto& registry = Registry();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
    size_t count = 0;
    const T* items = get(**it, count);
    for (size_t i = 0; i < count; ++i) {
      if (items[i].id == id) return &items[i];
    }
  }
  return nullptr;
}
}  // namespace

// Only the pointer is kept, so the table must outlive every lookup that can reach it.
CAfxResourceRegistration::CAfxResourceRegistration(const AFX_RESOURCES& resources) {
  Registry().push_back(&resources);
}

// Unlike the lookups, this walks oldest first and calls `fn` for every matching entry in every
// table, with no overriding.
void AfxForEachDlgInit(UINT id, const std::function<void(const AFX_DLGINIT&)>& fn) {
  for (const AFX_RESOURCES* resources : Registry()) {
    for (size_t i = 0; i < resources->dlgInitCount; ++i) {
      if (resources->dlgInit[i].dialogId == id) fn(resources->dlgInit[i]);
    }
  }
}

// Newest first, as in FindNewestFirst; `dialogs` holds pointers, so the template itself is
// returned rather than a copy.
const AFX_DLGTEMPLATE* AfxFindDialogTemplate(UINT id) {
  for (auto it = Registry().rbegin(); it != Registry().rend(); ++it) {
    for (size_t i = 0; i < (*it)->dialogCount; ++i) {
      if ((*it)->dialogs[i]->id == id) return (*it)->dialogs[i];
    }
  }
  return nullptr;
}

const AFX_STRINGRES* AfxFindString(UINT id) {
  return FindNewestFirst<AFX_STRINGRES>(id, [](const AFX_RESOURCES& r, size_t& n) {
    n = r.stringCount;
    return r.strings;
  });
}

const AFX_ICONRES* AfxFindIcon(UINT id) {
  return FindNewestFirst<AFX_ICONRES>(id, [](const AFX_RESOURCES& r, size_t& n) {
    n = r.iconCount;
    return r.icons;
  });
}

const AFX_HELPTOPIC* AfxFindHelpTopic(UINT context) {
  for (auto it = Registry().rbegin(); it != Registry().rend(); ++it) {
    for (size_t i = 0; i < (*it)->helpTopicCount; ++i) {
      if ((*it)->helpTopics[i].context == context) return &(*it)->helpTopics[i];
    }
  }
  return nullptr;
}

// The newest registration that carries version information wins; tables without one are skipped.
const AFX_VERSIONINFO* AfxFindVersionInfo() {
  for (auto it = Registry().rbegin(); it != Registry().rend(); ++it) {
    if ((*it)->version != nullptr) return (*it)->version;
  }
  return nullptr;
}

namespace afx {

namespace {
// Whether two texts are equal but for the case of ASCII letters, as XPM's
// colour names are compared; the same on every system and in every locale.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  // Only A to Z are folded; every other byte, UTF-8 included, must match exactly.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  // Equal only when both texts end together, so "None" does not match "Nonesuch".
  return *a == *b;
}
}  // namespace

// The XPM header gives width, height, colour count and characters per pixel (1 or 2), e.g. "16 16
// 3 1". The colour lines follow, then one line per row. Any malformed line returns null, never a
// partial image.
std::unique_ptr<IconImage> ParseXpm(const char* const* xpm) {
  if (xpm == nullptr || xpm[0] == nullptr) return nullptr;
  int width = 0;
  int height = 0;
  int colours = 0;
  int charsPerPixel = 0;
  if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &charsPerPixel) != 4 ||
      width <= 0 || height <= 0 || colours <= 0 || charsPerPixel <= 0 || charsPerPixel > 2) {
    return nullptr;
  }
  struct Colour {
    std::string key;
    COLORREF rgb;
    bool transparent;
  };
  std::vector<Colour> table;
  for (int i = 1; i <= colours; ++i) {
    const char* line = xpm[i];
    // The line must hold at least the pixel key before its colour definition is searched.
    if (line == nullptr || std::strlen(line) < static_cast<size_t>(charsPerPixel)) return nullptr;
    Colour colour{std::string(line, static_cast<size_t>(charsPerPixel)), 0, false};
    // The colour for colour displays: the word after the "c" key.
    const char* rest = line + charsPerPixel;
    // The search starts after the key so that a key made of "c" is not mistaken for the colour
    // key.
    const char* key = std::strstr(rest, " c ");
    if (key == nullptr) key = std::strstr(rest, "\tc ");
    if (key == nullptr) return nullptr;
    char value[32] = {};
    // %31s stops at 31 characters, leaving room in `value` for the terminator.
    if (std::sscanf(key + 3, "%31s", value) != 1) return nullptr;
    unsigned r = 0, g = 0, b = 0;
    if (EqualsIgnoringAsciiCase(value, "None")) {
      colour.transparent = true;
    } else if (value[0] == '#' && std::strlen(value) == 7 &&
               std::sscanf(value + 1, "%2x%2x%2x", &r, &g, &b) == 3) {
      colour.rgb = RGB(r, g, b);
    } else {
      return nullptr;  // only #RRGGBB and None
    }
    table.push_back(colour);
  }
  // `pixels` and `transparent` are parallel, row-major vectors: the pixel at (x, y) is at y *
  // width + x in both.
  auto image = std::make_unique<IconImage>();
  image->width = width;
  image->height = height;
  image->pixels.reserve(static_cast<size_t>(width * height));
  image->transparent.reserve(static_cast<size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    const char* row = xpm[1 + colours + y];
    // Each row must be exactly width × charsPerPixel characters, e.g. 32 for a 16-pixel row with
    // 2-character keys.
    if (row == nullptr || std::strlen(row) != static_cast<size_t>(width * charsPerPixel)) {
      return nullptr;
    }
    for (int x = 0; x < width; ++x) {
      const std::string key(row + x * charsPerPixel, static_cast<size_t>(charsPerPixel));
      const Colour* found = nullptr;
      // No break: when a key appears twice in the table, its last definition is used.
      for (const Colour& c : table) {
        if (c.key == key) found = &c;
      }
      if (found == nullptr) return nullptr;
      image->pixels.push_back(found->rgb);
      image->transparent.push_back(found->transparent);
    }
  }
  return image;
}

// The handle is the IconImage's address; the cache keeps it alive until the process ends. A failed
// load is not cached, so it is parsed again on every request.
HICON LoadIconResource(UINT id) {
  // Icons are shared like the system's: one picture per id for the process.
  static std::map<UINT, std::unique_ptr<IconImage>> loaded;
  auto found = loaded.find(id);
  if (found != loaded.end()) return reinterpret_cast<HICON>(found->second.get());
  const AFX_ICONRES* resource = AfxFindIcon(id);
  if (resource == nullptr) return nullptr;
  std::unique_ptr<IconImage> image = ParseXpm(resource->xpm);
  if (image == nullptr) return nullptr;
  image->id = id;
  HICON handle = reinterpret_cast<HICON>(image.get());
  loaded.emplace(id, std::move(image));
  return handle;
}

// Only a handle that LoadIconResource returned can be read back this way.
const IconImage* IconFromHandle(HICON icon) { return reinterpret_cast<const IconImage*>(icon); }

// The average character width is the 52-letter width divided by 52, rounded half up: 312 gives (12
// + 1) / 2 = 6, and 338 (6.5 exactly) gives (13 + 1) / 2 = 7.
BaseUnits BaseUnitsFromMetrics(int widthOf52Letters, int fontHeight) {
  return BaseUnits{(widthOf52Letters / 26 + 1) / 2, fontHeight};
}

// A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the base
// height, rounded by MulDiv: left 10 with x 6 gives 15, top 8 with y 16 gives 16.
RECT MapDialogUnits(const RECT& dialogUnits, BaseUnits units) {
  return RECT{MulDiv(dialogUnits.left, units.x, 4), MulDiv(dialogUnits.top, units.y, 8),
              MulDiv(dialogUnits.right, units.x, 4), MulDiv(dialogUnits.bottom, units.y, 8)};
}

// The window keeps its size and is centred over the owner's rectangle, or over the work area
// without an owner. Example: 200 × 100 over a 1000 × 800 work area at the origin is placed at
// (400, 350).
RECT CentredWindowRect(const RECT& window, const RECT* owner, const RECT& workArea) {
  const LONG width = window.right - window.left;
  const LONG height = window.bottom - window.top;
  const RECT& around = owner != nullptr ? *owner : workArea;
  LONG left = around.left + ((around.right - around.left) - width) / 2;
  LONG top = around.top + ((around.bottom - around.top) - height) / 2;
  // Inside the work area: the far edges first, so that the top-left corner
  // wins for a window larger than the screen.
  if (left + width > workArea.right) left = workArea.right - width;
  if (top + height > workArea.bottom) top = workArea.bottom - height;
  if (left < workArea.left) left = workArea.left;
  if (top < workArea.top) top = workArea.top;
  // Only the position changes; a window 1200 wide in a 1000-wide work area is first moved to left
  // -200, then clamped to 0, and so overhangs on the right.
  return RECT{left, top, left + width, top + height};
}

}  // namespace afx

// ------------------------------------------------------------------- help
namespace afx {

std::string ResolveHelpFile(const std::string& helpFile) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The framework's paths are UTF-8 with '/' (Windows' narrow paths would be
  // read in the ANSI code page).
  const std::u8string utf8(helpFile.begin(), helpFile.end());
  const fs::path beside(utf8);
  if (!helpFile.empty() && fs::is_regular_file(beside, error)) return helpFile;
  // An installed tree keeps documents apart from programs: <prefix>/bin and
  // <prefix>/share/doc/<program>, wherever the prefix is.
  const fs::path installed =
      (beside.parent_path() / ".." / "share" / "doc" / beside.stem() / beside.filename())
          .lexically_normal();
  if (!helpFile.empty() && fs::is_regular_file(installed, error)) {
    // generic_u8string keeps the '/' separators of the framework's paths on every system.
    const std::u8string found = installed.generic_u8string();
    return std::string(found.begin(), found.end());
  }
  return {};
}

std::string FileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  size_t start = 0;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
      path[1] == ':') {
    // A Windows drive ("C:/..."): file:///C:/...
    url += '/';
    url += path.substr(0, 2);
    start = 2;
  }
  for (const char c : path.substr(start)) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::strchr("/-._~", c) != nullptr) {
      url += c;
    } else {
      url += '%';
      // The high nibble comes first, in upper case, e.g. space (0x20) becomes "%20".
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  return url;
}

}  // namespace afx

// ------------------------------------------------------------------ CMenu
CMenu* CMenu::FromHandle(HMENU hMenu) {
  // Like MFC's temporary objects: one per menu the program asks about.
  static std::map<HMENU, std::unique_ptr<CMenu>> objects;
  // The objects live until the process ends; m_hMenu is set again on each call, so a handle reused
  // for another menu gets the same object.
  if (hMenu == nullptr) return nullptr;
  std::unique_ptr<CMenu>& object = objects[hMenu];
  if (object == nullptr) object = std::make_unique<CMenu>();
  object->m_hMenu = hMenu;
  return object.get();
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
  return afx::BackendAppendMenu(m_hMenu, nFlags, nIDNewItem, lpszNewItem) ? TRUE : FALSE;
}

int CMenu::GetMenuItemCount() const { return afx::BackendMenuItemCount(m_hMenu); }

UINT CMenu::GetMenuItemID(int nPos) const { return afx::BackendMenuItemID(m_hMenu, nPos); }

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
  return afx::BackendMenuState(m_hMenu, nID, nFlags);
}

// The count is in UTF-8 bytes, not characters; a missing item gives an empty string and 0.
int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
  std::string text;
  afx::BackendMenuString(m_hMenu, nIDItem, nFlags, text);
  rString = text.c_str();
  return rString.GetLength();
}

// -------------------------------------------------------------------- CDC
namespace {
// The drawing contexts in use, for CDC::FromHandle.
std::map<HDC, CDC*>& LiveDCs() {
  static std::map<HDC, CDC*> live;
  return live;
}
}  // namespace

// A context that a live CClientDC or CPaintDC registered maps back to that object. Any other
// handle gets a temporary object kept per handle for the life of the process.
CDC* CDC::FromHandle(HDC hDC) {
  if (hDC == nullptr) return nullptr;
  if (auto found = LiveDCs().find(hDC); found != LiveDCs().end()) return found->second;
  // Like MFC's temporary objects: one for a context the program did not
  // make itself.
  static std::map<HDC, std::unique_ptr<CDC>> temporaries;
  std::unique_ptr<CDC>& object = temporaries[hDC];
  if (object == nullptr) object = std::make_unique<CDC>();
  object->m_hDC = hDC;
  return object.get();
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
  if (m_hDC != nullptr && lpRect != nullptr) afx::BackendFillSolidRect(m_hDC, *lpRect, clr);
}

// Width and height become the right and bottom edges: (10, 20, 30, 40) fills {10, 20, 40, 60}.
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
  const RECT rect{x, y, x + cx, y + cy};
  FillSolidRect(&rect, clr);
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
  return m_hDC != nullptr && afx::BackendDrawIcon(m_hDC, x, y, hIcon) ? TRUE : FALSE;
}

// With no window or no context, m_hDC stays null; every drawing call then does nothing, and the
// destructor releases nothing.
CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd != nullptr ? pWnd->m_hWnd : nullptr) {
  m_hDC = m_hWnd != nullptr ? afx::BackendGetDC(m_hWnd) : nullptr;
  if (m_hDC != nullptr) LiveDCs()[m_hDC] = this;
}

CClientDC::~CClientDC() {
  if (m_hDC == nullptr) return;
  // The entry is removed before the release, so FromHandle never returns an object whose context
  // has been freed.
  LiveDCs().erase(m_hDC);
  afx::BackendReleaseDC(m_hWnd, m_hDC);
}

// m_ps starts zeroed, and BeginPaint fills it; EndPaint must get the same structure back.
CPaintDC::CPaintDC(CWnd* pWnd) : m_ps{}, m_hWnd(pWnd != nullptr ? pWnd->m_hWnd : nullptr) {
  m_hDC = m_hWnd != nullptr ? afx::BackendBeginPaint(m_hWnd, m_ps) : nullptr;
  if (m_hDC != nullptr) LiveDCs()[m_hDC] = this;
}

CPaintDC::~CPaintDC() {
  if (m_hDC == nullptr) return;
  LiveDCs().erase(m_hDC);
  afx::BackendEndPaint(m_hWnd, m_ps);
}

// ------------------------------------------------------------------ hooks
namespace {
// A null handler means the backend's path is used; tests replace these through the setters below.
AFX_MESSAGEBOX_HANDLER g_messageBoxHandler = nullptr;
AFX_BEEP_HANDLER g_beepHandler = nullptr;
AFX_HELP_HANDLER g_helpHandler = nullptr;
}  // namespace

// The previous handler is returned so that a caller can put it back afterwards; the same holds for
// the two setters below.
AFX_MESSAGEBOX_HANDLER AfxSetMessageBoxHandler(AFX_MESSAGEBOX_HANDLER handler) {
  AFX_MESSAGEBOX_HANDLER previous = g_messageBoxHandler;
  g_messageBoxHandler = handler;
  return previous;
}

AFX_BEEP_HANDLER AfxSetBeepHandler(AFX_BEEP_HANDLER handler) {
  AFX_BEEP_HANDLER previous = g_beepHandler;
  g_beepHandler = handler;
  return previous;
}

AFX_HELP_HANDLER AfxSetHelpHandler(AFX_HELP_HANDLER handler) {
  AFX_HELP_HANDLER previous = g_helpHandler;
  g_helpHandler = handler;
  return previous;
}

// A test's handler takes precedence over the platform's sound.
BOOL Beep(DWORD dwFreq, DWORD dwDuration) {
  if (g_beepHandler != nullptr) return g_beepHandler(dwFreq, dwDuration);
  return afx::PlatformBeep(dwFreq, dwDuration);
}

// --------------------------------------------------------------- CWinApp
namespace {
CWinApp* g_app = nullptr;
}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) {
  // The most recently constructed application becomes the global one; the destructor clears it
  // only while it is still current.
  g_app = this;
  const std::string path = afx::BackendExecutablePath();
  const size_t slash = path.rfind('/');
  // For "/usr/bin/panel.exe" the stem is "panel" and the help file "/usr/bin/panel.html"; with no
  // slash the directory is ".". The dot > 0 test keeps a name such as ".panel" whole.
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  m_appName = lpszAppName != nullptr ? lpszAppName : stem;
  // The pointer refers into m_appName, so it stays valid only while the object lives and m_appName
  // is not changed.
  m_pszAppName = m_appName.c_str();
  // The help file is a page named after the program, beside the executable
  // (or in an installed tree's share/doc, see WinHelp).
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  m_helpFile = directory + "/" + stem + ".html";
  m_pszHelpFilePath = m_helpFile.c_str();
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

HICON CWinApp::LoadIcon(UINT nIDResource) const { return afx::BackendLoadIcon(nIDResource); }

// Without a live main window the request is dropped quietly.
void CWinApp::OnHelp() {
  // The main window knows its help context (a dialog: its template).
  if (m_pMainWnd != nullptr && m_pMainWnd->m_hWnd != nullptr) {
    m_pMainWnd->SendMessage(WM_COMMANDHELP, 0, 0);
  }
}

// If no help file is found, a message box names the file and nothing opens. For HELP_CONTEXT with
// a registered topic the topic becomes the URL's anchor; otherwise the page opens at its top. A
// false result from the handler or the viewer leads to HelpViewerFailed.
void CWinApp::WinHelp(UINT_PTR dwData, UINT nCmd) {
  HWND main = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
  const std::string file =
      afx::ResolveHelpFile(m_pszHelpFilePath != nullptr ? m_pszHelpFilePath : "");
  if (file.empty()) {
    const std::string message = std::string("找不到帮助文件 ") + m_pszHelpFilePath;
    AfxMessageBox(message.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // The context's topic is an anchor in the page.
  std::string url = afx::FileUrl(file);
  if (nCmd == HELP_CONTEXT) {
    if (const AFX_HELPTOPIC* topic = AfxFindHelpTopic(static_cast<UINT>(dwData))) {
      url += std::string("#") + topic->topic;
    }
  }
  const BOOL shown = g_helpHandler != nullptr ? g_helpHandler(main, url.c_str(), nCmd, dwData)
                                              : (afx::BackendOpenUrl(url) ? TRUE : FALSE);
  if (!shown) afx::HelpViewerFailed(url);
}

void afx::HelpViewerFailed(const std::string& url) {
  const std::string message = std::string("无法打开帮助 ") + url;
  AfxMessageBox(message.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// An MB_OK or MB_OKCANCEL box with no icon gets the exclamation icon. The main window owns the box
// and the application's name is its caption; the help id is ignored.
int CWinApp::DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT) {
  if ((nType & MB_ICONMASK) == 0) {
    const UINT kind = nType & MB_TYPEMASK;
    if (kind == MB_OK || kind == MB_OKCANCEL) nType |= MB_ICONEXCLAMATION;
  }
  HWND owner = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
  if (g_messageBoxHandler != nullptr)
    return g_messageBoxHandler(owner, lpszPrompt, m_pszAppName, nType);
  return afx::BackendMessageBox(owner, lpszPrompt, m_pszAppName, nType);
}

// Blocks in the event loop until the program quits.
int CWinApp::Run() {
  afx::BackendRunEventLoop();
  return ExitInstance();
}

namespace afx {
// With no application object the exit code is 1. When InitInstance returns FALSE, ExitInstance's
// result is returned without entering the event loop.
int RunApplication() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}
}  // namespace afx

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app != nullptr ? g_app->m_pMainWnd : nullptr; }
void AfxEnableControlContainer() {}

// Before an application exists, the box has an empty caption and no owner, and no icon is added.
int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT nIDHelp) {
  if (g_app != nullptr) return g_app->DoMessageBox(lpszText, nType, nIDHelp);
  if (g_messageBoxHandler != nullptr) return g_messageBoxHandler(nullptr, lpszText, "", nType);
  return afx::BackendMessageBox(nullptr, lpszText, "", nType);
}
