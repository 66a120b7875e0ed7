// SPDX-License-Identifier: MIT
// The test program's resource ids, as a Windows program's resource.h: the
// resource script and, on Windows, the resource file (framework_tests.rc)
// read them.
#ifndef RQ207_FRAMEWORK_TEST_RESOURCE_H
#define RQ207_FRAMEWORK_TEST_RESOURCE_H

#define IDD_TEST 200
#define IDS_TEST 201
#define IDI_TEST 210
#define IDC_PUSH 300
#define IDC_CHECK 301
#define IDC_LIST 302
#define IDC_TEXT 303
#define IDC_LAMP 304
#define IDC_PICTURE 305

#endif  // RQ207_FRAMEWORK_TEST_RESOURCE_H
