// \Windows\TiwlnapiCE.dll: the vendor management library's stand-in over the device's simulated
// adapter (adapter.h). Its interface answers from the adapter state at each call.
#include <cstring>
#include <memory>

#include "hardware/wlan/adapter/adapter.h"
#include "hardware/wlan/adapter/tiwlnapi.h"
#include "platform/kernel/kernel.h"

namespace wlan_sim {
namespace {

constexpr DWORD kFailed = 1;

// Fills the unused slots, so calling an unimplemented index below 64 returns a failure instead of
// jumping through a null pointer.
DWORD Unsupported(TiwlnApi*, uintptr_t, void*, DWORD, DWORD) { return kFailed; }

// The session values handed out are the count of sessions opened so far; a session is known
// while any is open.
bool KnownSession(const AdapterState& state, uintptr_t session) {
  // With two sessions opened and one closed, values 1 and 2 both still pass; once the last one
  // closes, neither does. Zero never passes.
  return session != 0 && session <= state.sessions_opened && state.open_sessions > 0;
}

DWORD OpenSession(TiwlnApi*, uintptr_t, void* data, DWORD, DWORD) {
  if (data == nullptr) return kFailed;
  bool failed = false;
  // The returned state is the copy written under the lock, so the session value read from it
  // belongs to this call even when another process opens one at the same time.
  const AdapterState state = UpdateAdapter([&](AdapterState& s) {
    if (s.failing & kFailSession) {
      failed = true;
      return;
    }
    ++s.sessions_opened;
    ++s.open_sessions;
  });
  if (failed) return kFailed;
  const DWORD session = state.sessions_opened;
  // Writes four bytes whatever size was passed, so the caller's buffer must hold a DWORD.
  std::memcpy(data, &session, sizeof session);
  return 0;
}

DWORD CloseSession(TiwlnApi*, uintptr_t session, void*, DWORD, DWORD) {
  bool known = false;
  UpdateAdapter([&](AdapterState& s) {
    known = KnownSession(s, session);
    // A known session implies a count above zero, so the decrement cannot wrap.
    if (known) --s.open_sessions;
  });
  return known ? 0 : kFailed;
}

// Checks the call of a query and answers it from the state.
DWORD Query(uintptr_t session, void* data, DWORD size, DWORD wanted, uint32_t fail_bit,
            void (*answer)(const AdapterState&, void*)) {
  // Cheap argument checks come before the file is read. The output is written only after the
  // session and failure checks also pass, so a failed query leaves the caller's buffer untouched.
  if (data == nullptr || size != wanted) return kFailed;
  const AdapterState state = ReadAdapter();
  if (!KnownSession(state, session) || (state.failing & fail_bit) != 0) return kFailed;
  answer(state, data);
  return 0;
}

DWORD RadioState(TiwlnApi*, uintptr_t session, void* data, DWORD size, DWORD) {
  return Query(session, data, size, 4, kFailRadioState, [](const AdapterState& s, void* out) {
    // Either switch turns the radio off: powered 1 with radio_on 0 reports 0.
    const uint32_t on = (s.powered != 0 && s.radio_on != 0) ? 1 : 0;
    std::memcpy(out, &on, sizeof on);
  });
}

DWORD BssInfo(TiwlnApi*, uintptr_t session, void* data, DWORD size, DWORD) {
  return Query(session, data, size, static_cast<DWORD>(kBssBlockSize), kFailBssInfo,
               [](const AdapterState& s, void* out) { std::memcpy(out, BssBlock(s).data(), kBssBlockSize); });
}

DWORD TxRate(TiwlnApi*, uintptr_t session, void* data, DWORD size, DWORD) {
  return Query(session, data, size, 4, kFailTxRate,
               [](const AdapterState& s, void* out) { std::memcpy(out, &s.tx_rate, sizeof s.tx_rate); });
}

DWORD SetPowerMode(TiwlnApi*, uintptr_t session, void* data, DWORD size, DWORD flag) {
  if (data == nullptr || size != 4 || flag != 1) return kFailed;
  uint32_t mode = 0;
  std::memcpy(&mode, data, sizeof mode);
  bool done = false;
  // The session check and the change happen under one lock, so the session cannot be closed
  // between them. Modes 0 to 2 are accepted; a refused call leaves the mode and its counter as
  // they were.
  UpdateAdapter([&](AdapterState& s) {
    if (!KnownSession(s, session) || (s.failing & kFailPowerMode) != 0 || mode > 2) return;
    s.power_mode = mode;
    ++s.power_mode_sets;
    done = true;
  });
  return done ? 0 : kFailed;
}

struct MethodTable {
  TiwlnMethod methods[kTiwlnMethodCount];
  constexpr MethodTable() : methods{} {
    // Must come before the assignments below, which replace six of the defaults.
    for (auto& m : methods) m = Unsupported;
    methods[kMethodOpenSession] = OpenSession;
    methods[kMethodCloseSession] = CloseSession;
    methods[kMethodSetPowerMode] = SetPowerMode;
    methods[kMethodBssInfo] = BssInfo;
    methods[kMethodRadioState] = RadioState;
    methods[kMethodTxRate] = TxRate;
  }
};
// Each interface object points into this table, so it can be used only while the library stays
// loaded.
constexpr MethodTable kMethods;

}  // namespace
}  // namespace wlan_sim

extern "C" __attribute__((visibility("default"))) DWORD IDTIWLNAPICreate(const GUID* iid, wlan_sim::TiwlnApi** out,
                                                                        void*, LPCWSTR device) {
  if (out == nullptr) return 1;
  *out = nullptr;
  // The output is already null here, so each refusal from this point leaves the caller with a null
  // pointer.
  if (iid == nullptr || !(*iid == wlan_sim::kTiwlnInterfaceId) || device == nullptr ||
      std::u16string_view(device) != wlan_sim::kTiwlnDeviceName) {
    return 1;
  }
  if (wlan_sim::ReadAdapter().failing & wlan_sim::kFailCreate) return 1;
  *out = new wlan_sim::TiwlnApi{wlan_sim::kMethods.methods};
  return 0;
}

// Frees the object in the module that allocated it and accepts null. Sessions are counted in the
// device state, not in the object, so any left open stay open.
extern "C" __attribute__((visibility("default"))) void IDTIWLNAPIDestroy(wlan_sim::TiwlnApi* api) {
  std::unique_ptr<wlan_sim::TiwlnApi> owned(api);
}
