// Callprefs resources: the page templates and the strings they load.
#pragma once

#define IDD_PIN_PAGE 1300
#define IDD_PIN2_PAGE 300
#define IDD_TTY_PAGE 102
#define IDD_NITZ_PAGE 411
#define IDD_VOICEMAIL_PAGE 414
#define IDD_ALS_PAGE 1240
#define IDD_MORE_PAGE 103

#define IDS_FIRST 101
#define IDS_MORE 111
#define IDS_TTY 151
#define IDS_TTY_ENABLE 152
#define IDS_TTY_NOTE 153
#define IDS_TTY_FAILED 154
#define IDS_PIN2 302
#define IDS_TIME_ZONES 412
#define IDS_NITZ_ENABLE 413
#define IDS_VOICE_MAIL 415
#define IDS_ALS 1260
#define IDS_PIN 1400

// The heading of every page.
#define IDC_PAGE_TITLE 2000
#define IDC_TTY_ENABLE 1007
#define IDC_TTY_NOTE 1008
#define IDC_NITZ_ENABLE 1230
