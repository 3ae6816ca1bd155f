// Resource ids of Sharepadres beyond its string ids (share/plugins/sharepadres.h).
#define IDM_VS_OPTIONS 5920
#define IDC_VS_OPT_CANCEL 2200
#define IDC_VS_OPT_OK 2201
