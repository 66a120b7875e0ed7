// SPDX-License-Identifier: MIT
// stdafx.h - the framework headers every source of the program uses.
#ifndef RQ207TEST_STDAFX_H
#define RQ207TEST_STDAFX_H

#include <afxwin.h>

#endif  // RQ207TEST_STDAFX_H
