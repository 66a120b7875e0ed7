// SPDX-License-Identifier: MIT
// RQ207Test.cpp - program start: run the test panel as a modal dialog.
#include "RQ207Test.h"

#include "RQ207TestDlg.h"

BEGIN_MESSAGE_MAP(CIoTestApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

CIoTestApp theApp;

BOOL CIoTestApp::InitInstance() {
  AfxEnableControlContainer();
  Enable3dControlsStatic();

  CIoTestDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();  // every way of closing the panel ends the program alike

  // The panel has closed: end the program instead of running a message loop.
  return FALSE;
}
