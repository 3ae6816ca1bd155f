// Facekey: the video-call key program. It leaves a time stamp that marks the next call as started
// by that key (HKLM "Software\ZYL\Phone": VTTimeStampH, VTTimeStampL as the halves of the system
// time as a file time, CallNow = 0), then dials the number of its command line through the phone
// library, or, without one, presses the Talk key (virtual key 0x72: down, 100 ms, up).
#pragma once

#include <string_view>

namespace share::plugins {

inline constexpr unsigned char kTalkKey = 0x72;

// Runs the program on a whole command line (word 0 the program's own path); always 0.
int RunFacekey(std::u16string_view command_line);

}  // namespace share::plugins
