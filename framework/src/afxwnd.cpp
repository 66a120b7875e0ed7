// SPDX-License-Identifier: MIT
// Message maps, windows, dialogs, data exchange and controls: the
// windowing rules, with the drawing and the widgets left to the backend.
#include "afxbackend.h"
#include "afxwin.h"

// ------------------------------------------------------------- CCmdTarget
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The root map: a single terminating entry (nMessage 0) and no base map, so every walk up a
  // chain of pfnGetBaseMap links ends here.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP messageMap = {nullptr, &entries[0]};
  return &messageMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the object's own map first, then each base map in turn; within one map the first
// matching entry wins, so a derived class's entry hides a base class's for the same message. For
// WM_COMMAND the notification code and id must also match; for any other message nMessage alone
// decides.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message, UINT nCode, UINT nID) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
       map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
    // Each entries array must end with an entry whose nMessage is 0, which stops this scan.
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nMessage != 0; ++entry) {
      if (entry->nMessage != message) continue;
      if (message == WM_COMMAND && (entry->nCode != nCode || entry->nID != nID)) {
        continue;
      }
      return entry;
    }
  }
  return nullptr;
}

// The handler gets wParam = MAKEWPARAM(nID, nCode) and lParam 0, and its return value is dropped;
// TRUE only tells that some map held the command.
BOOL CCmdTarget::OnCmdMsg(UINT nID, UINT nCode) {
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(WM_COMMAND, nCode, nID);
  if (entry == nullptr) return FALSE;
  entry->pfn(this, MAKEWPARAM(nID, nCode), 0);
  return TRUE;
}

// ------------------------------------------------------------------- CWnd
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
  // Only unhooks this object so the backend stops routing messages to it; the window itself is not
  // destroyed here.
  if (m_hWnd != nullptr) afx::BackendDetachObject(m_hWnd, this);
}

CWnd* CWnd::FromHandle(HWND hWnd) {
  return hWnd != nullptr ? afx::BackendWindowObject(hWnd) : nullptr;
}

// Refuses a null handle or a second attach; it only records the handle and attaches the object,
// and no message is sent.
BOOL CWnd::SubclassWindow(HWND hWnd) {
  if (m_hWnd != nullptr || hWnd == nullptr) return FALSE;
  m_hWnd = hWnd;
  afx::BackendAttachObject(hWnd, this);
  return TRUE;
}

// Goes through WM_SETTEXT so the window's message handling sees the change; with no window the
// send does nothing.
void CWnd::SetWindowText(LPCTSTR lpszString) {
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpszString));
}

void CWnd::GetWindowText(CString& rString) const {
  rString = m_hWnd != nullptr ? afx::BackendGetText(m_hWnd).c_str() : "";
}

// Returns the previous state, TRUE when the window was disabled before the call; FALSE also when
// there is no window.
BOOL CWnd::EnableWindow(BOOL bEnable) {
  if (m_hWnd == nullptr) return FALSE;
  const BOOL wasDisabled = afx::BackendIsEnabled(m_hWnd) ? FALSE : TRUE;
  afx::BackendEnable(m_hWnd, bEnable != FALSE);
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  return m_hWnd != nullptr && afx::BackendIsEnabled(m_hWnd) ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
  return m_hWnd != nullptr && afx::BackendIsVisible(m_hWnd) ? TRUE : FALSE;
}

// Returns whether the window was visible before the call.
BOOL CWnd::ShowWindow(int nCmdShow) {
  if (m_hWnd == nullptr) return FALSE;
  const BOOL wasVisible = IsWindowVisible();
  afx::BackendShowWindow(m_hWnd, nCmdShow);
  return wasVisible;
}

BOOL CWnd::IsIconic() const {
  return m_hWnd != nullptr && afx::BackendIsIconic(m_hWnd) ? TRUE : FALSE;
}

// A null pointer is ignored; without a window the result is the empty rectangle.
void CWnd::GetClientRect(LPRECT lpRect) const {
  if (lpRect == nullptr) return;
  *lpRect = m_hWnd != nullptr ? afx::BackendClientRect(m_hWnd) : RECT{0, 0, 0, 0};
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
  if (lpRect == nullptr) return;
  *lpRect = m_hWnd != nullptr ? afx::BackendWindowRect(m_hWnd) : RECT{0, 0, 0, 0};
}

// The repaint flag is ignored; width and height become right and bottom, so MoveWindow(10, 20,
// 100, 50) gives {10, 20, 110, 70}.
void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL) {
  if (m_hWnd != nullptr) afx::BackendMoveWindow(m_hWnd, RECT{x, y, x + nWidth, y + nHeight});
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
  if (m_hWnd == nullptr) return;
  // An alternate owner with no window gives a null owner, and the window is then centred on the
  // work area.
  HWND owner = pAlternateOwner != nullptr ? pAlternateOwner->m_hWnd : afx::BackendOwner(m_hWnd);
  // A hidden or minimised owner is no place to centre on: the screen is.
  const bool onOwner =
      owner != nullptr && afx::BackendIsVisible(owner) && !afx::BackendIsIconic(owner);
  // The zero rectangle is never used: without an owner the pointer passed on is null and
  // CentredWindowRect falls back to the work area.
  const RECT ownerRect = onOwner ? afx::BackendWindowRect(owner) : RECT{0, 0, 0, 0};
  const RECT placed = afx::CentredWindowRect(
      afx::BackendWindowRect(m_hWnd), onOwner ? &ownerRect : nullptr, afx::BackendWorkArea(m_hWnd));
  afx::BackendMoveWindow(m_hWnd, placed);
}

int CWnd::GetDlgCtrlID() const { return m_hWnd != nullptr ? afx::BackendGetDlgCtrlID(m_hWnd) : 0; }

// Null when there is no window, no control with that id, or no object attached to the control.
CWnd* CWnd::GetDlgItem(int nID) const {
  if (m_hWnd == nullptr) return nullptr;
  return FromHandle(afx::BackendGetDlgItem(m_hWnd, nID));
}

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
  CWnd* item = GetDlgItem(nID);
  if (item != nullptr) item->SetWindowText(lpszString);
}

// Returns the text's length; a missing control empties the string and returns 0.
int CWnd::GetDlgItemText(int nID, CString& rString) const {
  CWnd* item = GetDlgItem(nID);
  if (item == nullptr) {
    rString.Empty();
    return 0;
  }
  item->GetWindowText(rString);
  return rString.GetLength();
}

CWnd* CWnd::SetFocus() {
  // The previous focus is read before the change, so the caller gets the window that lost it
  // (possibly null).
  CWnd* previous = GetFocus();
  if (m_hWnd != nullptr) afx::BackendSetFocus(m_hWnd);
  return previous;
}

CWnd* CWnd::GetFocus() { return FromHandle(afx::BackendGetFocus()); }

// The BOOL argument is ignored; Invalidate and UpdateWindow differ only in the flag they pass to
// BackendInvalidate.
void CWnd::Invalidate(BOOL) {
  if (m_hWnd != nullptr) afx::BackendInvalidate(m_hWnd, false);
}

void CWnd::UpdateWindow() {
  if (m_hWnd != nullptr) afx::BackendInvalidate(m_hWnd, true);
}

// Only window timers: a callback procedure is refused with 0. On success the id given is returned.
UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer) {
  if (m_hWnd == nullptr || lpfnTimer != nullptr) return 0;
  return afx::BackendSetTimer(m_hWnd, nIDEvent, nElapse) ? nIDEvent : 0;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  return m_hWnd != nullptr && afx::BackendKillTimer(m_hWnd, nIDEvent) ? TRUE : FALSE;
}

// Goes through WM_SETICON, so the previous icon is whatever the handler of that message returns.
HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
  return m_hWnd != nullptr ? afx::BackendGetIcon(m_hWnd, bBigIcon != FALSE) : nullptr;
}

// With bRevert the backend resets the menu and the caller gets null; otherwise the menu is wrapped
// by CMenu::FromHandle.
CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
  if (m_hWnd == nullptr) return nullptr;
  HMENU menu = afx::BackendGetSystemMenu(m_hWnd, bRevert != FALSE);
  return bRevert ? nullptr : CMenu::FromHandle(menu);
}

// The context is allocated here and must be handed back to ReleaseDC, which deletes it.
CDC* CWnd::GetDC() { return m_hWnd != nullptr ? new CClientDC(this) : nullptr; }

int CWnd::ReleaseDC(CDC* pDC) {
  if (pDC == nullptr) return 0;
  delete pDC;  // the context reaches the window as it is released
  return 1;
}

// Forwards to the free SendMessage, so the call is synchronous and reaches this window's own
// handling.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd != nullptr ? ::SendMessage(m_hWnd, message, wParam, lParam) : 0;
}

// Leaves m_hWnd as it is; the backend destroys the window.
BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  afx::BackendDestroyWindow(m_hWnd);
  return TRUE;
}

// Always returns TRUE, whatever DoDataExchange does; FALSE moves member values into the controls,
// TRUE reads them back.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange exchange(this, bSaveAndValidate);
  DoDataExchange(&exchange);
  return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Saved and restored because a handler may send further messages to this window; without it,
  // Default() after such a nested send would replay the inner message instead of the outer one.
  const Message saved = m_currentMessage;
  m_currentMessage = Message{message, wParam, lParam};
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  m_currentMessage = saved;
  return result;
}

// WM_COMMAND goes through OnCommand and yields 1 when handled; any other message is looked up by
// message number alone and its handler's return becomes the result.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *pResult = 1;
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, 0, 0);
  if (entry == nullptr) return FALSE;
  *pResult = entry->pfn(this, wParam, lParam);
  return TRUE;
}

// LOWORD is the control or command id and HIWORD the notification code, e.g. MAKEWPARAM(IDOK,
// BN_CLICKED) routes to the IDOK entry.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) { return OnCmdMsg(LOWORD(wParam), HIWORD(wParam)); }

// Replays the message being handled; only meaningful while WindowProc is running.
LRESULT CWnd::Default() {
  return DefWindowProc(m_currentMessage.message, m_currentMessage.wParam, m_currentMessage.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return afx::BackendDefWindowProc(m_hWnd, message, wParam, lParam);
}

// The base handlers all hand the current message to the backend's default processing.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

// A null handle yields 0; otherwise the message is delivered to the window's object and its result
// returned.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hWnd == nullptr) return 0;
  return afx::CallWindowObject(hWnd, message, wParam, lParam);
}

// ------------------------------------------------------------------- DDX
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // Binds once: a control object already attached, or an exchange without a dialog, is left alone;
  // an unknown id gives a null handle, which SubclassWindow refuses.
  if (rControl.m_hWnd != nullptr || pDX->m_pDlgWnd == nullptr) return;
  rControl.SubclassWindow(afx::BackendGetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC));
}

// ---------------------------------------------------------------- CDialog
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
ON_MESSAGE(WM_COMMANDHELP, OnCommandHelp)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  // The window goes first; CWnd's destructor then detaches whatever handle remains.
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  // The members are set before the template lookup, so a failed Create still changes the template,
  // help id and parent.
  m_nIDTemplate = nIDTemplate;
  m_nIDHelp = nIDTemplate;
  m_pParentWnd = pParentWnd;
  const AFX_DLGTEMPLATE* dlgTemplate = AfxFindDialogTemplate(m_nIDTemplate);
  if (dlgTemplate == nullptr || m_hWnd != nullptr) return FALSE;
  HWND parent = pParentWnd != nullptr ? pParentWnd->m_hWnd : nullptr;
  return afx::BackendCreateDialog(this, *dlgTemplate, parent) != nullptr ? TRUE : FALSE;
}

INT_PTR CDialog::DoModal() {
  const AFX_DLGTEMPLATE* dlgTemplate = AfxFindDialogTemplate(m_nIDTemplate);
  // -1 when the template is unknown or the dialog already has a window.
  if (dlgTemplate == nullptr || m_hWnd != nullptr) return -1;
  // Without a parent the application's main window owns the dialog, as
  // MFC's; the backend disables it while the dialog runs.
  CWnd* owner = m_pParentWnd;
  // The main window is never made its own owner.
  if (owner == nullptr && AfxGetMainWnd() != this) owner = AfxGetMainWnd();
  // Set for the whole run so HandleInitDialog can tell a modal dialog from a modeless one.
  m_modal = true;
  const INT_PTR result =
      afx::BackendRunModalDialog(this, *dlgTemplate, owner != nullptr ? owner->m_hWnd : nullptr);
  m_modal = false;
  return result;
}

void CDialog::EndDialog(int nResult) {
  if (m_hWnd != nullptr) afx::BackendEndDialog(m_hWnd, nResult);
}

void CDialog::MapDialogRect(LPRECT lpRect) const {
  // Converts in place with the base units of this dialog's font.
  if (lpRect == nullptr || m_hWnd == nullptr) return;
  *lpRect = afx::MapDialogUnits(*lpRect, afx::BackendDialogBaseUnits(m_hWnd));
}

BOOL CDialog::OnInitDialog() {
  // The dialog's initialisation data first (list items), then the binding.
  AfxForEachDlgInit(m_nIDTemplate, [this](const AFX_DLGINIT& entry) {
    HWND control = afx::BackendGetDlgItem(m_hWnd, entry.controlId);
    if (control != nullptr) {
      ::SendMessage(control, entry.message, 0, reinterpret_cast<LPARAM>(entry.text));
    }
  });
  UpdateData(FALSE);
  return TRUE;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
  // The position before OnInitDialog is kept to tell whether the override moved the dialog.
  RECT before{0, 0, 0, 0};
  GetWindowRect(&before);
  const BOOL focusDefault = OnInitDialog();
  // As MFC does: a dialog still hidden that OnInitDialog did not move is
  // centred, a modal one on its owner, one without an owner on the screen.
  // A modeless dialog with an owner stays where its template puts it.
  if (m_hWnd != nullptr && !IsWindowVisible() &&
      (m_modal || afx::BackendOwner(m_hWnd) == nullptr)) {
    RECT after{0, 0, 0, 0};
    GetWindowRect(&after);
    // Only the top-left corner is compared, so a resize alone still lets the dialog be centred.
    if (after.left == before.left && after.top == before.top) CenterWindow();
  }
  // OnInitDialog's return passes through as the WM_INITDIALOG result.
  return focusDefault;
}

void CDialog::OnOK() {
  // UpdateData reads the controls back into the members before the dialog ends.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::OnCommandHelp(WPARAM, LPARAM lParam) {
  // No context from the caller means the dialog's own topic: HID_BASE_RESOURCE plus the template
  // id. FALSE when there is neither context nor application.
  if (lParam == 0 && m_nIDHelp != 0) lParam = static_cast<LPARAM>(HID_BASE_RESOURCE + m_nIDHelp);
  if (lParam == 0 || AfxGetApp() == nullptr) return FALSE;
  AfxGetApp()->WinHelp(static_cast<UINT_PTR>(lParam), HELP_CONTEXT);
  return TRUE;
}

BOOL CDialog::OnCmdMsg(UINT nID, UINT nCode) {
  if (CWnd::OnCmdMsg(nID, nCode)) return TRUE;
  // Commands the dialog does not handle go on to the application object.
  CWinApp* app = AfxGetApp();
  return app != nullptr && app->OnCmdMsg(nID, nCode) ? TRUE : FALSE;
}

// WM_CLOSE never reaches the backend's default; it becomes an IDCANCEL click, so OnCancel, or an
// override of it, decides whether the dialog closes.
LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // A dialog closes through its cancel command.
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return 0;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

// --------------------------------------------------------------- controls
int CButton::GetCheck() const { return static_cast<int>(::SendMessage(m_hWnd, BM_GETCHECK)); }

// The control wrappers send straight to m_hWnd and return the control's answer, such as the new
// item's index for CB_ADDSTRING.
void CButton::SetCheck(int nCheck) {
  ::SendMessage(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(nCheck));
}

int CComboBox::AddString(LPCTSTR lpszString) {
  return static_cast<int>(
      ::SendMessage(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString)));
}

int CComboBox::GetCount() const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETCOUNT)); }
int CComboBox::GetCurSel() const { return static_cast<int>(::SendMessage(m_hWnd, CB_GETCURSEL)); }

int CComboBox::SetCurSel(int nSelect) {
  return static_cast<int>(::SendMessage(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(nSelect)));
}

BOOL CComboBox::GetDroppedState() const {
  return static_cast<BOOL>(::SendMessage(m_hWnd, CB_GETDROPPEDSTATE));
}
