/*
 * Starts a query for the operator's country code and turns the later answer into stored state.
 * Step loads the library, opens the session and sends the request; the reply comes through
 * OnResult into Answered, which saves the code under mutex_ and posts to the window. Ask repeats
 * the request on an open session, and Free closes it.
 */
#include "gps/ephemsched/operator_query.h"

#include <cstring>

#include "gps/ephemsched/scheduler.h"
#include "gps/ephemsched/src/log.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace gps::ephemsched {
namespace {

constexpr uint32_t kPort = 1;
constexpr uint32_t kNumericFormat = 3;
constexpr uint32_t kResultOk = 1;
// RILOPERATORNAMES: size, params, long name 32, short name 16, numeric name 16, country code 8.
constexpr uint32_t kOperatorRecordSize = 80;
// 8 bytes of size and params + 32 + 16 + 16 of names = 72; the 8 bytes from there end at the
// record's 80.
constexpr uint32_t kCountryOffset = 72;
constexpr uint32_t kCountrySize = 8;
constexpr size_t kCountryKept = 3;  // a code is kept when shorter

}  // namespace

std::string OperatorQuery::country() const {
  std::lock_guard lock(mutex_);
  return country_;
}

// Free runs before the lock is taken, so the RIL is deinitialised without holding mutex_, which
// Answered also needs.
void OperatorQuery::Fail(const char* message) {
  EphemLog(message);
  Free();
  std::lock_guard lock(mutex_);
  country_ = kUnknownCountry;
}

void OperatorQuery::Step() {
  // A failure stores a non-empty marker, so it is not tried again; an answer without a code leaves
  // country_ empty, and a call after Free starts over.
  if (library_ != nullptr || !country().empty()) return;
  library_ = LoadLibrary(u"ril.dll");
  if (library_ == nullptr) return Fail("RIL Library load Failed");
  EphemLog("RIL Library loaded");
  auto initialize = reinterpret_cast<InitializeFn>(GetProcAddress(library_, "RIL_Initialize"));
  get_operator_ = reinterpret_cast<OperatorFn>(GetProcAddress(library_, "RIL_GetCurrentOperator"));
  deinitialize_ = reinterpret_cast<DeinitializeFn>(GetProcAddress(library_, "RIL_Deinitialize"));
  if (initialize == nullptr || get_operator_ == nullptr || deinitialize_ == nullptr) {
    return Fail("RIL GetProcAddress Failed");
  }
  platform::HRIL ril = nullptr;
  if (initialize(kPort, OnResult, OnNotify, platform::kRilNotifyAllClasses, this, &ril) < 0 || ril == nullptr) {
    return Fail("RIL registered Failed");
  }
  ril_ = ril;
  if (get_operator_(ril_, kNumericFormat) < 0) Fail("RIL GetCurrentOperator Failed");
}

void OperatorQuery::Ask() {
  if (ril_ == nullptr) return;
  EphemLog("ask RIL_GetCurrentOperator()");
  get_operator_(ril_, kNumericFormat);
}

void OperatorQuery::Free() {
  // deinitialize_ points into the library, so it must run before FreeLibrary; the cleared members
  // make a second Free do nothing.
  if (ril_ != nullptr) deinitialize_(ril_);
  ril_ = nullptr;
  if (library_ != nullptr) {
    FreeLibrary(library_);
    EphemLog("RIL Library freed");
  }
  library_ = nullptr;
  get_operator_ = nullptr;
  deinitialize_ = nullptr;
}

void OperatorQuery::Answered(uint32_t result_code, const void* data, uint32_t size) {
  if (result_code == kResultOk && data != nullptr && size >= kOperatorRecordSize) {
    const char* field = static_cast<const char*>(data) + kCountryOffset;
    // A full field may have no terminator, so the scan stops at 8 bytes.
    const std::string code(field, strnlen(field, kCountrySize));
    if (!code.empty()) {
      const std::string line = "CountryCode = " + code;
      EphemLog(line.c_str());
      const bool keep = code.size() < kCountryKept;
      {
        std::lock_guard lock(mutex_);
        country_ = keep ? code : kUnknownCountry;
      }
      if (keep) {
        platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"region", platform::ToUtf16(code));
      }
    }
  }
  // Posted for failed and short answers too, so the window hears of each one.
  PostMessage(window_, kOperatorAnswered, 0, 0);
}

void OperatorQuery::OnResult(uint32_t code, platform::RilHresult /*id*/, const void* data, uint32_t size,
                             void* param) {
  static_cast<OperatorQuery*>(param)->Answered(code, data, size);
}

void OperatorQuery::OnNotify(uint32_t code, const void* /*data*/, uint32_t /*size*/, void* param) {
  if (code == 0x40001 || code == 0x80008000 || code == 0x80008001) {
    PostMessage(static_cast<OperatorQuery*>(param)->window_, kOperatorAsk, 0, 0);
  }
}

}  // namespace gps::ephemsched
