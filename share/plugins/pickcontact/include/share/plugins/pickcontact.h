// Pickcontact: lets the user pick a contact and prepares an automatic video-share call to it. It
// stores the hand-over record (VSAutoCallData, source 4) and moves the automatic-share state to 1
// by the settings library's rule (without touching VS_AutoVSMsg), then sends the dialer's worker
// window (class "PhoneCanvasWorkerCls", title "PhoneCanvasWorker") IDC_VS_MAKEVSCALL; Sharepad
// starts the share once the call is up and the state is armed.
//
// Command line: word 1 "VSE_SHARE_LIVE", or "VSE_SHARE_RECORED" with the clip's path as word 2.
#pragma once

#include <string_view>

namespace share::plugins {

// Runs the program on a whole command line (word 0 the program's own path); always 0.
int RunPickcontact(std::u16string_view command_line);

}  // namespace share::plugins
