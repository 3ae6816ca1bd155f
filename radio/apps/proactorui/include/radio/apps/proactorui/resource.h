// Proactorui's resource ids: dialogs, controls, menu bars, strings and soft-key commands.
#pragma once

// The dialog numbers are bound in two places: CStkMainDlg loads its dialog through IDD_STK_MAIN,
// while the screen classes in app.h pass 156, 158, 160 and 161 as literals, so renumbering a
// dialog means changing both.
#define IDD_STK_MAIN 102
#define IDD_STK_INPUT 156
#define IDD_STK_CONFIRM 158
#define IDD_STK_TEXT 160
#define IDD_STK_TONE 161

#define IDC_STK_LIST 1000
#define IDC_STK_STATUS 1006
#define IDC_STK_PROMPT 1008
#define IDC_STK_INPUT 1009
#define IDC_STK_TEXT 1010

// CStkMainDlg::ShowBar picks 129, 141, 140 or 138 for menu attributes 0, 1, 2 and 3.
#define IDR_BAR_SELECT_EXIT 129
#define IDR_BAR_SELECT_ALL 138
#define IDR_BAR_SELECT_BACK 140
#define IDR_BAR_SELECT_HELP 141
#define IDR_BAR_OK_CANCEL 152
#define IDR_BAR_OK_HELP 154
#define IDR_BAR_OK_BACK 157
#define IDR_BAR_YES_NO 159
#define IDR_BAR_OK 162

#define IDS_OK 1500
#define IDS_CANCEL 1501
#define IDS_SELECT 1502
#define IDS_EXIT 1503
#define IDS_OPTION 1504
#define IDS_YES 1505
#define IDS_NO 1506
#define IDS_DIGITS 1532
#define IDS_ALPHABET 1533
#define IDS_DIGITS_PLUS 1534
#define IDS_SMS_SENT 1536
#define IDS_ALLOW_CALL 1537
#define IDS_DIALING 1538
#define IDS_TITLE 1539
#define IDS_SS_SENT 1541
#define IDS_USSD_SENT 1542

#define ID_STK_SELECT 32783
#define ID_STK_BACK 32794
#define ID_STK_ABORT 32795
#define ID_STK_HELP 32796
#define ID_STK_EXIT 32797
#define ID_STK_OK 32805
#define ID_STK_CANCEL 32807
#define ID_STK_YES 32811
#define ID_STK_NO 32812
