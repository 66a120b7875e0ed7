// SPDX-License-Identifier: MIT
// The Win32 backend's dialogs: the framework's template data as the
// system's in-memory DLGTEMPLATEEX, created by the system's dialog manager
// (dialog units, keys, default button, groups and tab order are its own),
// with the dialog object's message map in front of the dialog manager.
#include "afxwin32.h"

namespace afx {

namespace {

// Appends the WORDs of a DLGTEMPLATEEX.
class TemplateWriter {
 public:
  void Word(WORD value) { m_words.push_back(value); }
  void Dword(DWORD value) {
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void Short(short value) { Word(static_cast<WORD>(value)); }
  void Text(const char* utf8) {
    for (const wchar_t c : Wide(utf8)) Word(static_cast<WORD>(c));
    Word(0);
  }
  void Ordinal(WORD value) {
    Word(0xFFFF);
    Word(value);
  }
  // Each item starts on a DWORD boundary.
  void AlignToDword() {
    if (m_words.size() % 2 != 0) Word(0);
  }
  std::vector<DWORD> Dwords() {
    AlignToDword();
    std::vector<DWORD> dwords(m_words.size() / 2);
    for (size_t i = 0; i < dwords.size(); ++i) {
      dwords[i] =
          static_cast<DWORD>(m_words[2 * i]) | (static_cast<DWORD>(m_words[2 * i + 1]) << 16);
    }
    return dwords;
  }

 private:
  std::vector<WORD> m_words;
};

// The predefined window classes a template names by number.
WORD ClassOrdinal(const char* windowClass) {
  static const struct {
    const char* name;
    WORD ordinal;
  } kClasses[] = {{"Button", 0x0080},  {"Edit", 0x0081},      {"Static", 0x0082},
                  {"ListBox", 0x0083}, {"ScrollBar", 0x0084}, {"ComboBox", 0x0085}};
  for (const auto& each : kClasses) {
    if (windowClass != nullptr && lstrcmpiA(windowClass, each.name) == 0) return each.ordinal;
  }
  return 0;
}

}  // namespace

std::vector<DWORD> BuildDialogTemplate(const AFX_DLGTEMPLATE& dlgTemplate) {
  const bool hasFont = dlgTemplate.font.typeface != nullptr && *dlgTemplate.font.typeface != '\0';
  TemplateWriter out;
  out.Word(1);       // dlgVer
  out.Word(0xFFFF);  // signature: extended template
  out.Dword(0);      // helpID
  out.Dword(dlgTemplate.exStyle);
  out.Dword(dlgTemplate.style | (hasFont ? DS_SETFONT : 0u));
  out.Word(static_cast<WORD>(dlgTemplate.itemCount));
  out.Short(dlgTemplate.x);
  out.Short(dlgTemplate.y);
  out.Short(dlgTemplate.cx);
  out.Short(dlgTemplate.cy);
  out.Word(0);  // no menu
  out.Word(0);  // the dialog manager's own window class
  out.Text(dlgTemplate.caption);
  if (hasFont) {
    out.Word(dlgTemplate.font.pointSize);
    out.Word(dlgTemplate.font.weight);
    out.Word(static_cast<WORD>(dlgTemplate.font.italic | (dlgTemplate.font.charset << 8)));
    out.Text(dlgTemplate.font.typeface);
  }
  for (size_t i = 0; i < dlgTemplate.itemCount; ++i) {
    const AFX_DLGITEM& item = dlgTemplate.items[i];
    out.AlignToDword();
    out.Dword(0);  // helpID
    out.Dword(item.exStyle);
    out.Dword(item.style);
    out.Short(item.x);
    out.Short(item.y);
    out.Short(item.cx);
    out.Short(item.cy);
    out.Dword(static_cast<DWORD>(item.id));
    if (const WORD ordinal = ClassOrdinal(item.windowClass); ordinal != 0) {
      out.Ordinal(ordinal);
    } else {
      out.Text(item.windowClass);
    }
    // An icon control's text is the icon's resource id (MAKEINTRESOURCE).
    if (IS_INTRESOURCE(item.text)) {
      out.Ordinal(static_cast<WORD>(reinterpret_cast<uintptr_t>(item.text)));
    } else {
      out.Text(item.text);
    }
    out.Word(0);  // no creation data
  }
  return out.Dwords();
}

namespace {

// The dialog object whose window is being created: the creation hook
// attaches it to the dialog window before its first message (WM_NCCREATE),
// so that OnCreate runs through the message map, as MFC's hook does.
CWnd* g_creating = nullptr;

LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND && g_creating != nullptr) {
    const auto window = reinterpret_cast<HWND>(wParam);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (lstrcmpW(className, L"#32770") == 0) {  // the dialog manager's class
      CWnd* object = g_creating;
      g_creating = nullptr;
      SubclassWithObject(window, object);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The dialog procedure has nothing to do: the dialog's messages reach its
// object's message map before the dialog manager sees them.
INT_PTR CALLBACK DialogProcedure(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// F1 with no Shift, Ctrl or Alt in a framework dialog: the help command to
// the main window, as MFC's dialogs do.
bool TranslateHelpKey(const MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_F1) return false;
  if (GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) {
    return false;
  }
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  if (root == nullptr || !IsFrameworkWindow(root)) return false;  // a message box's is its own
  CWnd* main = AfxGetMainWnd();
  HWND target = main != nullptr && main->m_hWnd != nullptr ? main->m_hWnd : root;
  ::SendMessage(target, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
  return true;
}

// The dialog manager's modal loops (dialogs, message boxes) show the hook
// each message before handling it.
LRESULT CALLBACK MessageFilterHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == MSGF_DIALOGBOX && TranslateHelpKey(*reinterpret_cast<const MSG*>(lParam))) {
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct ThreadHooks {
  ThreadHooks()
      : creation(SetWindowsHookExW(WH_CBT, &CreationHook, nullptr, GetCurrentThreadId())),
        filter(SetWindowsHookExW(WH_MSGFILTER, &MessageFilterHook, nullptr, GetCurrentThreadId())) {
  }
  HHOOK creation;
  HHOOK filter;
};

void EnsureHooks() { static const ThreadHooks hooks; }

}  // namespace

void InstallThreadHooks() { EnsureHooks(); }

bool PreTranslateFrameworkMessage(MSG& message) {
  if (TranslateHelpKey(message)) return true;
  // A modeless framework dialog's keys, as the dialog manager treats them.
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  return root != nullptr && IsFrameworkWindow(root) && IsDialogMessageW(root, &message) != FALSE;
}

void BackendRunEventLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (PreTranslateFrameworkMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

HWND BackendCreateDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent) {
  EnsureHooks();
  const std::vector<DWORD> memory = BuildDialogTemplate(dlgTemplate);
  g_creating = dialog;
  HWND window = CreateDialogIndirectParamW(ProgramInstance(),
                                           reinterpret_cast<LPCDLGTEMPLATEW>(memory.data()), parent,
                                           &DialogProcedure, 0);
  g_creating = nullptr;
  return window;
}

INT_PTR BackendRunModalDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND owner) {
  // The dialog manager disables the owner while the dialog runs (its
  // timers go on ticking) and gives it the activation back at the end.
  EnsureHooks();
  const std::vector<DWORD> memory = BuildDialogTemplate(dlgTemplate);
  g_creating = dialog;
  const INT_PTR result =
      DialogBoxIndirectParamW(ProgramInstance(), reinterpret_cast<LPCDLGTEMPLATEW>(memory.data()),
                              owner, &DialogProcedure, 0);
  g_creating = nullptr;  // when the dialog window could not be made
  return result;
}

void BackendEndDialog(HWND dialog, int result) { EndDialog(dialog, result); }

}  // namespace afx
