// SPDX-License-Identifier: MIT
// The framework tests' resource script, application object and dialogs.
#include "framework_fixture.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace framework_test {

#include "test_icon.xpm"

// Builds the framework tests' resource script and the classes they drive. One dialog template
// holds eight controls, with combo-box strings, a format string, an XPM icon and a help topic, and
// AFX_RESOURCE_SCRIPT registers the whole set. The message maps route timers, clicks and list
// changes to CTestDlg, whose handlers append to `log` and then call the base class, so tests can
// check which handlers ran and in what order. TempTree creates a uniquely named temporary
// directory and deletes it, with its contents, when destroyed.
const AFX_DLGITEM kTestControls[8] = {
    PUSHBUTTON("Push", IDC_PUSH, 10, 10, 50, 14),
    CONTROL("Check", IDC_CHECK, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 30, 60, 10),
    COMBOBOX(IDC_LIST, 10, 45, 40, 60, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
    EDITTEXT(IDC_TEXT, 80, 10, 60, 14, ES_AUTOHSCROLL | ES_READONLY),
    LTEXT("", IDC_LAMP, 80, 30, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("通道", IDC_STATIC, 80, 45, 30, 8),
    PUSHBUTTON("Cancel", IDCANCEL, 140, 100, 50, 14),
    ICON(IDI_TEST, IDC_PICTURE, 150, 30, 20, 20),
};

namespace {

const AFX_DLGTEMPLATE kTestDialog = {
    .id = IDD_TEST,
    .x = 0,
    .y = 0,
    .cx = kTestDialogWidth,
    .cy = kTestDialogHeight,
    .style = DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
    .exStyle = 0,
    .caption = "测试",
    .font = FONT(9, "宋体"),
    .items = kTestControls,
    .itemCount = std::size(kTestControls),
};
const AFX_DLGTEMPLATE* const kTestDialogs[] = {&kTestDialog};
// The strings are added as b, a, c; the combo box's CBS_SORT style stores them in sorted order,
// which the tests' indexes assume.
const AFX_DLGINIT kTestInit[] = {
    {IDD_TEST, IDC_LIST, CB_ADDSTRING, "b"},
    {IDD_TEST, IDC_LIST, CB_ADDSTRING, "a"},
    {IDD_TEST, IDC_LIST, CB_ADDSTRING, "c"},
};
const AFX_STRINGRES kTestStrings[] = {{IDS_TEST, "测试 %d"}};
// On Windows the icon is an ICON resource made from the same picture.
const AFX_ICONRES kTestIcons[] = {{IDI_TEST, kTestIconXpm}};
// The topic id is HID_BASE_RESOURCE plus the dialog id, and its name is the anchor the help tests
// expect at the end of the URL.
const AFX_HELPTOPIC kTestHelpTopics[] = {{HID_BASE_RESOURCE + IDD_TEST, "HIDD_TEST"}};
// Each array is followed by its count. Only kTestInit's count comes from std::size; the others are
// written as 1 and must change when their arrays do.
const AFX_RESOURCES kTestResources = {
    kTestDialogs,    1, kTestInit, std::size(kTestInit), kTestStrings, 1, kTestIcons, 1, nullptr,
    kTestHelpTopics, 1,
};

}  // namespace

AFX_RESOURCE_SCRIPT(kTestResources);

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()
CTestApp theTestApp;

// CTestDlg's map also handles WM_TIMER and IDC_CHECK, so among these entries the tests only reach
// OnPush.
BEGIN_MESSAGE_MAP(CBaseTestDlg, CDialog)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_PUSH, OnPush)
ON_BN_CLICKED(IDC_CHECK, OnCheckBase)
END_MESSAGE_MAP()

void CTestDlg::DoDataExchange(CDataExchange* pDX) {
  // The base exchange runs before the controls are bound, and `saves` counts only the saving
  // direction.
  CBaseTestDlg::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CHECK, m_check);
  DDX_Control(pDX, IDC_LIST, m_list);
  if (pDX->m_bSaveAndValidate) ++saves;
}

BOOL CTestDlg::OnInitDialog() {
  log.push_back("init");
  if (moveInInit.has_value()) {
    CRect frame;
    GetWindowRect(&frame);
    // The frame keeps its size; only its top-left corner moves.
    MoveWindow(moveInInit->x, moveInInit->y, frame.Width(), frame.Height());
  }
  return CBaseTestDlg::OnInitDialog();
}

void CTestDlg::OnOK() {
  log.push_back("ok");
  CBaseTestDlg::OnOK();
}

void CTestDlg::OnCancel() {
  log.push_back("cancel");
  CBaseTestDlg::OnCancel();
}

int CTestDlg::OnCreate(LPCREATESTRUCT cs) {
  // When the base fails, this returns -1 and logs nothing. At this point the tests expect the
  // window to be hidden and the controls not yet created.
  if (CBaseTestDlg::OnCreate(cs) == -1) return -1;
  log.push_back(std::string("create visible=") + (IsWindowVisible() ? "1" : "0") +
                " controls=" + (GetDlgItem(IDC_PUSH) != nullptr ? "1" : "0"));
  return failCreate ? -1 : 0;
}

void CTestDlg::OnDestroy() {
  log.push_back("destroy");
  CBaseTestDlg::OnDestroy();
}

void CTestDlg::OnTimer(UINT_PTR id) {
  // The map's operator[] starts an unseen id at zero. The base handler is never called, so
  // "base-timer" never appears in the log.
  ++ticks[id];
  log.push_back("timer");
}

void CTestDlg::OnCheck() { log.push_back("check=" + std::to_string(m_check.GetCheck())); }
void CTestDlg::OnListChange() { log.push_back("list=" + std::to_string(m_list.GetCurSel())); }

void CTestDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  log.push_back("syscommand=" + std::to_string(nID));
  CBaseTestDlg::OnSysCommand(nID, lParam);
}

BEGIN_MESSAGE_MAP(CTestDlg, CBaseTestDlg)
ON_WM_CREATE()
ON_WM_DESTROY()
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_BN_CLICKED(IDC_CHECK, OnCheck)
ON_CBN_SELCHANGE(IDC_LIST, OnListChange)
END_MESSAGE_MAP()

namespace {

std::filesystem::path FromUtf8(const std::string& text) {
  // The path is built from the UTF-8 bytes, so names such as "帮助 tree" are not read in the
  // locale's narrow encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

TempTree::TempTree(const std::string& prefix) {
  // A name nobody has: create_directory reports an existing one.
  const auto base = std::filesystem::temp_directory_path();
  auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  // There are up to 100 attempts. Each failed create_directory advances the seed with a 64-bit
  // step that wraps around. The error_code overload keeps an existing name from throwing.
  for (int attempt = 0; attempt < 100; ++attempt, seed = seed * 6364136223846793005ull + 1) {
    const auto candidate = base / (prefix + "-" + std::to_string(seed % 1000000007ull));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      root_ = ToUtf8(path_);
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made under " + ToUtf8(base));
}

TempTree::~TempTree() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

void TempTree::MakeDirectory(const std::string& relative) const {
  std::filesystem::create_directories(path_ / FromUtf8(relative));
}

std::string TempTree::Write(const std::string& relative, const std::string& content) const {
  const std::filesystem::path file = path_ / FromUtf8(relative);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before its path is returned. A failed write is not reported.
  std::ofstream(file) << content;
  return ToUtf8(file);
}

}  // namespace framework_test
