// The GPS device's interface records: the GPS API call of IOCTL 3000 (host layout), the sizes of
// the platform's GPS_POSITION and GPS_DEVICE, the per-client server and security blocks, the
// engine status block, the notification channels' records and the IOCTL codes of GPD0:.
//
// Host layout of the GPS API call: every pointer and every event handle is an 8-byte slot, so a
// field after such a slot lies 4 bytes further than in the platform's 32-bit record. The device
// layer copies the pointed-to buffers across with the call (platform/devices/src/pointer_rows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/kernel/types.h"

#ifndef ERROR_SERVICE_DISABLED
#define ERROR_SERVICE_DISABLED 1058L
#endif
#ifndef ERROR_SERVICE_CANNOT_ACCEPT_CTRL
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#endif
#ifndef ERROR_SERVICE_NOT_ACTIVE
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#endif
#ifndef ERROR_EXCEPTION_IN_SERVICE
#define ERROR_EXCEPTION_IN_SERVICE 1064L
#endif
#ifndef ERROR_DEVICE_NOT_AVAILABLE
#define ERROR_DEVICE_NOT_AVAILABLE 4319L
#endif

namespace platform::location {

// ---- instance contexts ---------------------------------------------------------------------
inline constexpr DWORD_PTR GPD_INSTANCE_CONTEXT = 0x12344140;
inline constexpr DWORD_PTR MUX_INSTANCE_CONTEXT = 0x12344150;
inline constexpr DWORD_PTR MUX_ACTIVATION_PARAM = 0x12344160;

// ---- states --------------------------------------------------------------------------------
enum ServiceState : DWORD {
  kServiceOff = 0,
  kServiceOn = 1,
  kServiceStartingUp = 2,
  kServiceShuttingDown = 3,
  kServiceUnloading = 4,
  kServiceUninitialized = 5,
};
enum DeviceState : DWORD { kDeviceOff = 0, kDeviceOn = 1, kDeviceStartingUp = 2, kDeviceShuttingDown = 3 };

// ---- IOCTL codes ---------------------------------------------------------------------------
inline constexpr DWORD IOCTL_GPS_API_CALL = 3000;
inline constexpr DWORD IOCTL_POWER_RELATIONSHIP = 0x00321018;
inline constexpr DWORD IOCTL_SERVICE_UNLOAD_CODE = 0x01040018;
inline constexpr DWORD IOCTL_GPS_SERVER_BLOCK = 0x01070018;
inline constexpr DWORD IOCTL_GPS_SECURITY_BLOCK = 0x01070020;
inline constexpr DWORD IOCTL_GPS_EXTRA_BLOCK = 0x01070028;
inline constexpr DWORD IOCTL_GPS_CONTROL_8 = 0x01070030;
inline constexpr DWORD IOCTL_GPS_CONTROL_4 = 0x0107003C;
inline constexpr DWORD IOCTL_GPS_TIME_INJECTION = 0x0107004C;
inline constexpr DWORD IOCTL_GPS_INITIATE_ASSISTANCE = 0x01070058;
inline constexpr DWORD IOCTL_GPS_ASSISTANCE_PART = 0x0107005C;
inline constexpr DWORD IOCTL_GPS_AUTO_ASSISTANCE = 0x01070060;
inline constexpr DWORD IOCTL_GPS_ASSISTANCE_VALIDITY = 0x0107006C;
inline constexpr DWORD IOCTL_GPS_CELL_ID = 0x03001FEA;
inline constexpr DWORD IOCTL_GPC_LINK_UP = 0x01070080;

// ---- the GPS API call ------------------------------------------------------------------------
enum GpsFunction : WORD {
  kGpsOpen = 1,
  kGpsClose = 2,
  kGpsGetPosition = 3,
  kGpsGetDeviceState = 4,
  kGpsSetParam = 5,
  kGpsGetParam = 6,
};

// Record sizes per function: the platform's 32-bit record and this host's.
struct GpsFunctionSize {
  WORD function;
  DWORD platform_size;
  DWORD host_size;
};
inline constexpr GpsFunctionSize kGpsFunctionSizes[] = {
    {kGpsOpen, 28, 44},        {kGpsClose, 12, 12},    {kGpsGetPosition, 24, 28},
    {kGpsGetDeviceState, 12, 16}, {kGpsSetParam, 28, 36}, {kGpsGetParam, 28, 40},
};
// The host size of a function's record, 0 for an unknown function.
inline DWORD GpsCallSize(WORD function) {
  for (const auto& s : kGpsFunctionSizes)
    if (s.function == function) return s.host_size;
  return 0;
}

#pragma pack(push, 1)
struct GpsCallHeader {
  WORD function;
  WORD reserved1;
  DWORD reserved2;
};
struct GpsOpenCall {
  GpsCallHeader header;
  uint64_t new_location_event;
  uint64_t device_state_event;
  uint64_t device_name;  // must be null
  DWORD flags;           // 0 or 1
  uint64_t result;       // u32 out: the new GPS handle
};
struct GpsCloseCall {
  GpsCallHeader header;
  DWORD handle;
};
struct GpsGetPositionCall {
  GpsCallHeader header;
  DWORD handle;
  uint64_t position;  // GPS_POSITION, 376 bytes
  DWORD maximum_age_ms;
  DWORD flags;  // must be 0
};
struct GpsGetDeviceStateCall {
  GpsCallHeader header;
  uint64_t device;  // GPS_DEVICE, 332 bytes
};
struct GpsSetParamCall {
  GpsCallHeader header;
  DWORD handle;
  DWORD parameter;
  uint64_t data;
  DWORD data_size;
  uint64_t result;  // mapped, never written
};
struct GpsGetParamCall {
  GpsCallHeader header;
  DWORD handle;
  DWORD parameter;
  uint64_t data;
  uint64_t size;    // u32 in/out
  uint64_t result;  // mapped, never written
};
#pragma pack(pop)
static_assert(sizeof(GpsOpenCall) == 44 && offsetof(GpsOpenCall, result) == 36);
static_assert(sizeof(GpsCloseCall) == 12);
static_assert(sizeof(GpsGetPositionCall) == 28 && offsetof(GpsGetPositionCall, position) == 12);
static_assert(sizeof(GpsGetDeviceStateCall) == 16 && offsetof(GpsGetDeviceStateCall, device) == 8);
static_assert(sizeof(GpsSetParamCall) == 36 && offsetof(GpsSetParamCall, data_size) == 24);
static_assert(sizeof(GpsGetParamCall) == 40 && offsetof(GpsGetParamCall, size) == 24);

// Device parameters of functions 5 and 6.
enum GpsParameter : DWORD {
  kParamQueueRequest = 0,
  kParamCancelRequests = 1,
  kParamFixMode = 2,
  kParamFixCount = 3,
  kParamQuality = 4,
};

// ---- the platform's position and device records ----------------------------------------------
inline constexpr DWORD kGpsPositionSizeV1Short = 344;
inline constexpr DWORD kGpsPositionSize = 376;
inline constexpr DWORD kGpsDeviceSizeV1Short = 216;
inline constexpr DWORD kGpsDeviceSize = 332;
inline bool GpsPositionVersionOk(DWORD version, DWORD size) {
  return (version == 1 && (size == kGpsPositionSizeV1Short || size == kGpsPositionSize)) ||
         (version == 2 && size == kGpsPositionSize);
}
inline bool GpsDeviceVersionOk(DWORD version, DWORD size) {
  return (version == 1 && (size == kGpsDeviceSizeV1Short || size == kGpsDeviceSize)) ||
         (version == 2 && size == kGpsDeviceSize);
}
// Offsets of the fields of GPS_DEVICE that the driver writes.
inline constexpr size_t kDeviceServiceState = 8;
inline constexpr size_t kDeviceDeviceState = 12;
inline constexpr size_t kDeviceLastDataTime = 16;
inline constexpr size_t kDeviceDriverPrefix = 24;  // 16 wide characters
inline constexpr size_t kDeviceMuxPrefix = 56;     // 16 wide characters
inline constexpr size_t kDeviceFriendlyName = 88;  // 64 wide characters
inline constexpr size_t kDeviceStatusOffset = 216;  // version 2: the DeviceStatusBlock

// ---- per-client blocks -------------------------------------------------------------------------
inline constexpr size_t kServerBlockSize = 652;
inline constexpr size_t kServerPortOffset = 10;
inline constexpr WORD kDefaultServerPort = 4911;
inline constexpr size_t kSecurityBlockSize = 22;

// ---- engine status and notification channels -------------------------------------------------
#pragma pack(push, 1)
struct DeviceStatusBlock {
  DWORD flags;
  DWORD engine_status;
  DWORD satellite_words[2];
  DWORD satellite_first[12];
  DWORD satellite_second[12];
  DWORD network_status;
};
#pragma pack(pop)
static_assert(sizeof(DeviceStatusBlock) == 116);
static_assert(offsetof(DeviceStatusBlock, network_status) == 112);
inline constexpr DWORD kStatusEngine = 0x400000;
inline constexpr DWORD kStatusNetwork = 0x800000;
inline constexpr DWORD kStatusSatellite = 0x1000000;

enum class Channel : uint8_t { kLink, kEngine, kControlWord, kTimeInjection, kAssistance, kValidity };
inline constexpr size_t kChannelCount = 6;
struct ChannelInfo {
  Channel channel;
  DWORD event_code;
  DWORD read_code;
  DWORD record_size;
  const char* event_handler;  // trace name
  const char* read_handler;
};
inline constexpr ChannelInfo kChannels[kChannelCount] = {
    {Channel::kLink, 0x0107001C, 0x01070024, 28, "EnableLinkRecordIntrnl", "ReadLinkRecordIntrnl"},
    {Channel::kEngine, 0x0107002C, 0x01070034, 708, "EnableEngineRecordIntrnl", "ReadEngineRecordIntrnl"},
    {Channel::kControlWord, 0x01070038, 0x01070040, 4, "EnableControlWordIntrnl", "ReadControlWordIntrnl"},
    {Channel::kTimeInjection, 0x01070044, 0x01070048, 772, "EnableTimeInjectionIntrnl",
     "ReadTimeInjectionInfoIntrnl"},
    {Channel::kAssistance, 0x01070050, 0x01070054, 784, "EnableAssistanceDownloadIntrnl",
     "ReadAssistanceDownloadIntrnl"},
    {Channel::kValidity, 0x01070064, 0x01070068, 12, "EnableAssistanceDownloadDataValidityIntrnl",
     "ReadAssistanceDownloadDataValidityIntrnl"},
};
inline constexpr size_t kMaxChannelRecord = 784;

// Output of the Cell-ID IOCTL.
#pragma pack(push, 1)
struct CellIdReply {
  DWORD valid;
  SYSTEMTIME utc_time;
  BYTE unused[4];
  double latitude;
  double longitude;
};
#pragma pack(pop)
static_assert(sizeof(CellIdReply) == 40 && offsetof(CellIdReply, latitude) == 24);

// The power-capabilities answer.
inline constexpr DWORD kPowerCapabilitiesSize = 48;

// The multiplexer's no-fix block: five sentences three times and a terminating zero byte.
inline constexpr size_t kNoFixBlockSize = 370;

// Little-endian access to caller records.
inline DWORD ReadU32(const void* p) {
  DWORD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void WriteU32(void* p, DWORD v) { std::memcpy(p, &v, sizeof v); }
inline uint64_t ReadU64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace platform::location
