// The registries of Mediaflow with the streaming components in place: the file source and the
// "Writer" of media/manager/mp4, the RTP streamer (5) and the socket IO agent (4); the rows not
// built yet (network source 3, video captor 46, capture agent 14, the decoder service 0xA13)
// keep the framework's stand-ins. For MFW_InitWithConfig or MFW_ComponentCreate.
#pragma once

#include "media/manager/framework/config.h"

MFW_Config* MFW_StreamingConfig();
