// `Bootreel.dll`: the start-up animation's one export, which the board driver's start-up thread
// resolves by name.
#include "shell/bootreel/animation.h"

extern "C" BOOL DoStartupAnimation(LPCWSTR gif_path, LPCWSTR wav_path, DWORD volume) {
  return bootreel::DoStartupAnimation(gif_path, wav_path, volume);
}
