/*
 * Stamps the registry first and then starts the call, so the stamp is already in place when the
 * phone library or the key's receiver acts. The command line alone decides between dialling and
 * the Talk key. Results of the stamp and of the dial do not change the return value.
 */
#include "share/plugins/facekey.h"

#include <string>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/telephony/phone.h"
#include "platform/ui/input/input.h"
#include "share/plugins/common.h"

namespace share::plugins {
namespace {

// Stores the system time, not the local time, as two DWORDs because a file time has 64 bits. If
// the key cannot be created, nothing is written and the run goes on.
void WriteStamp() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  FILETIME stamp{};
  SystemTimeToFileTime(&now, &stamp);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Phone", 0, nullptr, 0, 0, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  const auto set = [key](const char16_t* name, DWORD value) {
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  };
  set(u"VTTimeStampH", stamp.dwHighDateTime);
  set(u"VTTimeStampL", stamp.dwLowDateTime);
  set(u"CallNow", 0);
  RegCloseKey(key);
}

}  // namespace

int RunFacekey(std::u16string_view command_line) {
  WriteStamp();
  const auto words = SplitCommandLine(command_line);
  // An empty quoted argument counts as no number and leads to the Talk key.
  if (words.size() > 1 && !words[1].empty()) {
    DebugLine("VTAPP: ", "dial");
    PHONEMAKECALLINFO request{};
    request.cbSize = 24;
    request.dwFlags = PMCF_DEFAULT;
    // The request only points into `words`, which must therefore outlive the call.
    request.pszDestAddress = words[1].c_str();
    PhoneMakeCall(&request);
  } else {
    DebugLine("VTAPP: ", "talk key");
    keybd_event(kTalkKey, 0, 0, 0);
    Sleep(100);
    keybd_event(kTalkKey, 0, KEYEVENTF_KEYUP, 0);
  }
  return 0;
}

}  // namespace share::plugins
