// SPDX-License-Identifier: MIT
// Win32 backend tests: what only this backend has, looked at through the
// system's own functions: the template's controls as real windows of the
// predefined classes with their UTF-16 texts and font, and the system menu
// as the window's native menu. What every backend does is tested by
// tests/framework on this backend too.
// A Windows GUI program: run it on Windows or under wine64 with a display.
// The exit status is the number of failed checks.
#include <afxhooks.h>
#include <afxwin.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------ test harness
int g_failures = 0;
const char* g_case = "";

void Check(bool condition, const char* what, int line) {
  if (condition) return;
  ++g_failures;
  std::printf("FAIL [%s] line %d: %s\n", g_case, line, what);
  std::fflush(stdout);
}
#define CHECK(condition) Check((condition), #condition, __LINE__)

std::wstring WindowTextW(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return text;
}

std::wstring ClassNameW(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// ----------------------------------------------------------- the resources
constexpr UINT IDD_TEST = 200;
constexpr int IDC_VALUE = 300;
constexpr int IDC_LIST = 301;
constexpr int IDC_BOX = 302;
constexpr int IDC_LAMP = 303;
constexpr UINT ID_ENTRY = 0x0010;

const AFX_DLGITEM kTestControls[] = {
    PUSHBUTTON("退出", IDCANCEL, 60, 90, 50, 14),
    EDITTEXT(IDC_VALUE, 10, 10, 60, 14, ES_AUTOHSCROLL | ES_READONLY),
    COMBOBOX(IDC_LIST, 80, 10, 40, 60, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
    CONTROL("", IDC_BOX, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 40, 8, 8),
    LTEXT("", IDC_LAMP, 40, 40, 20, 20, 0, WS_EX_DLGMODALFRAME),
    LTEXT("低电平", IDC_STATIC, 70, 40, 30, 8),
};

const AFX_DLGTEMPLATE kTest = {
    .id = IDD_TEST,
    .x = 0,
    .y = 0,
    .cx = 140,
    .cy = 110,
    .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    .exStyle = 0,
    .caption = "测试框",
    .font = FONT(9, "宋体"),
    .items = kTestControls,
    .itemCount = std::size(kTestControls),
};

const AFX_DLGTEMPLATE* const kDialogs[] = {&kTest};

const AFX_RESOURCES kResources = {
    .dialogs = kDialogs,
    .dialogCount = std::size(kDialogs),
    .dlgInit = nullptr,
    .dlgInitCount = 0,
    .strings = nullptr,
    .stringCount = 0,
    .icons = nullptr,
    .iconCount = 0,
    .version = nullptr,
    .helpTopics = nullptr,
    .helpTopicCount = 0,
};

AFX_RESOURCE_SCRIPT(kResources);

// ------------------------------------------------------------- the dialog
class CTestDlg : public CDialog {
 public:
  explicit CTestDlg(UINT id = IDD_TEST) : CDialog(id) {}

  CButton m_box;
  CComboBox m_list;

  std::vector<UINT> sysCommands;
  int clicks = 0;
  int checkAtClick = -1;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_BOX, m_box);
    DDX_Control(pDX, IDC_LIST, m_list);
  }

  afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == ID_ENTRY) {
      sysCommands.push_back(nID);
    } else {
      CDialog::OnSysCommand(nID, lParam);
    }
  }

  afx_msg void OnBox() {
    ++clicks;
    checkAtClick = m_box.GetCheck();
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_BN_CLICKED(IDC_BOX, OnBox)
END_MESSAGE_MAP()

// ------------------------------------------------------------------ cases
void TemplateBecomesRealControls() {
  CTestDlg dlg;
  CHECK(dlg.Create(IDD_TEST));
  HWND self = dlg.m_hWnd;
  CHECK(self != nullptr);
  CHECK(WindowTextW(self) == L"测试框");

  // The controls in template order, of the predefined classes, with their
  // texts in UTF-16 and their rectangles in the dialog manager's units.
  const wchar_t* const classes[] = {L"Button", L"Edit",   L"ComboBox",
                                    L"Button", L"Static", L"Static"};
  const wchar_t* const texts[] = {L"退出", L"", L"", L"", L"", L"低电平"};
  HWND child = GetWindow(self, GW_CHILD);
  for (size_t i = 0; i < std::size(kTestControls); ++i) {
    CHECK(child != nullptr);
    if (child == nullptr) return;
    const AFX_DLGITEM& item = kTestControls[i];
    CHECK(GetDlgCtrlID(child) == item.id || (item.id == IDC_STATIC && GetDlgCtrlID(child) == -1));
    CHECK(lstrcmpiW(ClassNameW(child).c_str(), classes[i]) == 0);
    if (i != 2) CHECK(WindowTextW(child) == texts[i]);  // a combo's text is its field's
    // The dialog manager maps the position and the size each on its own.
    RECT expected{item.x, item.y, item.cx, item.cy};
    MapDialogRect(self, &expected);
    expected.right += expected.left;
    expected.bottom += expected.top;
    RECT actual;
    GetWindowRect(child, &actual);
    MapWindowPoints(nullptr, self, reinterpret_cast<POINT*>(&actual), 2);
    CHECK(actual.left == expected.left && actual.top == expected.top);
    if (i != 2) {  // a drop-down combo box's height is its list's
      CHECK(actual.right == expected.right && actual.bottom == expected.bottom);
      if (actual.right != expected.right || actual.bottom != expected.bottom) {
        std::printf("  item %zu: %ld,%ld-%ld,%ld instead of %ld,%ld-%ld,%ld\n", i, actual.left,
                    actual.top, actual.right, actual.bottom, expected.left, expected.top,
                    expected.right, expected.bottom);
      }
    }
    child = GetWindow(child, GW_HWNDNEXT);
  }
  CHECK((GetWindowLongW(GetDlgItem(self, IDC_VALUE), GWL_STYLE) & ES_READONLY) != 0);
  CHECK((GetWindowLongW(GetDlgItem(self, IDC_LAMP), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME) != 0);
  // Tab order is template order: the Exit button first.
  CHECK(GetNextDlgTabItem(self, nullptr, FALSE) == GetDlgItem(self, IDCANCEL));

  // The template's font, by the name it was asked for.
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(self, WM_GETFONT, 0, 0)), sizeof font, &font);
  CHECK(std::wstring(font.lfFaceName) == L"宋体");
  dlg.DestroyWindow();
  CHECK(dlg.m_hWnd == nullptr);
  CHECK(dlg.m_box.m_hWnd == nullptr);  // the members let go of their controls
}

void ClicksAndTextsThroughTheFramework() {
  CTestDlg dlg;
  CHECK(dlg.Create(IDD_TEST));
  SendMessageW(dlg.m_box.m_hWnd, BM_CLICK, 0, 0);
  CHECK(dlg.clicks == 1);
  CHECK(dlg.checkAtClick == 1);

  // UTF-8 in, UTF-16 on the control, UTF-8 back.
  dlg.SetDlgItemText(IDC_VALUE, "0x4 高");
  CHECK(WindowTextW(GetDlgItem(dlg.m_hWnd, IDC_VALUE)) == L"0x4 高");
  CString text;
  dlg.GetDlgItemText(IDC_VALUE, text);
  CHECK(text == CString("0x4 高"));
  dlg.SetWindowText("新标题");
  CHECK(WindowTextW(dlg.m_hWnd) == L"新标题");
  dlg.DestroyWindow();
}

void SystemMenuIsTheSystems() {
  CTestDlg dlg;
  CHECK(dlg.Create(IDD_TEST));
  CMenu* menu = dlg.GetSystemMenu(FALSE);
  CHECK(menu != nullptr);
  if (menu == nullptr) return;
  CHECK(menu->m_hMenu == GetSystemMenu(dlg.m_hWnd, FALSE));
  const int before = GetMenuItemCount(menu->m_hMenu);
  CHECK(menu->AppendMenu(MF_SEPARATOR));
  CHECK(menu->AppendMenu(MF_STRING, ID_ENTRY, "关于 测试(&A)..."));
  CHECK(GetMenuItemCount(menu->m_hMenu) == before + 2);
  wchar_t entry[64] = {};
  GetMenuStringW(menu->m_hMenu, ID_ENTRY, entry, 64, MF_BYCOMMAND);
  CHECK(std::wstring(entry) == L"关于 测试(&A)...");
  CString back;
  menu->GetMenuString(ID_ENTRY, back, MF_BYCOMMAND);
  CHECK(back == CString("关于 测试(&A)..."));

  // The system's flag bits in the low four bits do not hide the entry.
  SendMessageW(dlg.m_hWnd, WM_SYSCOMMAND, ID_ENTRY | 0x3, 0);
  CHECK((dlg.sysCommands == std::vector<UINT>{ID_ENTRY | 0x3}));
  dlg.DestroyWindow();
}

class CTestApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    const struct {
      const char* name;
      void (*run)();
    } cases[] = {
        {"template becomes real controls", &TemplateBecomesRealControls},
        {"clicks and texts through the framework", &ClicksAndTextsThroughTheFramework},
        {"the system menu is the system's", &SystemMenuIsTheSystems},
    };
    for (const auto& each : cases) {
      g_case = each.name;
      const int before = g_failures;
      each.run();
      std::printf("%s: %s\n", g_failures == before ? "ok  " : "FAIL", each.name);
      std::fflush(stdout);
    }
    std::printf("%d check(s) failed\n", g_failures);
    return FALSE;
  }
  int ExitInstance() override { return g_failures; }
};

CTestApp theApp;

}  // namespace
