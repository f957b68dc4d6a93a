// Resource ids of the Client Manager's resource module: dialogs, menus and their commands,
// icons. Control ids are those of the dialogs in cmzebnls.rc; string ids are listed there.
#pragma once

// Dialogs
#define IDD_TRAY 102
#define IDD_DIAGNOSTICS 104
#define IDD_LINK_RESULTS 105
#define IDD_MONITOR_SELECT 150
#define IDD_MONITOR_RESULTS 151
#define IDD_LINK_SELECT 153
#define IDD_LOG_SETTINGS 154
#define IDD_LINK_HISTORY 162
#define IDD_MESSAGE 165
#define IDD_VERSION 166
#define IDD_LOG_COMMENT 171
#define IDD_BS_NAMES 172
#define IDD_CERTIFICATION 1015
#define IDD_NETWORK_STATUS 1016

// Menus
#define IDR_STATUS_MENU 139
#define IDR_TRAY_MENU 212

// Commands of the tray menu (212) and the status window's menu (139)
#define ID_TRAY_CERTIFICATION 32775
#define ID_TRAY_STARTUP 32776
#define ID_TRAY_EXIT 32794
#define ID_TRAY_STATUS 32797
#define ID_STATUS_CLOSE 32801
#define ID_STATUS_LINK_TEST 32804
#define ID_STATUS_SITE_MONITOR 32805
#define ID_STATUS_DIAGNOSTICS 32806
#define ID_STATUS_HELP_INDEX 32807
#define ID_STATUS_VERSION 32808
#define ID_STATUS_NO_PROFILE 32810
#define ID_TRAY_HELP_INDEX 32814
#define ID_TRAY_VERSION 32815
#define ID_TRAY_RADIO_ON 32816
#define ID_TRAY_RADIO_OFF 32817
#define ID_TRAY_PROFILES 32818
#define ID_STATUS_PROFILES 32819
#define ID_STATUS_RADIO_ON 32820
#define ID_STATUS_RADIO_OFF 32821
#define ID_ZEROCONF_OFF 32823
#define ID_ZEROCONF_ON 32824
#define ID_PROFILE_FIRST 32900

// Icons: the window icon, the tray and status icons by level, the connection animation
#define IDI_STATUS_START 213
#define IDI_WINDOW 3000
#define IDI_LEVEL_FIRST 3001 // 3001 to 3009
#define IDI_CARD 3010
#define IDI_ANIM_COMPUTER 3011
#define IDI_LOG_ON 3012
#define IDI_LOG_WRITTEN 3013
#define IDI_ANIM_NO_STATION 3014
#define IDI_ANIM_STATION 3015
#define IDI_ANIM_IDLE 3016        // also: no logging
#define IDI_ANIM_FRAME_FIRST 3017 // 3017 to 3040
#define IDI_ANIM_NAMED_STATION 3047
#define IDI_ANIM_NAMED_STATION_2 3048

// Controls that nothing addresses
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
