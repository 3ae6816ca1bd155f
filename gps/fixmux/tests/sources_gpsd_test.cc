// Each test log against gpsd, two ways. The reference: gpsfake replays the log into a gpsd of its
// own. Our road: the log is paced onto a COM port's far end, the serial driver reads it, the
// multiplexer hands it to ptybridge and a gpsd there reports. The last fix (TPV) and sky view
// (SKY) of both must agree, and so must the GPS_POSITION that the GPS API reads from the cache.
// Fixmux.dll runs in a device manager of this process that serves the device's devmgr socket.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "gps/fixmux/fixmux.h"
#include "gps/fixmux/position_cache.h"
#include "gps/fixmux/tests/peer_process.h"
#include "platform/devices/device_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/location/gpsapi.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"

namespace gps::fixmux::testing {
namespace {

std::string ReadLog(const std::string& name) {
  std::ifstream in(std::string(GPS_TEST_DATA) + "/" + name + ".nmea", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<double> Number(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}
std::string Text(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 4;
  return json.substr(start, json.find('"', start) - start);
}
bool IsClass(const std::string& json, const char* name) {
  return json.find(std::string("\"class\":\"") + name + "\"") != std::string::npos;
}

// The last fix and the sky view that came with it, from gpsd's JSON lines.
struct Report {
  std::string tpv;
  std::string sky;
  void Take(const std::string& line) {
    if (IsClass(line, "TPV") && Number(line, "mode").value_or(0) >= 2) tpv = line;
    if (IsClass(line, "SKY") && Number(line, "nSat").value_or(0) > 0) sky = line;
  }
};

// The epochs of a log: pieces that begin with a GGA at the start of a line.
std::vector<std::string> Epochs(const std::string& log) {
  std::vector<std::string> epochs;
  size_t start = 0;
  for (size_t at = log.find("$GPGGA", 1); at != std::string::npos; at = log.find("$GPGGA", at + 1)) {
    if (log[at - 1] != '\n') continue;
    epochs.push_back(log.substr(start, at - start));
    start = at;
  }
  epochs.push_back(log.substr(start));
  return epochs;
}

Report Reference(const std::string& name, int port) {
  PeerProcess fake({"/usr/bin/python3", GPS_TEST_DATA "/../gpsfake_ready.py", "-1", "-p", "-q", "-c", "0.01", "-P",
                    std::to_string(port), std::string(GPS_TEST_DATA) + "/" + name + ".nmea"});
  Report report;
  std::string line;
  while (fake.ReadLine(&line, 20000)) report.Take(line);
  return report;
}

void ExpectSameFix(const Report& ours, const Report& reference, const std::string& what) {
  for (const char* key : {"mode", "lat", "lon", "altMSL", "altHAE", "speed", "track"})
    EXPECT_EQ(Number(ours.tpv, key), Number(reference.tpv, key)) << what << " " << key;
  EXPECT_EQ(Text(ours.tpv, "time"), Text(reference.tpv, "time")) << what;
  for (const char* key : {"nSat", "uSat"})
    EXPECT_EQ(Number(ours.sky, key), Number(reference.sky, key)) << what << " " << key;  // none without GSV
}

// The cache's record against gpsd's fix. A log in feet: gpsd takes the number as metres.
void ExpectPositionAgrees(const PositionRecord& r, const Report& reference, bool feet, const std::string& what) {
  const std::string& tpv = reference.tpv;
  ASSERT_EQ(r.valid_fields & (kValidLatitude | kValidLongitude), DWORD{kValidLatitude | kValidLongitude}) << what;
  EXPECT_NEAR(r.latitude, *Number(tpv, "lat"), 5e-9) << what;
  EXPECT_NEAR(r.longitude, *Number(tpv, "lon"), 5e-9) << what;
  EXPECT_EQ(r.fix_type == 2 ? 3 : r.fix_type == 1 ? 2 : 1, *Number(tpv, "mode")) << what;
  char time[64];
  std::snprintf(time, sizeof time, "%04u-%02u-%02uT%02u:%02u:%02u.000Z", r.utc_time.wYear, r.utc_time.wMonth,
                r.utc_time.wDay, r.utc_time.wHour, r.utc_time.wMinute, r.utc_time.wSecond);
  EXPECT_TRUE(r.valid_fields & kValidUtcTime) << what;
  EXPECT_EQ(time, Text(tpv, "time")) << what;
  if (auto msl = Number(tpv, "altMSL")) {
    const double metres = feet ? static_cast<double>(static_cast<float>(*msl) * 0.3048f) : *msl;
    EXPECT_TRUE(r.valid_fields & kValidAltitudeSeaLevel) << what;
    EXPECT_NEAR(r.altitude_sea_level, metres, 1e-3) << what;
    EXPECT_TRUE(r.valid_fields & kValidAltitudeEllipsoid) << what;
    EXPECT_NEAR(r.altitude_ellipsoid, metres + *Number(tpv, "geoidSep"), 1e-3) << what;
  }
  EXPECT_TRUE(r.valid_fields & kValidSpeed) << what;
  EXPECT_NEAR(r.speed * 0.514444, *Number(tpv, "speed"), 6e-4) << what;  // knots, m/s
  EXPECT_TRUE(r.valid_fields & kValidHeading) << what;
  EXPECT_NEAR(r.heading, *Number(tpv, "track"), 1e-4) << what;
  if (reference.sky.empty()) return;  // a log without GSV
  EXPECT_EQ(r.valid_fields & (kValidSatelliteCount | kValidSatellitesInView),
            DWORD{kValidSatelliteCount | kValidSatellitesInView}) << what;
  EXPECT_EQ(r.satellite_count, *Number(reference.sky, "uSat")) << what;
  EXPECT_EQ(r.satellites_in_view, std::min(12.0, *Number(reference.sky, "nSat"))) << what;
}

class SourcesGpsdTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SourcesGpsdTest, OurRoadAgreesWithGpsfake) {
  const std::string name = GetParam();
  const std::string log = ReadLog(name);
  ASSERT_FALSE(log.empty()) << name;
  // Two ports a case, apart for every case of the process (a suite's cases share one process) and
  // for every process.
  static int round = 0;
  const int base = 21000 + (::getpid() % 1500) * 16 + 2 * (round++ % 8);
  const Report reference = Reference(name, base);
  ASSERT_FALSE(reference.tpv.empty()) << name;

  platform::testing::TestDevice device;
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "Fixmux.reg", &error), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::ImportText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate "
                                      "Driver\\Drivers]\n\"CurrentDriver\"=\"Receiver\"\n"
                                      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate "
                                      "Driver\\Drivers\\Receiver]\n\"InterfaceType\"=\"COMM\"\n\"CommPort\"=\"COM3:\"\n"
                                      "\"Baud\"=dword:00002580\n",
                                      &error),
            ERROR_SUCCESS)
      << error.message;
  auto far = platform::serial::FarEnd::Create(u"COM3");
  ASSERT_NE(far, nullptr);
  {
    platform::devices::DeviceManager manager;
    manager.InstallInProcess();
    ASSERT_EQ(manager.LoadAll(), 1u);
    ASSERT_TRUE(manager.Serve(platform::devices::ManagerSocketPath(platform::devices::ManagerKind::kDrivers)));
    const std::vector<std::string> env = {"PHONE_DEVICE=" + device.Folder().string(),
                                          "PHONE_WINDOWS=" + platform::testing::WindowsFolder().string()};
    PeerProcess bridge({(platform::testing::WindowsFolder() / "ptybridge.exe").string(), "COM8:", "50"}, env);
    std::string line;
    ASSERT_TRUE(bridge.ReadLine(&line, 10000));
    ASSERT_EQ(line.rfind("pty: ", 0), 0u) << line;
    const std::string port = std::to_string(base + 1);
    PeerProcess gpsd({"gpsd", "-N", "-n", "-b", "-s", "38400", "-f", "8N1", "-S", port, "-F",
                      (device.Folder() / "gpsd.sock").string(), line.substr(5)});
    ASSERT_TRUE(gpsd.ok());
    std::unique_ptr<PeerProcess> pipe;
    Report ours;
    for (int attempt = 0; attempt < 50 && !pipe; ++attempt) {
      auto candidate = std::make_unique<PeerProcess>(
          std::vector<std::string>{"gpspipe", "-w", "-x", "30", "127.0.0.1:" + port});
      if (candidate->ReadLine(&line, 2000)) {
        pipe = std::move(candidate);
      } else {
        Sleep(100);
      }
    }
    ASSERT_TRUE(pipe) << "gpspipe never reached gpsd";
    HANDLE gps = GPSOpenDevice(nullptr, nullptr, nullptr, 0);
    ASSERT_NE(gps, nullptr);
    // The reader has caught up between epochs, so the multiplexer's no-fix block lands there.
    for (const auto& epoch : Epochs(log)) {
      ASSERT_TRUE(far->Write(epoch));
      Sleep(300);
    }
    const std::string last_time = Text(reference.tpv, "time");
    std::vector<std::string> seen;
    while (Text(ours.tpv, "time") != last_time && pipe->ReadLine(&line, 10000)) {
      seen.push_back(line);
      ours.Take(line);
    }
    // The sky view of the last epoch may follow its fix; the no-fix block's fix ends it.
    while (pipe->ReadLine(&line, 1000) && !(IsClass(line, "TPV") && Number(line, "mode").value_or(1) < 2)) {
      seen.push_back(line);
      ours.Take(line);
    }
    SCOPED_TRACE(::testing::PrintToString(seen));
    ExpectSameFix(ours, reference, name);
    PositionRecord position{};
    position.version = 2;
    position.size = sizeof position;
    ASSERT_EQ(GPSGetPosition(gps, reinterpret_cast<GPS_POSITION*>(&position), 60000, 0), ERROR_SUCCESS);
    ExpectPositionAgrees(position, reference, name == "feet", name);
    GPSCloseDevice(gps);
    manager.Stop();
  }
  far.reset();
  platform::reg::CloseStore();
}

INSTANTIATE_TEST_SUITE_P(Logs, SourcesGpsdTest,
                         ::testing::Values("recorded", "gsv14", "talkers", "badsum", "feet", "cutoff", "munich",
                                           "track"));

}  // namespace
}  // namespace gps::fixmux::testing
