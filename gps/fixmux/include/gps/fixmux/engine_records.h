// The records that the poll driver and the modem's GPS engine exchange through the modem-API
// server: request codes and payloads, the response and event payloads the engine puts into its
// 4096-byte result regions, the engine's own records, and the converted records handed to the
// worker callbacks. The simulated engine (hardware/modem) uses the same header.
//
// On this host a request's payload travels inside the IOCTL input, so the fields that hold a
// pointer on the phone hold the byte offset of the pointed-to data within the same payload.
// Every record is little-endian and packed; every size is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gps::engine {

// ---- requests (program 1 of the modem-API server) -----------------------------------------
inline constexpr uint32_t kProgram = 1;
inline constexpr uint32_t kReqGetLocationInfo = 0x80000104;
inline constexpr uint32_t kReqMib = 0x80000108;
inline constexpr uint32_t kReqControl = 0x8000010C;
inline constexpr uint32_t kReqStart = 0x80000110;
inline constexpr uint32_t kReqCapabilities = 0x80000114;
inline constexpr uint32_t kReqDeinit = 0x80000118;
inline constexpr uint32_t kReqRegisterEvents = 0x80001604;
inline constexpr uint32_t kEventMask = 0x1007CFF;

// ---- event classes (the callback ids of program 1) ------------------------------------------
inline constexpr uint32_t kEvPosition = 0x1000001;
inline constexpr uint32_t kEvSession = 0x1000002;
inline constexpr uint32_t kEvMode = 0x1000004;
inline constexpr uint32_t kEvLink = 0x1000008;
inline constexpr uint32_t kEvEngineState = 0x1000010;
inline constexpr uint32_t kEvStatus = 0x1000020;
inline constexpr uint32_t kEvAbort = 0x1000040;
inline constexpr uint32_t kEvNetwork = 0x1000080;
inline constexpr uint32_t kEvSatellite = 0x1000400;
inline constexpr uint32_t kEvAssist1 = 0x1000800;
inline constexpr uint32_t kEvAssist2 = 0x1001000;
inline constexpr uint32_t kEvAssist3 = 0x1002000;
inline constexpr uint32_t kEvAssist4 = 0x1004000;
// The engine's requests for its packet-data link (to Fixtether), answered as control type 8.
inline constexpr uint32_t kEvTransportOpen = 0x1000100;
inline constexpr uint32_t kEvTransportClose = 0x1000200;
inline constexpr uint32_t kCtlTransportAnswer = 8;

inline constexpr size_t kRegionBytes = 4096;

#pragma pack(push, 1)

// GetLocationInfo payload.
struct LocationRecord {
  uint32_t seven;  // 7
  uint32_t one;    // 1
  uint32_t operation_mode;
  uint8_t zero12[8];
  uint32_t number_of_fixes;
  uint32_t time_between_fixes;
  uint32_t server_present;
  uint32_t server_address;  // IPv4, host order
  uint32_t server_port;
  uint8_t zero40[16];
  uint32_t accuracy;
  uint8_t performance;
  uint8_t zero61[3];
  uint8_t security_id;
  uint8_t security_length;  // 0..20
  uint8_t security_data[20];
  uint8_t zero86[2];
};
static_assert(sizeof(LocationRecord) == 88);
static_assert(offsetof(LocationRecord, accuracy) == 56 && offsetof(LocationRecord, security_id) == 64);

// MIB payload: the block, the item record at `item_offset` and the item's data at `data_offset`.
struct MibItem {
  uint32_t one;  // 1
  uint32_t data_size;  // 4
  uint32_t item;  // 4 (read) or 2 (set)
  uint32_t data_offset;
};
struct MibRequest {
  uint32_t one;  // 1
  uint32_t item_size;  // 16
  uint32_t count;  // 1
  uint32_t item_offset;
  MibItem item;
  uint32_t data;
};
static_assert(sizeof(MibItem) == 16 && sizeof(MibRequest) == 36);

// Engine-control payload: the 12-byte block, its payload from `payload_offset` (12).
struct ControlBlock {
  uint32_t type;
  uint16_t payload_length;
  uint16_t zero;
  uint32_t payload_offset;
};
static_assert(sizeof(ControlBlock) == 12);
// A MIB request is answered as control type 0, the item's value in `sub_kind`.
inline constexpr uint32_t kCtlMib = 0;
inline constexpr uint32_t kCtlEndSession = 1;
inline constexpr uint32_t kCtlType2 = 2;
inline constexpr uint32_t kCtlSubKind = 64;
inline constexpr uint32_t kCtl128 = 128;
inline constexpr uint32_t kCtl256 = 256;
inline constexpr uint32_t kCtl512 = 512;
inline constexpr uint32_t kCtl1024 = 1024;
inline constexpr uint32_t kCtl2048 = 2048;
inline constexpr size_t kType2RecordBytes = 292;

// ---- responses: the result region of a reply (reply word 0 echoes the request's context) ---
inline constexpr uint32_t kRespDriver = 0;
inline constexpr uint32_t kRespCommand = 1;
inline constexpr uint32_t kRespControl = 2;
struct ResponseDriver {
  uint32_t kind;  // 0
  uint32_t status;  // 1 success
};
struct CommandRecord {
  uint32_t command_class;
  uint32_t mask1;
  uint32_t mask2;
};
struct ResponseCommand {
  uint32_t kind;  // 1
  uint32_t error;
  uint32_t command_kind;
  CommandRecord command;
};
struct ResponseControl {
  uint32_t kind;  // 2
  uint32_t control_type;
  uint32_t error;
  uint32_t sub_kind;
};
static_assert(sizeof(ResponseDriver) == 8 && sizeof(ResponseCommand) == 24 &&
              sizeof(ResponseControl) == 16);

// ---- events: the payload region of a callback: the header, then the class's engine record --
struct EventHeader {
  uint32_t sub_event;
  uint32_t mask;
};
static_assert(sizeof(EventHeader) == 8);
inline constexpr size_t kEventDataMax = kRegionBytes - sizeof(EventHeader);

// Position report (class 0x1000001, sub-event 1); its NMEA text follows the record.
struct EngineReport {
  uint32_t end_status;
  uint32_t double_flag;  // 1: latitude and longitude are doubles in degrees; 0: int64 in 1e-8 degree
  uint8_t latitude[8];
  uint8_t longitude[8];
  uint32_t words[5];  // engine words 4..8
  uint32_t source;
  uint32_t word10;
  uint8_t extra_length;
  uint8_t extra[23];
  uint8_t zero76[2];
  uint16_t nmea_length;
};
static_assert(sizeof(EngineReport) == 80);
inline constexpr size_t kReportNmeaMax = kEventDataMax - sizeof(EngineReport);

// Engine records of the notification classes (offsets as the engine lays them out).
inline constexpr size_t kEngineStateBytes = 734;  // class 0x1000010 sub-event 1
inline constexpr size_t kEngineState2Bytes = 80;  // class 0x1000010 sub-event 2
struct EngineSatellites {  // class 0x1000400; `count` pairs of two u32 follow
  uint32_t word0;
  uint32_t word4;
  uint8_t first;
  uint8_t count;
  uint8_t zero10[2];
};
static_assert(sizeof(EngineSatellites) == 12);
inline constexpr size_t kEngineTextBytes = 255;
struct EngineAssistance {  // classes 0x1000800..0x1004000, sub-events 1 and 8
  uint32_t word0;
  char texts[3][kEngineTextBytes];
  uint8_t zero769[3];
  uint32_t word772;
  uint32_t word776;
};
static_assert(sizeof(EngineAssistance) == 780 && offsetof(EngineAssistance, texts[1]) == 259 &&
              offsetof(EngineAssistance, texts[2]) == 514);
struct EngineLinkRecord {  // class 0x1000008
  uint32_t word0;
  uint8_t byte4;
  uint8_t length;
  uint8_t bytes[22];
};
static_assert(sizeof(EngineLinkRecord) == 28);

// ---- converted records for the worker callbacks ---------------------------------------------
inline constexpr size_t kEngineStateOutBytes = 708;   // callback 11, sub-event 1
inline constexpr size_t kEngineState2OutBytes = 84;   // callback 11, sub-event 2
inline constexpr size_t kSatelliteOutBytes = 108;     // callback 15
inline constexpr size_t kSatellitePairsMax = 12;
inline constexpr size_t kAssistanceOutBytes = 784;    // callback 23
inline constexpr size_t kTimeInjectionOutBytes = 772; // callback 24
inline constexpr size_t kValidityOutBytes = 12;       // callback 27
inline constexpr size_t kStatusOutBytes = 12;         // callback 12
inline constexpr size_t kOutTextBytes = 256;
struct SatelliteOut {
  uint32_t first;
  uint32_t word0;
  uint32_t word4;
  uint32_t first_words[kSatellitePairsMax];
  uint32_t second_words[kSatellitePairsMax];
};
static_assert(sizeof(SatelliteOut) == kSatelliteOutBytes &&
              offsetof(SatelliteOut, second_words) == 60);
struct AssistanceOut {
  uint32_t type;
  char texts[3][kOutTextBytes];
  uint32_t word772;
  uint32_t word776;
  uint32_t word780;
};
static_assert(sizeof(AssistanceOut) == kAssistanceOutBytes &&
              offsetof(AssistanceOut, word772) == 772);
struct TimeInjectionOut {
  uint32_t word0;
  char texts[3][kOutTextBytes];
};
static_assert(sizeof(TimeInjectionOut) == kTimeInjectionOutBytes);

#pragma pack(pop)

}  // namespace gps::engine
