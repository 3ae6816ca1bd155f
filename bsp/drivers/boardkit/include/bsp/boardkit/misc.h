// The miscellaneous and maker devices of Boardkit (prefixes MIS and ZYL, one implementation):
// their fixed IOCTL answers and the work their Init starts (version and model name, cache limit,
// clock save and restore through the registry, the cable watch, the SIM's SMS-to-e-mail gateway
// number).
//
// The pieces below are separate so that each can be driven alone: the IOCTL answers, the
// gateway search over RIL results (the driver feeds it the RIL's notifications and results),
// the cable watch over its waits, the clock's save and restore.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/kernel/types.h"

namespace bsp::misc {

inline constexpr DWORD IOCTL_MISC_SET_DEBUG_MESSAGE_CONTROL = 0xBC002004;
inline constexpr DWORD IOCTL_MISC_GET_DEBUG_MESSAGE_CONTROL = 0xBC002008;
inline constexpr DWORD IOCTL_GET_WLAN_STATICS = 0xBC000004;
inline constexpr DWORD IOCTL_SET_WLAN_STATICS = 0xBC000008;
inline constexpr DWORD IOCTL_GET_WLAN_SITE_LIST = 0xBC000010;
inline constexpr DWORD IOCTL_SET_WLAN_SITE_LIST = 0xBC000014;

// The fixed answers: TRUE or FALSE, with ERROR_INVALID_PARAMETER for a wrong size or a missing
// buffer and ERROR_NOT_SUPPORTED for another code. GET_DEBUG_MESSAGE_CONTROL writes 0 to the
// output's second and third words (it needs 12 bytes).
BOOL MiscIoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length);

// CacheLimit of the browser: store size / 3072, at most 5120.
constexpr DWORD CacheLimitFor(uint64_t store_bytes) {
  const uint64_t limit = store_bytes / 3072;
  return limit > 5120 ? 5120 : static_cast<DWORD>(limit);
}

// ---- the SIM's SMS-to-e-mail gateway ---------------------------------------------------------

inline constexpr DWORD kRilNotifyRadioEquipmentStateChanged = 0x800001;
inline constexpr DWORD kSimGetResponse = 3;
inline constexpr DWORD kSimReadRecord = 2;
inline constexpr DWORD kFileSmsp = 0x6F42;
inline constexpr size_t kMaxGatewayChars = 29;

// Decodes a gateway address: the type-of-number byte (high nibble 9: "+" first), then the
// semi-octets of at most length - 1 following bytes, low nibble first, up to a nibble 0xF or
// size - 1 characters (0-9, * for 0xA, # for 0xB). A nibble 0xC-0xE fails with an empty result.
bool ParseSmsGatewayAddr(char* out, size_t size, const uint8_t* address, size_t length);

// A restricted SIM command the search sends through the RIL.
struct SimCommand {
  DWORD command;  // kSimGetResponse or kSimReadRecord
  DWORD file;
  DWORD p1, p2, p3;
};

// The gateway search: on the SMS-ready notification it asks for EF_SMSP's size, then reads its
// records one by one until one is an Internet e-mail gateway (protocol identifier 0x32) with a
// decodable destination address, or none is left. The result records of the RIL are {u32 size,
// u32 parameter mask, u32 SW1, u32 SW2, response bytes}. Records of any length from the SIM (a
// record length of 0, records shorter than their fields) end the search or skip the record;
// nothing is read outside the data given.
class SmspSearch {
 public:
  // `send` queues a command and answers its command id (negative: not sent). `done` receives
  // the number found (or none) once, when the search ends.
  using Send = std::function<HRESULT(const SimCommand&)>;
  using Done = std::function<void(std::optional<std::string>)>;
  SmspSearch(bool enabled, Send send, Done done);

  void OnNotify(DWORD code, const BYTE* data, DWORD size);
  void OnResult(DWORD result_code, HRESULT command_id, const BYTE* data, DWORD size);
  bool ended() const { return ended_; }

 private:
  void ReadRecord();
  void End(std::optional<std::string> number);

  bool enabled_;
  Send send_;
  Done done_;
  bool ended_ = false;
  HRESULT response_id_ = 0;
  HRESULT record_id_ = 0;
  uint32_t record_count_ = 0;
  uint32_t record_length_ = 0;
  uint32_t record_index_ = 0;
};

// Writes AllowSMStoSMTPAddress, AllowSMStoSMTPConcatenation (1 with a number, else 0) and
// SMStoSMTPShortCode under HKLM System\Inbox\Settings.
void SetSmspToRegistry(const std::optional<std::string>& number);

// ---- the AP switch ------------------------------------------------------------------------------

// Removes the optional applications that the bits of `flags` (the block's ApSwitchFlags) select,
// in bit order: 0x01 the link Linkpanel.lnk and 0x02 SIM Manager.lnk (then its class key) of
// \Windows\Start Menu\Programs, 0x04 HKLM Software\ZYL\Panelhost, 0x08 Services\Proactord,
// 0x10 Services\USSD, 0x20 Services\WirelessService, 0x40 the in-process server key of class
// {2C51FDE9-39A0-4df7-8C59-9A41EE060497}, 0x80 the home-screen item `today_item` under
// SOFTWARE\Microsoft\Today\Items (empty: none). Each entry that cannot be deleted is traced
// ("DoApSwitch: can not delete reg: ..." or "... link: ...") and the others still go.
void DoApSwitch(uint32_t flags, const std::u16string& today_item);

// ---- the cable ---------------------------------------------------------------------------------

// 0 no cable (the modem page's cable-present word is 0), 2 cable with GPIO 28 high, else 1.
uint32_t CableStateNow();

// The cable thread's loop, over its waits: `wait(timeout_ms)` answers true when one of the two
// line events came within the time-out (INFINITE for the first). After the line has been quiet
// for 200 ms the state is read; a change writes CableTypeTwoFlag and CableTypeOneFlag, sets
// USBPlugEvent, raises logical interrupts 20 and 21, calls PowerPolicyNotify (6, 0) for a
// type-two cable or a power state of 0x1110000 and sets CableChangeNotifyKeylight and
// CableChangeNotifyBacklight. `running()` false ends the loop.
class CableWatch {
 public:
  using Wait = std::function<bool(DWORD timeout_ms)>;
  using Running = std::function<bool()>;
  void Run(const Wait& wait, const Running& running);
  uint32_t state() const { return state_; }
  uint32_t changes() const { return changes_; }

 private:
  void Publish(uint32_t state);

  uint32_t state_ = 0;
  uint32_t changes_ = 0;
};

// ---- the clock -----------------------------------------------------------------------------

inline constexpr DWORD kRtcSignature = 0x43525443;
// Writes the system time's fields and CheckRTCSignature under HKLM SOFTWARE\ZYL\CheckRTC.
bool SaveRtc();
// With RtcLostFlag set and a saved time (its signature present), sets the system time from the
// registry; answers whether it did. A field that cannot be read counts as the time's own field
// of the current clock.
bool RestoreRtc();

}  // namespace bsp::misc
