// SPDX-License-Identifier: MIT
// RQ207Test.h - the application object of the RQ207 I/O test tool.
#ifndef RQ207TEST_RQ207TEST_H
#define RQ207TEST_RQ207TEST_H

#include "resource.h"
#include "stdafx.h"

class CIoTestApp : public CWinApp {
 public:
  CIoTestApp() = default;

  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

extern CIoTestApp theApp;

#endif  // RQ207TEST_RQ207TEST_H
