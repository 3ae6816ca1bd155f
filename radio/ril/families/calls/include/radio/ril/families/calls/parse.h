// The call-control family's parsers and text builders, pure over their input: the call list
// (+CLCC), the line status (+CPAS), the current line (+ALS), the dial and DTMF texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/core/records.h"

namespace ril::calls {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;

// RilCallInfo::params bits.
enum CallInfoParams : uint32_t {
  kCiId = 0x01,
  kCiDirection = 0x02,
  kCiStatus = 0x04,
  kCiType = 0x08,
  kCiMultiparty = 0x10,
  kCiAddress = 0x20,
  kCiDescription = 0x40,
};

// The call ids the driver keeps state for (the call cache, the call-present flags).
constexpr uint32_t kCachedCalls = 10;

struct CallCounters {
  uint32_t voice = 0;         // voice calls active or held
  uint32_t voice_in = 0;
  uint32_t voice_out = 0;
  uint32_t voice_active = 0;
  uint32_t voice_held = 0;
  uint32_t data = 0;          // data calls of any status
  uint32_t data_in = 0;
  uint32_t data_out = 0;
  bool operator==(const CallCounters&) const = default;
};

struct CallList {
  std::vector<RilCallInfo> calls;
  std::array<bool, kCachedCalls> present{};
  CallCounters counters;
  bool incoming = false;  // an entry rings (status incoming)
  bool waiting = false;   // an entry waits
  bool in_call = false;   // an entry is active or held
};

// The answer to "AT+CLCC": zero or more "+CLCC: id,dir,stat,mode,mpty[,"number",type[,"alpha"]]"
// lines. kOk, or kEFail when any field is missing or out of range (the list is then empty).
uint32_t ParseCallList(const std::string& text, CallList& list);
// "+CPAS: n" (n below 6) to the RIL line status (0 unknown, 1 ready, 2 unavailable, 3 ringing,
// 4 call in progress, 5 asleep).
uint32_t ParseLineStatus(const std::string& text, uint32_t& status);
// "+ALS: n".
uint32_t ParseAddressId(const std::string& text, uint32_t& line);

// Dial options.
constexpr uint32_t kDialRestrictId = 0x1;
constexpr uint32_t kDialPresentId = 0x2;
constexpr uint32_t kDialClosedGroup = 0x4;

struct DialText {
  std::string text;
  uint32_t options = 0;
  uint32_t copied = 0;  // dial characters taken from the address
};

// "ATD", the dial characters of the address, the modifiers ("G", then "I" or "i"), ";" for call
// types 1 and 4, "\r". `features` is "Features" of ControlPanel\Phone when it reads: with its bit
// 0x2000000 clear a "*31#"/"#31#" prefix becomes the present/restrict modifier. kEInvalidArg for
// a call type outside 1..5 or no dial character.
uint32_t BuildDialText(std::string_view address, uint32_t call_type, uint32_t dial_options,
                       const uint32_t* features, DialText& out);

// "AT+VTS=c;" per character, the last ";" a "\r"; empty for no characters.
std::string DtmfText(std::string_view tones);

// "+CMUT: " 0 or 1 and the line end: `muted` 1 or 0; kEFail for anything else.
uint32_t ParseAudioMuting(const std::string& text, uint32_t& muted);

}  // namespace ril::calls
