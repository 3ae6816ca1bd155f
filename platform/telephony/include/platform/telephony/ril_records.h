// RIL records that the driver hands its clients as notification or result data. Their byte
// layout is the interface between them (little-endian, packed), hence the static_asserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ril {

#pragma pack(push, 1)
struct RilAddress {
  uint32_t size = sizeof(RilAddress);
  uint32_t params = 0;  // 0x1 type, 0x2 numbering plan, 0x4 address
  uint32_t type = 0;
  uint32_t plan = 0;
  char16_t address[256] = {};
};
struct RilSubaddress {
  uint32_t size = sizeof(RilSubaddress);
  uint32_t params = 0;
  uint32_t type = 0;
  char16_t subaddress[256] = {};
};
struct RilServiceInfo {
  uint32_t size = sizeof(RilServiceInfo);
  uint32_t params = 0x3;
  uint32_t synchronous = 0;
  uint32_t transparent = 0;
};
struct RilRingInfo {
  uint32_t size = sizeof(RilRingInfo);
  uint32_t params = 0;  // 0x1 call type, 0x2 service record, 0x4 address id
  uint32_t call_type = 0;
  uint32_t address_id = 0;
  RilServiceInfo service = {};
};
struct RilRemotePartyInfo {
  uint32_t size = sizeof(RilRemotePartyInfo);
  uint32_t params = 0;  // 0x1 address, 0x2 subaddress, 0x4 description, 0x8 validity
  RilAddress address = {};
  RilSubaddress subaddress = {};
  char16_t description[256] = {};
  uint32_t validity = 0;
};
struct RilCallWaitingInfo {
  uint32_t size = sizeof(RilCallWaitingInfo);
  uint32_t params = 0;  // 0x1 call type, 0x2 remote party
  uint32_t call_type = 0;
  uint32_t address_id = 0;
  RilRemotePartyInfo caller = {};
};
struct RilSuppServiceInfo {
  uint32_t size = sizeof(RilSuppServiceInfo);
  uint32_t params = 0;  // 0x1 code, 0x2 index, 0x4 address, 0x8 subaddress
  uint32_t code = 0;
  uint32_t index = 0;
  RilAddress address = {};
  RilSubaddress subaddress = {};
};
struct RilCallInfo {
  uint32_t size = sizeof(RilCallInfo);
  uint32_t params = 0;
  uint32_t call_id = 0;
  uint32_t direction = 0;
  uint32_t status = 0;
  uint32_t call_type = 0;
  uint32_t multiparty = 0;
  RilAddress address = {};
  char16_t description[256] = {};
  uint32_t disconnect_reason = 0;
};
struct RilReadyStateRecord {
  uint32_t size = sizeof(RilReadyStateRecord);
  uint32_t params = 4;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t ready_state = 0;
};
struct RilAtLogRecord {
  uint32_t size = sizeof(RilAtLogRecord);
  uint32_t length = 0;
  char text[260] = {};  // at most 255 characters and a terminator; the rest pads to 268
};
// 16-bit fields as the platform's system time.
struct RilSystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day_of_week = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};
struct RilNetworkTime {
  uint32_t size = sizeof(RilNetworkTime);
  uint32_t params = 0x3;
  uint32_t code = 0;
  int32_t zone_minutes = 0;
  uint32_t reserved = 0;
  RilSystemTime time = {};
};
struct RilSignalQuality {
  uint32_t size = sizeof(RilSignalQuality);
  uint32_t params = 0x3F;
  int32_t signal_strength = -1;
  int32_t min_signal_strength = -113;
  int32_t max_signal_strength = -51;
  uint32_t bit_error_rate = 0xFFFFFFFF;
  int32_t low_signal_strength = -110;
  int32_t high_signal_strength = -60;
};
struct RilHscsdInfo {
  uint32_t size = sizeof(RilHscsdInfo);
  uint32_t params = 0xF;
  uint32_t receive_slots = 0;
  uint32_t transmit_slots = 0;
  uint32_t air_interface_rate = 0;
  uint32_t channel_coding = 0;
};
struct RilPcscfAddress {
  uint32_t context_id = 0;
  uint32_t address_type = 0;
  char address[260] = {};
};
struct RilNetworkReject {
  uint32_t type = 0;
  uint32_t cause = 0;
};
// The answer of RIL_GetEquipmentInfo: NUL-terminated ANSI texts.
struct RilEquipmentInfo {
  uint32_t size = sizeof(RilEquipmentInfo);
  uint32_t params = 0;  // 0x1 manufacturer, 0x2 model, 0x4 revision, 0x8 serial number
  char manufacturer[128] = {};
  char model[128] = {};
  char revision[128] = {};
  char serial_number[128] = {};
};
// RIL_GetPhonebookOptions' answer and RIL_SetPhonebookOptions' input.
struct RilPhonebookInfo {
  uint32_t size = sizeof(RilPhonebookInfo);
  uint32_t params = 0;   // 0x1 storage, 0x2 used, 0x4 total
  uint32_t storage = 0;  // 1 EN, 2 FD, 3 LD, 4 ON, 5 SM; 0 unknown
  uint32_t used = 0;
  uint32_t total = 0;
};
// One phonebook entry: RIL_ReadPhonebookEntries answers an array of them, RIL_WritePhonebookEntry
// takes one (index 0xFFFFFFFF: the first free place).
struct RilPhonebookEntry {
  uint32_t size = sizeof(RilPhonebookEntry);
  uint32_t params = 0;  // 0x1 index, 0x2 address, 0x4 text
  uint32_t index = 0;
  RilAddress address;
  char16_t text[256] = {};
};
// RIL_GetATR's answer: the SIM's answer to reset.
struct RilAtrInfo {
  uint32_t size = sizeof(RilAtrInfo);
  uint32_t params = 0;  // 0x1 phase, 0x2 size, 0x4 bytes
  uint32_t phase = 0;
  uint32_t atr_size = 0;
  uint8_t atr[33] = {};
  uint8_t reserved[3] = {};
};
#pragma pack(pop)

static_assert(sizeof(RilPhonebookInfo) == 20);
static_assert(sizeof(RilPhonebookEntry) == 1052);
static_assert(sizeof(RilAtrInfo) == 52);
static_assert(sizeof(RilAddress) == 528);
static_assert(sizeof(RilSubaddress) == 524);
static_assert(sizeof(RilRingInfo) == 32);
static_assert(sizeof(RilRemotePartyInfo) == 1576);
static_assert(sizeof(RilCallWaitingInfo) == 1592);
static_assert(sizeof(RilSuppServiceInfo) == 1068);
static_assert(sizeof(RilCallInfo) == 1072);
static_assert(sizeof(RilReadyStateRecord) == 20);
static_assert(sizeof(RilAtLogRecord) == 268);
static_assert(sizeof(RilSystemTime) == 16);
static_assert(sizeof(RilNetworkTime) == 36 && offsetof(RilNetworkTime, time) == 20);
static_assert(sizeof(RilSignalQuality) == 32);
static_assert(sizeof(RilHscsdInfo) == 24);
static_assert(sizeof(RilPcscfAddress) == 268);
static_assert(sizeof(RilNetworkReject) == 8);
static_assert(sizeof(RilEquipmentInfo) == 520);

template <typename T>
std::string AsBlob(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof(T));
}

template <typename T>
T FromBlob(std::string_view blob) {
  T record{};
  std::memcpy(&record, blob.data(), blob.size() < sizeof(T) ? blob.size() : sizeof(T));
  return record;
}

inline std::string DwordBlob(uint32_t value) { return AsBlob(value); }

}  // namespace ril
