// Talkpad's process-wide data (internal; the tests install a scripted wrapper here).
#pragma once

#include "share/plugins/talkpad.h"

namespace share::plugins::talkpad {

struct Plugin {
  HWND host_window = nullptr;
  UINT host_message = 0;
  HWND worker = nullptr;
  DWORD cookie = 0;
  HMODULE wrapper_module = nullptr;
  PttWrapper wrapper;  // filled from the wrapper module at Begin unless already set
  PTTCallData calls[2] = {};
};

Plugin& State();
void OnPPGPTTNotify(uint32_t event, const PTTCallStateInfo& info);

}  // namespace share::plugins::talkpad
