// The driver-globals block: one page at kernel address 0xAC041000 that every board driver, the
// RIL driver, the display driver and the GPS driver read and write in place. Its layout is an
// interface: each field has one offset, one width and one meaning for every deliverable. Fields
// that several processes change are read-modify-written with interrupts masked
// (bsp::IrqMask); the others have one writer each. Every field is little-endian.
//
// On this host the page is the kernel's driver-globals block (platform::DriverGlobals()), the
// same bytes in every process of the device; Globals() gives it as this record. Access shared
// words with Load/Store (atomic against other processes), never by plain reads of a cached copy.
//
// Fields not listed are unused and stay zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bsp {

struct alignas(4) DriverGlobals {
  uint8_t reserved0[0x14];
  uint32_t BootFlagWord;  // 0x014 0xAA: no accessory detection, accessory lines left alone
  uint8_t reserved1[0x1C];
  uint32_t PanelType;  // 0x034 type of the display panel fitted
  uint32_t CpldShadow[8];  // 0x038 CpldShadow0..7: last value written to CPLD group g (5 and 6 unused)
  uint8_t reserved2[0x60];
  uint32_t CpldShadow8;  // 0x0B8 CPLD group 8 shadow
  uint8_t reserved3[0xA8];
  uint32_t CallStateFlags;  // 0x164 call state (kCall* bits); the RIL driver writes it byte by byte
  uint8_t reserved4[0x2];
  uint16_t LedRestoreMask;  // 0x16A LED codes active at power-down
  uint8_t reserved5[0x1C];
  uint8_t DisplayOnFlag;  // 0x188 1 while the display panel is on
  uint8_t BacklightIndex;  // 0x189 backlight modulator index last chosen
  uint8_t reserved6[0x4];
  uint8_t RadioFlagByte;  // 0x18E 0 or 1, kept by the RIL driver
  uint8_t reserved7[0x1D];
  uint32_t CableTypeTwoFlag;  // 0x1AC 1: cable attached and cable-type line high
  uint32_t CableTypeOneFlag;  // 0x1B0 1: cable attached and cable-type line low
  uint32_t StressWatchdogEnable;  // 0x1B4 nonzero: the debug-log driver runs its stress watchdog
  uint32_t TcxoVoteWord;  // 0x1B8 bit n set while client n needs the TCXO clock
  uint8_t reserved8[0x4];
  uint8_t FrameBufferRecord[20];  // 0x1C0 the display driver's record of its second frame buffer
  uint32_t CurrentTimeSeconds;  // 0x1D4 seconds since 1980-01-01 00:00:00, for trace date stamps
  uint32_t PhysPoolBase;  // 0x1D8 physical base of the contiguous-memory pool
  uint32_t PhysPoolSize;  // 0x1DC size of that pool in bytes
  uint32_t CameraAreaBase;  // 0x1E0 base of the camera buffer area
  uint8_t reserved9[0x4];
  uint32_t RtcLostFlag;  // 0x1E8 nonzero when the real-time clock lost its time at this boot
  uint16_t ModelName[32];  // 0x1EC model name, UTF-16, NUL-terminated
  uint32_t DisplayHoldFlags;  // 0x22C nonzero: no screen copy; bit 0x2: no refresh timer
  uint8_t reserved10[0x18];
  uint32_t DexRestartState;  // 0x248 modem-restart handshake: 0 idle, 1 requested, 2 accepted, 3 ready
  uint32_t DexRestartPending;  // 0x24C 1 from the restart request until the modem is ready
  uint8_t reserved11[0x8];
  uint32_t PlaybackState;  // 0x258 1 while a media player is playing
  uint8_t reserved12[0x10];
  uint32_t DisplaySlowRefresh;  // 0x26C nonzero: display refresh period 300 ms
  uint8_t reserved13[0x1C];
  uint32_t AccessoryType;  // 0x28C accessory on the jack: 0 none, 1, 2, 4, 5
  uint8_t reserved14[0x8];
  uint8_t RemoteWakeKey;  // 0x298 remote-control key captured while asleep, 0xFF none
  uint8_t reserved15[0x3];
  uint32_t DisplayPowerLockCount;  // 0x29C interlocked count of the backlight driver's display-power requirement
  uint32_t DisplayOnTick;  // 0x2A0 tick count of the last display power-on
  uint32_t PlaybackTick;  // 0x2A4 tick count of the media player's last activity
  uint32_t VibratorState;  // 0x2A8 1 while the vibrator is on
  uint8_t reserved16[0x221];
  uint8_t CableTypeTwoQualifier;  // 0x4CD nonzero: CableTypeTwoFlag counts as external power
  uint8_t reserved17[0x2];
  uint32_t PowerStateFlags;  // 0x4D0 POWER_STATE_* flags of the current system power state
  uint32_t KeepAwakeDeadline;  // 0x4D4 tick count until which the system stays awake
  uint8_t reserved18[0x8];
  uint32_t KeepAwakeRequester;  // 0x4E0 id of the last requester that moved the deadline
  uint32_t ResumeAux;  // 0x4E4 cleared at a resume in power-debug mode
  uint32_t ResumeAction;  // 0x4E8 2: switch the system On at the next wakeup
  uint8_t reserved19[0x8];
  uint32_t AppClockState;  // 0x4F4 application-processor clock-on state word (bit n = clock n)
  uint32_t DexVregOnMask;  // 0x4F8 PMIC regulator bits switched on through the data-exchange driver
  uint8_t reserved20[0x4];
  uint32_t DebugPortSelect;  // 0x500 4, 10 or 0x44: the UART serves the debug output
  uint8_t reserved21[0x8];
  uint32_t DebugZoneMask;  // 0x50C debug zone mask
  uint32_t DebugLevelMask;  // 0x510 debug level mask
  uint32_t DebugSwitches1;  // 0x514 debug switches of the debug-log and system-services drivers
  uint32_t DebugSwitches;  // 0x518 bit 0x10: power-debug mode
  uint8_t reserved22[0x4];
  uint32_t DebugSwitches2;  // 0x520 where the modem processor sends its debug output
  uint32_t DriverDisableMask;  // 0x524 bit n keeps the debug-log driver's row n from loading
  uint8_t reserved23[0x4];
  uint32_t ApSwitchFlags;  // 0x52C optional-application entries the AP switch removes
  uint8_t reserved24[0x3D0];
  uint32_t LoggingActive;  // 0x900 1 once debug logging has been switched on
  uint32_t StackDumpThreads[3];  // 0x904 threads whose stacks are dumped every 10 s; 0 unused
  uint32_t ExceptionCaptured;  // 0x910 nonzero when the kernel captured an exception
  uint32_t ExceptionTick;  // 0x914 tick count of that capture
  uint32_t StackCaptureCount;  // 0x918 stack words captured; 0 or 0xFFFFFFFF none
  uint32_t StackCaptureTick;  // 0x91C tick count of that capture
  uint32_t PowerStateSetterThread;  // 0x920 thread of the last set-power-state request of the debug-log driver
  uint8_t reserved25[0xDC];
  uint32_t GpioConfigShadow[107];  // 0xA00 last configuration word given to each GPIO
  uint8_t reserved26[0x454];
};
static_assert(sizeof(DriverGlobals) == 0x1000);
static_assert(offsetof(DriverGlobals, BootFlagWord) == 0x014);
static_assert(offsetof(DriverGlobals, PanelType) == 0x034);
static_assert(offsetof(DriverGlobals, CpldShadow) == 0x038);
static_assert(offsetof(DriverGlobals, CpldShadow8) == 0x0B8);
static_assert(offsetof(DriverGlobals, CallStateFlags) == 0x164);
static_assert(offsetof(DriverGlobals, LedRestoreMask) == 0x16A);
static_assert(offsetof(DriverGlobals, DisplayOnFlag) == 0x188);
static_assert(offsetof(DriverGlobals, BacklightIndex) == 0x189);
static_assert(offsetof(DriverGlobals, RadioFlagByte) == 0x18E);
static_assert(offsetof(DriverGlobals, CableTypeTwoFlag) == 0x1AC);
static_assert(offsetof(DriverGlobals, CableTypeOneFlag) == 0x1B0);
static_assert(offsetof(DriverGlobals, StressWatchdogEnable) == 0x1B4);
static_assert(offsetof(DriverGlobals, TcxoVoteWord) == 0x1B8);
static_assert(offsetof(DriverGlobals, FrameBufferRecord) == 0x1C0);
static_assert(offsetof(DriverGlobals, CurrentTimeSeconds) == 0x1D4);
static_assert(offsetof(DriverGlobals, PhysPoolBase) == 0x1D8);
static_assert(offsetof(DriverGlobals, PhysPoolSize) == 0x1DC);
static_assert(offsetof(DriverGlobals, CameraAreaBase) == 0x1E0);
static_assert(offsetof(DriverGlobals, RtcLostFlag) == 0x1E8);
static_assert(offsetof(DriverGlobals, ModelName) == 0x1EC);
static_assert(offsetof(DriverGlobals, DisplayHoldFlags) == 0x22C);
static_assert(offsetof(DriverGlobals, DexRestartState) == 0x248);
static_assert(offsetof(DriverGlobals, DexRestartPending) == 0x24C);
static_assert(offsetof(DriverGlobals, PlaybackState) == 0x258);
static_assert(offsetof(DriverGlobals, DisplaySlowRefresh) == 0x26C);
static_assert(offsetof(DriverGlobals, AccessoryType) == 0x28C);
static_assert(offsetof(DriverGlobals, RemoteWakeKey) == 0x298);
static_assert(offsetof(DriverGlobals, DisplayPowerLockCount) == 0x29C);
static_assert(offsetof(DriverGlobals, DisplayOnTick) == 0x2A0);
static_assert(offsetof(DriverGlobals, PlaybackTick) == 0x2A4);
static_assert(offsetof(DriverGlobals, VibratorState) == 0x2A8);
static_assert(offsetof(DriverGlobals, CableTypeTwoQualifier) == 0x4CD);
static_assert(offsetof(DriverGlobals, PowerStateFlags) == 0x4D0);
static_assert(offsetof(DriverGlobals, KeepAwakeDeadline) == 0x4D4);
static_assert(offsetof(DriverGlobals, KeepAwakeRequester) == 0x4E0);
static_assert(offsetof(DriverGlobals, ResumeAux) == 0x4E4);
static_assert(offsetof(DriverGlobals, ResumeAction) == 0x4E8);
static_assert(offsetof(DriverGlobals, AppClockState) == 0x4F4);
static_assert(offsetof(DriverGlobals, DexVregOnMask) == 0x4F8);
static_assert(offsetof(DriverGlobals, DebugPortSelect) == 0x500);
static_assert(offsetof(DriverGlobals, DebugZoneMask) == 0x50C);
static_assert(offsetof(DriverGlobals, DebugLevelMask) == 0x510);
static_assert(offsetof(DriverGlobals, DebugSwitches1) == 0x514);
static_assert(offsetof(DriverGlobals, DebugSwitches) == 0x518);
static_assert(offsetof(DriverGlobals, DebugSwitches2) == 0x520);
static_assert(offsetof(DriverGlobals, DriverDisableMask) == 0x524);
static_assert(offsetof(DriverGlobals, ApSwitchFlags) == 0x52C);
static_assert(offsetof(DriverGlobals, LoggingActive) == 0x900);
static_assert(offsetof(DriverGlobals, StackDumpThreads) == 0x904);
static_assert(offsetof(DriverGlobals, ExceptionCaptured) == 0x910);
static_assert(offsetof(DriverGlobals, ExceptionTick) == 0x914);
static_assert(offsetof(DriverGlobals, StackCaptureCount) == 0x918);
static_assert(offsetof(DriverGlobals, StackCaptureTick) == 0x91C);
static_assert(offsetof(DriverGlobals, PowerStateSetterThread) == 0x920);
static_assert(offsetof(DriverGlobals, GpioConfigShadow) == 0xA00);

// The fields by name, offset and width in bytes (the layout as data, for tools and tests).
struct GlobalsField {
  const char* name;
  uint32_t offset;
  uint32_t bytes;
};
inline constexpr GlobalsField kGlobalsFields[] = {
    {"BootFlagWord", 0x014, 4},
    {"PanelType", 0x034, 4},
    {"CpldShadow", 0x038, 32},
    {"CpldShadow8", 0x0B8, 4},
    {"CallStateFlags", 0x164, 4},
    {"LedRestoreMask", 0x16A, 2},
    {"DisplayOnFlag", 0x188, 1},
    {"BacklightIndex", 0x189, 1},
    {"RadioFlagByte", 0x18E, 1},
    {"CableTypeTwoFlag", 0x1AC, 4},
    {"CableTypeOneFlag", 0x1B0, 4},
    {"StressWatchdogEnable", 0x1B4, 4},
    {"TcxoVoteWord", 0x1B8, 4},
    {"FrameBufferRecord", 0x1C0, 20},
    {"CurrentTimeSeconds", 0x1D4, 4},
    {"PhysPoolBase", 0x1D8, 4},
    {"PhysPoolSize", 0x1DC, 4},
    {"CameraAreaBase", 0x1E0, 4},
    {"RtcLostFlag", 0x1E8, 4},
    {"ModelName", 0x1EC, 64},
    {"DisplayHoldFlags", 0x22C, 4},
    {"DexRestartState", 0x248, 4},
    {"DexRestartPending", 0x24C, 4},
    {"PlaybackState", 0x258, 4},
    {"DisplaySlowRefresh", 0x26C, 4},
    {"AccessoryType", 0x28C, 4},
    {"RemoteWakeKey", 0x298, 1},
    {"DisplayPowerLockCount", 0x29C, 4},
    {"DisplayOnTick", 0x2A0, 4},
    {"PlaybackTick", 0x2A4, 4},
    {"VibratorState", 0x2A8, 4},
    {"CableTypeTwoQualifier", 0x4CD, 1},
    {"PowerStateFlags", 0x4D0, 4},
    {"KeepAwakeDeadline", 0x4D4, 4},
    {"KeepAwakeRequester", 0x4E0, 4},
    {"ResumeAux", 0x4E4, 4},
    {"ResumeAction", 0x4E8, 4},
    {"AppClockState", 0x4F4, 4},
    {"DexVregOnMask", 0x4F8, 4},
    {"DebugPortSelect", 0x500, 4},
    {"DebugZoneMask", 0x50C, 4},
    {"DebugLevelMask", 0x510, 4},
    {"DebugSwitches1", 0x514, 4},
    {"DebugSwitches", 0x518, 4},
    {"DebugSwitches2", 0x520, 4},
    {"DriverDisableMask", 0x524, 4},
    {"ApSwitchFlags", 0x52C, 4},
    {"LoggingActive", 0x900, 4},
    {"StackDumpThreads", 0x904, 12},
    {"ExceptionCaptured", 0x910, 4},
    {"ExceptionTick", 0x914, 4},
    {"StackCaptureCount", 0x918, 4},
    {"StackCaptureTick", 0x91C, 4},
    {"PowerStateSetterThread", 0x920, 4},
    {"GpioConfigShadow", 0xA00, 428},
};

// The block of the current device.
DriverGlobals& Globals();

template <typename T>
T Load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}
template <typename T>
void Store(T& field, T value) {
  __atomic_store_n(&field, value, __ATOMIC_SEQ_CST);
}

// CallStateFlags bits.
inline constexpr uint32_t kCallRinging = 0x20;
inline constexpr uint32_t kCallRingingAlt = 0x20000;
inline constexpr uint32_t kCallActive = 0x10;
inline constexpr uint32_t kCallActiveVideo = 0x80000;
inline constexpr uint32_t kCallHeadsetAttached = 0x200;
inline constexpr uint32_t kCallMicMuted = 0x200000;

// DebugSwitches bit: power-debug mode.
inline constexpr uint32_t kPowerDebugMode = 0x10;

// Keep-awake requesters.
inline constexpr uint32_t kRequesterPowerManager = 16;
inline constexpr uint32_t kRequesterSdHost = 80;
inline constexpr uint32_t kRequesterRil = 128;
inline constexpr uint32_t kRequesterAccessory = 160;

}  // namespace bsp
