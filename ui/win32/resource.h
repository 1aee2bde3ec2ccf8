// Resource and control numbers of the Windows desktop program, shared by ztserver.rc and the
// dialog classes. Plain #defines: the resource compiler reads this file too.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
#define IDR_MAINFRAME 128  // the program file's own icon
#define IDD_HOME 100
#define IDD_MAIN 102
#define IDD_ABOUT 103
#define IDD_OPTION 104
#define IDD_HELP 105
#define IDD_IPADDR 106
#define IDD_WEB_REMOTE 107
#define IDR_TRAY_MENU 143
#define IDB_ABOUT 145
#define IDI_APP 146
#define IDR_DEVICE_MENU 147
#define IDB_QRCODE 154

#define IDC_TAB 1000
#define IDC_DEVICE_LIST 1002
#define IDC_BOOT_RUN 1003
#define IDC_AUTH 1004
#define IDC_USER 1005
#define IDC_PASSWORD 1006
#define IDC_USE_PORT 1007
#define IDC_PORT 1008
#define IDC_RESTORE 1009
#define IDC_RESTART 1010
#define IDC_WEBSITE_LINK 1010
#define IDC_WEBSITE 1012
#define IDC_STATUS 1013
#define IDC_SAVE_PATH 1013
#define IDC_ADDRESS 1014
#define IDC_ALL_ADDRESSES 1021
#define IDC_HELP_BUTTON 1022
#define IDC_BROWSE 1022
#define IDC_WEB_SWITCH 1030
#define IDC_WEB_NOTE 1031
#define IDC_WEB_CODE 1032
#define IDC_WEB_LINK 1033
#define IDC_WEB_ERROR 1034
#define IDC_WEB_NEW_LINK 1035
// The devices page's transfer rows, made at run time: row i has label 1100+2i and bar 1101+2i.
#define IDC_TRANSFER_FIRST 1100

#define ID_TRAY_WEBSITE 32777
#define ID_TRAY_OPEN_PANEL 32778
#define ID_TRAY_RESTART 32779
#define ID_TRAY_AUTORUN 32780
#define ID_DEVICE_SEND_FILE 32789
#define ID_DEVICE_DISCONNECT 32791
#define ID_TRAY_HELP_PAGE 32792
#define ID_DEVICE_OPEN_PHONE 32794
#define ID_TRAY_WEB_REMOTE 32800
#define ID_APP_ABOUT 57664
#define ID_APP_EXIT 57665

// The program's window messages.
#define WM_TRAY_NOTIFY (WM_USER + 10)         // 1034: tray icon mouse events
#define WM_DEVICES_CHANGED (WM_USER + 1001)   // 2025: the devices page refreshes
#define WM_SETTINGS_CHANGED (WM_USER + 1002)  // 2026: the options page reloads
