/*
 * Collects GPS data from NMEA 0183 text and engine reports into stamped cache entries, and writes
 * the recent ones into a caller's position record. Parse gathers raw bytes in a line buffer, cuts
 * out sentences that end in CR LF and hands each to ParseSentence, which checks it and passes its
 * fields to one parser per sentence type. Those parsers read their fields through the Read
 * helpers, where a malformed field fails the sentence and an empty one leaves the cached value as
 * it was. Update feeds a report's text through Parse first and then stores the report's own
 * position over it. Fill copies an entry only if its stamp is within the age the caller allows.
 */
#include "gps/fixmux/position_cache.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "gps/fixmux/nmea_checksum.h"
#include "platform/kernel/kernel.h"

namespace gps::fixmux {
namespace {

constexpr size_t kMaxFields = 24;

// An empty field is absent (true, no value); anything that does not parse whole fails.
bool ReadDouble(std::string_view field, std::optional<double>* out) {
  out->reset();
  if (field.empty()) return true;
  // The character set keeps out forms strtod would otherwise accept, such as "inf", "nan", hex,
  // exponents and leading blanks. The length limit guarantees that the text and its terminator fit
  // the 40-byte buffer.
  if (field.size() > 32 || field.find_first_not_of("0123456789.+-") != std::string_view::npos) return false;
  char text[40];
  // A string_view has no terminator, and strtod would run on into the next field without one.
  std::memcpy(text, field.data(), field.size());
  text[field.size()] = '\0';
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The end check catches input that passes the character filter but is not one number: "1-2"
  // stops after the "1", and "-" alone converts nothing.
  if (end != text + field.size() || errno == ERANGE || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// An unsigned integer; `stop_at_dot` lets it end at a '.' (the seconds of a time).
bool ReadUint(std::string_view field, std::optional<DWORD>* out, bool stop_at_dot = false) {
  out->reset();
  if (stop_at_dot) {
    const size_t dot = field.find('.');
    if (dot != std::string_view::npos) {
      // The fraction must still be digits, although it is then dropped: "123519.25" reads as
      // 123519 and "123519.x" fails.
      if (field.substr(dot + 1).find_first_not_of("0123456789") != std::string_view::npos) return false;
      field = field.substr(0, dot);
    }
  }
  if (field.empty()) return true;
  uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value can never wrap however long the field is. The
    // largest number accepted is 4294967294.
    if (value >= 0xFFFFFFFFu) return false;  // the overflow value and beyond
  }
  *out = static_cast<DWORD>(value);
  return true;
}

// ddmm.mmmm / dddmm.mmmm and its hemisphere: degrees, south and west negative. Both parts or
// neither must be there.
bool ReadAngle(std::string_view number, std::string_view hemisphere, std::optional<double>* out) {
  std::optional<double> raw;
  if (!ReadDouble(number, &raw)) return false;
  out->reset();
  if (!raw || hemisphere.empty()) return true;
  // Any sign in the number is ignored; only the hemisphere decides it. Dividing by 100 puts the
  // degrees before the point and the minutes after it, and 100/60 turns that fraction into
  // degrees: 4807.038 gives 48.07038, then 48 + 0.07038 * 1.6667 = 48.1173.
  const double scaled = std::fabs(*raw) / 100.0;
  const double whole = std::floor(scaled);
  double degrees = whole + (scaled - whole) * 1.6666666666666667;
  if (hemisphere == "S" || hemisphere == "W") degrees = -degrees;
  *out = degrees;
  return true;
}

// An altitude with its unit; feet ("F") become metres. Without the unit it stays absent.
bool ReadAltitude(std::string_view number, std::string_view unit, std::optional<float>* out) {
  std::optional<double> raw;
  if (!ReadDouble(number, &raw)) return false;
  out->reset();
  if (!raw || unit.empty()) return true;
  float value = static_cast<float>(*raw);
  // Any unit other than "F" is taken as metres, with no check.
  if (unit == "F") value *= 0.3048f;
  *out = value;
  return true;
}

struct TimeOfDay {
  WORD hour, minute, second;
};

bool ReadTime(std::string_view field, std::optional<TimeOfDay>* out) {
  std::optional<DWORD> value;
  if (!ReadUint(field, &value, true)) return false;
  out->reset();
  if (!value) return true;
  // The digits are split as hhmmss: 123519 becomes 12, 35 and 19.
  const DWORD hour = *value / 10000, minute = *value / 100 % 100, second = *value % 100;
  if (hour > 23 || minute > 59 || second > 59) return true;  // read, but no time of day
  *out = TimeOfDay{static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second)};
  return true;
}

struct Date {
  WORD day, month, year;
};

bool LeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// ddmmyy; a date that is no calendar date reads as absent.
bool ReadDate(std::string_view field, std::optional<Date>* out) {
  out->reset();
  if (field.empty()) return true;
  std::optional<DWORD> value;
  // With exactly six characters and no dot allowed, a successful ReadUint must have produced a
  // value, so the dereferences below need no further test.
  if (field.size() != 6 || !ReadUint(field, &value)) return false;
  // Two-digit years map to 2000 through 2099, so 230394 is 23 March 2094.
  const unsigned day = *value / 10000, month = *value / 100 % 100, year = 2000 + *value % 100;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return true;
  const unsigned days = kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
  if (day > days) return true;
  *out = Date{static_cast<WORD>(day), static_cast<WORD>(month), static_cast<WORD>(year)};
  return true;
}

// Day of the week (0 Sunday) of a Gregorian date.
WORD DayOfWeek(unsigned day, unsigned month, unsigned year) {
  static constexpr unsigned kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as part of the year before, which puts the leap day at the end of
  // the counted year. For 1 January 2024: 2023 + 505 - 20 + 5 + 0 + 1 = 2514, and 2514 % 7 = 1, a
  // Monday. The month must be 1 to 12, since it indexes the table.
  if (month < 3) year -= 1;
  return static_cast<WORD>((year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7);
}

// Every other value, including an empty field, becomes 0.
DWORD Quality(std::string_view field) { return field == "1" ? 1 : field == "2" ? 2 : 0; }

}  // namespace

// The fields of one sentence as views into the local copy held by ParseSentence, so they are valid
// only while that call runs. Indexing past the last field gives an empty view, which lets a parser
// treat a shortened sentence as one with absent fields.
struct PositionCache::Sentence {
  std::string_view type;
  std::array<std::string_view, kMaxFields> fields{};
  size_t count = 0;
  std::string_view operator[](size_t i) const { return i < count ? fields[i] : std::string_view(); }
};

PositionCache::PositionCache() { ClearSatelliteAssembly(); }

// The current UTC time as one 64-bit count of 100 ns units, the form in which stamps are compared
// in Fill.
uint64_t PositionCache::Now() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// Tells when Parse or Update last ran, even if no sentence was accepted then.
FILETIME PositionCache::LastDataTime() const {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(now_);
  ft.dwHighDateTime = static_cast<DWORD>(now_ >> 32);
  return ft;
}

uint32_t PositionCache::Parse(const void* bytes, size_t length) {
  now_ = Now();
  // New bytes that the buffer cannot take are dropped.
  if (length > 0 && (length >= 0xFFFFFFFFu || !line_.Append(bytes, static_cast<uint32_t>(length)))) length = 0;
  const char* text = reinterpret_cast<const char*>(line_.Data());
  const uint32_t used = line_.Used();
  uint32_t accepted = 0;
  uint32_t consumed = 0;  // bytes up to and with the last byte that ended an attempt
  uint32_t start = 0;
  // The state is not kept between calls. Bytes left in line_ are scanned again from the front once
  // more have been appended, which is how a sentence split over two calls gets completed.
  enum { kIdle, kInSentence, kArmed } state = kIdle;
  for (uint32_t i = 0; i < used; ++i) {
    const char c = text[i];
    if (state == kArmed) {
      // Only an LF directly after the CR makes a sentence. Any other byte ends the attempt
      // unparsed, though a '$' there goes on to open the next sentence.
      if (c == '\n' && ParseSentence(std::string_view(text + start, i + 1 - start))) ++accepted;
      consumed = i + 1;
      state = kIdle;
      if (c != '$') continue;
    }
    // A '$' inside an unfinished sentence restarts it here, so a truncated sentence does not take
    // the following one with it.
    if (c == '$') {
      start = i;
      state = kInSentence;
    } else if (c == '\r' && state == kInSentence) {
      state = kArmed;
    }
  }
  // The views passed to ParseSentence point into line_, so the bytes are dropped only after the
  // scan. Rejected sentences count as consumed too and are not tried again.
  if (consumed > 0) {
    line_.DropFront(consumed);
  } else if (used > kMaxPendingLine) {
    // With no attempt ended, only the newest kMaxPendingLine bytes stay, which bounds the buffer
    // when the input never forms a line.
    line_.DropFront(used - kMaxPendingLine);
  }
  return accepted;
}

bool PositionCache::ParseSentence(std::string_view sentence) {
  if (sentence.size() < 8 || sentence.size() > 4096) return false;
  // Only printable text before the CR LF (binary noise and NUL bytes reject the sentence).
  for (size_t i = 0; i + 2 < sentence.size(); ++i)
    if (sentence[i] < 0x20 || sentence[i] > 0x7E) return false;
  // The checksum routine takes a writable buffer, so it works on a copy and line_ stays unchanged.
  // The body below stops at the first NUL in that copy, which keeps the checksum digits out of the
  // last field.
  std::string line(sentence);
  if (!NmeaChecksumOk(line.data(), line.size())) return false;
  const std::string_view body(line.c_str());  // ended at the '*' or the CR
  // For "$GPGGA,..." the talker is at 1, the type at 3 to 5 and the comma at 6. Sentences from
  // other talkers, such as "GN", are rejected.
  if (body.size() < 7 || body.substr(1, 2) != "GP" || body[6] != ',') return false;
  Sentence s;
  s.type = body.substr(3, 3);
  std::string_view rest = body.substr(7);
  for (;;) {
    const size_t comma = rest.find(',');
    // Fields beyond kMaxFields are ignored rather than failing the sentence.
    if (s.count == kMaxFields) break;
    s.fields[s.count++] = rest.substr(0, comma);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (s.type == "GGA") return ParseGga(s);
  if (s.type == "RMC") return ParseRmc(s);
  if (s.type == "GLL") return ParseGll(s);
  if (s.type == "GSA") return ParseGsa(s);
  if (s.type == "GSV") return ParseGsv(s);
  return false;
}

bool PositionCache::ParseGga(Sentence& s) {
  std::optional<TimeOfDay> time;
  std::optional<double> latitude, longitude, hdop, age;
  std::optional<DWORD> satellites, station;
  std::optional<float> altitude, separation;
  // Everything is read before anything is stored, so one malformed field leaves the cache
  // untouched. Time, satellite count, age and station are checked here but not stored.
  if (!ReadTime(s[0], &time) || !ReadAngle(s[1], s[2], &latitude) || !ReadAngle(s[3], s[4], &longitude) ||
      !ReadUint(s[6], &satellites) || !ReadDouble(s[7], &hdop) || !ReadAltitude(s[8], s[9], &altitude) ||
      !ReadAltitude(s[10], s[11], &separation) || !ReadDouble(s[12], &age) || !ReadUint(s[13], &station))
    return false;
  if (latitude) Store(latitude_, *latitude);
  if (longitude) Store(longitude_, *longitude);
  if (!s[5].empty()) Store(fix_quality_, Quality(s[5]));
  if (hdop) Store(hdop_, static_cast<float>(*hdop));
  if (altitude) Store(altitude_sea_level_, *altitude);
  // The height above the ellipsoid is the height above sea level plus the geoid's separation.
  if (altitude && separation) Store(altitude_ellipsoid_, *altitude + *separation);
  return true;
}

bool PositionCache::ParseRmc(Sentence& s) {
  std::optional<TimeOfDay> time;
  std::optional<double> latitude, longitude, speed, course, variation;
  std::optional<Date> date;
  if (!ReadTime(s[0], &time) || !ReadAngle(s[2], s[3], &latitude) || !ReadAngle(s[4], s[5], &longitude) ||
      !ReadDouble(s[6], &speed) || !ReadDouble(s[7], &course) || !ReadDate(s[8], &date) ||
      !ReadDouble(s[9], &variation))
    return false;
  // A full UTC time needs both parts, and of the sentences handled here only RMC carries a date.
  if (time && date) {
    SYSTEMTIME st{};
    st.wYear = date->year;
    st.wMonth = date->month;
    st.wDay = date->day;
    st.wDayOfWeek = DayOfWeek(date->day, date->month, date->year);
    st.wHour = time->hour;
    st.wMinute = time->minute;
    st.wSecond = time->second;
    Store(utc_time_, st);
  }
  if (latitude) Store(latitude_, *latitude);
  if (longitude) Store(longitude_, *longitude);
  if (speed) Store(speed_, static_cast<float>(*speed));
  if (course) Store(heading_, static_cast<float>(*course));
  // West is negative and everything else positive, whatever sign the number itself had.
  if (variation) Store(magnetic_variation_, s[10] == "W" ? -std::fabs(*variation) : std::fabs(*variation));
  return true;
}

bool PositionCache::ParseGll(Sentence& s) {
  std::optional<double> latitude, longitude;
  std::optional<TimeOfDay> time;
  if (!ReadAngle(s[0], s[1], &latitude) || !ReadAngle(s[2], s[3], &longitude) || !ReadTime(s[4], &time))
    return false;
  if (latitude) Store(latitude_, *latitude);
  if (longitude) Store(longitude_, *longitude);
  return true;
}

bool PositionCache::ParseGsa(Sentence& s) {
  std::array<DWORD, kMaxSatellites> prns{};
  DWORD used = 0;
  for (size_t i = 0; i < kMaxSatellites; ++i) {
    std::optional<DWORD> prn;
    if (!ReadUint(s[2 + i], &prn)) return false;
    // An empty slot keeps its place in the array as 0 and is not counted as used.
    prns[i] = prn.value_or(0);
    if (prns[i] != 0) ++used;
  }
  std::optional<double> pdop, hdop, vdop;
  if (!ReadDouble(s[14], &pdop) || !ReadDouble(s[15], &hdop) || !ReadDouble(s[16], &vdop)) return false;
  // Codes outside the known letters and digits are stored as 0 instead of rejecting the sentence,
  // so a fix type of "1" also reads as 0.
  Store(selection_type_, DWORD{s[0] == "A" ? 1u : s[0] == "M" ? 2u : 0u});
  Store(fix_type_, DWORD{s[1] == "2" ? 1u : s[1] == "3" ? 2u : 0u});
  if (pdop) Store(pdop_, static_cast<float>(*pdop));
  if (hdop) Store(hdop_, static_cast<float>(*hdop));
  if (vdop) Store(vdop_, static_cast<float>(*vdop));
  Store(satellite_count_, used);
  Store(satellites_used_, prns);
  return true;
}

// Builds one satellite list from a numbered series of sentences. Work is done on a copy of gsv_,
// which replaces the original only on success; any failure clears the assembly, so the rest of
// that series is refused until a new first sentence arrives.
bool PositionCache::ParseGsv(Sentence& s) {
  std::optional<DWORD> total, number, in_view;
  const bool fields_ok = ReadUint(s[0], &total) && ReadUint(s[1], &number) && ReadUint(s[2], &in_view);
  SatelliteAssembly next = gsv_;
  bool ok = fields_ok && total && number && *total >= 1 && *total <= 9 && *number >= 1 && *number <= *total &&
            in_view && *in_view < 37;
  if (ok && *number == 1) {
    // A first sentence while a set is incomplete spoils both.
    ok = gsv_.received == 0 && *in_view <= 4 * *total;
    next = SatelliteAssembly{};
    next.total = static_cast<uint16_t>(*total);
    next.in_view = static_cast<uint16_t>(*in_view);
  } else if (ok) {
    // Later sentences must follow without a gap and repeat the same totals: after 1 of 3, a 3 of 3
    // discards the set.
    ok = gsv_.received != 0 && *number == gsv_.received + 1u && *total == gsv_.total && *in_view == gsv_.in_view;
  }
  // Sentences after the third still count towards completing the set, but their satellites are not
  // read.
  if (ok && *number <= 3) {
    // Stops at the announced number, so unused groups at the end are not required: with 9 in view,
    // the third sentence reads one group only.
    for (size_t i = 0; i < 4 && next.stored < next.in_view && next.stored < kMaxSatellites; ++i) {
      std::optional<DWORD> prn, elevation, azimuth, snr;
      if (!ReadUint(s[3 + 4 * i], &prn) || !ReadUint(s[4 + 4 * i], &elevation) ||
          !ReadUint(s[5 + 4 * i], &azimuth) || !ReadUint(s[6 + 4 * i], &snr) || !prn || !elevation || !azimuth) {
        ok = false;
        break;
      }
      next.satellites.prn[next.stored] = *prn;
      next.satellites.elevation[next.stored] = *elevation;
      next.satellites.azimuth[next.stored] = *azimuth;
      // Signal strength alone may be empty and then becomes 0; a missing number, elevation or
      // azimuth fails the set.
      next.satellites.snr[next.stored] = snr.value_or(0);
      ++next.stored;
    }
  }
  if (!ok) {
    ClearSatelliteAssembly();
    return false;
  }
  next.received = static_cast<uint16_t>(*number);
  // The cache changes only when the set is complete, so Fill never sees a partly received list.
  if (next.received == next.total) {
    Store(satellites_in_view_, DWORD{std::min<uint16_t>(next.in_view, kMaxSatellites)});
    Store(in_view_, next.satellites);
    ClearSatelliteAssembly();
  } else {
    gsv_ = next;
  }
  return true;
}

PositionCache::UpdateResult PositionCache::Update(const EnginePositionReport& report) {
  now_ = Now();
  UpdateResult result;
  const auto* nmea = reinterpret_cast<const char*>(static_cast<uintptr_t>(report.nmea));
  // The claimed length is capped by the capacity, so no more than the buffer's stated size is
  // read.
  const DWORD length = std::min(report.nmea_length, report.nmea_capacity);
  if (nmea != nullptr && length > 0) {
    result.accepted = Parse(nmea, length);
    if (report.source == kSourceCellId) {
      result.cell_id = true;
      // Must be taken between Parse and the stores below, which replace the latitude and longitude
      // with the report's own. These are the cached values, whether or not this report's text
      // updated them.
      result.utc_time = utc_time_.value;
      result.latitude = latitude_.value;
      result.longitude = longitude_.value;
    }
    double latitude = report.latitude, longitude = report.longitude;
    // A zero flag means the position is in units of 1e-8 degree: 4811730000 becomes 48.1173.
    if (report.degrees == 0) {
      latitude *= 1e-8;
      longitude *= 1e-8;
    }
    Store(latitude_, latitude);
    Store(longitude_, longitude);
    std::array<BYTE, 20> extra;
    std::memcpy(extra.data(), report.engine_extra, extra.size());
    Store(engine_extra_, extra);
    Store(position_source_, report.source);
    std::memcpy(later_.data(), report.later, later_.size());
  }
  // Stored for every report, even one without text, whose position is otherwise ignored.
  Store(engine_error_, report.error);
  return result;
}

std::array<BYTE, kExtraBlockSize> PositionCache::ExtraBlock() const {
  std::array<BYTE, kExtraBlockSize> block = later_;
  // Bytes 4 to 19 of the saved block are replaced by the cached UTC time, with no check of its
  // age.
  std::memcpy(block.data() + 4, &utc_time_.value, sizeof(SYSTEMTIME));
  return block;
}

void PositionCache::Fill(uint8_t* out, DWORD maximum_age_ms, bool device_on) const {
  PositionRecord r;
  // The first 8 bytes come from the caller and hold the version and size used further down, so
  // they must be set before the call. Everything after them starts at zero, which is what a stale
  // field will show.
  std::memcpy(&r, out, 8);
  std::memset(reinterpret_cast<uint8_t*>(&r) + 8, 0, sizeof r - 8);
  if (!device_on) r.flags = kPositionHardwareOff;
  const uint64_t now = Now();
  auto fresh = [&](uint64_t stamp) {
    // A stamp of 0 means never stored. A stamp later than now, as after the clock was set back,
    // counts as stale and would otherwise wrap the subtraction. Dividing by 10000 gives whole
    // milliseconds, so with a limit of 1000 an age of 1000.9 ms still passes.
    return stamp != 0 && now >= stamp && (now - stamp) / 10000 <= maximum_age_ms;
  };
  auto copy = [&](const auto& entry, auto& field, DWORD bit) {
    if (!fresh(entry.stamp)) return;
    field = entry.value;
    r.valid_fields |= bit;
  };
  copy(utc_time_, r.utc_time, kValidUtcTime);
  copy(latitude_, r.latitude, kValidLatitude);
  copy(longitude_, r.longitude, kValidLongitude);
  copy(speed_, r.speed, kValidSpeed);
  copy(heading_, r.heading, kValidHeading);
  copy(magnetic_variation_, r.magnetic_variation, kValidMagneticVariation);
  copy(altitude_sea_level_, r.altitude_sea_level, kValidAltitudeSeaLevel);
  copy(altitude_ellipsoid_, r.altitude_ellipsoid, kValidAltitudeEllipsoid);
  // A bit of 0 copies the value without marking it valid, so the caller cannot tell a stale entry
  // from a real 0 in these three fields.
  copy(fix_quality_, r.fix_quality, 0);
  copy(fix_type_, r.fix_type, 0);
  copy(selection_type_, r.selection_type, 0);
  copy(pdop_, r.pdop, kValidPdop);
  copy(hdop_, r.hdop, kValidHdop);
  copy(vdop_, r.vdop, kValidVdop);
  copy(satellite_count_, r.satellite_count, kValidSatelliteCount);
  if (fresh(satellites_used_.stamp)) {
    std::memcpy(r.satellites_used, satellites_used_.value.data(), sizeof r.satellites_used);
    r.valid_fields |= kValidSatellitesUsed;
  }
  copy(satellites_in_view_, r.satellites_in_view, kValidSatellitesInView);
  if (fresh(in_view_.stamp)) {
    std::memcpy(r.in_view_prn, in_view_.value.prn.data(), sizeof r.in_view_prn);
    std::memcpy(r.in_view_elevation, in_view_.value.elevation.data(), sizeof r.in_view_elevation);
    std::memcpy(r.in_view_azimuth, in_view_.value.azimuth.data(), sizeof r.in_view_azimuth);
    std::memcpy(r.in_view_snr, in_view_.value.snr.data(), sizeof r.in_view_snr);
    r.valid_fields |= kValidInViewPrn | kValidInViewElevation | kValidInViewAzimuth | kValidInViewSnr;
  }
  // The engine fields are filled and flagged only for a version 2 caller with a full-size record,
  // so no valid bit refers to a field outside a shorter one.
  const bool extended = r.version == 2 && r.size == sizeof(PositionRecord);
  if (extended) {
    if (fresh(engine_extra_.stamp)) {
      std::memcpy(r.engine_extra, engine_extra_.value.data(), sizeof r.engine_extra);
      r.valid_fields |= kValidEngineExtra;
    }
    copy(position_source_, r.position_source, kValidPositionSource);
    copy(engine_error_, r.engine_error, kValidEngineError);
  }
  // Writes no more than the size the caller declared, which lets a shorter record receive just its
  // leading part.
  std::memcpy(out, &r, std::min<size_t>(r.size, sizeof r));
}

}  // namespace gps::fixmux
