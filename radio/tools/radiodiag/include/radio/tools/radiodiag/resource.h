// Resource ids of Radiodiag (shared by the resource script and the code, so plain #defines).
#pragma once

#define IDR_RADIODIAG_MENU 1100
#define IDM_FILE 1110
#define IDM_START 1111
#define IDM_STOP 1112
#define IDM_SETUP 1113
#define IDM_GROUP 1120
#define IDM_FIRST_PAGE 1121
#define IDM_LAST_PAGE 1141
#define IDD_SETUP 2000
#define IDC_INTERVAL 2001
#define IDC_AUTO_START 2002
#define IDR_SETUP_MENU 2100
#define IDC_RADIODIAG_LIST 580826
