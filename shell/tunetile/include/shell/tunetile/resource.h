// The music item's resource numbers: its language module TunetileRes.dll holds the strings, the
// options dialog and the dialog's menu bar under them.
#pragma once

#define IDS_IDLE_TITLE 104
#define IDS_NO_MUSIC 105
#define IDS_NO_MUSIC_CAPTION 106
#define IDS_ABOUT_TITLE 107
#define IDD_TUNETILE_OPTIONS 500
#define IDC_MEDIA_PLAYER 1001
#define IDC_AUDIO_MANAGER 1002
#define IDC_PLAYER_LABEL 1003
#define IDR_OPTIONS_MENUBAR 40001
#define IDM_ABOUT 40002
