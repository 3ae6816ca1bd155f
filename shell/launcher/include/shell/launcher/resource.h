// Resource ids of the launchers' script (res/launcher.rc), shared with the code.
#pragma once

#define IDI_LAUNCHER 101
#define IDS_TITLE 1
#define IDS_HELP 3
#define IDS_TOOLS 104
#define IDS_DONE 301
#define IDD_ABOUT 102
#define IDR_MENU 103
#define IDR_ACCELERATORS 104
#define IDM_ABOUT 40003
