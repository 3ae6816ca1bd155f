#include "platform/kernel/api_sets.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

// A ready set is a named event of the device, held set by the process that provides the set:
// when that process lets go of it or ends, the name goes and the set is no longer ready.
namespace {

std::u16string EventName(DWORD api) { return u"PhoneApiSet." + platform::ToUtf16(std::to_string(api)); }

struct Held {
  std::mutex mutex;
  std::map<DWORD, HANDLE> events;
};
Held& HeldSets() {
  static Held held;
  return held;
}

}  // namespace

BOOL IsAPIReady(DWORD api) {
  if (api >= NUM_API_SETS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (api <= SH_CURPROC) return TRUE;
  const DWORD error = GetLastError();
  HANDLE event = OpenEvent(SYNCHRONIZE, FALSE, EventName(api).c_str());
  const bool ready = event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  if (event != nullptr) CloseHandle(event);
  SetLastError(error);
  return ready ? TRUE : FALSE;
}

namespace platform {

bool SetApiReady(DWORD api, bool ready) {
  if (api >= NUM_API_SETS) return false;
  auto& held = HeldSets();
  std::lock_guard lock(held.mutex);
  auto it = held.events.find(api);
  if (ready && it == held.events.end()) {
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, EventName(api).c_str());
    if (event == nullptr) return false;
    SetEvent(event);
    held.events.emplace(api, event);
  } else if (!ready && it != held.events.end()) {
    ResetEvent(it->second);
    CloseHandle(it->second);
    held.events.erase(it);
  }
  return true;
}

}  // namespace platform
