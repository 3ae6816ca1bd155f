// KSR, the system-services device KSR1:: its IOCTL codes and the names it waits on.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace bsp::ksr {

inline constexpr DWORD_PTR kContext = 0x12342498;

// Restart the modem processor through DEX1:. Taken only from the device manager's own process
// (the RIL driver's); any other caller gets ERROR_ACCESS_DENIED.
inline constexpr DWORD kIoctlRadioReset = 0x00222004;

// Named events (auto-reset).
inline constexpr char16_t kForceFlushEvent[] = u"EVENT_FORCE_FLUSH_FS";
inline constexpr char16_t kPowerStateEvent[] = u"ZYL_PM_MONITOR_STATE_CHANGE";
inline constexpr char16_t kStartPresserEvent[] = u"EVENT_START_SEND_OK_IN_HOPPER";
inline constexpr char16_t kDumpInfoEvent[] = u"ZylDumpKInfo";

// The stress test's settings (HKEY_LOCAL_MACHINE).
inline constexpr char16_t kSettingsKey[] = u"Software\\ZYL";
inline constexpr DWORD kDefaultMainSlotMs = 1800000;
inline constexpr DWORD kDefaultSecondSlotMs = 1000;
inline constexpr DWORD kDefaultPresses = 20;

// Debug-flag bits of DebugSwitches1 that start the system-information dumper.
inline constexpr uint32_t kFlagKernelInfo = 0x20;
inline constexpr uint32_t kFlagMemoryTool = 0x80;
inline constexpr uint32_t kFlagBoardStatus = 0x8000000;

inline constexpr uint8_t kVkWindows = 0x5C;
inline constexpr uint8_t kVkF6 = 0x75;

}  // namespace bsp::ksr
