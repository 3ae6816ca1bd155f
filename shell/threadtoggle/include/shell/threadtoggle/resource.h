// Resource ids of Threadtoggle (res/threadtoggle.rc), shared with the code.
#pragma once

#define IDS_CLASSIC 1
#define IDS_THREADED 2
#define IDS_MAIN_TITLE 3
#define IDS_LAYOUT_SETTING 4
#define IDS_APP_NAME 40001
#define IDS_RESET_NOTICE 40002
#define IDD_LAYOUT 101
#define IDI_THREADTOGGLE 103
#define IDR_MENUBAR 10
#define IDC_LABEL 1001
#define IDC_SEPARATOR 1002
#define IDC_CHOICE_COMBO 1006
#define IDC_CHOICE_LIST 1010
#define IDM_OK 40011
#define IDM_CANCEL 40013
