// Time stamp of the SIP trace lines, from the device's local time.
#include "ims/sip/text.h"
#include "platform/kernel/kernel.h"

namespace sip {

int sip_formatTraceTime(char* buf, std::size_t cap) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (!buf || cap == 0) return 0;
  SYSTEMTIME t{};
  GetLocalTime(&t);
  const char* day = t.wDayOfWeek < 7 ? kDays[t.wDayOfWeek] : "???";
  const char* month = t.wMonth >= 1 && t.wMonth <= 12 ? kMonths[t.wMonth - 1] : "???";
  // Gives, for example, "Thu Dec 01 1994 16:00:00": 24 characters, so 25 bytes with the
  // terminator. If it does not fit, the cut text is cleared.
  if (!sip_snprintf(buf, cap, "%s %s %02u %04u %02u:%02u:%02u", day, month, unsigned{t.wDay}, unsigned{t.wYear},
                    unsigned{t.wHour}, unsigned{t.wMinute}, unsigned{t.wSecond})) {
    buf[0] = '\0';
    return 0;
  }
  return 1;
}

}  // namespace sip
