// SPDX-License-Identifier: MIT
// RQ207TestDlg.h - the test panel: two digital output channels driven bit
// by bit from check boxes, two digital input channels shown on lamps.
#ifndef RQ207TEST_RQ207TESTDLG_H
#define RQ207TEST_RQ207TESTDLG_H

#include "resource.h"
#include "stdafx.h"

// Lamp colours (COLORREF 0x00BBGGRR): a set input bit is red, a clear one green.
#define LAMP_HIGH RGB(255, 0, 0)
#define LAMP_LOW RGB(0, 255, 0)

// The window timer that polls the inputs.
#define ID_LAMP_TIMER 1
#define LAMP_TIMER_PERIOD 100

// The About box: the program's icon, name and version, and an OK button.
class CAboutBox : public CDialog {
 public:
  CAboutBox();

  enum { IDD = IDD_ABOUT };

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};

class CIoTestDlg : public CDialog {
 public:
  explicit CIoTestDlg(CWnd* pParent = nullptr);

  enum { IDD = IDD_PANEL };

  // Controls bound by data exchange.
  CButton m_do1Bit1;
  CButton m_do1Bit0;
  CButton m_do1Bit7;
  CButton m_do1Bit6;
  CButton m_do1Bit5;
  CButton m_do1Bit4;
  CButton m_do1Bit3;
  CButton m_do1Bit2;
  CButton m_do0Bit7;
  CButton m_do0Bit6;
  CButton m_do0Bit5;
  CButton m_do0Bit4;
  CButton m_do0Bit3;
  CButton m_do0Bit2;
  CButton m_do0Bit1;
  CButton m_do0Bit0;
  CComboBox m_diChannelList;
  CComboBox m_doChannelList;

 protected:
  HICON m_hIcon;

  // Panel state: the bytes kept for the outputs, the last inputs read (DI
  // channel 1 stored shifted left by 8) and the selected channels.
  int m_do0;
  int m_di0;
  int m_do1;
  int m_di1;
  int m_doChannel;
  int m_diChannel;

  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  // The panel's rules.
  void SetDoBit(int channel, int bit, int state);
  void SelectDoChannel(int sel);
  void SelectDiChannel(int sel);
  void OutputDo();
  void InputDi();
  COLORREF LampColour(int bit) const;
  void PaintLamp(int nID, int bit);
  void FillLamp(int nID, COLORREF colour);

  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnSelchangeDiChannel();
  afx_msg void OnSelchangeDoChannel();
  afx_msg void OnDo0Bit0();
  afx_msg void OnDo0Bit1();
  afx_msg void OnDo0Bit2();
  afx_msg void OnDo0Bit3();
  afx_msg void OnDo0Bit4();
  afx_msg void OnDo0Bit5();
  afx_msg void OnDo0Bit6();
  afx_msg void OnDo0Bit7();
  afx_msg void OnDestroy();
  afx_msg void OnDo1Bit0();
  afx_msg void OnDo1Bit1();
  afx_msg void OnDo1Bit2();
  afx_msg void OnDo1Bit3();
  afx_msg void OnDo1Bit4();
  afx_msg void OnDo1Bit5();
  afx_msg void OnDo1Bit6();
  afx_msg void OnDo1Bit7();

  DECLARE_MESSAGE_MAP()
};

#endif  // RQ207TEST_RQ207TESTDLG_H
