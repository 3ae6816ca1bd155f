/*
 * Reads the current UTC time and converts it to FILETIME, passing on the conversion's result.
 */
#include "wlan/supplicant/kgl/time.h"

#include "platform/kernel/kernel.h"

BOOL kglGetSystemFileTime(FILETIME* destination) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return SystemTimeToFileTime(&now, destination);
}
