// The platform's GPS API: applications open the GPS device GPD0: and read positions and the
// device state through it. Each call is one IOCTL 3000 on GPD0: (the records of
// platform/location/gps_device.h); every function but GPSOpenDevice answers ERROR_SUCCESS or a Win32 error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/types.h"

#pragma pack(push, 1)
// The position record: version 2, 376 bytes (version 1: the first 344).
struct GPS_POSITION {
  DWORD dwVersion;  // GPS_VERSION_2
  DWORD dwSize;     // sizeof(GPS_POSITION)
  DWORD dwValidFields;
  DWORD dwFlags;
  SYSTEMTIME stUTCTime;
  double dblLatitude;
  double dblLongitude;
  float flSpeed;  // knots
  float flHeading;
  double dblMagneticVariation;
  float flAltitudeWRTSeaLevel;
  float flAltitudeWRTEllipsoid;
  DWORD FixQuality;
  DWORD FixType;
  DWORD SelectionType;
  float flPositionDilutionOfPrecision;
  float flHorizontalDilutionOfPrecision;
  float flVerticalDilutionOfPrecision;
  DWORD dwSatelliteCount;
  DWORD rgdwSatellitesUsedPRNs[12];
  DWORD dwSatellitesInView;
  DWORD rgdwSatellitesInViewPRNs[12];
  DWORD rgdwSatellitesInViewElevation[12];
  DWORD rgdwSatellitesInViewAzimuth[12];
  DWORD rgdwSatellitesInViewSignalToNoiseRatio[12];
  BYTE extended[32];  // version 2: the engine's fields
};
// The device record: version 2, 332 bytes.
struct GPS_DEVICE {
  DWORD dwVersion;
  DWORD dwSize;
  DWORD dwServiceState;
  DWORD dwDeviceState;
  FILETIME ftLastDataReceived;
  WCHAR szGPSDriverPrefix[16];
  WCHAR szGPSMultiplexPrefix[16];
  WCHAR szGPSFriendlyName[64];
  BYTE status[116];  // version 2: the engine status block
};
#pragma pack(pop)
static_assert(sizeof(GPS_POSITION) == 376 && offsetof(GPS_POSITION, dblLatitude) == 32);
static_assert(offsetof(GPS_POSITION, dwSatellitesInView) == 148 && offsetof(GPS_POSITION, extended) == 344);
static_assert(sizeof(GPS_DEVICE) == 332 && offsetof(GPS_DEVICE, szGPSMultiplexPrefix) == 56);

#define GPS_VERSION_1 1u
#define GPS_VERSION_2 2u
#define GPS_VALID_UTC_TIME 0x00000001u
#define GPS_VALID_LATITUDE 0x00000002u
#define GPS_VALID_LONGITUDE 0x00000004u
#define GPS_VALID_ALTITUDE_WRT_SEA_LEVEL 0x00000040u
#define GPS_OPEN_STATE_ONLY 1u  // dwFlags of GPSOpenDevice: state and engine events only

// Opens GPD0: and a GPS client on it. The events (the caller's own, or null) are set on a new
// position and on device-state changes. Null with the last error on failure.
HANDLE GPSOpenDevice(HANDLE new_location_data, HANDLE device_state_change, LPCWSTR device_name,
                     DWORD flags);
DWORD GPSCloseDevice(HANDLE device);
DWORD GPSGetPosition(HANDLE device, GPS_POSITION* position, DWORD maximum_age_ms, DWORD flags);
// Needs no open device.
DWORD GPSGetDeviceState(GPS_DEVICE* device);
DWORD GPSSetDeviceParam(HANDLE device, DWORD parameter, BYTE* data, DWORD size);
DWORD GPSGetDeviceParam(HANDLE device, DWORD parameter, BYTE* data, DWORD* size);
