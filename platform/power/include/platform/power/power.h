// The platform power manager, as much of it as the board drivers use: the system power state
// with its flags, transition and resume notifications on point-to-point queues, unattended mode
// held by reference count, power requirements, and the kernel's presuspend handshake.
//
// The state (name, flags, unattended holds, the battery) is device-wide in a shared mapping:
// every process reads the same state. Notifications reach the queues registered in every process
// of the device: those of the process that makes the transition before the call returns, those of
// other processes through a forwarding thread of theirs (the last kNotificationRing records are
// kept for it, so a process that falls further behind loses the oldest).
//
// Power requirements: a requirement on a device file (`BKL1:`, `GPD0:`, or a class-qualified
// name `{class-guid}\BKL1:`) sends the device IOCTL_POWER_SET through the device manager that
// holds it (in whichever process); a requirement on a class-qualified name that is no device
// file (`{EB91C7C9-8BF6-4a2d-9AB8-69724EED97D1}\Screenpath`, the display) reaches the
// PowerDevice that a process registered under that class and name. The requirements of every
// process on one device are merged: the device gets the strongest state (lowest number) that
// they ask for; a release sends the strongest of those that remain, or, after the last one, the
// state the device had before the first (IOCTL_POWER_GET then; D0 when it does not answer).
// Requirements of a process that ended without releasing them stop counting at the device's
// next change.
//
// Transitions:
//   SetSystemPowerState(ON)          -> "on"
//   SetSystemPowerState(SUSPEND), UserPowerOff()
//                                     -> "unattended" while unattended mode is held, else suspend
//   PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE) dropping the last hold while "unattended"
//                                     -> suspend
//   Wakeup() while suspended          -> resume notification, then "unattended"
// A suspend broadcasts the transition first, then plays the kernel's presuspend handshake: it
// sets "KERNEL_PRESUSPEND_EVENT" when that event exists and waits (at most kPresuspendLimitMs on
// the host clock) for "KERNEL_PRESUSPEND_WAIT_EVENT"; then the state is "suspend".
//
// Threading: any thread. A transition runs on the calling thread and blocks for the presuspend
// handshake; transitions run one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <string_view>

#include "platform/kernel/types.h"

struct GUID;  // platform/com/unknown.h

#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_OFF 0x00020000u
#define POWER_STATE_CRITICAL 0x00040000u
#define POWER_STATE_BOOT 0x00080000u
#define POWER_STATE_IDLE 0x00100000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_STATE_UNATTENDED 0x00400000u
#define POWER_STATE_RESET 0x00800000u
#define POWER_STATE_USERIDLE 0x01000000u

#define PBT_TRANSITION 0x00000001u
#define PBT_RESUME 0x00000002u
#define PBT_POWERINFOCHANGE 0x00000008u

#define PPN_UNATTENDEDMODE 0x00000003u
#define PPN_APPBUTTONPRESSED 0x00000006u

#define POWER_NAME 0x00000001u
#define POWER_FORCE 0x00001000u

// The record on a notification queue: Length is the byte length of the state name with its NUL.
struct POWER_BROADCAST {
  DWORD Message;
  DWORD Flags;
  DWORD Length;
  WCHAR SystemPowerState[1];
};

// A PBT_POWERINFOCHANGE record: the POWER_BROADCAST header (Length = sizeof the record below)
// followed by the battery's state when the record is written.
struct POWER_BROADCAST_POWER_INFO {
  DWORD dwNumLevels;
  DWORD dwBatteryLifeTime;
  DWORD dwBatteryFullLifeTime;
  DWORD dwBackupBatteryLifeTime;
  DWORD dwBackupBatteryFullLifeTime;
  BYTE bACLineStatus;
  BYTE bBatteryFlag;
  BYTE bBatteryLifePercent;
  BYTE bBackupBatteryFlag;
  BYTE bBackupBatteryLifePercent;
};

// Writes transition (PBT_TRANSITION), resume (PBT_RESUME) and battery (PBT_POWERINFOCHANGE, after
// each platform::power::SetBattery) records, as `flags` asks, to the queue whose read end is
// `queue` (a queue of this process). Returns a registration handle.
HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags);
DWORD StopPowerNotifications(HANDLE registration);
// The current state's name (into `buffer` of `length` characters) and flags.
DWORD GetSystemPowerState(LPWSTR buffer, DWORD length, PDWORD flags);
// By flags (state name null): ON, SUSPEND (see above); other states are refused
// (ERROR_INVALID_PARAMETER).
DWORD SetSystemPowerState(LPCWSTR state, DWORD flags, DWORD options);
// PPN_UNATTENDEDMODE: data TRUE adds a hold on unattended mode, FALSE drops one.
// PPN_APPBUTTONPRESSED: a button press (user activity), counted.
BOOL PowerPolicyNotify(DWORD message, DWORD data);
// User activity that the system idle timer starts again from: counted device-wide with the tick
// count of the last one (platform::power::IdleTimerResets).
void SystemIdleTimerReset();
enum CEDEVICE_POWER_STATE : int {
  PwrDeviceUnspecified = -1,
  D0 = 0,
  D1,
  D2,
  D3,
  D4,
  PwrDeviceMaximum
};

// A device held at a device power state (D0..D4). Null with ERROR_INVALID_PARAMETER for a null or
// malformed name or a state out of range, ERROR_FILE_NOT_FOUND when no device manager has the
// device. `system_state` and `reserved` are ignored (every system state).
HANDLE SetPowerRequirement(LPCWSTR device, int device_state, ULONG flags, PVOID system_state,
                           ULONG reserved);
// ERROR_INVALID_PARAMETER for a handle that is not a live requirement of this process.
DWORD ReleasePowerRequirement(HANDLE requirement);

// ---- battery ------------------------------------------------------------------------------------
#define AC_LINE_OFFLINE 0x00
#define AC_LINE_ONLINE 0x01
#define AC_LINE_UNKNOWN 0xFF
#define BATTERY_FLAG_HIGH 0x01
#define BATTERY_FLAG_LOW 0x02
#define BATTERY_FLAG_CRITICAL 0x04
#define BATTERY_FLAG_CHARGING 0x08
#define BATTERY_FLAG_NO_BATTERY 0x80
#define BATTERY_FLAG_UNKNOWN 0xFF
#define BATTERY_PERCENTAGE_UNKNOWN 0xFF
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFFu
#define BATTERY_CHEMISTRY_LION 0x04

struct SYSTEM_POWER_STATUS_EX2 {
  BYTE ACLineStatus;
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE Reserved1;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
  BYTE Reserved2;
  BYTE BackupBatteryFlag;
  BYTE BackupBatteryLifePercent;
  BYTE Reserved3;
  DWORD BackupBatteryLifeTime;
  DWORD BackupBatteryFullLifeTime;
  DWORD BatteryVoltage;  // mV
  DWORD BatteryCurrent;  // mA
  DWORD BatteryAverageCurrent;
  DWORD BatteryAverageInterval;
  DWORD BatterymAHourConsumed;
  DWORD BatteryTemperature;  // 0.1 degrees Celsius
  DWORD BackupBatteryVoltage;
  BYTE BatteryChemistry;
};
static_assert(sizeof(SYSTEM_POWER_STATUS_EX2) == 56);

// Copies min(length, sizeof) bytes of the board's battery status; returns the bytes copied, 0
// with ERROR_INVALID_PARAMETER for a null record. `update` is accepted (the status is current).
DWORD GetSystemPowerStatusEx2(SYSTEM_POWER_STATUS_EX2* status, DWORD length, BOOL update);

namespace platform::power {

inline constexpr uint32_t kPresuspendLimitMs = 60000;
inline constexpr uint32_t kNotificationRing = 16;
inline constexpr uint32_t kNotifiedProcesses = 32;

// The user's power button.
void UserPowerOff();
// A wake-up event while suspended.
void Wakeup();
// Holds on unattended mode now.
uint32_t UnattendedHolds();
// Power requirements held now (device-wide, live processes only).
uint32_t PowerRequirements();

// Watches the processes that hold requirements, for as long as it lives, and releases the
// requirements of one that ends at once: each device it held gets the strongest state of the
// requirements that remain, or after the last the state before the first. The device managers
// (devmgr, svchost) run one. A process that sets a requirement after the watch looked is watched
// from the next look, at most kHolderWatchSliceMs later.
inline constexpr int kHolderWatchSliceMs = 100;
class HolderWatch {
 public:
  HolderWatch();
  ~HolderWatch();
  HolderWatch(const HolderWatch&) = delete;
  HolderWatch& operator=(const HolderWatch&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How long a requirement waits for a PowerDevice to answer one call.
inline constexpr uint32_t kPowerDeviceLimitMs = 10000;

// A power-managed device that no device manager holds (the display driver, which the window
// system loads): registering advertises `name` for `device_class` (AdvertiseInterface) and
// serves the power calls of requirements on `{device_class}\name` from any process, on a thread
// of this object. The handler gets IOCTL_POWER_GET (fill *state) or IOCTL_POWER_SET (*state the
// state asked for; write the state taken) and answers whether it took the call. At most
// eight per device; `registered()` is false when the name is taken by a live
// process or the table is full. The destructor withdraws it.
using PowerHandler = std::function<bool(DWORD code, int* state)>;
class PowerDevice {
 public:
  PowerDevice(const GUID& device_class, std::u16string_view name, PowerHandler handler);
  ~PowerDevice();
  PowerDevice(const PowerDevice&) = delete;
  PowerDevice& operator=(const PowerDevice&) = delete;
  bool registered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
// This process's live requirements: the device as named and the state the device answered.
struct RequirementRecord {
  std::u16string device;
  int state;
};
std::vector<RequirementRecord> Requirements();
// The battery the simulated board reports: percent 0..100, charging, on AC, voltage in mV,
// temperature in 0.1 degrees Celsius. The board sets it; the status flags follow from it
// (high above 50 %, low below 20 %, critical below 5 %). Setting it sends PBT_POWERINFOCHANGE.
struct Battery {
  uint8_t percent = 100;
  bool charging = false;
  bool ac_online = false;
  uint32_t voltage_mv = 4100;
  uint32_t temperature = 250;
};
void SetBattery(const Battery& battery);
// Button presses reported with PPN_APPBUTTONPRESSED since the device's power state was set up.
uint32_t ButtonPresses();
// SystemIdleTimerReset calls of every process of the device, and the tick count
// (GetTickCount) of the last one (0 before the first).
struct IdleTimerResets {
  uint32_t count;
  uint32_t last_tick;
};
IdleTimerResets IdleTimer();

}  // namespace platform::power
