// The Tools windows that need no RIL session of their own: the SIM information (template 207, the
// Pocket PC list of "Item" and "Description") and the options of the copy to the SIM (template 206,
// a check-box list of the phone types and their marks, with the mark dialog, template 211).
//
// Threading: modal, on the calling (window) thread; the store is called under the caller's lock.
#pragma once

#include <mutex>

#include "platform/window/window.h"
#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/phonebook_store.h"

namespace cardkeeper {

constexpr int kIdcInfoList = 1019;
constexpr int kIdcTypeList = 1016;
constexpr int kIdcTypeName = 1017;
constexpr int kIdcMark = 1018;
constexpr UINT kInfoDialog = 207;
constexpr UINT kOptionsDialog = 206;
constexpr UINT kMarkDialog = 211;
constexpr UINT kMenuBarOk = 303;
constexpr UINT kMenuBarOptions = 304;
constexpr UINT kMenuBarMark = 342;
constexpr UINT kCmdSimInformation = 40030;
constexpr UINT kCmdOptions = 40031;
constexpr UINT kCmdOk = 40032;
constexpr UINT kCmdEditMark = 40033;

// Shows the GetCaps/GetStatus/GetSmsStatus error instead when there is one.
void RunSimInformation(HINSTANCE module, HWND owner, CSimPhonebookStore& store, std::mutex& store_lock,
                       const CardkeeperConfig& config);
// OK stores the flags and marks (SaveTypeOptions) into `config` and the registry.
void RunOptions(HINSTANCE module, HWND owner, CardkeeperConfig& config);

}  // namespace cardkeeper
