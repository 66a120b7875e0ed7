// SPDX-License-Identifier: MIT
// RQ207TestDlg.cpp - the test panel.
#include "RQ207TestDlg.h"

#include <cstdlib>

#include "RQ207.h"
#include "RQ207Test.h"

// The card's device handle, owned by the panel: opened when its window is
// created, closed when it is destroyed.
static HANDLE g_hDevice = INVALID_HANDLE_VALUE;

// ---------------------------------------------------------------- About box
// No parent: its modal run takes the main window, the panel, as owner.
CAboutBox::CAboutBox() : CDialog(CAboutBox::IDD) {}

void CAboutBox::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

// ------------------------------------------------------------------- panel
CIoTestDlg::CIoTestDlg(CWnd* pParent)
    : CDialog(CIoTestDlg::IDD, pParent),
      m_hIcon(AfxGetApp()->LoadIcon(IDI_PROGRAM)),
      m_do0(0),
      m_di0(0),
      m_do1(0),
      m_di1(0),
      m_doChannel(0),
      m_diChannel(0) {}

// Binds the check boxes and channel lists to their members. CDialog::OnInitDialog runs this
// exchange, so OnInitDialog calls the base class before it touches m_doChannelList or
// m_diChannelList.
void CIoTestDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_DO1_BIT1, m_do1Bit1);
  DDX_Control(pDX, IDC_DO1_BIT0, m_do1Bit0);
  DDX_Control(pDX, IDC_DO1_BIT7, m_do1Bit7);
  DDX_Control(pDX, IDC_DO1_BIT6, m_do1Bit6);
  DDX_Control(pDX, IDC_DO1_BIT5, m_do1Bit5);
  DDX_Control(pDX, IDC_DO1_BIT4, m_do1Bit4);
  DDX_Control(pDX, IDC_DO1_BIT3, m_do1Bit3);
  DDX_Control(pDX, IDC_DO1_BIT2, m_do1Bit2);
  DDX_Control(pDX, IDC_DO0_BIT7, m_do0Bit7);
  DDX_Control(pDX, IDC_DO0_BIT6, m_do0Bit6);
  DDX_Control(pDX, IDC_DO0_BIT5, m_do0Bit5);
  DDX_Control(pDX, IDC_DO0_BIT4, m_do0Bit4);
  DDX_Control(pDX, IDC_DO0_BIT3, m_do0Bit3);
  DDX_Control(pDX, IDC_DO0_BIT2, m_do0Bit2);
  DDX_Control(pDX, IDC_DO0_BIT1, m_do0Bit1);
  DDX_Control(pDX, IDC_DO0_BIT0, m_do0Bit0);
  DDX_Control(pDX, IDC_DI_CHANNEL, m_diChannelList);
  DDX_Control(pDX, IDC_DO_CHANNEL, m_doChannelList);
}

// Gives each of the 16 check boxes its own handler, and routes the two lists' selection changes,
// the timer and the window's creation and destruction.
BEGIN_MESSAGE_MAP(CIoTestDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_CREATE()
ON_WM_TIMER()
ON_CBN_SELCHANGE(IDC_DI_CHANNEL, OnSelchangeDiChannel)
ON_CBN_SELCHANGE(IDC_DO_CHANNEL, OnSelchangeDoChannel)
ON_BN_CLICKED(IDC_DO0_BIT0, OnDo0Bit0)
ON_BN_CLICKED(IDC_DO0_BIT1, OnDo0Bit1)
ON_BN_CLICKED(IDC_DO0_BIT2, OnDo0Bit2)
ON_BN_CLICKED(IDC_DO0_BIT3, OnDo0Bit3)
ON_BN_CLICKED(IDC_DO0_BIT4, OnDo0Bit4)
ON_BN_CLICKED(IDC_DO0_BIT5, OnDo0Bit5)
ON_BN_CLICKED(IDC_DO0_BIT6, OnDo0Bit6)
ON_BN_CLICKED(IDC_DO0_BIT7, OnDo0Bit7)
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_DO1_BIT0, OnDo1Bit0)
ON_BN_CLICKED(IDC_DO1_BIT1, OnDo1Bit1)
ON_BN_CLICKED(IDC_DO1_BIT2, OnDo1Bit2)
ON_BN_CLICKED(IDC_DO1_BIT3, OnDo1Bit3)
ON_BN_CLICKED(IDC_DO1_BIT4, OnDo1Bit4)
ON_BN_CLICKED(IDC_DO1_BIT5, OnDo1Bit5)
ON_BN_CLICKED(IDC_DO1_BIT6, OnDo1Bit6)
ON_BN_CLICKED(IDC_DO1_BIT7, OnDo1Bit7)
END_MESSAGE_MAP()

int CIoTestDlg::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CDialog::OnCreate(lpCreateStruct) == -1) return -1;

  // OnCreate runs before OnInitDialog, so the device is already open when the first OutputDo
  // writes to it.
  g_hDevice = RQ207_OpenDevice(0);
  if (g_hDevice == INVALID_HANDLE_VALUE) {
    // No card: tell the person, beep once the box is gone, and end here;
    // the panel is never shown.
    AfxMessageBox("error open Rq207 Device!", MB_OK);
    Beep(1000, 300);
    exit(0);
  }
  return 0;
}

BOOL CIoTestDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  // The About entry at the end of the system menu.
  CMenu* pSysMenu = GetSystemMenu(FALSE);
  // GetSystemMenu can return null; in that case the panel simply has no About entry.
  if (pSysMenu != nullptr) {
    CString strAboutEntry;
    strAboutEntry.LoadString(IDS_ABOUT_ENTRY);
    // An empty string from the table leaves the menu unchanged: neither the separator nor the
    // entry is added.
    if (!strAboutEntry.IsEmpty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, ID_ABOUT_ENTRY, strAboutEntry);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // Channel 0 is selected first: channel 1's boxes start disabled.
  for (int nID = IDC_DO1_BIT0; nID <= IDC_DO1_BIT7; ++nID) GetDlgItem(nID)->EnableWindow(FALSE);

  // The kept bytes and the selections start at zero, which matches the unchecked boxes and the
  // lists set to index 0 below.
  m_do0 = 0;
  m_di0 = 0;
  m_do1 = 0;
  m_di1 = 0;
  m_doChannel = 0;
  m_diChannel = 0;

  m_doChannelList.SetCurSel(0);
  m_diChannelList.SetCurSel(0);

  // Writes 0 to DO channel 0, so the card's output agrees with the cleared boxes, and shows 0x0.
  OutputDo();

  // Polls every 100 ms, since SetTimer takes milliseconds; each tick reads only the selected DI
  // channel.
  SetTimer(ID_LAMP_TIMER, LAMP_TIMER_PERIOD, nullptr);

  return TRUE;  // the focus goes to the first tab stop, the Exit button
}

void CIoTestDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  // The low four bits of a system command are the system's own.
  if ((nID & 0xFFF0) == ID_ABOUT_ENTRY) {
    CAboutBox dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CIoTestDlg::OnPaint() {
  if (IsIconic()) {
    // Minimised: the program icon, centred in the client area.
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    // The centring rounds half a pixel up: with a client width of 33 and an icon width of 32, x =
    // (33 - 32 + 1) / 2 = 1.
    const int x = (rect.Width() - cxIcon + 1) / 2;
    const int y = (rect.Height() - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

// The picture shown while the minimised panel is dragged.
HCURSOR CIoTestDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CIoTestDlg::OnTimer(UINT_PTR nIDEvent) {
  CDialog::OnTimer(nIDEvent);
  // FillLamp paints straight onto each control outside any paint message, so nothing keeps the
  // colour. Each tick therefore redraws the legend lamps as well as the input lamps.
  if (nIDEvent == ID_LAMP_TIMER) {
    FillLamp(IDC_LEGEND_HIGH, LAMP_HIGH);
    FillLamp(IDC_LEGEND_LOW, LAMP_LOW);
    InputDi();
  }
}

void CIoTestDlg::OnDestroy() {
  CDialog::OnDestroy();
  // The ticks stop before the device goes, so no request follows the close.
  KillTimer(ID_LAMP_TIMER);
  // A failed open exits in OnCreate before the panel exists, so g_hDevice here is the handle that
  // OnCreate opened.
  RQ207_CloseDevice(g_hDevice);
}

// ------------------------------------------------------------ panel rules
void CIoTestDlg::SetDoBit(int channel, int bit, int state) {
  int& value = channel == 0 ? m_do0 : m_do1;
  // Clears the bit, then adds state times the bit's weight; GetCheck gives 1 for a checked box and
  // 0 for a clear one. Example: m_do0 = 0x05 with bit 1 checked gives (0x05 & 0xFFFD) + 2 = 0x07.
  // OutputDo sends the selected channel's byte, which is this one, because the other channel's
  // boxes are disabled.
  value = (value & (0xFFFF & ~(1 << bit))) + state * (1 << bit);
  OutputDo();
}

void CIoTestDlg::SelectDoChannel(int sel) {
  m_doChannel = sel;
  // Only the selected channel's row of boxes is enabled. The other row keeps its checks and its
  // byte until it is selected again.
  for (int bit = 0; bit < 8; ++bit) GetDlgItem(IDC_DO0_BIT0 + bit)->EnableWindow(sel == 0);
  for (int bit = 0; bit < 8; ++bit) GetDlgItem(IDC_DO1_BIT0 + bit)->EnableWindow(sel != 0);
  // The newly selected channel gets its kept byte again.
  OutputDo();
}

void CIoTestDlg::SelectDiChannel(int sel) {
  // Read at the next tick.
  m_diChannel = sel;
}

void CIoTestDlg::OutputDo() {
  CString text;
  // Channel 0's byte is shown as it is. Channel 1's byte is shown shifted left by 8, like the DI
  // side, so m_do1 = 0x07 is written to the card as 0x07 but shown as 0x700.
  if (m_doChannel == 0) {
    RQ207_DO(g_hDevice, m_doChannel, m_do0);
    text.Format("0x%x", m_do0);
  } else {
    RQ207_DO(g_hDevice, m_doChannel, m_do1);
    text.Format("0x%x", m_do1 << 8);
  }
  SetDlgItemText(IDC_DO_VALUE, text);
}

void CIoTestDlg::InputDi() {
  CString text;
  if (m_diChannel == 0) {
    m_di0 = RQ207_DI(g_hDevice, 0);
    text.Format("0x%x", m_di0);
  } else {
    // Shifting channel 1 left by 8 puts its bits under lamps 8-15. For example, a read of 0x05
    // gives 0x500 and lights lamps 8 and 10 red. A failed read returns 255, which lights all
    // eight.
    m_di1 = RQ207_DI(g_hDevice, m_diChannel) << 8;
    text.Format("0x%x", m_di1);
  }
  SetDlgItemText(IDC_DI_VALUE, text);

  // All sixteen lamps are painted on every tick. With channel 0 selected the value has no bits
  // above 7, so lamps 8-15 are green; with channel 1 selected, lamps 0-7 are green.
  for (int bit = 0; bit < 8; ++bit) PaintLamp(IDC_DI_LAMP0 + bit, bit);
  for (int bit = 0; bit < 8; ++bit) PaintLamp(IDC_DI_LAMP8 + bit, 8 + bit);
}

COLORREF CIoTestDlg::LampColour(int bit) const {
  const int value = m_diChannel == 0 ? m_di0 : m_di1;
  return (value & (1 << bit)) != 0 ? LAMP_HIGH : LAMP_LOW;
}

void CIoTestDlg::PaintLamp(int nID, int bit) { FillLamp(nID, LampColour(bit)); }

void CIoTestDlg::FillLamp(int nID, COLORREF colour) {
  CWnd* pLamp = GetDlgItem(nID);
  CRect rect;
  pLamp->GetClientRect(&rect);
  // Each GetDC is paired with a ReleaseDC, because a device context from GetDC must be given back
  // after use.
  CDC* pDC = pLamp->GetDC();
  pDC->FillSolidRect(&rect, colour);
  pLamp->ReleaseDC(pDC);
}

// ---------------------------------------------------------------- handlers
void CIoTestDlg::OnSelchangeDiChannel() { SelectDiChannel(m_diChannelList.GetCurSel()); }
void CIoTestDlg::OnSelchangeDoChannel() { SelectDoChannel(m_doChannelList.GetCurSel()); }

// Each box passes its own channel and bit. The boxes are BS_AUTOCHECKBOX, so the check state has
// already changed by the time BN_CLICKED arrives.
void CIoTestDlg::OnDo0Bit0() { SetDoBit(0, 0, m_do0Bit0.GetCheck()); }
void CIoTestDlg::OnDo0Bit1() { SetDoBit(0, 1, m_do0Bit1.GetCheck()); }
void CIoTestDlg::OnDo0Bit2() { SetDoBit(0, 2, m_do0Bit2.GetCheck()); }
void CIoTestDlg::OnDo0Bit3() { SetDoBit(0, 3, m_do0Bit3.GetCheck()); }
void CIoTestDlg::OnDo0Bit4() { SetDoBit(0, 4, m_do0Bit4.GetCheck()); }
void CIoTestDlg::OnDo0Bit5() { SetDoBit(0, 5, m_do0Bit5.GetCheck()); }
void CIoTestDlg::OnDo0Bit6() { SetDoBit(0, 6, m_do0Bit6.GetCheck()); }
void CIoTestDlg::OnDo0Bit7() { SetDoBit(0, 7, m_do0Bit7.GetCheck()); }

void CIoTestDlg::OnDo1Bit0() { SetDoBit(1, 0, m_do1Bit0.GetCheck()); }
void CIoTestDlg::OnDo1Bit1() { SetDoBit(1, 1, m_do1Bit1.GetCheck()); }
void CIoTestDlg::OnDo1Bit2() { SetDoBit(1, 2, m_do1Bit2.GetCheck()); }
void CIoTestDlg::OnDo1Bit3() { SetDoBit(1, 3, m_do1Bit3.GetCheck()); }
void CIoTestDlg::OnDo1Bit4() { SetDoBit(1, 4, m_do1Bit4.GetCheck()); }
void CIoTestDlg::OnDo1Bit5() { SetDoBit(1, 5, m_do1Bit5.GetCheck()); }
void CIoTestDlg::OnDo1Bit6() { SetDoBit(1, 6, m_do1Bit6.GetCheck()); }
void CIoTestDlg::OnDo1Bit7() { SetDoBit(1, 7, m_do1Bit7.GetCheck()); }
