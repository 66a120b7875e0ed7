// SPDX-License-Identifier: MIT
// RQ207Test.rc.cpp - the program's resources: the panel's and the About
// box's dialog templates, the panel's initialisation data, the string table,
// the program icon, the version resource and the help topics.
#include <iterator>

#include "resource.h"
#include "stdafx.h"

namespace {

// ---------------------------------------------------------------- IDD_PANEL
const AFX_DLGITEM kPanelControls[] = {
    PUSHBUTTON("退出", IDCANCEL, 57, 152, 50, 14),
    LTEXT("DO通道", IDC_STATIC, 7, 17, 25, 8),
    LTEXT("DI通道", IDC_STATIC, 77, 15, 25, 8),
    EDITTEXT(IDC_DO_VALUE, 33, 42, 40, 14, ES_AUTOHSCROLL | ES_READONLY),
    EDITTEXT(IDC_DI_VALUE, 111, 41, 40, 14, ES_AUTOHSCROLL | ES_READONLY),
    COMBOBOX(IDC_DO_CHANNEL, 36, 15, 24, 140, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
    COMBOBOX(IDC_DI_CHANNEL, 110, 13, 24, 135, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
    LTEXT("DO值", IDC_STATIC, 7, 46, 17, 8),
    LTEXT("DI值", IDC_STATIC, 84, 46, 17, 8),
    CONTROL("", IDC_DO0_BIT0, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 140, 75, 8, 8),
    CONTROL("", IDC_DO0_BIT1, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 124, 75, 8, 8),
    CONTROL("", IDC_DO0_BIT2, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 110, 75, 8, 8),
    CONTROL("", IDC_DO0_BIT3, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 94, 75, 8, 8),
    CONTROL("", IDC_DO0_BIT4, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 80, 75, 8, 8),
    CONTROL("", IDC_DO0_BIT5, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 64, 75, 8, 8),
    CONTROL("", IDC_DO0_BIT6, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 50, 75, 8, 8),
    CONTROL("", IDC_DO0_BIT7, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 34, 75, 8, 8),
    LTEXT("", IDC_DI_LAMP0, 140, 103, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP1, 124, 103, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP2, 110, 103, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP3, 94, 103, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP4, 80, 103, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP5, 64, 103, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP6, 50, 103, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP7, 34, 103, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("DO", IDC_STATIC, 7, 73, 9, 8),
    LTEXT("DI", IDC_STATIC, 7, 98, 9, 8),
    LTEXT("高电平", IDC_STATIC, 21, 128, 25, 8),
    LTEXT("低电平", IDC_STATIC, 107, 128, 25, 8),
    LTEXT("", IDC_LEGEND_HIGH, 53, 128, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_LEGEND_LOW, 137, 128, 8, 8, 0, WS_EX_DLGMODALFRAME),
    CONTROL("", IDC_DO1_BIT0, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 139, 62, 8, 8),
    CONTROL("", IDC_DO1_BIT1, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 123, 62, 8, 8),
    CONTROL("", IDC_DO1_BIT2, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 109, 62, 8, 8),
    CONTROL("", IDC_DO1_BIT3, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 93, 62, 8, 8),
    CONTROL("", IDC_DO1_BIT4, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 79, 62, 8, 8),
    CONTROL("", IDC_DO1_BIT5, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 63, 62, 8, 8),
    CONTROL("", IDC_DO1_BIT6, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 49, 62, 8, 8),
    CONTROL("", IDC_DO1_BIT7, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 33, 62, 8, 8),
    LTEXT("", IDC_DI_LAMP8, 140, 93, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP9, 124, 93, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP10, 110, 93, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP11, 94, 93, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP12, 80, 93, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP13, 64, 93, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP14, 50, 93, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("", IDC_DI_LAMP15, 34, 93, 8, 8, 0, WS_EX_DLGMODALFRAME),
};

// The panel, 160 by 173 dialog units, has WS_VISIBLE, so it shows as soon as DoModal creates it.
// The item order in kPanelControls is the dialog's order, so the Exit button is the first tab
// stop. In each row of check boxes and lamps, bit 0 is rightmost (x 140) and bit 7 leftmost (x
// 34), so a row reads like the hex value beside it. Channel 1's rows sit above channel 0's: DO at
// y 62 over 75, lamps at y 93 over 103.
const AFX_DLGTEMPLATE kPanel = {
    .id = IDD_PANEL,
    .x = 0,
    .y = 0,
    .cx = 160,
    .cy = 173,
    .style = DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
    .exStyle = WS_EX_APPWINDOW,
    .caption = "RQ207客户测试程序",
    .font = FONT(9, "宋体", FW_NORMAL, FALSE, DEFAULT_CHARSET),
    .items = kPanelControls,
    .itemCount = std::size(kPanelControls),
};

// ---------------------------------------------------------------- IDD_ABOUT
const AFX_DLGITEM kAboutControls[] = {
    ICON(IDI_PROGRAM, IDC_STATIC, 11, 17, 20, 20),
    LTEXT("RQ207Test 1.0 版", IDC_STATIC, 40, 10, 119, 8, SS_NOPREFIX),
    LTEXT("RQ207 数字I/O卡手动测试工具", IDC_STATIC, 40, 25, 119, 8),
    DEFPUSHBUTTON("确定", IDOK, 178, 7, 50, 14, WS_GROUP),
};

// The About box, 235 by 55 units, has no WS_VISIBLE, so it appears only while CAboutBox::DoModal
// runs. DEFPUSHBUTTON makes OK the default button, so Enter closes the box as well. Its icon is
// IDI_PROGRAM, the same picture the panel uses.
const AFX_DLGTEMPLATE kAbout = {
    .id = IDD_ABOUT,
    .x = 0,
    .y = 0,
    .cx = 235,
    .cy = 55,
    .style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    .exStyle = 0,
    .caption = "关于 RQ207Test",
    .font = FONT(9, "宋体"),
    .items = kAboutControls,
    .itemCount = std::size(kAboutControls),
};

// Each template carries its own id, and the dialog classes name that id as IDD, so every dialog
// the program opens must have an entry here.
const AFX_DLGTEMPLATE* const kDialogs[] = {&kAbout, &kPanel};

// Items of the two channel lists, in the order they are added.
const AFX_DLGINIT kDlgInit[] = {
    {IDD_PANEL, IDC_DO_CHANNEL, CB_ADDSTRING, "0"},
    {IDD_PANEL, IDC_DO_CHANNEL, CB_ADDSTRING, "1"},
    {IDD_PANEL, IDC_DI_CHANNEL, CB_ADDSTRING, "0"},
    {IDD_PANEL, IDC_DI_CHANNEL, CB_ADDSTRING, "1"},
};

// ------------------------------------------------------------- STRINGTABLE
const AFX_STRINGRES kStrings[] = {
    {IDS_ABOUT_ENTRY, "关于 RQ207Test(&A)..."},
};

// -------------------------------------------------------------- IDI_PROGRAM
// 36 x 36, 24-bit with a mask; the picture is kept in res/RQ207Test.xpm.
#include "res/RQ207Test.xpm"

// Binds IDI_PROGRAM to the XPM picture included above. The panel's constructor loads it by that id
// for the title bar, the minimised drawing and the drag cursor.
const AFX_ICONRES kIcons[] = {
    {IDI_PROGRAM, RQ207Test_xpm},
};

// ---------------------------------------------------------------- VERSION
const AFX_VERSIONSTRING kVersionStrings[] = {
    {"CompanyName", ""},
    {"FileDescription", "RQ207Test Microsoft 基础类应用程序"},
    {"FileVersion", "1, 0, 0, 1"},
    {"InternalName", "RQ207Test"},
    {"ProductName", "RQ207Test 应用程序"},
    {"ProductVersion", "1, 0, 0, 1"},
};

const AFX_VERSIONINFO kVersion = {
    .fileVersion = {1, 0, 0, 1},
    .productVersion = {1, 0, 0, 1},
    .language = 0x0804,  // Chinese (PRC)
    .codePage = 936,
    .strings = kVersionStrings,
    .stringCount = std::size(kVersionStrings),
};

// ------------------------------------------------------------- help topics
// Anchors in RQ207Test.html for the help contexts F1 asks for: F1 asks the
// main window, the panel, for its topic.
const AFX_HELPTOPIC kHelpTopics[] = {
    {HIDD_PANEL, "HIDD_PANEL"},
};

// Every table is listed with its length from std::size, so adding an entry needs no count edited
// by hand. The dlgInit rows fill each channel list with "0" and then "1". Both lists are CBS_SORT,
// which keeps that order, so a list index is the channel number that SelectDoChannel and
// SelectDiChannel receive.
const AFX_RESOURCES kResources = {
    .dialogs = kDialogs,
    .dialogCount = std::size(kDialogs),
    .dlgInit = kDlgInit,
    .dlgInitCount = std::size(kDlgInit),
    .strings = kStrings,
    .stringCount = std::size(kStrings),
    .icons = kIcons,
    .iconCount = std::size(kIcons),
    .version = &kVersion,
    .helpTopics = kHelpTopics,
    .helpTopicCount = std::size(kHelpTopics),
};

}  // namespace

// This is the only reference to kResources from outside the unnamed namespace; AFX_RESOURCE_SCRIPT
// takes the whole set at once.
AFX_RESOURCE_SCRIPT(kResources);
