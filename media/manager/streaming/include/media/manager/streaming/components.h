// The registries of Mediaflow with the streaming components in place: the file source and the
// "Writer" of media/manager/mp4, the network source (3), the RTP streamer (5), the video captor
// (46), the socket IO agent (4), the video-capture agent (14) and the video-decoder service
// (0xA13). For MFW_InitWithConfig or MFW_ComponentCreate.
#pragma once

#include "media/manager/framework/config.h"

MFW_Config* MFW_StreamingConfig();
