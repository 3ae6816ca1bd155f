/*
 * Turns line API calls into work on two handle tables and one RIL handle per open line. An
 * application is registered first, then lines are opened under it; closing a line or shutting down
 * its application takes the line out of the table, and its RIL handle ends when the last user lets
 * go. The general information is asked for asynchronously: the caller sends a request and sleeps
 * until the proxy's result thread delivers the answer with the same id. Texts are collected first
 * and written only if all of them fit.
 */
#include "platform/tapi/tapi.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/ril_records.h"

namespace platform {

// Has no state: the object's address is the handle, and owning it keeps that address unique.
struct TapiApp {};

// An open line: its RIL handle and the one request it may be waiting for.
struct TapiLine {
  // Compared by lineShutdown to find the application's lines, never dereferenced.
  TapiApp* app = nullptr;
  HRIL ril = nullptr;
  std::mutex serve;  // one call of the line at a time
  std::mutex mutex;  // the fields below, which the proxy's result thread fills
  std::condition_variable cv;
  // The id of the request in flight; 0 or below means that no answer is expected.
  RilHresult waiting = 0;
  bool answered = false;
  uint32_t code = 0;
  std::string data;

  // Runs when the last shared_ptr goes, which may be at the end of a call still in progress after
  // lineClose. `ril` is null when the open failed.
  ~TapiLine() {
    if (ril != nullptr) RIL_Deinitialize(ril);
  }

  // Gets the line back from `param`, the pointer given to RIL_Initialize. An answer with another
  // id, such as one that comes after its caller gave up, or a second one for the same id is
  // dropped. The bytes are copied because the waiting thread reads them after this returns.
  static void OnResult(uint32_t code, RilHresult id, const void* data, uint32_t size, void* param) {
    auto* line = static_cast<TapiLine*>(param);
    std::lock_guard lock(line->mutex);
    if (id != line->waiting || line->answered) return;
    line->code = code;
    line->data.assign(static_cast<const char*>(data), size);
    line->answered = true;
    line->cv.notify_all();
  }
};

namespace {

// The process's applications and lines by handle: a handle is looked up here before it is used.
struct TapiHandles {
  std::mutex mutex;
  std::map<TapiApp*, std::unique_ptr<TapiApp>> apps;
  // Shared, so that a call which has looked up its line keeps it alive while another thread closes
  // it.
  std::map<TapiLine*, std::shared_ptr<TapiLine>> lines;
};

TapiHandles& Handles() {
  static TapiHandles handles;
  return handles;
}

// True only for the moment of the look-up, as the lock is released on return; lineOpen therefore
// checks again before it registers a line.
bool LiveApp(HLINEAPP app) {
  std::lock_guard lock(Handles().mutex);
  return app != nullptr && Handles().apps.count(app) != 0;
}

// The handle serves only as a map key, so null or a stale pointer simply is not found and gives
// null.
std::shared_ptr<TapiLine> LiveLine(HLINE line) {
  std::lock_guard lock(Handles().mutex);
  const auto it = Handles().lines.find(line);
  return it == Handles().lines.end() ? nullptr : it->second;
}

// The major version is in the high half and the minor in the low, so plain comparison orders them:
// 0x00010003 (1.3) < 0x00020000 (2.0).
bool Served(DWORD version) { return version >= kTapiVersion10 && version <= kTapiVersion22; }

// Appends `text` with its terminator to the variable part of a record of `total` bytes at
// `record` (when it fits) and notes its size and offset; `*needed` grows by its bytes.
class VariablePart {
 public:
  VariablePart(void* record, DWORD total, DWORD fixed) : record_(static_cast<uint8_t*>(record)), total_(total),
                                                          needed_(fixed) {}
  void Add(std::u16string_view text, DWORD* size, DWORD* offset) {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    // Only notes the text; `needed_` before it grows is its offset. For LINEDEVCAPS, 36 bytes, the
    // name goes to offset 36 and takes (13 + 1) * 2 = 28 bytes, so 64 are needed.
    pending_.push_back({std::u16string(text), size, offset, needed_});
    needed_ += bytes;
  }
  DWORD needed() const { return needed_; }
  // Writes every text when all of them fit; the used size.
  DWORD Finish(DWORD fixed) {
    // All or nothing: one byte short leaves every size and offset 0, and only the fixed part
    // counts as used.
    if (needed_ > total_) {
      for (auto& p : pending_) *p.size = *p.offset = 0;
      return fixed;
    }
    for (auto& p : pending_) {
      std::memcpy(record_ + p.at, p.text.c_str(), (p.text.size() + 1) * sizeof(char16_t));
      *p.size = static_cast<DWORD>((p.text.size() + 1) * sizeof(char16_t));
      *p.offset = p.at;
    }
    return needed_;
  }

 private:
  struct Pending {
    std::u16string text;
    DWORD* size;
    DWORD* offset;
    DWORD at;
  };
  uint8_t* record_;
  DWORD total_;
  DWORD needed_;
  std::vector<Pending> pending_;
};

// Stops at 128 characters, so a field that fills its array without a terminator is still read
// within bounds.
std::u16string Field(const char (&text)[128]) { return ToUtf16(std::string_view(text, strnlen(text, sizeof text))); }

}  // namespace

LONG lineInitializeEx(HLINEAPP* app, HINSTANCE, LINECALLBACK, const char16_t*, DWORD* num_devs, DWORD* api_version,
                      LINEINITIALIZEEXPARAMS* params) {
  if (app == nullptr || num_devs == nullptr || api_version == nullptr) return LINEERR_INVALPOINTER;
  // Every refusal comes before the application is created, so a failed call leaves no handle
  // behind.
  if (params != nullptr && params->dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS)) return LINEERR_STRUCTURETOOSMALL;
  // Only too low a version is refused; a higher one than this host serves is answered with 2.2.
  if (*api_version < kTapiVersion10) return LINEERR_INCOMPATIBLEAPIVERSION;
  auto owned = std::make_unique<TapiApp>();
  TapiApp* handle = owned.get();
  {
    std::lock_guard lock(Handles().mutex);
    Handles().apps.emplace(handle, std::move(owned));
  }
  if (params != nullptr) params->dwNeededSize = params->dwUsedSize = sizeof(LINEINITIALIZEEXPARAMS);
  *app = handle;
  *num_devs = 1;
  *api_version = kTapiVersion22;
  return 0;
}

LONG lineShutdown(HLINEAPP app) {
  // Declared before the lock's block, so the lines are destroyed after the lock is released.
  std::vector<std::shared_ptr<TapiLine>> closing;  // released outside the lock: each ends a RIL handle
  {
    std::lock_guard lock(Handles().mutex);
    if (app == nullptr || Handles().apps.erase(app) == 0) return LINEERR_INVALAPPHANDLE;
    for (auto it = Handles().lines.begin(); it != Handles().lines.end();) {
      if (it->second->app == app) {
        closing.push_back(std::move(it->second));
        it = Handles().lines.erase(it);
      } else {
        ++it;
      }
    }
  }
  return 0;
}

LONG lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low, DWORD high, DWORD* api_version,
                             LINEEXTENSIONID* extension) {
  if (!LiveApp(app)) return LINEERR_INVALAPPHANDLE;
  if (api_version == nullptr || extension == nullptr) return LINEERR_INVALPOINTER;
  if (device != 0) return LINEERR_BADDEVICEID;
  // Refuses ranges that do not meet 1.3..2.2. Otherwise the lower of the two upper ends wins:
  // 1.3..2.0 gives 2.0, 1.3..3.0 gives 2.2.
  if (low > high || low > kTapiVersion22 || high < kTapiVersion10) return LINEERR_INCOMPATIBLEAPIVERSION;
  *api_version = high < kTapiVersion22 ? high : kTapiVersion22;
  *extension = {};
  return 0;
}

LONG lineGetDevCaps(HLINEAPP app, DWORD device, DWORD api_version, DWORD, LINEDEVCAPS* caps) {
  if (!LiveApp(app)) return LINEERR_INVALAPPHANDLE;
  if (caps == nullptr) return LINEERR_INVALPOINTER;
  if (device != 0) return LINEERR_BADDEVICEID;
  if (!Served(api_version)) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (caps->dwTotalSize < sizeof(LINEDEVCAPS)) return LINEERR_STRUCTURETOOSMALL;
  // Saved because the memset below clears the caller's size along with the rest.
  const DWORD total = caps->dwTotalSize;
  std::memset(caps, 0, sizeof(LINEDEVCAPS));
  caps->dwTotalSize = total;
  caps->dwPermanentLineID = device;
  caps->dwStringFormat = STRINGFORMAT_UNICODE;
  caps->dwMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE;
  caps->dwNumAddresses = 1;
  VariablePart part(caps, total, sizeof(LINEDEVCAPS));
  part.Add(kCellularLineName, &caps->dwLineNameSize, &caps->dwLineNameOffset);
  caps->dwNeededSize = part.needed();
  caps->dwUsedSize = part.Finish(sizeof(LINEDEVCAPS));
  return 0;
}

LONG lineOpen(HLINEAPP app, DWORD device, HLINE* line, DWORD api_version, DWORD, DWORD_PTR, DWORD, DWORD,
              const void*) {
  if (!LiveApp(app)) return LINEERR_INVALAPPHANDLE;
  if (line == nullptr) return LINEERR_INVALPOINTER;
  if (device != 0) return LINEERR_BADDEVICEID;
  if (!Served(api_version)) return LINEERR_INCOMPATIBLEAPIVERSION;
  auto opened = std::make_shared<TapiLine>();
  opened->app = app;
  if (RIL_Initialize(1, TapiLine::OnResult, nullptr, 0, opened.get(), &opened->ril) != 0) {
    // Keeps the destructor from ending a handle that was never opened.
    opened->ril = nullptr;
    return LINEERR_NODEVICE;
  }
  // Taken only now, so opening the RIL handle does not hold up other calls. On the early return
  // below the lock goes before `opened` does, so the RIL handle ends outside it.
  std::lock_guard lock(Handles().mutex);
  // The application may have shut down meanwhile.
  if (Handles().apps.count(app) == 0) return LINEERR_INVALAPPHANDLE;
  *line = opened.get();
  Handles().lines.emplace(opened.get(), std::move(opened));
  return 0;
}

LONG lineClose(HLINE line) {
  std::shared_ptr<TapiLine> closing;
  {
    std::lock_guard lock(Handles().mutex);
    const auto it = Handles().lines.find(line);
    if (it == Handles().lines.end()) return LINEERR_INVALLINEHANDLE;
    closing = std::move(it->second);
    Handles().lines.erase(it);
  }
  return 0;
}

LONG lineGetGeneralInfo(HLINE handle, LINEGENERALINFO* info) {
  const std::shared_ptr<TapiLine> line = LiveLine(handle);
  if (!line) return LINEERR_INVALLINEHANDLE;
  if (info == nullptr) return LINEERR_INVALPOINTER;
  if (info->dwTotalSize < sizeof(LINEGENERALINFO)) return LINEERR_STRUCTURETOOSMALL;
  // Held through the whole wait, unlike `mutex`, because the line has room for one pending request
  // and one answer.
  std::lock_guard serve(line->serve);
  ril::RilEquipmentInfo equipment;
  {
    std::unique_lock lock(line->mutex);
    // Cleared before the request, or the previous call's answer would end the wait at once.
    line->answered = false;
    // The result thread waits for the lock, so the id is known before its answer is looked at.
    line->waiting = RIL_GetEquipmentInfo(line->ril);
    if (line->waiting <= 0) return LINEERR_OPERATIONFAILED;
    if (!WaitUntil(lock, line->cv, DeadlineAfterMs(kTapiRadioWaitMs), [&] { return line->answered; })) {
      // From here on OnResult ignores a late answer to this request.
      line->waiting = 0;
      return LINEERR_OPERATIONFAILED;
    }
    line->waiting = 0;
    // The size must match exactly before the bytes are copied into the record.
    if (line->code != ril::kResultOk || line->data.size() != sizeof(ril::RilEquipmentInfo)) {
      return LINEERR_OPERATIONFAILED;
    }
    std::memcpy(&equipment, line->data.data(), sizeof equipment);
  }
  const DWORD total = info->dwTotalSize;
  // Reached only with a good answer, so a failed call leaves the caller's record untouched.
  std::memset(info, 0, sizeof(LINEGENERALINFO));
  info->dwTotalSize = total;
  VariablePart part(info, total, sizeof(LINEGENERALINFO));
  // Each bit of `params` says that its field is present; a field without its bit keeps size and
  // offset 0 from the memset.
  if (equipment.params & 0x1) part.Add(Field(equipment.manufacturer), &info->dwManufacturerSize, &info->dwManufacturerOffset);
  if (equipment.params & 0x2) part.Add(Field(equipment.model), &info->dwModelSize, &info->dwModelOffset);
  if (equipment.params & 0x4) part.Add(Field(equipment.revision), &info->dwRevisionSize, &info->dwRevisionOffset);
  if (equipment.params & 0x8) {
    part.Add(Field(equipment.serial_number), &info->dwSerialNumberSize, &info->dwSerialNumberOffset);
  }
  info->dwNeededSize = part.needed();
  info->dwUsedSize = part.Finish(sizeof(LINEGENERALINFO));
  return 0;
}

}  // namespace platform
