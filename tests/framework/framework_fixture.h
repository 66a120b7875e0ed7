// SPDX-License-Identifier: MIT
// The framework tests' own program: a resource script with one dialog, the
// application object, the test dialogs, and what the cases share. Every
// backend builds it.
#ifndef RQ207_FRAMEWORK_FIXTURE_H
#define RQ207_FRAMEWORK_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "afxwin.h"
#include "gui_driver.h"
#include "resource.h"

namespace framework_test {

// The test dialog's controls, as its template lists them.
extern const AFX_DLGITEM kTestControls[8];
// Its size in dialog units.
constexpr int kTestDialogWidth = 200;
constexpr int kTestDialogHeight = 120;

class CTestApp : public CWinApp {
  DECLARE_MESSAGE_MAP()
};
extern CTestApp theTestApp;

// A base dialog and a derived one, each with its own map. They note what
// reaches them in `log`.
class CBaseTestDlg : public CDialog {
 public:
  CBaseTestDlg() : CDialog(IDD_TEST) {}
  std::vector<std::string> log;

 protected:
  afx_msg void OnTimer(UINT_PTR) { log.push_back("base-timer"); }
  afx_msg void OnPush() { log.push_back("base-push"); }
  afx_msg void OnCheckBase() { log.push_back("base-check"); }
  DECLARE_MESSAGE_MAP()
};

class CTestDlg : public CBaseTestDlg {
 public:
  CButton m_check;
  CComboBox m_list;
  bool failCreate = false;
  // Where OnInitDialog moves the window (its frame's top-left corner, on
  // the screen); not moved when unset.
  std::optional<POINT> moveInInit;
  int saves = 0;
  std::map<UINT_PTR, int> ticks;

  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnDestroy();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnCheck();
  afx_msg void OnListChange();
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  DECLARE_MESSAGE_MAP()
};

inline bool Logged(const std::vector<std::string>& log, const std::string& entry) {
  return std::find(log.begin(), log.end(), entry) != log.end();
}

// The id of the control that has the focus; 0 when none has.
inline int FocusId() {
  CWnd* focus = CWnd::GetFocus();
  return focus != nullptr ? focus->GetDlgCtrlID() : 0;
}

// Moves the focus to control `id` with Tab, as a person does (the dialog
// manager then makes a push button the default one); false when Tab
// never reaches it.
inline bool TabTo(int id) {
  for (int presses = 0; presses < 16 && FocusId() != id; ++presses) gui::PressKey(VK_TAB);
  return FocusId() == id;
}

inline HWND Control(CWnd& dialog, int id) {
  CWnd* control = dialog.GetDlgItem(id);
  return control != nullptr ? control->m_hWnd : nullptr;
}

// A modeless test dialog, up and active.
class FrameworkDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dialog.Create(IDD_TEST));
    ASSERT_TRUE(gui::WaitForActive(dialog.m_hWnd));
    gui::ProcessEvents();  // painted, before anything draws over it
  }
  void TearDown() override { dialog.DestroyWindow(); }
  CTestDlg dialog;
};

// A fresh directory under the system's temporary directory, removed with
// what is in it. Paths are UTF-8 with '/', as the framework takes them.
class TempTree {
 public:
  explicit TempTree(const std::string& prefix);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::string& Root() const { return root_; }
  // Makes the directory `relative` (UTF-8) under the root.
  void MakeDirectory(const std::string& relative) const;
  // Writes `content` to the file `relative` under the root; its full path.
  std::string Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
  std::string root_;
};

}  // namespace framework_test

#endif  // RQ207_FRAMEWORK_FIXTURE_H
