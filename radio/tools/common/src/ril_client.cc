/*
 * Turns the asynchronous RIL driver interface into calls that can block for their answer, and
 * sorts driver notifications by class. A command's Run issues the driver call and files itself in
 * the client's pending map under the returned id; the driver's result callback later finds it
 * there, stores code and data, and signals its event. The client's lock_ guards the handle and the
 * map, while each command's data_lock_ guards its own results and is taken after lock_ when both
 * are held. lock_ has to be recursive, because Run calls GetHandle while already holding it.
 */
#include "radio/tools/common/ril_client.h"

#include <cstring>

#include "platform/kernel/kernel.h"

namespace radio::tools {

namespace {

// The upper 16 bits of a notification code select the class and the lower 16 the event in it:
// 0x00010003 & kClassMask gives kClassCallControl.
constexpr uint32_t kClassMask = 0xFFFF0000;
constexpr uint32_t kClassCallControl = 0x00010000;
constexpr uint32_t kClassMessage = 0x00020000;
constexpr uint32_t kClassNetwork = 0x00040000;
constexpr uint32_t kClassSupService = 0x00080000;
constexpr uint32_t kClassPhonebook = 0x00100000;
constexpr uint32_t kClassToolkit = 0x00200000;
constexpr uint32_t kClassMisc = 0x00400000;
constexpr uint32_t kClassRadioState = 0x00800000;
constexpr uint32_t kNotifyConnect = 0x00010002;
constexpr uint32_t kNotifyDisconnect = 0x00010003;
constexpr uint32_t kNotifyEquipmentState = 0x00800001;
constexpr uint32_t kNotifyRadioPresence = 0x00800002;

}  // namespace

uint32_t RilWord(const uint8_t* data, uint32_t size, uint32_t offset) {
  // Testing size < 4 first keeps size - 4 from wrapping round. With size 6, offset 2 is the last
  // one read; offset 3 yields 0, which a caller can't tell from a stored zero.
  if (data == nullptr || size < 4 || offset > size - 4) return 0;
  return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
         static_cast<uint32_t>(data[offset + 2]) << 16 | static_cast<uint32_t>(data[offset + 3]) << 24;
}

// An auto-reset event, initially unsignalled: one successful Wait uses up the signal.
BB_CRilCmd::BB_CRilCmd(BB_CRil& client) : client_(client), event_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

BB_CRilCmd::~BB_CRilCmd() {
  {
    std::lock_guard lock(client_.lock_);
    client_.UnregisterLocked(this);
  }
  if (event_ != nullptr) CloseHandle(event_);
}

bool BB_CRilCmd::Begin() {
  platform::HRIL handle = client_.GetHandle();
  if (handle == nullptr || !client_.IsRadioPresent()) return false;
  std::lock_guard lock(client_.lock_);
  // Drops the entry of an earlier call that timed out or ended in an error, so its late result
  // can't pass for the next answer. Results are delivered under the same lock, so none can set the
  // event between this and the reset.
  client_.UnregisterLocked(this);
  ResetEvent(event_);
  std::lock_guard data_lock(data_lock_);
  result_code_ = 0;
  data_.clear();
  return true;
}

uint32_t BB_CRilCmd::Wait(DWORD timeout_ms) {
  if (WaitForSingleObject(event_, timeout_ms) != WAIT_OBJECT_0) return 0;
  return ResultCode();
}

uint32_t BB_CRilCmd::ResultCode() const {
  std::lock_guard lock(data_lock_);
  return result_code_;
}

platform::RilHresult BB_CRilCmd::CommandId() const {
  std::lock_guard lock(data_lock_);
  return command_id_;
}

std::vector<uint8_t> BB_CRilCmd::Data() const {
  std::lock_guard lock(data_lock_);
  return data_;
}

// With timeout_ms 0 this returns the command id at once, and the caller may Wait later. Otherwise
// it returns the result code, or 0 if the call could not start or timed out.
platform::RilHresult BB_CRilCmd::Run(const std::function<platform::RilHresult(platform::HRIL)>& call,
                                     DWORD timeout_ms) {
  if (!Begin()) return 0;
  platform::RilHresult id;
  {
    // Held from the driver call until the id is in the map; otherwise a quick result could be
    // looked up before its entry exists and be lost.
    std::lock_guard lock(client_.lock_);
    platform::HRIL handle = client_.GetHandle();
    if (handle == nullptr) return 0;
    id = call(handle);
    {
      std::lock_guard data_lock(data_lock_);
      command_id_ = id;
    }
    // A negative id means the driver refused the call, so no result is awaited and nothing is
    // registered.
    if (id < 0) return timeout_ms != 0 ? 0 : id;
    client_.pending_.emplace(id, this);
  }
  if (timeout_ms == 0) return id;
  return static_cast<platform::RilHresult>(Wait(timeout_ms));
}

// Runs on the delivering thread with the client's lock_ held. The event is set last, so a woken
// waiter finds code, data and the handlers' effects in place.
void BB_CRilCmd::OnResult(uint32_t code, const void* data, uint32_t size) {
  {
    std::lock_guard lock(data_lock_);
    result_code_ = code;
  }
  switch (code) {
    case 1: OnResultOk(data, size); break;
    case 2: OnNoCarrier(); break;
    case 3: OnError(); break;
    case 4: OnNoDialtone(); break;
    case 5: OnBusy(); break;
    case 6: OnNoAnswer(); break;
    case 7: OnCallAborted(); break;
    default: break;
  }
  SetEvent(event_);
}

void BB_CRilCmd::OnResultOk(const void* data, uint32_t size) {
  // Only an OK result removes the registration here; after other codes it stays until the next
  // Begin, the destructor or Deinit.
  client_.UnregisterLocked(this);
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> copy;
  if (bytes != nullptr && size > 0) copy.assign(bytes, bytes + size);
  {
    std::lock_guard lock(data_lock_);
    data_ = copy;
  }
  // Passes the local copy after data_lock_ is released, so an override may call Data() without
  // locking twice.
  OnData(copy.data(), static_cast<uint32_t>(copy.size()));
}

BB_CRil::BB_CRil() = default;

BB_CRil::~BB_CRil() { Deinit(); }

platform::RilHresult BB_CRil::Init(uint32_t classes) {
  if (GetHandle() != nullptr) Deinit();
  platform::HRIL handle = nullptr;
  platform::RilHresult hr = platform::RIL_Initialize(1, &BB_CRil::ResultCallback, &BB_CRil::NotifyCallback, classes,
                                                     this, &handle);
  if (hr >= 0 && handle != nullptr) {
    std::lock_guard lock(lock_);
    handle_ = handle;
  }
  return hr;
}

void BB_CRil::Deinit() {
  platform::HRIL handle;
  {
    std::lock_guard lock(lock_);
    handle = handle_;
    // Cleared before the driver is shut down, so commands starting from now on see no handle and
    // return 0.
    handle_ = nullptr;
  }
  // Outside the lock: the proxy's result thread may be waiting for it.
  if (handle != nullptr) platform::RIL_Deinitialize(handle);
  std::lock_guard lock(lock_);
  pending_.clear();
}

platform::HRIL BB_CRil::GetHandle() const {
  std::lock_guard lock(lock_);
  return handle_;
}

bool BB_CRil::IsRadioPresent() {
  platform::HRIL handle = GetHandle();
  if (handle == nullptr) return false;
  uint32_t present = 0;
  return platform::RIL_GetRadioPresence(handle, &present) >= 0 && present == 1;
}

size_t BB_CRil::PendingCount() const {
  std::lock_guard lock(lock_);
  return pending_.size();
}

// The caller must hold lock_. The search goes by command, not id, and continues from the iterator
// erase returns.
void BB_CRil::UnregisterLocked(const BB_CRilCmd* command) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = it->second == command ? pending_.erase(it) : std::next(it);
  }
}

int BB_CRil::DeliverResult(uint32_t code, platform::RilHresult command_id, const void* data, uint32_t size) {
  // Called before the lookup and without lock_, so it also sees results whose id has no entry.
  OnAnyResult(code, command_id, data, size);
  std::lock_guard lock(lock_);
  auto it = pending_.find(command_id);
  if (it == pending_.end()) return -1;
  // lock_ stays held through the handler, making the command's base destructor wait for it. An OK
  // result erases the entry, so `it` must not be used afterwards.
  it->second->OnResult(code, data, size);
  return 0;
}

void BB_CRil::ResultCallback(uint32_t code, platform::RilHresult command_id, const void* data, uint32_t size,
                             void* param) {
  static_cast<BB_CRil*>(param)->DeliverResult(code, command_id, data, size);
}

void BB_CRil::NotifyCallback(uint32_t code, const void* data, uint32_t size, void* param) {
  static_cast<BB_CRil*>(param)->DeliverNotification(code, data, size);
}

void BB_CRil::DeliverNotification(uint32_t code, const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Null data counts as empty, so the size checks further on drop it whatever size was given.
  if (bytes == nullptr) size = 0;
  if ((code & 0x80000000u) != 0) {
    // With the top bit set, only codes whose bits 16 to 30 are clear pass: 0x80000031 is handed
    // on, 0x80010000 is dropped.
    if ((code & 0x7FFF0000u) == 0) OnDevSpecific(code, bytes, size);
    return;
  }
  switch (code & kClassMask) {
    case kClassCallControl: OnCallControl(code, bytes, size); break;
    case kClassMessage: OnMessage(code, bytes, size); break;
    case kClassNetwork: OnNetwork(code, bytes, size); break;
    case kClassSupService: OnSupService(code, bytes, size); break;
    case kClassPhonebook: OnPhonebook(code, bytes, size); break;
    case kClassToolkit: OnToolkit(code, bytes, size); break;
    case kClassMisc: OnMisc(code, bytes, size); break;
    case kClassRadioState: OnRadioState(code, bytes, size); break;
    default: break;
  }
}

void BB_CRil::OnCallControl(uint32_t code, const uint8_t* data, uint32_t size) {
  if (code == kNotifyConnect) {
    OnConnect(data, size);
  } else if (code == kNotifyDisconnect && size >= 4) {
    OnDisconnect(RilWord(data, size, 0));
  }
}

void BB_CRil::OnRadioState(uint32_t code, const uint8_t* data, uint32_t size) {
  if (code == kNotifyEquipmentState) {
    OnEquipmentStateChanged(data, size);
  } else if (code == kNotifyRadioPresence && size >= 4) {
    OnRadioPresenceChanged(RilWord(data, size, 0));
  }
}

}  // namespace radio::tools
