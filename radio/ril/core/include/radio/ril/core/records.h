// The driver's side of the RIL records: the records themselves are the telephony interface
// (platform/telephony/ril_records.h); the LED device's request and the modem's address form are
// the driver's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/telephony/ril_records.h"

namespace ril {

#pragma pack(push, 1)
// Indicator codes of the LED request: registered on the network, and not (or no radio).
constexpr uint32_t kLedRegistered = 0x80001;
constexpr uint32_t kLedOff = 0x80000;

// The request the LED device "LED1:" takes: the indicator code first, the last word 0.
struct LedRequest {
  uint32_t code = 0;
  uint32_t reserved[3] = {};
  uint32_t end = 0;
};
#pragma pack(pop)

static_assert(sizeof(LedRequest) == 20 && offsetof(LedRequest, end) == 16);

// The signal record of the modem's rssi and ber (27.007 scale): 0-2 give 2 x rssi - 113 dBm, 3-31
// are 14 dB above the scale (2 x rssi - 99) but never above the record's maximum of -51 dBm, any
// other rssi is unknown (-1); ber 0-7 is the middle of its class in hundredths of a percent.
RilSignalQuality SignalFromModem(uint32_t rssi, uint32_t ber);

// Fills an address record from the modem's number text and type-of-address byte (plain
// numbers; alphanumeric addresses are widened byte by byte).
RilAddress AddressFromModem(std::string_view number, uint32_t type_of_address);
// The address record as the modem's number text and type-of-address byte; false when the
// record lacks the type or the address.
bool AddressToModem(const RilAddress& address, std::string& number, uint8_t& type_of_address);

}  // namespace ril
