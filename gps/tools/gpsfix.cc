// gpsfix [positions [interval_ms]]: prints the GPS device's state, then opens the device and
// prints that many positions, one per interval (default: the state only).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/location/gpsapi.h"
#include "tools/cli/cli.h"

namespace {

std::string Narrow(const WCHAR* text, size_t chars) {
  std::string out;
  for (size_t i = 0; i < chars && text[i] != 0; ++i) out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("gpsfix", "Prints the GPS device state and asks for positions.");
  long positions = 0;
  long interval = 1000;
  app.Parser().add_option("positions", positions, "Positions to ask for")->check(CLI::Range(0L, 100000L));
  app.Parser().add_option("interval", interval, "Milliseconds between two positions")->check(CLI::Range(0L, 3600000L));
  if (auto code = app.Parse(argc, argv)) return *code;
  GPS_DEVICE device{};
  device.dwVersion = GPS_VERSION_1;
  device.dwSize = 216;
  if (const DWORD error = GPSGetDeviceState(&device); error != ERROR_SUCCESS) {
    std::printf("gpsfix: no GPS device (error %u)\n", error);
    return 1;
  }
  char line[256];
  std::snprintf(line, sizeof line, "gpsfix: service state %u, device state %u, multiplexer \"%s\", driver \"%s\"",
                device.dwServiceState, device.dwDeviceState,
                Narrow(device.szGPSMultiplexPrefix, 16).c_str(), Narrow(device.szGPSDriverPrefix, 16).c_str());
  std::printf("%s\n", line);
  platform::DebugWrite(line);
  std::fflush(stdout);
  if (positions <= 0) return 0;
  HANDLE gps = GPSOpenDevice(nullptr, nullptr, nullptr, 0);
  if (gps == nullptr) {
    std::printf("gpsfix: open failed (error %u)\n", GetLastError());
    return 1;
  }
  for (long i = 0; i < positions; ++i) {
    GPS_POSITION position{};
    position.dwVersion = GPS_VERSION_2;
    position.dwSize = sizeof position;
    const DWORD error = GPSGetPosition(gps, &position, 10000, 0);
    if (error != ERROR_SUCCESS) {
      std::printf("gpsfix: position failed (error %u)\n", error);
    } else if ((position.dwValidFields & (GPS_VALID_LATITUDE | GPS_VALID_LONGITUDE)) ==
               (GPS_VALID_LATITUDE | GPS_VALID_LONGITUDE)) {
      std::printf("gpsfix: position %.6f %.6f\n", position.dblLatitude, position.dblLongitude);
    } else {
      std::printf("gpsfix: no fix\n");
    }
    std::fflush(stdout);
    if (i + 1 < positions) Sleep(static_cast<DWORD>(interval));
  }
  GPSCloseDevice(gps);
  return 0;
}
