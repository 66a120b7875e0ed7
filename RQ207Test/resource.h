// SPDX-License-Identifier: MIT
// resource.h - ids of the RQ207Test resources.
#ifndef RQ207TEST_RESOURCE_H
#define RQ207TEST_RESOURCE_H

#define IDD_ABOUT 100
#define IDS_ABOUT_ENTRY 101
#define IDD_PANEL 102
#define IDI_PROGRAM 128

#define IDC_DO_VALUE 1000
#define IDC_DI_VALUE 1001
#define IDC_DO_CHANNEL 1002
#define IDC_DI_CHANNEL 1003
#define IDC_DO0_BIT0 1004
#define IDC_DO0_BIT1 1005
#define IDC_DO0_BIT2 1006
#define IDC_DO0_BIT3 1007
#define IDC_DO0_BIT4 1008
#define IDC_DO0_BIT5 1009
#define IDC_DO0_BIT6 1010
#define IDC_DO0_BIT7 1011
#define IDC_DI_LAMP0 1012
#define IDC_DI_LAMP1 1013
#define IDC_DI_LAMP2 1014
#define IDC_DI_LAMP3 1015
#define IDC_DI_LAMP4 1016
#define IDC_DI_LAMP5 1017
#define IDC_DI_LAMP6 1018
#define IDC_DI_LAMP7 1019
#define IDC_LEGEND_HIGH 1020
#define IDC_LEGEND_LOW 1021
#define IDC_DO1_BIT0 1022
#define IDC_DO1_BIT1 1023
#define IDC_DO1_BIT2 1024
#define IDC_DO1_BIT3 1025
#define IDC_DO1_BIT4 1026
#define IDC_DO1_BIT5 1027
#define IDC_DO1_BIT6 1028
#define IDC_DO1_BIT7 1029
#define IDC_DI_LAMP8 1030
#define IDC_DI_LAMP9 1031
#define IDC_DI_LAMP10 1032
#define IDC_DI_LAMP11 1033
#define IDC_DI_LAMP12 1034
#define IDC_DI_LAMP13 1035
#define IDC_DI_LAMP14 1036
#define IDC_DI_LAMP15 1037

// Help context of the panel (HID_BASE_RESOURCE + its template id): the
// topic F1 asks for in the help file.
#define HIDD_PANEL 0x20066

// System-menu command of the About entry (low four bits clear, below 0xF000).
#define ID_ABOUT_ENTRY 0x0010

#endif  // RQ207TEST_RESOURCE_H
