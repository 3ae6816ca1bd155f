// Resource ids of Textroute's language resource file (res/textroute.rc), shared with the code.
#pragma once

#define IDS_CAPTION 104
#define IDS_MAIN_TITLE 105
#define IDS_LABEL 106
#define IDS_PACKET 107
#define IDS_CIRCUIT 108
#define IDS_PACKET_PREFERRED 109
#define IDS_CIRCUIT_PREFERRED 110
#define IDS_ERROR 111
#define IDD_PORTRAIT 102
#define IDD_LANDSCAPE 103
#define IDC_LABEL 1001
#define IDC_BEARER 1002
