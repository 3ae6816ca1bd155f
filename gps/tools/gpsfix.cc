// gpsfix [positions [interval_ms]]: prints the GPS device's state, then opens the device and
// prints that many positions (default: the state only): the first once the device reports a new
// position (at most 15 s), then one each time a new one comes or the interval has passed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/location/gpsapi.h"
#include "tools/cli/cli.h"

namespace {

// Queries the device state first and stops there unless positions were asked for. Otherwise it
// opens the device with an event and loops: wait on the event, read a position, print it, sleep. A
// failed read or a missing fix only prints a line and the loop goes on, so the exit code is 1 just
// for a failed state query or open, apart from codes returned by argument parsing.
constexpr DWORD kFirstFixWaitMs = 15000;

// Stops at the first NUL or after `chars` characters, so a field without a terminator is not
// overrun. Characters from 0x80 up become '?', e.g. u"GPSé" gives "GPS?".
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
  // Auto-reset and initially unset: each successful wait consumes the signal, and several reports
  // between two waits count as one.
  HANDLE new_location = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE gps = GPSOpenDevice(new_location, nullptr, nullptr, 0);
  if (gps == nullptr) {
    // The error is printed before CloseHandle, which could change the last error.
    std::printf("gpsfix: open failed (error %u)\n", GetLastError());
    CloseHandle(new_location);
    return 1;
  }
  for (long i = 0; i < positions; ++i) {
    // The first position may take the device's start; later ones come within the interval.
    WaitForSingleObject(new_location, i == 0 ? kFirstFixWaitMs : static_cast<DWORD>(interval));
    // Cleared on every pass, so no field of an earlier position can show up in this one; version
    // and size must be set before the call.
    GPS_POSITION position{};
    position.dwVersion = GPS_VERSION_2;
    position.dwSize = sizeof position;
    // Accepts data up to 10000 ms old. The wait's result is not checked, so after a timeout this
    // may print a recent earlier position.
    const DWORD error = GPSGetPosition(gps, &position, 10000, 0);
    if (error != ERROR_SUCCESS) {
      std::printf("gpsfix: position failed (error %u)\n", error);
    } else if ((position.dwValidFields & (GPS_VALID_LATITUDE | GPS_VALID_LONGITUDE)) ==
               (GPS_VALID_LATITUDE | GPS_VALID_LONGITUDE)) {
      // Reached only with both the latitude and longitude bits set; altitude and time are optional
      // and each is tested by its own bit.
      std::printf("gpsfix: position %.6f %.6f", position.dblLatitude, position.dblLongitude);
      if (position.dwValidFields & GPS_VALID_ALTITUDE_WRT_SEA_LEVEL)
        std::printf(", altitude %.1f m", position.flAltitudeWRTSeaLevel);
      if (position.dwValidFields & GPS_VALID_UTC_TIME)
        std::printf(", %04u-%02u-%02u %02u:%02u:%02u UTC", position.stUTCTime.wYear, position.stUTCTime.wMonth,
                    position.stUTCTime.wDay, position.stUTCTime.wHour, position.stUTCTime.wMinute,
                    position.stUTCTime.wSecond);
      std::printf("\n");
    } else {
      std::printf("gpsfix: no fix\n");
    }
    std::fflush(stdout);
    // A report arriving during the sleep leaves the event set, so the next wait returns at once.
    // With interval 1000 and no reports, a pass takes about 2 s: 1 s asleep, then 1 s waiting.
    if (i + 1 < positions) Sleep(static_cast<DWORD>(interval));
  }
  // The device was given the event, so it is closed before the event handle.
  GPSCloseDevice(gps);
  CloseHandle(new_location);
  return 0;
}
