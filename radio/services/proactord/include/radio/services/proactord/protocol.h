// The "AP15:" protocol between the toolkit service and its user interface: the IOCTL codes
// (CTL_CODE(0x8015, ...)), the window messages the service posts (wParam: the size of the record
// to fetch), the named event the user interface sets while the user types, and the select
// actions of IOCTL_STK_SELECT_ITEM. Shared by Proactord and Proactorui.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace proactord {

constexpr DWORD IOCTL_STK_GET_MENU = 0x8015A004;
constexpr DWORD IOCTL_STK_GET_MENU_SIZE = 0x8015A008;
constexpr DWORD IOCTL_STK_GET_MENU_ITEM_NEXT_ACTION = 0x8015A00C;
constexpr DWORD IOCTL_STK_GET_SENDSMS = 0x8015A010;
constexpr DWORD IOCTL_STK_GET_GETINPUT = 0x8015A014;
constexpr DWORD IOCTL_STK_GET_SETUPCALL = 0x8015A018;
constexpr DWORD IOCTL_STK_GET_DISPLAYTEXT = 0x8015A01C;
constexpr DWORD IOCTL_STK_GET_GETINKEY = 0x8015A020;
constexpr DWORD IOCTL_STK_GET_SENDDTMF = 0x8015A024;
constexpr DWORD IOCTL_STK_GET_SENDSS = 0x8015A028;
constexpr DWORD IOCTL_STK_GET_SENDUSSD = 0x8015A02C;
constexpr DWORD IOCTL_STK_GET_PLAYTONE = 0x8015A030;
constexpr DWORD IOCTL_STK_GET_DISPLAYTEXT_IMAGE = 0x8015A034;
constexpr DWORD IOCTL_STK_GET_LAUNCHBROWSER = 0x8015A038;
constexpr DWORD IOCTL_STK_SET_UI_WINDOW = 0x8015A200;
constexpr DWORD IOCTL_STK_SELECT_ITEM = 0x8015A204;
constexpr DWORD IOCTL_STK_GETINPUT_RESPONSE = 0x8015A208;
constexpr DWORD IOCTL_STK_SETUPCALL_RESPONSE = 0x8015A20C;
constexpr DWORD IOCTL_STK_DISPLAYTEXT_RESPONSE = 0x8015A210;
constexpr DWORD IOCTL_STK_GETINKEY_RESPONSE = 0x8015A214;
constexpr DWORD IOCTL_STK_PLAYTONE_RESPONSE = 0x8015A218;
constexpr DWORD IOCTL_STK_UI_EVENT = 0x8015A21C;
constexpr DWORD IOCTL_STK_UI_DONE = 0x8015A220;
constexpr DWORD IOCTL_STK_LAUNCHBROWSER_RESPONSE = 0x8015A224;
constexpr DWORD IOCTL_STK_DEBUG_INJECT = 0xFFFFFFFF;

constexpr uint32_t WM_STK_MENU = 0x400 + 1;
constexpr uint32_t WM_STK_GETINPUT = 0x400 + 2;
constexpr uint32_t WM_STK_SENDSMS = 0x400 + 3;
constexpr uint32_t WM_STK_SENDNOTIFY = 0x400 + 4;
constexpr uint32_t WM_STK_SETUPCALL = 0x400 + 5;
constexpr uint32_t WM_STK_DISPLAYTEXT = 0x400 + 6;
constexpr uint32_t WM_STK_GETINKEY = 0x400 + 7;
constexpr uint32_t WM_STK_SENDDTMF = 0x400 + 8;
constexpr uint32_t WM_STK_SENDSS = 0x400 + 9;
constexpr uint32_t WM_STK_SENDUSSD = 0x400 + 10;
constexpr uint32_t WM_STK_PLAYTONE = 0x400 + 11;
constexpr uint32_t WM_STK_IDLETEXT = 0x400 + 12;
constexpr uint32_t WM_STK_LAUNCHBROWSER = 0x400 + 13;
constexpr uint32_t WM_STK_CLOSE = 0x400 + 14;  // closes the user interface
constexpr uint32_t WM_STK_ENDSESSION = 0x400 + 15;
constexpr uint32_t WM_STK_SHOWMENU = 0x400 + 16;

// The user interface sets it while the user types: a waiting GET INPUT starts its time-out again.
constexpr char16_t kTypingEventName[] = u"ZYL-STK_{86BD77F7-7B97-4bfb-A7E8-60BADFFB7106}";

// Select actions of the user interface.
enum SelectAction : uint8_t { kChosen = 0, kHelp = 1, kBackward = 2, kEndedByUser = 3, kNoResponse = 4 };

}  // namespace proactord
