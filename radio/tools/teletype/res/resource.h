// Teletype resources.
#pragma once

// Identifiers shared by the resources and the program; its test repeats 1000 and 1001 as plain
// numbers.
#define IDD_TELETYPE 101
#define IDI_TELETYPE 102
#define IDC_HEADING 1000
#define IDC_TTY_ENABLE 1001
#define IDC_TTY_NOTE 1002

#define IDS_CLASS 40001
#define IDS_HEADING 40002
#define IDS_TITLE 40003
#define IDS_CAPTION 40004
#define IDS_ENABLE 40005
#define IDS_NOTE 40006
#define IDS_FAILED 40007
