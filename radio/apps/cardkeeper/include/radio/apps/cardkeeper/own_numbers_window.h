// The own-number window (template 208) and the service dialling numbers (213): the records of EF MSISDN as "#", "Name"
// and "Phone", with "Edit" (dialog 210), "Erase" and "Refresh" (menu bar 302), or only "OK" (303) when
// `ReadOnly_OwnNumber` is set. The window opens a RIL session of its own (classes 0x00400000).
//
// Threading: modal on the calling thread. One worker thread loads the records whenever a load is
// asked and whenever the session's own-number event is set (an update by any window); every
// session call is made under the window's lock.
#pragma once

#include <functional>
#include <memory>

#include "platform/window/window.h"
#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/sim_ril.h"

namespace cardkeeper {

constexpr int kIdcOwnList = 1020;
constexpr int kIdcOwnName = 1021;
constexpr int kIdcOwnNumber = 1022;
constexpr UINT kOwnNumbersDialog = 208;
constexpr UINT kOwnNumberEditDialog = 210;
constexpr UINT kMenuBarOwnNumbers = 302;
constexpr UINT kMenuBarOwnNumberEdit = 306;
constexpr UINT kCmdOwnNumbers = 40034;
constexpr UINT kCmdOwnEdit = 40035;
constexpr UINT kCmdOwnErase = 40036;
constexpr UINT kCmdOwnRefresh = 40037;
constexpr int kIdcSdnList = 1023;
constexpr UINT kServiceNumbersDialog = 213;
constexpr UINT kMenuBarServiceNumbers = 308;
constexpr UINT kCmdServiceNumbers = 40038;
constexpr UINT kCmdSdnExit = 40039;
constexpr UINT kCmdSdnCall = 40040;

using SessionFactory = std::function<std::unique_ptr<CSimRil>()>;

// The service dialling numbers (template 213, menu bar 308 "Call" and "Exit"): EF SDN on one
// session, EF EXT3 on a second one. "Call" (or a row activated) dials the selected, else the
// focused, row's number through the phone library.
void RunServiceNumbers(HINSTANCE module, HWND owner, const SessionFactory& sessions, const CardkeeperConfig& config);
// True when anything was edited or erased.
bool RunOwnNumbers(HINSTANCE module, HWND owner, const SessionFactory& sessions, const CardkeeperConfig& config);

}  // namespace cardkeeper
