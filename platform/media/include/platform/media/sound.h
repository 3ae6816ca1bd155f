// PlaySound of the phone platform: the sounds a program asks for are recorded (name and flags),
// not played; the device's system sounds ("notify.wav" and the like) are outside this system.
// An empty or null name stands for the default beep. Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/types.h"

inline constexpr DWORD SND_SYNC = 0x0000;
inline constexpr DWORD SND_ASYNC = 0x0001;
inline constexpr DWORD SND_NODEFAULT = 0x0002;
inline constexpr DWORD SND_FILENAME = 0x00020000;

BOOL PlaySound(LPCWSTR sound, HMODULE module, DWORD flags);

namespace platform::media {

struct PlayedSound {
  std::u16string name;
  DWORD flags = 0;
};
// The sounds of this process, oldest first.
std::vector<PlayedSound> PlayedSounds();
void ClearPlayedSounds();

}  // namespace platform::media
