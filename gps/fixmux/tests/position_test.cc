// The position cache: sentence splitting, the five sentence parsers, GSV assembly, engine
// reports and the age-gated GPS_POSITION fill, on the manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gps/fixmux/position_cache.h"
#include "platform/kernel/clock.h"

namespace gps::fixmux {
namespace {

// "$body*hh\r\n" with the right checksum.
std::string Sentence(const std::string& body) {
  // XOR runs over the body alone, so callers pass it without the "$" and the "*"; the sum prints
  // as two uppercase hex digits.
  uint8_t sum = 0;
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  // The star, two digits, CR, LF and the closing NUL need 6 of these 8 bytes; a uint8_t can't
  // print as more than two hex digits.
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// Reads the cache the way a caller with its own buffer does. The record starts as 0xA5 bytes, so a
// field the cache forgot to write shows up as garbage instead of passing for zero. Version and
// size go in after that pattern because the cache reads them as input; the final true says that
// the device is on.
PositionRecord Fill(const PositionCache& cache, DWORD age = 60000, DWORD version = 2,
                    DWORD size = sizeof(PositionRecord)) {
  PositionRecord r;
  std::memset(&r, 0xA5, sizeof r);
  r.version = version;
  r.size = size;
  cache.Fill(reinterpret_cast<uint8_t*>(&r), age, true);
  return r;
}

class PositionTest : public ::testing::Test {
 protected:
  // The result is the number of sentences accepted by this call. The cache lives as long as the
  // test, so stored fields and unfinished line parts carry over from one call to the next.
  uint32_t Parse(const std::string& text) { return cache_.Parse(text.data(), text.size()); }
  // Declared before the cache, so it is in place when the cache is built and outlives it. Time
  // stands still between Advance calls, which makes exact age checks possible.
  platform::ManualClock clock_;
  PositionCache cache_;
};

TEST_F(PositionTest, GgaStoresPositionAltitudesAndQuality) {
  ASSERT_EQ(Parse(Sentence("GPGGA,123519,4807.038,N,01131.000,E,2,08,0.9,545.4,M,46.9,M,,")), 1u);
  const PositionRecord r = Fill(cache_);
  // NMEA packs degrees and minutes into one number: 4807.038 is 48 degrees and 7.038 minutes, and
  // 48 + 7.038 / 60 = 48.1173. Longitude has three degree digits: 01131.000 gives 11 + 31 / 60 =
  // 11.516667.
  EXPECT_NEAR(r.latitude, 48.1173, 1e-9);
  EXPECT_NEAR(r.longitude, 11.516667, 1e-6);
  EXPECT_FLOAT_EQ(r.altitude_sea_level, 545.4f);
  // Above the ellipsoid: the sea-level altitude plus the geoid's separation.
  EXPECT_FLOAT_EQ(r.altitude_ellipsoid, 545.4f + 46.9f);
  EXPECT_FLOAT_EQ(r.hdop, 0.9f);
  EXPECT_EQ(r.fix_quality, 2u);
  // Comparing the whole mask also pins what a GGA must not claim: its 08 satellites set no count
  // bit, and its time of day, having no date, sets no UTC bit. The quality has no bit here either,
  // only its value.
  EXPECT_EQ(r.valid_fields, DWORD{kValidLatitude | kValidLongitude | kValidAltitudeSeaLevel |
                                  kValidAltitudeEllipsoid | kValidHdop});
  EXPECT_EQ(r.flags, 0u);
}

// A sentence is refused as a whole: several cases break a late field after a readable position,
// and still no valid bit may appear.
TEST_F(PositionTest, SentencesThatStoreNothing) {
  // The body has neither "$" nor checksum, so a case can damage one thing at a time; substr(2)
  // swaps the talker by dropping "GP".
  const std::string good = "GPGGA,123519,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,";
  struct Case {
    const char* what;
    // A std::string with its length, because the NUL case holds zero bytes that would end a C
    // string early.
    std::string text;
  } cases[] = {
      {"another talker", Sentence("GN" + good.substr(2))},
      {"checksum 67", "$" + good + "*67\r\n"},
      {"satellites at the overflow value", Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,4294967295,0.9,,,,,,")},
      {"a number with trailing text", Sentence("GPGGA,123519,4807.038x,N,01131.000,E,1,08,0.9,,,,,,")},
      {"an altitude that overflows", Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,1e999,M,,,,")},
      {"unknown type", Sentence("GPVTG,54.7,T,,M,0.5,N,0.9,K,A")},
      {"no comma after the type", Sentence("GPGGAX,1")},
      {"shorter than 8 bytes", "$GPGGA\r\n"},
      {"CR without LF", "$" + good + "\rX\n"},
      {"NUL bytes", "$GPGGA,1" + std::string(3, '\0') + ",4807.038,N,01131.000,E,1,08,0.9,,,,,,\r\n"},
  };
  for (const auto& c : cases) {
    // A new cache for each case, so neither a stored field nor a leftover line part can influence
    // the next one.
    PositionCache cache;
    EXPECT_EQ(cache.Parse(c.text.data(), c.text.size()), 0u) << c.what;
    EXPECT_EQ(Fill(cache).valid_fields, 0u) << c.what;
  }
  // The same sentence in order: stored, south and west negative.
  ASSERT_EQ(Parse(Sentence(good)), 1u);
  // Shows that the body itself was sound, so the refusals above come from the damage. The same
  // digits as for north and east now give -48.1173 and -11.516667.
  EXPECT_NEAR(Fill(cache_).latitude, -48.1173, 1e-9);
  EXPECT_NEAR(Fill(cache_).longitude, -11.516667, 1e-6);
}

TEST_F(PositionTest, AltitudeUnits) {
  // The altitude and the geoid separation each bring their own unit: 1000 ft is 304.8 m and 10 ft
  // is 3.048 m, together 307.848 m above the ellipsoid.
  ASSERT_EQ(Parse(Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,1000.0,F,10.0,F,,")), 1u);
  PositionRecord r = Fill(cache_);
  EXPECT_EQ(r.altitude_sea_level, 1000.0f * 0.3048f);
  // Compared exactly, so the order of the float operations counts: each value is converted first
  // and the results are then added. Adding the feet and converting the sum could round
  // differently.
  EXPECT_EQ(r.altitude_ellipsoid, 1000.0f * 0.3048f + 10.0f * 0.3048f);
  // Without a unit the altitude stays absent; the rest of the sentence is stored.
  PositionCache other;
  // The separation still has its M, yet the ellipsoid altitude must go as well, since it is a sum
  // that needs the sea-level part.
  const std::string no_unit = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,,46.9,M,,");
  ASSERT_EQ(other.Parse(no_unit.data(), no_unit.size()), 1u);
  r = Fill(other);
  EXPECT_EQ(r.valid_fields & (kValidAltitudeSeaLevel | kValidAltitudeEllipsoid), 0u);
  EXPECT_TRUE(r.valid_fields & kValidLatitude);
}

TEST_F(PositionTest, RmcTimeNeedsACalendarDate) {
  ASSERT_EQ(Parse(Sentence("GPRMC,225446.50,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E")), 1u);
  PositionRecord r = Fill(cache_);
  ASSERT_TRUE(r.valid_fields & kValidUtcTime);
  // The date is day, month, two-digit year, and the year is counted from 2000: 191194 becomes 19
  // November 2094, not 1994. The weekday check below depends on that.
  EXPECT_EQ(r.utc_time.wYear, 2094);
  EXPECT_EQ(r.utc_time.wMonth, 11);
  EXPECT_EQ(r.utc_time.wDay, 19);
  EXPECT_EQ(r.utc_time.wDayOfWeek, 5);  // 19 November 2094: a Friday
  EXPECT_EQ(r.utc_time.wHour, 22);
  EXPECT_EQ(r.utc_time.wMinute, 54);
  EXPECT_EQ(r.utc_time.wSecond, 46);
  // The half second in 225446.50 is dropped, not rounded or passed on as 500.
  EXPECT_EQ(r.utc_time.wMilliseconds, 0);
  EXPECT_FLOAT_EQ(r.speed, 0.5f);
  EXPECT_FLOAT_EQ(r.heading, 54.7f);
  EXPECT_DOUBLE_EQ(r.magnetic_variation, 20.3);
  EXPECT_NEAR(r.longitude, -(123 + 11.12 / 60), 1e-9);
  // Six digits each, but no real day: 31 February, 29 February 2026 (not a leap year), day 0 and
  // month 13. Only the time is lost. The variation, which follows the date in the sentence, is
  // still stored, with west negative.
  for (const char* date : {"310226", "290226", "001226", "011326"}) {
    PositionCache cache;
    const std::string s = Sentence(std::string("GPRMC,120000,A,4916.45,N,12311.12,W,1.0,2.0,") + date + ",3.0,W");
    ASSERT_EQ(cache.Parse(s.data(), s.size()), 1u) << date;
    r = Fill(cache);
    EXPECT_EQ(r.valid_fields & kValidUtcTime, 0u) << date;
    EXPECT_DOUBLE_EQ(r.magnetic_variation, -3.0) << date;
  }
  PositionCache leap;
  // 2028 is divisible by 4, so 29 February exists and the time is kept; the two empty fields at
  // the end do no harm.
  const std::string s = Sentence("GPRMC,120000,A,4916.45,N,12311.12,W,1.0,2.0,290228,,");
  ASSERT_EQ(leap.Parse(s.data(), s.size()), 1u);
  EXPECT_TRUE(Fill(leap).valid_fields & kValidUtcTime);
  // A date of other than six characters rejects the sentence.
  PositionCache short_date;
  // Five characters are a malformed field, unlike an impossible date of the right length, so here
  // the return is 0 instead of 1.
  const std::string bad = Sentence("GPRMC,120000,A,4916.45,N,12311.12,W,1.0,2.0,29022,,");
  EXPECT_EQ(short_date.Parse(bad.data(), bad.size()), 0u);
}

TEST_F(PositionTest, GsaAndGll) {
  // Twelve satellite slots follow the mode and the fix digit; the empty ones must be kept in place
  // by the splitter, or 32 would leave the last slot and the three dilution values would shift.
  ASSERT_EQ(Parse(Sentence("GPGSA,M,3,04,,09,12,,,,,,,,32,1.6,0.9,1.3")), 1u);
  ASSERT_EQ(Parse(Sentence("GPGLL,5231.1000,N,01324.2000,E,120000.00,A")), 1u);
  const PositionRecord r = Fill(cache_);
  // M is stored as 2, and the fix digit is stored one lower than sent: 3 becomes 2.
  EXPECT_EQ(r.selection_type, 2u);
  EXPECT_EQ(r.fix_type, 2u);
  // Only filled slots count: 4, 9, 12 and 32.
  EXPECT_EQ(r.satellite_count, 4u);
  // Slots keep their positions, so the gap after 4 stays as a zero and 32 stays at index 11.
  const DWORD used[12] = {4, 0, 9, 12, 0, 0, 0, 0, 0, 0, 0, 32};
  EXPECT_EQ(std::memcmp(r.satellites_used, used, sizeof used), 0);
  EXPECT_FLOAT_EQ(r.pdop, 1.6f);
  EXPECT_FLOAT_EQ(r.vdop, 1.3f);
  // 5231.1000 is 52 + 31.1 / 60. The GLL adds its position beside the GSA fields, which remain
  // valid in the same record.
  EXPECT_NEAR(r.latitude, 52.518333333, 1e-8);
  EXPECT_NEAR(r.longitude, 13.403333333, 1e-8);
  EXPECT_TRUE(r.valid_fields & kValidSatellitesUsed);
}

// Builds one sentence of a set, with values that follow from the PRN so a test can compute what to
// expect: PRN 6 gives elevation 16, azimuth 106 and SNR 36, while PRN 5 gives 15, 105 and an empty
// SNR.
std::string Gsv(int total, int number, int in_view, int first_prn, int count) {
  std::string body = "GPGSV," + std::to_string(total) + "," + std::to_string(number) + "," + std::to_string(in_view);
  for (int i = 0; i < count; ++i) {
    const int prn = first_prn + i;
    body += "," + std::to_string(prn) + "," + std::to_string(10 + prn) + "," + std::to_string(100 + prn) + ",";
    // The comma before the SNR is already written, so an odd PRN still has four fields, the last
    // one empty.
    if (prn % 2 == 0) body += std::to_string(30 + prn);  // odd PRNs without SNR
  }
  return Sentence(body);
}

TEST_F(PositionTest, GsvSetOfFourWithFourteenSatellitesKeepsTwelve) {
  ASSERT_EQ(Parse(Gsv(4, 1, 14, 1, 4) + Gsv(4, 2, 14, 5, 4) + Gsv(4, 3, 14, 9, 4)), 3u);
  EXPECT_EQ(Fill(cache_).valid_fields & kValidSatellitesInView, 0u);  // not before the last one
  // The fourth sentence completes the set and publishes it. It is accepted although its
  // satellites, PRN 13 and 14, no longer fit the twelve reported.
  ASSERT_EQ(Parse(Gsv(4, 4, 14, 13, 2)), 1u);
  const PositionRecord r = Fill(cache_);
  EXPECT_EQ(r.satellites_in_view, 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(r.in_view_prn[i], DWORD(i + 1));
    EXPECT_EQ(r.in_view_elevation[i], DWORD(11 + i));
    EXPECT_EQ(r.in_view_azimuth[i], DWORD(101 + i));
    // Index 0 is PRN 1, whose missing SNR reads as 0; index 1 is PRN 2 with 32.
    EXPECT_EQ(r.in_view_snr[i], (i + 1) % 2 == 0 ? DWORD(31 + i) : 0u);
  }
  // Bits 14 to 17 must appear together, because the in-view arrays are published as one set.
  EXPECT_EQ(r.valid_fields & 0x3C000u, 0x3C000u);
}

TEST_F(PositionTest, GsvOutOfOrderClearsTheAssembly) {
  struct Case {
    const char* what;
    std::vector<std::string> sentences;
    // The return expected for each sentence in turn. In {1, 0, 0, 0} the repeated sentence 1 is
    // refused and also empties the assembly; it doesn't open a new set, so sentences 2 and 3 fail
    // too.
    std::vector<uint32_t> accepted;
    // Whether a set was published in the end. An empty set counts: zero satellites in view is a
    // valid answer, not an absent one.
    bool complete;
  } cases[] = {
      {"sentence 2 first", {Gsv(2, 2, 8, 5, 4), Gsv(2, 1, 8, 1, 4), Gsv(2, 2, 8, 5, 4)}, {0, 1, 1}, true},
      {"sentence 1 inside a set",
       {Gsv(3, 1, 10, 1, 4), Gsv(3, 1, 10, 1, 4), Gsv(3, 2, 10, 5, 4), Gsv(3, 3, 10, 9, 2)},
       {1, 0, 0, 0},
       false},
      {"a changed count", {Gsv(2, 1, 8, 1, 4), Gsv(2, 2, 7, 5, 3)}, {1, 0}, false},
      {"more satellites than four a sentence", {Gsv(1, 1, 5, 1, 4)}, {0}, false},
      {"37 satellites", {Gsv(9, 1, 37, 1, 4)}, {0}, false},
      {"ten sentences", {Gsv(10, 1, 8, 1, 4)}, {0}, false},
      {"a missing elevation", {Sentence("GPGSV,1,1,01,07,,100,20")}, {0}, false},
      {"an empty set", {Sentence("GPGSV,1,1,00")}, {1}, true},
  };
  for (const auto& c : cases) {
    // The sentences of one case share this cache, since the assembly between them is what is being
    // tested.
    PositionCache cache;
    for (size_t i = 0; i < c.sentences.size(); ++i)
      EXPECT_EQ(cache.Parse(c.sentences[i].data(), c.sentences[i].size()), c.accepted[i]) << c.what << " " << i;
    EXPECT_EQ((Fill(cache).valid_fields & kValidSatellitesInView) != 0, c.complete) << c.what;
  }
}

TEST_F(PositionTest, SplittingKeepsPartsAcrossReadsAndBoundsTheLineBuffer) {
  const std::string gga = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  // Byte by byte, with noise and a CR between them: one sentence.
  std::string noisy = std::string("\x01\xff\0garbage$GP\r", 13) + gga;
  uint32_t accepted = 0;
  // The sum may only reach 1 when the final LF arrives. The stray "$GP" in the noise must not
  // swallow the real sentence: the later "$" has to start it anew.
  for (char c : noisy) accepted += cache_.Parse(&c, 1);
  EXPECT_EQ(accepted, 1u);
  EXPECT_EQ(cache_.PendingBytes(), 0u);
  // No line end in sight: at most 82 bytes stay once 83 or more were held.
  const std::string junk(5000, 'x');
  // 5001 bytes come in and the last 82 stay, so the leading "$" is gone.
  EXPECT_EQ(Parse("$" + junk), 0u);
  EXPECT_EQ(cache_.PendingBytes(), PositionCache::kMaxPendingLine);
  EXPECT_EQ(Parse(std::string(82, 'y')), 0u);
  EXPECT_EQ(cache_.PendingBytes(), PositionCache::kMaxPendingLine);
  // A sentence start among the last 82 bytes survives the cut.
  EXPECT_EQ(Parse(gga.substr(0, 30)), 0u);
  // 82 bytes held plus 30 new ones make 112; the cut drops the oldest 30, leaving 52 of junk and
  // the whole sentence start.
  EXPECT_EQ(cache_.PendingBytes(), PositionCache::kMaxPendingLine);
  // The rest completes the sentence begun above, and the full copy behind it is the second.
  EXPECT_EQ(Parse(gga.substr(30) + gga), 2u);
  // What follows the last sentence waits for its line end.
  EXPECT_EQ(Parse(gga + gga.substr(0, 20)), 1u);
  EXPECT_EQ(cache_.PendingBytes(), 20u);
  EXPECT_EQ(Parse(gga.substr(20)), 1u);
  cache_.ClearLineBuffer();
  EXPECT_EQ(cache_.PendingBytes(), 0u);
}

TEST_F(PositionTest, MaximumAgeGatesEachField) {
  ASSERT_EQ(Parse(Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")), 1u);
  clock_.Advance(500);
  ASSERT_EQ(Parse(Sentence("GPGSA,A,3,04,05,,,,,,,,,,,1.6,0.9,1.3")), 1u);
  // Age 0: only what was stamped in this millisecond.
  PositionRecord r = Fill(cache_, 0);
  // HDOP is in both sentences. The GGA's is 500 ms old, but the GSA stamped it again, so it passes
  // with the other GSA fields.
  EXPECT_EQ(r.valid_fields, DWORD{kValidPdop | kValidHdop | kValidVdop | kValidSatelliteCount | kValidSatellitesUsed});
  EXPECT_EQ(r.latitude, 0.0);
  // With no valid bit for the quality, the zero is the only sign that it is out of date.
  EXPECT_EQ(r.fix_quality, 0u);  // stale: 0
  EXPECT_EQ(r.fix_type, 2u);
  // The limit is inclusive: the GGA fields are exactly 500 ms old and still count.
  r = Fill(cache_, 500);
  EXPECT_TRUE(r.valid_fields & kValidLatitude);
  EXPECT_EQ(r.fix_quality, 1u);
  clock_.Advance(1);
  EXPECT_EQ(Fill(cache_, 0).valid_fields, 0u);
  // The record keeps its version and size; everything else is rewritten.
  r = Fill(cache_, 0, 1, 344);
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.size, 344u);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.engine_extra[0], 0xA5);  // past the caller's 344 bytes: untouched
}

EnginePositionReport Report(const std::string* nmea, DWORD error) {
  EnginePositionReport report{};
  if (nmea != nullptr) {
    // The report carries a bare address into the caller's string, so that string must live until
    // Update has returned.
    report.nmea = reinterpret_cast<uintptr_t>(nmea->data());
    report.nmea_capacity = 4096;
    report.nmea_length = static_cast<DWORD>(nmea->size());
  }
  report.valid = 1;
  // The degrees member stays 0 from the initializer, so the cache scales these: 4812345678 times
  // 1e-8 is 48.12345678.
  report.latitude = 4812345678.0;  // units of 1e-8 degree
  report.longitude = 1154321000.0;
  // Each byte has a different value, here and in the later fields, so a copy from the wrong offset
  // is noticed.
  for (int i = 0; i < 20; ++i) report.engine_extra[i] = static_cast<BYTE>(i + 1);
  report.source = 3;
  for (int i = 0; i < 44; ++i) report.later[i] = static_cast<BYTE>(0x80 + i);
  report.error = error;
  return report;
}

TEST_F(PositionTest, EngineReports) {
  const std::string nmea = Sentence("GPRMC,101500,A,4807.038,N,01131.000,E,1.0,2.0,161226,,");
  const PositionCache::UpdateResult result = cache_.Update(Report(&nmea, 0));
  EXPECT_EQ(result.accepted, 1u);
  EXPECT_FALSE(result.cell_id);
  PositionRecord r = Fill(cache_);
  EXPECT_NEAR(r.latitude, 48.12345678, 1e-12);  // the report's position after the text's
  EXPECT_NEAR(r.longitude, 11.54321, 1e-12);
  EXPECT_EQ(r.engine_extra[0], 1);
  EXPECT_EQ(r.engine_extra[19], 20);
  EXPECT_EQ(r.position_source, 3u);
  EXPECT_EQ(r.valid_fields & (kValidEngineExtra | kValidPositionSource | kValidEngineError),
            DWORD{kValidEngineExtra | kValidPositionSource | kValidEngineError});
  // The later fields, bytes 4 to 19 replaced by the cached UTC time.
  const auto block = cache_.ExtraBlock();
  EXPECT_EQ(block[0], 0x80);
  SYSTEMTIME utc;
  // A SYSTEMTIME is 16 bytes, filling bytes 4 to 19 exactly; byte 20 is the report's own again.
  std::memcpy(&utc, block.data() + 4, sizeof utc);
  EXPECT_EQ(utc.wHour, 10);
  EXPECT_EQ(utc.wMinute, 15);
  EXPECT_EQ(block[20], 0x80 + 20);
  // Version 1 never gets the extended fields, even in a 376-byte record.
  r = Fill(cache_, 60000, 1, sizeof(PositionRecord));
  EXPECT_EQ(r.valid_fields & 0x1C0000u, 0u);
  EXPECT_EQ(r.position_source, 0u);
  // Zero and not 0xA5: the stated size covers this field, so it is cleared, unlike in a 344-byte
  // record.
  EXPECT_EQ(r.engine_extra[0], 0);
  // Without text only the error changes: position and stamps stay.
  clock_.Advance(1000);
  EnginePositionReport bare = Report(nullptr, 1460);
  // A different position, marked valid, that must be ignored because the report has no text.
  bare.latitude = 1.0;
  EXPECT_EQ(cache_.Update(bare).accepted, 0u);
  // The clock moved 1000 ms, so a limit of 500 leaves only what this last report stamped. Had it
  // renewed the old stamps, the position bits would appear here as well.
  r = Fill(cache_, 500);
  EXPECT_EQ(r.valid_fields, DWORD{kValidEngineError});
  EXPECT_EQ(r.engine_error, 1460u);
  r = Fill(cache_, 1000);
  EXPECT_NEAR(r.latitude, 48.12345678, 1e-12);
  EXPECT_EQ(r.position_source, 3u);
  // Degrees as sent, and a Cell-ID reference location hands out what its text left.
  EnginePositionReport cell = Report(&nmea, 0);
  // With this set the numbers are taken unscaled: 1.5 stays 1.5 degrees.
  cell.degrees = 1;
  cell.latitude = 1.5;
  cell.source = kSourceCellId;
  const PositionCache::UpdateResult cid = cache_.Update(cell);
  EXPECT_TRUE(cid.cell_id);
  // The result holds the position from the text, read before the report's own 1.5 replaces it in
  // the cache, as the final check shows.
  EXPECT_NEAR(cid.latitude, 48.1173, 1e-9);
  EXPECT_EQ(cid.utc_time.wHour, 10);
  EXPECT_DOUBLE_EQ(Fill(cache_).latitude, 1.5);
}

TEST(PositionFillTest, DeviceNotOnSetsTheHardwareOffFlag) {
  PositionCache cache;
  PositionRecord r{};
  // Version and size are the caller's to set before the call, even when no data is expected.
  r.version = 2;
  r.size = sizeof r;
  cache.Fill(reinterpret_cast<uint8_t*>(&r), 1000, false);
  EXPECT_EQ(r.flags, kPositionHardwareOff);
}

}  // namespace
}  // namespace gps::fixmux
