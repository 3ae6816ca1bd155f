/*
 * Takes the callbacks of the radio interface layer and passes each one to the handler object that
 * deals with its class of notification. Static thunks turn the context pointer back into the
 * dispatcher; OnNotify then splits the code into a class (upper 16 bits) and a number (lower 16
 * bits) and skips classes whose handler is not set. Ring, connect, disconnect and radio-off also
 * reach waiting threads as bits in an event signal. An equipment change starts a query whose
 * request id is kept in pending_, and OnResult uses that id to pick out the matching answer.
 */
#include "radio/services/stk/dispatch.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/telephony/ril_codes.h"

namespace stk {
namespace {

// Null or short payloads read as 0, so callers cannot tell a missing value from a real zero. The
// copy avoids a misaligned read from the raw buffer.
uint32_t Dword(const void* data, uint32_t size) {
  uint32_t v = 0;
  if (data && size >= 4) std::memcpy(&v, data, 4);
  return v;
}

}  // namespace

// The event is auto-reset and starts unsignalled, so one SetEvent releases one waiting thread.
StkEventSignal::StkEventSignal() : event_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}
StkEventSignal::~StkEventSignal() {
  if (event_) CloseHandle(event_);
}
// The bits are stored before the event is set, so the woken thread finds them. Two calls before a
// wait leave one wake-up but both sets of bits.
void StkEventSignal::Or(uint32_t bits) {
  mask_.fetch_or(bits);
  SetEvent(event_);
}
// Drops bits that nobody has taken yet: a radio-off replaces a pending ring or connect instead of
// joining it.
void StkEventSignal::Replace(uint32_t bits) {
  mask_.store(bits);
  SetEvent(event_);
}

CRilDispatcher::~CRilDispatcher() { Deinitialize(); }

platform::RilHresult CRilDispatcher::Initialize() {
  // `this` is handed over as callback context, so the object has to stay at its address until
  // Deinitialize.
  return platform::RIL_Initialize(1, &CRilDispatcher::ResultThunk, &CRilDispatcher::NotifyThunk,
                                  platform::kRilNotifyAllClasses, this, &ril_);
}

void CRilDispatcher::Deinitialize() {
  if (!ril_) return;
  platform::RIL_Deinitialize(ril_);
  // Clearing the handle lets the destructor run after an explicit Deinitialize without closing
  // twice.
  ril_ = nullptr;
}

void CRilDispatcher::ResultThunk(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* self) {
  static_cast<CRilDispatcher*>(self)->OnResult(code, id, data, size);
}

void CRilDispatcher::NotifyThunk(uint32_t code, const void* data, uint32_t size, void* self) {
  static_cast<CRilDispatcher*>(self)->OnNotify(code, data, size);
}

void CRilDispatcher::OnNotify(uint32_t code, const void* data, uint32_t size) {
  // Keeps the pair consistent, so handlers don't get a length without a buffer.
  if (!data) size = 0;
  const uint32_t low = code & 0xFFFF;
  const uint32_t dword = Dword(data, size);
  // Tested before the switch, whose cases cover none of the 0x8000xxxx codes and would drop them
  // in the default branch.
  if (code >= 0x80000000u && code <= 0x8000FFFFu) {
    DeviceSpecific(code, data, size);
    return;
  }
  // Example: 0x00010002 has class 0x00010000 and number 2, which ends in OnConnect.
  switch (code & 0xFFFF0000u) {
    case 0x00010000: {
      if (low < 1 || low > 12) return;
      // Raised before the call_ check, so threads waiting on the event learn of the call even when
      // no call handler is set.
      if (low <= 3) events_.Or(low == 1 ? kEventRing : low == 2 ? kEventConnect : kEventDisconnect);
      if (!call_) return;
      switch (low) {
        case 1: call_->OnRing(data, size); break;
        case 2: call_->OnConnect(data, size); break;
        case 3: call_->OnDisconnect(dword); break;
        case 4: call_->OnDataSvcNegotiated(data, size); break;
        case 5: call_->OnCallStateChanged(); break;
        case 6: call_->OnEmergencyModeEntered(); break;
        case 7: call_->OnEmergencyModeExited(); break;
        case 8: call_->OnEmergencyHangup(); break;
        case 9: call_->OnHscsdParamsNegotiated(data, size); break;
        case 10: call_->OnDial(data, size); break;
        case 11: call_->OnCallProgressInfo(data, size); break;
        // Only number 12 gets here, because the range check above has removed everything outside 1
        // to 12.
        default: call_->OnCurrentLineChanged(dword); break;
      }
      return;
    }
    case 0x00020000:
      if (message_ && low >= 1 && low <= 9) message_->OnMessage(low, data, size, low == 4 || low == 5 ? dword : 0);
      return;
    case 0x00040000: {
      if (code != ril::kNotifyRegStatusChanged || !registration_) return;
      // A missing payload gives dword 0 and is therefore reported as unknown registration; values
      // above 5 are ignored.
      switch (dword) {
        case 0: registration_->OnRegUnknown(); break;
        case 1: registration_->OnRegUnregistered(); break;
        case 2: registration_->OnRegHome(); break;
        case 3: registration_->OnRegAttempting(); break;
        case 4: registration_->OnRegDenied(); break;
        case 5: registration_->OnRegRoaming(); break;
        default: break;
      }
      return;
    }
    case 0x00080000:
      if (sup_ && low >= 1 && low <= 4) sup_->OnSupService(low, data, size);
      return;
    case 0x00200000: {
      // 0xA1-0xA4 are handled as 0x01-0x04.
      uint32_t n = low >= 0xA1 && low <= 0xA4 ? low - 0xA0 : low;
      if (!stk_) return;
      switch (n) {
        case 1: stk_->OnStkCommand(data, size); break;
        case 2: stk_->OnStkCallSetup(dword); break;
        case 3: stk_->OnStkEvent(data, size); break;
        case 4: stk_->OnStkSessionEnd(); break;
        default: break;
      }
      return;
    }
    case 0x00400000:
      if (misc_ && low >= 1 && low <= 5) {
        // Number 1 is passed on without its payload, and only 3 and 4 carry the decoded dword.
        misc_->OnMisc(low, low == 1 ? nullptr : data, low == 1 ? 0 : size, low == 3 || low == 4 ? dword : 0);
      }
      return;
    case 0x00800000:
      RadioState(code, data, size);
      return;
    default:
      return;
  }
}

void CRilDispatcher::RadioState(uint32_t code, const void* data, uint32_t size) {
  if (code == ril::kNotifyRadioEquipmentStateChanged) {
    // The query completes later through OnResult, which compares ids with pending_. It is placed
    // before the radio_ check, so it runs without a radio handler too.
    pending_ = ril_ ? platform::RIL_GetEquipmentState(ril_) : platform::kRilEFail;
    if (!radio_) return;
    // size, parameter mask, equipment state, ready state, radio support
    uint32_t record[5] = {};
    // At most 20 bytes are copied. Fields missing from a short record stay 0, which matches
    // neither state tested below.
    if (data) std::memcpy(record, data, std::min<uint32_t>(size, sizeof record));
    // A field counts only if its mask bit is set: mask 0x1 with equipment state 1 signals radio
    // off, while mask 0x4 with the same state does not.
    if ((record[1] & 0x1) && record[2] == 1) events_.Replace(kEventRadioOff);
    if ((record[1] & 0x4) && record[4] == 2) events_.Replace(kEventRadioOff);
    radio_->OnEquipmentStateChanged(data, size);
  } else if (code == ril::kNotifyRadioPresenceChanged && radio_) {
    radio_->OnRadioPresenceChanged(Dword(data, size));
  }
}

void CRilDispatcher::DeviceSpecific(uint32_t code, const void* data, uint32_t size) {
  switch (code) {
    case 0x80000006:
      if (Dword(data, size) == 0x6F17) restart_after_text_ = true;
      return;
    case 0x8000000B:
      if (host_) host_->RestartRadio();
      return;
    case 0x8000003B: {
      HKEY key = nullptr;
      if (RegCreateKeyEx(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                         nullptr) == ERROR_SUCCESS) {
        RegSetValueEx(key, u"IdleModeText", 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), sizeof(char16_t));
        // Flushed before the host is told, so the value is already written when OnSimInit runs. If
        // the key cannot be opened, the host is still told.
        RegFlushKey(key);
        RegCloseKey(key);
      }
      if (host_) host_->OnSimInit();
      return;
    }
    default:
      return;
  }
}

void CRilDispatcher::OnResult(uint32_t, platform::RilHresult id, const void* data, uint32_t size) {
  // Results of other requests are ignored, and the test for positive ids keeps a failure code
  // stored in pending_ from matching.
  if (id != pending_.load() || id <= 0) return;
  // The deciding value is the third dword, at byte offset 8, so answers under 12 bytes are read as
  // 0.
  if (Dword(size >= 12 ? static_cast<const uint8_t*>(data) + 8 : nullptr, size >= 12 ? 4 : 0) == 1 && host_) {
    host_->OnRadioMinimum();
  }
}

}  // namespace stk
