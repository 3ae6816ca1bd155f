// The data-exchange device DEX1: of Boardkit: how drivers ask the modem processor to switch a
// supply rail, the vibrator, an audio path or a clock, read a status word, or restart.
//
// One IOCTL per request; each becomes one command posted to the modem through the exchange
// block and polled until the modem answers (a busy poll, bounded by the driver's poll limit).
// Requests of all clients run one at a time. Failures return FALSE with the last error:
// ERROR_INVALID_PARAMETER (87) for a null or wrongly sized input or an unknown code,
// ERROR_INSUFFICIENT_BUFFER (122) for a short output, ERROR_GEN_FAILURE (31) when the modem
// refused the command or no slot was free (also while a modem restart is pending),
// ERROR_TIMEOUT (1460) when it did not answer, ERROR_ACCESS_DENIED (5) for a raw command from a
// client that may not send them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/types.h"

namespace bsp::dex {

inline constexpr DWORD IOCTL_DEX_GET_MODEM_WORD1 = 0x90000004;
inline constexpr DWORD IOCTL_DEX_GET_MODEM_WORD2 = 0x90000008;
inline constexpr DWORD IOCTL_DEX_GET_MODEM_WORD3 = 0x9000000C;
inline constexpr DWORD IOCTL_DEX_GET_MODEM_WORD4 = 0x90000010;
inline constexpr DWORD IOCTL_DEX_GET_MODEM_WORD5 = 0x90000014;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_WLAN = 0x90000018;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_VIBRATOR = 0x9000001C;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_SIR = 0x90000020;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_MAIN_CAMERA = 0x90000024;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_2ND_CAMERA = 0x90000028;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_MICROSD = 0x9000002C;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_LCM = 0x90000030;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_MDDI = 0x90000034;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_BT = 0x90000038;
inline constexpr DWORD IOCTL_DEX_ONOFF_PMIC_VREG = 0x9000003C;
inline constexpr DWORD IOCTL_DEX_ONOFF_VIBRATOR_MOTOR = 0x90000040;
inline constexpr DWORD IOCTL_DEX_SET_AUDIO_PATH = 0x90000044;
inline constexpr DWORD IOCTL_DEX_SET_PMIC_VREG_VOLTAGE = 0x90000048;
inline constexpr DWORD IOCTL_DEX_SET_USB_DPLUS = 0x9000004C;
inline constexpr DWORD IOCTL_DEX_GET_MODEM_WORD7 = 0x90000050;
inline constexpr DWORD IOCTL_DEX_UPDATE_AUDIO_SETTING = 0x90000054;
inline constexpr DWORD IOCTL_DEX_REGISTER_VOCODER_PCM = 0x90000058;
inline constexpr DWORD IOCTL_DEX_DEREGISTER_VOCODER_PCM = 0x9000005C;
inline constexpr DWORD IOCTL_DEX_SET_CLOCK_ON = 0x90000060;
inline constexpr DWORD IOCTL_DEX_SET_CLOCK_OFF = 0x90000064;
inline constexpr DWORD IOCTL_DEX_RESTART_ARM9 = 0x90000068;
inline constexpr DWORD IOCTL_DEX_GET_MODEM_WORD6 = 0x9000006C;
inline constexpr DWORD IOCTL_DEX_SEND_COMMAND = 0x90000070;

// Commands as the modem knows them.
inline constexpr uint8_t TASK_PMIC_VREG_ON = 21;
inline constexpr uint8_t TASK_PMIC_VREG_OFF = 22;
inline constexpr uint8_t TASK_SET_AUDIO_PATH = 25;
inline constexpr uint8_t TASK_SET_PMIC_VREG_VOLTAGE = 26;
inline constexpr uint8_t TASK_REGISTER_VOCODER_PCM = 30;
inline constexpr uint8_t TASK_DEREGISTER_VOCODER_PCM = 31;
inline constexpr uint8_t TASK_SET_CLOCK_ON = 32;
inline constexpr uint8_t TASK_SET_CLOCK_OFF = 33;
inline constexpr uint8_t TASK_ARM11_RESTART_ARM9 = 34;

// The request a handler builds.
struct DexCommandWord {
  uint8_t command;
  uint8_t has_argument;
  uint16_t reserved;
  uint32_t argument;
};
static_assert(sizeof(DexCommandWord) == 8);
// As queued and posted: bits 0-7 the command, bit 8 has_argument.
inline uint32_t PostedWord(const DexCommandWord& w) {
  return uint32_t{w.command} | (w.has_argument ? 0x100u : 0u);
}

// In/out record of IOCTL_DEX_SEND_COMMAND.
struct DexCommandRequest {
  uint32_t done;  // out: 1 when the command completed
  uint32_t command;  // below 256
  uint32_t has_argument;
  uint32_t want_response;
  uint32_t argument;
  uint32_t response;  // out
};
static_assert(sizeof(DexCommandRequest) == 24);
static_assert(offsetof(DexCommandRequest, response) == 20);

// Input of IOCTL_DEX_ONOFF_PMIC_VREG.
struct DexVregSwitch {
  uint32_t on;
  uint32_t vreg_mask;
};
static_assert(sizeof(DexVregSwitch) == 8);

// Input of IOCTL_DEX_SET_PMIC_VREG_VOLTAGE.
struct DexVregVoltage {
  uint32_t vreg;
  uint32_t millivolts;
};
static_assert(sizeof(DexVregVoltage) == 8);

// Results of one command.
enum class DexResult : uint32_t { kCompleted = 0, kCommandError = 1, kNoSlot = 2, kTimeout = 3 };

// The named events around a modem restart (auto-reset): set before the restart command goes
// out (NOTIFY) and once the modem is ready again (READY).
inline constexpr const char16_t* kRestartNotifyEvents[] = {
    u"ZYL_RESTART_NOTIFY_FOR_AUDIO", u"ZYL_RESTART_NOTIFY_FOR_CAMERA",
    u"ZYL_RESTART_NOTIFY_FOR_KFM", u"ZYL_RESTART_NOTIFY_FOR_GPS"};
inline constexpr const char16_t* kRestartReadyEvents[] = {
    u"ZYL_RESTART_READY_FOR_AUDIO", u"ZYL_RESTART_READY_FOR_CAMERA",
    u"ZYL_RESTART_READY_FOR_KFM", u"ZYL_RESTART_READY_FOR_GPS"};

// Registry values of the driver's key.
// PollLimit: polls of one command before it times out (default 10,000,000).
// RemoteRawCommands: 1 lets clients in other processes than the device manager's use
// IOCTL_DEX_SEND_COMMAND (default 0: only drivers of the same process may).
inline constexpr uint32_t kDefaultPollLimit = 10000000;

}  // namespace bsp::dex
