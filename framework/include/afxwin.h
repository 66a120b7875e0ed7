// SPDX-License-Identifier: MIT
// afxwin.h - the application framework: application object, windows,
// dialogs from templates, controls, drawing contexts, strings, message maps.
// The classes keep the names and meanings of their MFC counterparts; the
// windowing system behind them lives in the framework's backend.
#ifndef AFXWIN_H
#define AFXWIN_H

#include <string>

#include "afxres.h"
#include "afxwindef.h"

#define afx_msg

class CCmdTarget;
class CWnd;
class CMenu;
class CDC;
class CDataExchange;

// ---------------------------------------------------------------- CString
// A UTF-8 text.
class CString {
 public:
  CString() = default;
  CString(LPCTSTR text) : m_text(text != nullptr ? text : "") {}  // NOLINT: implicit like MFC
  CString& operator=(LPCTSTR text);
  operator LPCTSTR() const { return m_text.c_str(); }  // NOLINT: implicit like MFC

  int GetLength() const { return static_cast<int>(m_text.size()); }
  BOOL IsEmpty() const { return m_text.empty() ? TRUE : FALSE; }
  void Empty() { m_text.clear(); }
  CString& operator+=(LPCTSTR text);
  friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }

  // printf-style formatting into this string.
  void Format(LPCTSTR format, ...) __attribute__((format(printf, 2, 3)));
  // The string resource `id`; FALSE (and empty) when there is none.
  BOOL LoadString(UINT id);

 private:
  std::string m_text;
};

// ------------------------------------------------------------ message maps
// An entry calls its handler through a small thunk that unpacks wParam and
// lParam for the handler's own signature.
typedef LRESULT (*AFX_PMSG)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_*; 0 ends the table
  UINT nCode;     // notification code for WM_COMMAND
  UINT nID;       // control or command id for WM_COMMAND
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                    \
    using TheBaseClass = baseClass;                                                 \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                       \
  { 0, 0, 0, nullptr }                                                                          \
  }                                                                                             \
  ;                                                                                             \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                           \
  }

#define AFX_THUNK(body)                                                \
  [](CCmdTarget* afxTarget, WPARAM wParam, LPARAM lParam) -> LRESULT { \
    static_cast<void>(wParam);                                         \
    static_cast<void>(lParam);                                         \
    ThisClass* afxThis = static_cast<ThisClass*>(afxTarget);           \
    body                                                               \
  }

#define ON_WM_CREATE()                                                                 \
  {                                                                                    \
    WM_CREATE, 0, 0,                                                                   \
        AFX_THUNK(return afxThis->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));) \
  }                                                                                    \
  ,
#define ON_WM_DESTROY()                                            \
  { WM_DESTROY, 0, 0, AFX_THUNK(afxThis->OnDestroy(); return 0;) } \
  ,
#define ON_WM_TIMER()                                                                       \
  { WM_TIMER, 0, 0, AFX_THUNK(afxThis->OnTimer(static_cast<UINT_PTR>(wParam)); return 0;) } \
  ,
#define ON_WM_PAINT()                                          \
  { WM_PAINT, 0, 0, AFX_THUNK(afxThis->OnPaint(); return 0;) } \
  ,
#define ON_WM_CLOSE()                                          \
  { WM_CLOSE, 0, 0, AFX_THUNK(afxThis->OnClose(); return 0;) } \
  ,
#define ON_WM_SYSCOMMAND()                                                             \
  {                                                                                    \
    WM_SYSCOMMAND, 0, 0,                                                               \
        AFX_THUNK(afxThis->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;) \
  }                                                                                    \
  ,
#define ON_WM_QUERYDRAGICON()                                                    \
  {                                                                              \
    WM_QUERYDRAGICON, 0, 0,                                                      \
        AFX_THUNK(return reinterpret_cast<LRESULT>(afxThis->OnQueryDragIcon());) \
  }                                                                              \
  ,
#define ON_COMMAND(id, memberFxn)                                                      \
  { WM_COMMAND, 0, static_cast<UINT>(id), AFX_THUNK(afxThis->memberFxn(); return 0;) } \
  ,
#define ON_CONTROL(code, id, memberFxn)                                                   \
  { WM_COMMAND, code, static_cast<UINT>(id), AFX_THUNK(afxThis->memberFxn(); return 0;) } \
  ,
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_MESSAGE(message, memberFxn)                                     \
  { message, 0, 0, AFX_THUNK(return afxThis->memberFxn(wParam, lParam);) } \
  ,

// ------------------------------------------------------------- CCmdTarget
class CCmdTarget {
 public:
  CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;
  virtual ~CCmdTarget() = default;

  // Looks the command up in this object's map chain and runs its handler.
  virtual BOOL OnCmdMsg(UINT nID, UINT nCode);

  // The first entry for `message` (and, for WM_COMMAND, code and id) in
  // this object's map, derived entries before base entries.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, UINT nCode, UINT nID) const;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

// ------------------------------------------------------------------- CWnd
class CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;

  CWnd() = default;
  ~CWnd() override;

  // The object that stands for a window: the one attached to it, or a
  // framework-owned one that lives as long as the window.
  static CWnd* FromHandle(HWND hWnd);

  // Makes this object stand for an existing window (a dialog's control).
  BOOL SubclassWindow(HWND hWnd);

  void SetWindowText(LPCTSTR lpszString);
  void GetWindowText(CString& rString) const;
  BOOL EnableWindow(BOOL bEnable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsWindowVisible() const;
  BOOL ShowWindow(int nCmdShow);
  BOOL IsIconic() const;
  void GetClientRect(LPRECT lpRect) const;
  // The window's rectangle, its frame included, in screen coordinates.
  void GetWindowRect(LPRECT lpRect) const;
  // Moves and sizes the window: a top-level window in screen coordinates,
  // a control in its dialog's client coordinates.
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
  // Centres a top-level window on its owner (or on pAlternateOwner), or on
  // the work area of its screen when it has none or the owner is hidden or
  // minimised; the window is kept inside the work area.
  void CenterWindow(CWnd* pAlternateOwner = nullptr);
  int GetDlgCtrlID() const;
  CWnd* GetDlgItem(int nID) const;
  void SetDlgItemText(int nID, LPCTSTR lpszString);
  int GetDlgItemText(int nID, CString& rString) const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  void Invalidate(BOOL bErase = TRUE);
  void UpdateWindow();

  // Window timers: ticks arrive as WM_TIMER on the window's thread.
  // Only message-delivered timers exist (lpfnTimer must be null).
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer);
  BOOL KillTimer(UINT_PTR nIDEvent);

  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  HICON GetIcon(BOOL bBigIcon) const;

  // The window's system menu; bRevert resets it and returns null.
  CMenu* GetSystemMenu(BOOL bRevert) const;

  // Drawing context on the client area; give it back with ReleaseDC.
  CDC* GetDC();
  int ReleaseDC(CDC* pDC);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  virtual BOOL DestroyWindow();
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  // Message handling: WindowProc -> OnWndMsg (message map) -> DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default handling of the message being handled now.
  LRESULT Default();

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);

  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnDestroy();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnPaint();
  afx_msg void OnClose();
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg HCURSOR OnQueryDragIcon();

  DECLARE_MESSAGE_MAP()

 private:
  struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  Message m_currentMessage{0, 0, 0};
};

// Sends a message to any window: a framework window through its object's
// WindowProc, a control to the control itself.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// -------------------------------------------------------- CDataExchange
class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds a member control object to the dialog's control `nIDC`.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

// ---------------------------------------------------------------- CDialog
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Creates the dialog from its template, runs it until EndDialog and
  // destroys it; returns the EndDialog result, or -1 when it could not be
  // created.
  virtual INT_PTR DoModal();
  // Creates the dialog without a modal loop (a modeless dialog).
  BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  void EndDialog(int nResult);

  virtual BOOL OnInitDialog();
  // Dialog units to pixels with the base units of the dialog's font.
  void MapDialogRect(LPRECT lpRect) const;

  UINT m_nIDHelp;

 protected:
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
  LRESULT OnCommandHelp(WPARAM wParam, LPARAM lParam);

  BOOL OnCmdMsg(UINT nID, UINT nCode) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  DECLARE_MESSAGE_MAP()

 private:
  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;
  bool m_modal = false;  // created by DoModal
};

// --------------------------------------------------------------- controls
class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int nCheck);
};

class CComboBox : public CWnd {
 public:
  // Adds an item (at its sorted place when the list is sorted); its index.
  int AddString(LPCTSTR lpszString);
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int nSelect);
  BOOL GetDroppedState() const;
};

// ------------------------------------------------------------------ CMenu
class CMenu {
 public:
  HMENU m_hMenu = nullptr;

  static CMenu* FromHandle(HMENU hMenu);
  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
  int GetMenuItemCount() const;
  // The command id of item nPos; 0 for a separator, -1 (as UINT) when none.
  UINT GetMenuItemID(int nPos) const;
  int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;
  // The item's flags (MF_GRAYED, MF_SEPARATOR...); -1 (as UINT) when none.
  UINT GetMenuState(UINT nID, UINT nFlags) const;
};

// -------------------------------------------------------------------- CDC
// Drawing context. Drawing is direct: what is drawn reaches the window when
// the context is released and is not kept anywhere, so a later repaint of
// the window does not bring it back.
class CDC {
 public:
  HDC m_hDC = nullptr;

  CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  virtual ~CDC() = default;

  HDC GetSafeHdc() const { return m_hDC; }
  static CDC* FromHandle(HDC hDC);

  void FillSolidRect(LPCRECT lpRect, COLORREF clr);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF clr);
  BOOL DrawIcon(int x, int y, HICON hIcon);
};

class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* pWnd);
  ~CClientDC() override;

 protected:
  HWND m_hWnd;
};

// Drawing inside the window's paint handling (OnPaint).
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC() override;

  PAINTSTRUCT m_ps;  // what painting began with, given back when it ends

 protected:
  HWND m_hWnd;
};

// ------------------------------------------------------------------ CRect
class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  operator LPRECT() { return this; }         // NOLINT: implicit like MFC
  operator LPCRECT() const { return this; }  // NOLINT: implicit like MFC
};

// --------------------------------------------------------------- CWinApp
class CWinApp : public CCmdTarget {
 public:
  // The one application object; with no name the program's name is the
  // executable's file name without its extension.
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  virtual int Run();
  virtual int ExitInstance();

  HICON LoadIcon(UINT nIDResource) const;
  // Shows the topic of `dwData` in the program's help file (a page named
  // after the program, beside the executable or in ../share/doc/<program>/):
  // the help viewer opens it at the topic's anchor. A missing file or
  // viewer is told in a message box.
  void WinHelp(UINT_PTR dwData, UINT nCmd = HELP_CONTEXT);
  virtual int DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT nIDPrompt);

  CWnd* m_pMainWnd = nullptr;
  LPCTSTR m_pszAppName = nullptr;
  LPCTSTR m_pszHelpFilePath = nullptr;

 protected:
  // The three-dimensional control look is the only look there is.
  BOOL Enable3dControlsStatic() { return TRUE; }

  // The help command (ID_HELP): asks the main window for its help context.
  afx_msg void OnHelp();

  DECLARE_MESSAGE_MAP()

 private:
  std::string m_appName;
  std::string m_helpFile;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// ActiveX control containment does not exist here; kept so programs read
// the same.
void AfxEnableControlContainer();
// A message box owned by the main window, titled with the program's name;
// with no icon flag, MB_OK and MB_OKCANCEL boxes get the exclamation icon.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

#endif  // AFXWIN_H
