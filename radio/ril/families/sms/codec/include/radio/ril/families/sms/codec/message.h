// The RIL message record (RILMESSAGE, 2756 bytes) and the records of the message functions, as
// the driver and its clients exchange them: packed, little-endian, with size asserts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "radio/ril/core/records.h"

namespace ril::sms {

// Message types.
constexpr uint32_t kMsgTypeInDeliver = 0x00010001;
constexpr uint32_t kMsgTypeInStatus = 0x00010002;
constexpr uint32_t kMsgTypeOutSubmit = 0x00020001;
constexpr uint32_t kMsgTypeOutCommand = 0x00020002;
constexpr uint32_t kMsgTypeOutRaw = 0x00020004;
constexpr uint32_t kMsgTypeBcGeneral = 0x00040001;

// Message flags.
enum : uint32_t {
  kMsgFlagMoreToSend = 0x01,
  kMsgFlagReplyPath = 0x02,
  kMsgFlagHeader = 0x04,
  kMsgFlagRejectDuplicates = 0x08,
  kMsgFlagStatusReportReturned = 0x10,
  kMsgFlagStatusReportRequested = 0x20,
  kMsgFlagCausedByCommand = 0x40,
};

// Parameter mask of the message record.
enum : uint32_t {
  // A set bit vouches for one field. The parsers set it once the field has been read, and the
  // encoders refuse a record that lacks a bit they need, so a field whose bit is clear must not be
  // relied on.
  kMsgParamServiceCentre = 0x1,
  kMsgParamType = 0x2,
  kMsgParamFlags = 0x4,
  kMsgParamOrigAddress = 0x8,
  kMsgParamRecipAddress = 0x10,
  kMsgParamDestAddress = 0x20,
  kMsgParamScTime = 0x40,
  kMsgParamTgtScTime = 0x80,
  kMsgParamDischargeTime = 0x100,
  kMsgParamProtocolId = 0x200,
  kMsgParamDataCoding = 0x400,
  kMsgParamDeliveryStatus = 0x800,
  kMsgParamTgtMsgReference = 0x1000,
  kMsgParamVpFormat = 0x2000,
  kMsgParamVp = 0x4000,
  kMsgParamCommandType = 0x8000,
  kMsgParamGeoScope = 0x10000,
  kMsgParamMsgCode = 0x20000,
  kMsgParamUpdateNumber = 0x40000,
  kMsgParamId = 0x80000,
  kMsgParamTotalPages = 0x100000,
  kMsgParamPageNumber = 0x200000,
  kMsgParamHeaderLength = 0x400000,
  kMsgParamMsgLength = 0x800000,
  kMsgParamHeader = 0x1000000,
  kMsgParamMsg = 0x2000000,
  kMsgParamCommandLength = 0x4000000,
  kMsgParamCommand = 0x8000000,
};

// Address parameter mask (RilAddress::params).
enum : uint32_t { kAddrParamType = 0x1, kAddrParamPlan = 0x2, kAddrParamAddress = 0x4 };

// Data-coding parameter mask and values.
enum : uint32_t {
  kDcsParamType = 0x1,
  kDcsParamFlags = 0x2,
  kDcsParamClass = 0x4,
  kDcsParamAlphabet = 0x8,
  kDcsParamIndication = 0x10,
  kDcsParamLanguage = 0x20,
};
// The type decides which other fields count. In a point-to-point message it follows the high
// nibble of the octet: 0x0 to 0x3 general, 0xC to 0xE message waiting, 0xF message class. The
// language type comes from cell broadcasts.
enum : uint32_t { kDcsTypeGeneral = 1, kDcsTypeMessageWaiting = 2, kDcsTypeMessageClass = 3, kDcsTypeLanguage = 4 };
enum : uint32_t { kDcsFlagCompressed = 0x1, kDcsFlagIndicationActive = 0x2, kDcsFlagDiscard = 0x4 };
// The alphabet also fixes the unit of msg_length in deliver, status and submit records: septets,
// octets or two-octet characters.
enum : uint32_t { kAlphabetDefault = 1, kAlphabet8Bit = 2, kAlphabetUcs2 = 3 };
enum : uint32_t { kIndicationVoicemail = 1, kIndicationFax = 2, kIndicationEmail = 3, kIndicationOther = 4 };

// Validity-period formats of a submit record.
enum : uint32_t { kVpNone = 0, kVpRelative = 1, kVpEnhanced = 2, kVpAbsolute = 3 };

// A header length travels in one octet, so parsing fills at most 255 of these bytes.
constexpr size_t kMaxHeader = 256;
// 512 octets hold 585 packed septets or 256 two-octet characters.
constexpr size_t kMaxMsg = 512;
constexpr size_t kMaxCommand = 256;

#pragma pack(push, 1)
struct RilMsgDcs {
  uint32_t size = sizeof(RilMsgDcs);
  uint32_t params = 0;
  uint32_t type = 0;
  uint32_t flags = 0;
  // Stored one above the wire value, like `indication`, so that 0 stays free for "not given":
  // class 0 on the wire is 1 here.
  uint32_t msg_class = 0;
  uint32_t alphabet = 0;
  uint32_t indication = 0;
  uint32_t language = 0;
};

struct RilMsgDeliver {
  RilAddress orig_address;
  uint32_t protocol_id;
  RilMsgDcs data_coding;
  RilSystemTime sc_receive_time;
  uint32_t header_length;
  uint32_t msg_length;
  uint8_t header[kMaxHeader];
  uint8_t msg[kMaxMsg];
};

// TP-PID, TP-DCS and user data are optional in a status report, so protocol_id, data_coding and
// the msg fields count only with their params bits. sc_receive_time belongs to the message
// reported on and is marked by kMsgParamTgtScTime, not kMsgParamScTime.
struct RilMsgStatus {
  uint32_t target_msg_reference;
  RilAddress recipient_address;
  RilSystemTime sc_receive_time;
  RilSystemTime discharge_time;
  uint32_t delivery_status;
  uint32_t protocol_id;
  RilMsgDcs data_coding;
  uint32_t header_length;
  uint32_t msg_length;
  uint8_t header[kMaxHeader];
  uint8_t msg[kMaxMsg];
};

struct RilMsgSubmit {
  RilAddress dest_address;
  uint32_t protocol_id;
  RilMsgDcs data_coding;
  uint32_t vp_format;
  // For the relative and enhanced formats this is a duration, with day, hour, minute and second as
  // amounts; for the absolute format it is a UTC date.
  RilSystemTime vp;
  uint32_t header_length;
  uint32_t msg_length;
  uint8_t header[kMaxHeader];
  uint8_t msg[kMaxMsg];
};

struct RilMsgCommand {
  uint32_t protocol_id;
  // 1 to 4, one above the TP-CT octet.
  uint32_t command_type;
  uint32_t target_msg_reference;
  RilAddress dest_address;
  uint32_t command_length;
  uint8_t command[kMaxCommand];
};

struct RilMsgBroadcast {
  uint32_t geo_scope;
  uint32_t msg_code;
  uint32_t update_number;
  uint32_t id;
  RilMsgDcs data_coding;
  uint32_t total_pages;
  uint32_t page_number;
  // Counts octets for a broadcast whatever the alphabet, unlike msg_length in the deliver, status
  // and submit records.
  uint32_t msg_length;
  uint8_t msg[kMaxMsg];
};

struct RilMsgRaw {
  uint32_t msg_length;
  uint8_t msg[kMaxMsg];
};

// The message record; which member of the union holds the message follows from `type`.
struct RilMessage {
  uint32_t size = sizeof(RilMessage);
  uint32_t params = 0;
  RilAddress service_centre = {};
  uint32_t type = 0;
  uint32_t flags = 0;
  // The members overlay one another, so read the one that `type` selects. `bytes` spans the full
  // 2212 octets and fixes the size of the record.
  union {
    RilMsgDeliver deliver;
    RilMsgStatus status;
    RilMsgSubmit submit;
    RilMsgCommand command;
    RilMsgBroadcast broadcast;
    RilMsgRaw raw;
    uint8_t bytes[2212];
  };
  // RilMsgDcs has default initialisers, so the union cannot construct itself and one member has to
  // be named here. Choosing `bytes` zeroes the whole union, which also leaves a nested
  // data_coding.size at 0 until a parser assigns the field.
  RilMessage() : bytes{} {}
};

// The read result: {size, params (0x1 status, 0x2 message), status, message}, padded to 2772.
struct RilMessageInfo {
  uint32_t size = sizeof(RilMessageInfo);
  uint32_t params = 0;
  uint32_t status = 0;
  RilMessage message = {};
  uint32_t reserved = 0;
};

// Storages and counts of the message service: read, write and store storages with their use.
struct RilMsgServiceInfo {
  uint32_t size = sizeof(RilMsgServiceInfo);
  uint32_t params = 0;
  uint32_t service = 0;
  uint32_t msg_classes = 0;
  uint32_t read_location = 0;
  uint32_t read_used = 0;
  uint32_t read_total = 0;
  uint32_t write_location = 0;
  uint32_t write_used = 0;
  uint32_t write_total = 0;
  uint32_t store_location = 0;
  uint32_t store_used = 0;
  uint32_t store_total = 0;
};

struct RilMsgConfig {
  uint32_t size = sizeof(RilMsgConfig);
  uint32_t params = 0;  // 0x1 service centre
  RilAddress service_centre = {};
};

struct RilMsgStorageInfo {
  uint32_t size = sizeof(RilMsgStorageInfo);
  uint32_t params = 0;  // 0x1 read, 0x2 write, 0x4 store
  uint32_t read_storage = 0;
  uint32_t write_storage = 0;
  uint32_t store_storage = 0;
};

// The head of the cell-broadcast configuration; {u32 minimum, u32 maximum} ranges follow it.
struct RilCbMsgConfigHead {
  uint32_t size = sizeof(RilCbMsgConfigHead);
  uint32_t params = 0;  // 0x1 ranges, 0x2 languages, 0x4 accept
  uint32_t languages = 0;
  uint32_t accept = 0;
};
struct RilRange {
  uint32_t minimum = 0;
  uint32_t maximum = 0;
};
#pragma pack(pop)

// Clients and driver share these records as raw bytes, so a changed field or packing must fail the
// build here instead of misplacing data at run time.
static_assert(sizeof(RilMsgDcs) == 32);
static_assert(sizeof(RilMessage) == 2756);
// The fields before the union take 4 + 4 + 528 + 4 + 4 = 544 bytes, 528 being the address; 544 +
// 2212 gives the 2756 above.
static_assert(offsetof(RilMessage, deliver) == 544);
static_assert(sizeof(RilMsgStatus) <= 2212 && sizeof(RilMsgSubmit) <= 2212);
static_assert(sizeof(RilMessageInfo) == 2772);
static_assert(sizeof(RilMsgServiceInfo) == 52);
static_assert(sizeof(RilMsgConfig) == 536);
static_assert(sizeof(RilMsgStorageInfo) == 20);
static_assert(sizeof(RilCbMsgConfigHead) == 16);

// Parameter bits of the records above.
enum : uint32_t { kMsgInfoParamStatus = 0x1, kMsgInfoParamMessage = 0x2 };
enum : uint32_t {
  // The bits follow the field order of RilMsgServiceInfo from `service` on, so both have to change
  // together.
  kSvcParamService = 0x1,
  kSvcParamClasses = 0x2,
  kSvcParamReadLocation = 0x4,
  kSvcParamReadUsed = 0x8,
  kSvcParamReadTotal = 0x10,
  kSvcParamWriteLocation = 0x20,
  kSvcParamWriteUsed = 0x40,
  kSvcParamWriteTotal = 0x80,
  kSvcParamStoreLocation = 0x100,
  kSvcParamStoreUsed = 0x200,
  kSvcParamStoreTotal = 0x400,
};
enum : uint32_t { kCbParamRanges = 0x1, kCbParamLanguages = 0x2, kCbParamAccept = 0x4 };

}  // namespace ril::sms
