// The position cache: every position field the driver knows, each with the time it was last
// learnt. NMEA text (from a stream driver or inside an engine report) is split into sentences
// and parsed into it (GGA, RMC, GSA, GSV, GLL of talker GP); an engine report adds its binary
// position and extra fields; a GPS API caller's GPS_POSITION gets only the fields younger than
// its maximum age, with their valid bits.
//
// Not thread-safe: the driver lock serialises the parse (worker) and the fill (callers).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gps/fixmux/grow_buffer.h"
#include "platform/kernel/types.h"

namespace gps::fixmux {

// ---- the platform's GPS_POSITION (version 1: 344 bytes; version 2: 376 with three more) -------
inline constexpr size_t kMaxSatellites = 12;
#pragma pack(push, 1)
struct PositionRecord {
  DWORD version;
  DWORD size;
  DWORD valid_fields;
  DWORD flags;
  SYSTEMTIME utc_time;
  double latitude;
  double longitude;
  float speed;  // knots
  float heading;
  double magnetic_variation;
  float altitude_sea_level;
  float altitude_ellipsoid;
  DWORD fix_quality;    // 0 unknown, 1 GPS, 2 DGPS
  DWORD fix_type;       // 0 unknown, 1 2D, 2 3D
  DWORD selection_type;  // 0 unknown, 1 auto, 2 manual
  float pdop;
  float hdop;
  float vdop;
  DWORD satellite_count;
  DWORD satellites_used[kMaxSatellites];
  DWORD satellites_in_view;
  DWORD in_view_prn[kMaxSatellites];
  DWORD in_view_elevation[kMaxSatellites];
  DWORD in_view_azimuth[kMaxSatellites];
  DWORD in_view_snr[kMaxSatellites];
  // Version 2 with size 376 only.
  BYTE engine_extra[20];
  DWORD position_source;
  DWORD engine_error;
  DWORD reserved;
};
#pragma pack(pop)
static_assert(offsetof(PositionRecord, latitude) == 32 && offsetof(PositionRecord, fix_quality) == 72);
static_assert(offsetof(PositionRecord, satellites_in_view) == 148);
static_assert(offsetof(PositionRecord, engine_extra) == 344 && sizeof(PositionRecord) == 376);

enum PositionValid : DWORD {
  kValidUtcTime = 0x1,
  kValidLatitude = 0x2,
  kValidLongitude = 0x4,
  kValidSpeed = 0x8,
  kValidHeading = 0x10,
  kValidMagneticVariation = 0x20,
  kValidAltitudeSeaLevel = 0x40,
  kValidAltitudeEllipsoid = 0x80,
  kValidPdop = 0x100,
  kValidHdop = 0x200,
  kValidVdop = 0x400,
  kValidSatelliteCount = 0x800,
  kValidSatellitesUsed = 0x1000,
  kValidSatellitesInView = 0x2000,
  kValidInViewPrn = 0x4000,
  kValidInViewElevation = 0x8000,
  kValidInViewAzimuth = 0x10000,
  kValidInViewSnr = 0x20000,
  kValidEngineExtra = 0x40000,
  kValidPositionSource = 0x80000,
  kValidEngineError = 0x100000,
};
inline constexpr DWORD kPositionHardwareOff = 1;  // flags: the device is not on

// ---- the engine's position report (filled by the poll driver's GetPosition) --------------------
// Host layout: the NMEA buffer pointer is an 8-byte slot, so every later field lies 4 bytes
// further than in the platform's 108-byte record.
#pragma pack(push, 1)
struct EnginePositionReport {
  uint64_t nmea;  // const char*: the report's NMEA text
  DWORD nmea_capacity;
  DWORD nmea_length;
  DWORD valid;  // non-zero: the report carries a fix
  double latitude;
  double longitude;
  BYTE engine_extra[20];  // engine words 4..8
  DWORD source;           // position source (engine value mapped)
  BYTE later[44];         // engine word 10, 16 unwritten bytes, extra length and 23 extra bytes
  DWORD error;            // Win32 number
  DWORD degrees;          // 1: latitude and longitude in degrees; 0: in units of 1e-8 degree
};
#pragma pack(pop)
static_assert(sizeof(EnginePositionReport) == 112 && offsetof(EnginePositionReport, later) == 60);
static_assert(offsetof(EnginePositionReport, error) == 104);
inline constexpr DWORD kSourceCellId = 7;
inline constexpr size_t kExtraBlockSize = 44;

class PositionCache {
 public:
  static constexpr uint32_t kLineBufferStep = 1024;
  // Without a line end in sight the line buffer keeps at most this much (a sentence's length).
  static constexpr uint32_t kMaxPendingLine = 82;

  PositionCache();

  // Splits `bytes` (after what the line buffer holds) into sentences and parses them; returns
  // the number of sentences accepted. Everything it stores is stamped with one "now".
  uint32_t Parse(const void* bytes, size_t length);

  // An engine report: its NMEA text is parsed; with text, the binary position, the extra block,
  // the source and the later fields are stored too. The error is stored in every case.
  struct UpdateResult {
    uint32_t accepted = 0;  // sentences
    // A Cell-ID reference location (source 7): the cache's time and position as its text left them.
    bool cell_id = false;
    SYSTEMTIME utc_time{};
    double latitude = 0;
    double longitude = 0;
  };
  UpdateResult Update(const EnginePositionReport& report);

  // Fills a caller's record (version and size already checked and left as they are): the fields
  // stamped at most `maximum_age_ms` ago. `device_on` false sets the hardware-off flag.
  void Fill(uint8_t* record, DWORD maximum_age_ms, bool device_on) const;

  // The cached UTC time, latitude and longitude (whatever their age).
  const SYSTEMTIME& UtcTime() const { return utc_time_.value; }
  double Latitude() const { return latitude_.value; }
  double Longitude() const { return longitude_.value; }
  // The 44 later bytes of the last engine report, bytes 4 to 19 replaced by the cached UTC time.
  std::array<BYTE, kExtraBlockSize> ExtraBlock() const;
  // Time of the last data (a FILETIME, 0 before any).
  FILETIME LastDataTime() const;

  // The worker's round start: text not yet ending in a line end goes.
  void ClearLineBuffer() { line_.Clear(); }
  uint32_t PendingBytes() const { return line_.Used(); }

  // Resets the GSV assembly (a first sentence starts a new one).
  void ClearSatelliteAssembly() { gsv_ = SatelliteAssembly{}; }

 private:
  template <typename T>
  struct Entry {
    uint64_t stamp = 0;  // FILETIME of the call that stored it, 0: never
    T value{};
  };
  struct Satellites {
    std::array<DWORD, kMaxSatellites> prn{}, elevation{}, azimuth{}, snr{};
  };
  struct SatelliteAssembly {
    uint16_t received = 0;
    uint16_t total = 0;
    uint16_t in_view = 0;
    uint16_t stored = 0;
    Satellites satellites;
  };
  struct Sentence;

  static uint64_t Now();
  bool ParseSentence(std::string_view sentence);
  bool ParseGga(Sentence& s);
  bool ParseRmc(Sentence& s);
  bool ParseGll(Sentence& s);
  bool ParseGsa(Sentence& s);
  bool ParseGsv(Sentence& s);
  template <typename T>
  void Store(Entry<T>& entry, const T& value) {
    entry.stamp = now_;
    entry.value = value;
  }

  GrowBuffer line_{kLineBufferStep};
  uint64_t now_ = 0;  // the time of the last data
  SatelliteAssembly gsv_;

  Entry<SYSTEMTIME> utc_time_;
  Entry<double> latitude_, longitude_;
  Entry<float> speed_, heading_;
  Entry<double> magnetic_variation_;
  Entry<float> altitude_sea_level_, altitude_ellipsoid_;
  Entry<DWORD> fix_quality_, fix_type_, selection_type_;
  Entry<float> pdop_, hdop_, vdop_;
  Entry<DWORD> satellite_count_;
  Entry<std::array<DWORD, kMaxSatellites>> satellites_used_;
  Entry<DWORD> satellites_in_view_;
  Entry<Satellites> in_view_;
  Entry<std::array<BYTE, 20>> engine_extra_;
  Entry<DWORD> position_source_, engine_error_;
  std::array<BYTE, kExtraBlockSize> later_{};
};

}  // namespace gps::fixmux
