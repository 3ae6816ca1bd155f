// Tracesink, the debug-log device LOG1:: its IOCTL codes, the names it shares with other
// deliverables and the reader of the kernel's debug-log ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/kernel/types.h"

namespace bsp::tracesink {

inline constexpr DWORD_PTR kContext = 0x12349877;

// LOG1: IOCTL codes.
inline constexpr DWORD kIoctlComponentWrite = 120;  // text: into the component log set
inline constexpr DWORD kIoctlComponentNext = 121;   // close the component file, go on in the next
inline constexpr DWORD kIoctlNothing = 122;
inline constexpr DWORD kIoctlComponentIndex = 123;  // out u32: the current component file index
inline constexpr DWORD kIoctlComponentSwitchOn = 125;   // component files switch at 1 MB
inline constexpr DWORD kIoctlComponentSwitchOff = 126;  // no size switching
inline constexpr DWORD kIoctlDebugConfig = 127;  // exactly 1024 bytes: the drivers' debug words
inline constexpr DWORD kDebugConfigBytes = 1024;

// Debug-flag bits of DebugSwitches1.
inline constexpr uint32_t kFlagKeepLogging = 0x1;
inline constexpr uint32_t kFlagWaitStart = 0x2;
inline constexpr uint32_t kFlagRotate = 0x4;
inline constexpr uint32_t kFlagStorageCard = 0x8;
inline constexpr uint32_t kFlagLoggingOn = 0x10;
inline constexpr uint32_t kFlagStressWatchdog = 0x100000;

// Named events (auto-reset). The system-services driver waits on the last three.
inline constexpr char16_t kStartEvent[] = u"START_TRACESINK";
inline constexpr char16_t kFlushDataEvent[] = u"DBGMSG_FLUSHDATA_EVENT";
inline constexpr char16_t kDumpInfoEvent[] = u"ZylDumpKInfo";
inline constexpr char16_t kPowerStateEvent[] = u"ZYL_PM_MONITOR_STATE_CHANGE";
inline constexpr char16_t kForceFlushEvent[] = u"EVENT_FORCE_FLUSH_FS";
inline constexpr char16_t kComponentMutex[] = u"Debug_Log_Mutex";

inline constexpr char16_t kDeviceKey[] = u"Drivers\\BuiltIn\\Tracesink";
inline constexpr uint32_t kMainFiles = 5;
inline constexpr uint32_t kComponentFiles = 3;
inline constexpr uint32_t kRotateBytes = 0x300000;
inline constexpr uint32_t kComponentSwitchBytes = 1u << 20;
inline constexpr uint32_t kPieceBytes = 1024;

// Copies at most `max` unread bytes of reader `reader` out of a ring image (header and data, as
// at kLogRingAddress) and lowers that reader's unread count by what was copied. nullopt when the
// image is too small or its header does not check out (write position beyond the data, an unread
// count above the data size, the data not right behind the header); nothing is changed then.
std::optional<size_t> ReadLogRing(uint8_t* ring, size_t ring_bytes, uint32_t reader, uint8_t* out,
                                  size_t max);

}  // namespace bsp::tracesink
