/*
 * Records each PlaySound call in one list for the process and plays nothing. PlayedSounds returns
 * a copy of the list and ClearPlayedSounds empties it, all under the same mutex.
 */
#include "platform/media/sound.h"

#include <mutex>

namespace platform::media {
namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<PlayedSound>& Played() {
  static std::vector<PlayedSound> played;
  return played;
}

}  // namespace

std::vector<PlayedSound> PlayedSounds() {
  std::lock_guard lock(Mutex());
  return Played();
}

void ClearPlayedSounds() {
  std::lock_guard lock(Mutex());
  Played().clear();
}

}  // namespace platform::media

BOOL PlaySound(LPCWSTR sound, HMODULE, DWORD flags) {
  std::lock_guard lock(platform::media::Mutex());
  // A null name is recorded as an empty one.
  platform::media::Played().push_back({sound ? std::u16string(sound) : std::u16string(), flags});
  return TRUE;
}
