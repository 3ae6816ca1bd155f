/*
 * Turns each RIL function into one blocking IOCTL and brings the driver's later answers back to
 * the client's callbacks. A positive reply is a command id, which the client object remembers as
 * pending. A fetch thread per client drains the driver's queue and sorts the records into results
 * and notifications, each run by a thread of its own, so a slow callback of one kind does not hold
 * up the other. When the device is lost, the pending ids are answered with errors. A handle is
 * usable from RIL_Initialize until RIL_Deinitialize, which ends the fetch thread before the
 * callback threads.
 */
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/ril_toolkit.h"
#include "platform/telephony/src/call_driver.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Guards both `g_io` and the set of live handles.
std::mutex g_io_mutex;
std::shared_ptr<RilDeviceIo> g_io;

// The live handles. A client may keep its handle for the life of its process (the dial-plan
// extension never closes it), so the handles stay reachable from here until RIL_Deinitialize.
std::set<RilProxyClient*>& LiveClients() {
  // Allocated once and never deleted, so the set outlives the destruction of static objects at
  // process exit.
  static auto* clients = new std::set<RilProxyClient*>;
  return *clients;
}

constexpr uint32_t kIoctlInitNotifications = 0x03000010;
constexpr uint32_t kIoctlNextNotification = 0x03000014;

// Index 5 gives 0x03000014, the next-notification code above, and index 74 gives 0x03000128.
uint32_t IoctlCode(uint32_t index) { return 0x03000000 + 4 * index; }

// One record from the driver's queue. An id of 0 marks a notification; any other id names the
// command that the result belongs to.
struct Record {
  uint32_t code;
  uint32_t id;
  std::string data;
};

// A FIFO served by one thread that runs the callback.
class Dispatcher {
 public:
  // To be called once per dispatcher. `fn` is copied into the thread, so whatever it points to
  // must live until Stop has returned.
  template <typename Fn>
  void Start(Fn fn) {
    thread_ = std::thread([this, fn] {
      std::unique_lock lock(mutex_);
      while (true) {
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        // The wait ends with an empty queue only after Stop, so this is the thread's way out.
        if (queue_.empty()) return;
        Record r = std::move(queue_.front());
        queue_.pop_front();
        // The callback runs unlocked. With the lock held, a slow callback would block the fetch
        // thread in Push, and a callback that issues a command on a lost device would deadlock,
        // since Queued then pushes an error result to this same queue.
        lock.unlock();
        fn(r);
        lock.lock();
      }
    });
  }
  void Push(Record r) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(r));
    cv_.notify_one();
  }
  // Drops records not yet delivered and waits for a callback that is already running. It must not
  // be called from the dispatcher's own thread, which cannot join itself; a callback therefore
  // must not close its own handle.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      queue_.clear();
      cv_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Record> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

// The state behind an HRIL, shared by the caller's threads, the fetch thread and the two
// dispatchers. The fields up to `param` are set before the threads start and are read without a
// lock, so they must not change afterwards.
struct RilProxyClient {
  std::shared_ptr<RilDeviceIo> io;
  uint64_t device = 0;
  std::u16string queue_event;
  RILRESULTCALLBACK result = nullptr;
  RILNOTIFYCALLBACK notify = nullptr;
  uint32_t classes = 0;
  void* param = nullptr;
  std::atomic<bool> stop{false};
  // The driver's last radio-presence notification (the radio counts as present until one says not).
  std::atomic<bool> radio_present{true};
  std::thread fetch;
  Dispatcher results;
  Dispatcher notifications;

  // Commands queued whose result has not come, and results that came before their call returned
  // (the fetch thread can take a result before the caller records its id).
  std::mutex pending_mutex;
  // An ordered set, which is what makes FailPendingLocked report the errors in id order.
  std::set<RilHresult> pending;
  std::set<RilHresult> early;
  bool lost = false;

  // Pairs with Completed in either order. Normally id 7 is inserted here and erased there. If the
  // result wins the race, Completed puts 7 into `early` and this call removes it again, so it
  // never stays pending without a result to come.
  void Queued(RilHresult id) {
    std::lock_guard lock(pending_mutex);
    if (early.erase(id) != 0) return;
    pending.insert(id);
    // The fetch thread has ended by then, so a command registered after the loss would otherwise
    // wait forever.
    if (lost) FailPendingLocked();
  }

  void Completed(RilHresult id) {
    std::lock_guard lock(pending_mutex);
    if (pending.erase(id) == 0) early.insert(id);
  }

  bool HasPending() {
    std::lock_guard lock(pending_mutex);
    return !pending.empty();
  }

  // The device is gone: every pending command gets an error result, in the order of its id.
  void FailPending() {
    std::lock_guard lock(pending_mutex);
    lost = true;
    FailPendingLocked();
  }

  // The caller must hold `pending_mutex`, which is not recursive; that is why Queued calls this
  // and not FailPending. Push takes the dispatcher's mutex inside it, and no code takes the two in
  // the opposite order.
  void FailPendingLocked() {
    const uint32_t error = static_cast<uint32_t>(kRilEFail);
    for (RilHresult id : pending) {
      results.Push(Record{kRilResultError, static_cast<uint32_t>(id),
                          std::string(reinterpret_cast<const char*>(&error), sizeof error)});
    }
    pending.clear();
    early.clear();
  }

  // Takes every queued record, growing the buffer when the driver says the record needs more.
  void Drain() {
    std::vector<uint8_t> buffer(256);
    while (!stop) {
      // The buffer's first word tells the driver its capacity. It is written on every round
      // because the previous record has overwritten it.
      uint32_t size = static_cast<uint32_t>(buffer.size());
      std::memcpy(buffer.data(), &size, 4);
      uint32_t actual = 0;
      if (!io->IoControl(device, kIoctlNextNotification, nullptr, 0, buffer.data(), size, &actual)) return;
      uint32_t needed = 0;
      std::memcpy(&needed, buffer.data() + 4, 4);
      // A record starts with a 16-byte head: the needed size at offset 4, the code at 8 and the id
      // at 12. A smaller size ends the round, and also keeps `needed - 16` below from wrapping
      // around.
      if (needed < 16) return;
      // For a 300-byte record the first 256-byte buffer is too small: it grows to 300 and the loop
      // asks again. The larger buffer is kept for the rest of this drain.
      if (needed > size) {
        buffer.resize(needed);
        continue;
      }
      Record r;
      std::memcpy(&r.code, buffer.data() + 8, 4);
      std::memcpy(&r.id, buffer.data() + 12, 4);
      r.data.assign(reinterpret_cast<const char*>(buffer.data()) + 16, needed - 16);
      // Read before the class filter below, so RIL_GetRadioPresence stays current even for a
      // client that did not subscribe to this class.
      if (r.id == 0 && r.code == ril::kNotifyRadioPresenceChanged && r.data.size() >= 4) {
        uint32_t present = 0;
        std::memcpy(&present, r.data.data(), 4);
        radio_present = present != 0;
      }
      if (r.id != 0) {
        // The id leaves `pending` before the result is handed over, so a callback never sees its
        // own command still counted as waiting.
        Completed(static_cast<RilHresult>(r.id));
        results.Push(std::move(r));
      } else if (r.code & classes & kRilNotifyAllClasses) {
        // Reached only when the code shares a class bit with the client's `classes`; a client that
        // passed 0 gets no notifications.
        notifications.Push(std::move(r));
      }
    }
  }

  // A lost device only shows in a call, so while commands wait the fetch thread asks on every
  // round, with or without the queue's event.
  void Fetch() {
    while (!stop) {
      // The 100 ms limit also bounds how long an idle thread takes to notice `stop`.
      if (io->WaitEvent(device, queue_event, 100) || HasPending()) Drain();
      // Tested after Drain, so results fetched in this round are delivered ahead of the errors for
      // commands that got none.
      if (io->Lost(device)) {
        FailPending();
        return;
      }
    }
  }
};

// Affects only later RIL_Initialize calls: each open client holds its own reference to the device
// layer it started with. Null makes the next one create the device-file layer.
void RIL_SetDeviceIo(std::shared_ptr<RilDeviceIo> io) {
  std::lock_guard lock(g_io_mutex);
  g_io = std::move(io);
}

RilHresult RIL_Initialize(uint32_t index, RILRESULTCALLBACK result, RILNOTIFYCALLBACK notify, uint32_t classes,
                          void* param, HRIL* out) {
  // The port number becomes a single digit in the device name, hence 1 to 9.
  if (!out || index == 0 || index > 9) return kRilEInvalidArg;
  *out = nullptr;
  auto client = std::make_unique<RilProxyClient>();
  {
    std::lock_guard lock(g_io_mutex);
    if (!g_io) g_io = MakeDeviceFileRilIo();
    client->io = g_io;
  }
  std::u16string name = u"RIL" + std::u16string(1, static_cast<char16_t>(u'0' + index)) + u":";
  client->device = client->io->Open(name);
  if (!client->device) return kRilEFail;
  // Port 1 opens "RIL1:" and proposes the event name "RILProxy_RIL1", without the colon.
  std::u16string event = u"RILProxy_" + name.substr(0, 4);
  char16_t out_name[260] = {};
  uint32_t actual = 0;
  // The name is sent with its terminator, 14 characters or 28 bytes for port 1. The driver answers
  // with the name to wait on, and that answer is used, not the proposal.
  if (!client->io->IoControl(client->device, kIoctlInitNotifications, event.c_str(),
                             static_cast<uint32_t>((event.size() + 1) * 2), out_name, sizeof out_name, &actual)) {
    // The client object has no destructor that closes the device, so this path has to do it.
    client->io->Close(client->device);
    return kRilEFail;
  }
  client->queue_event = out_name;
  client->result = result;
  client->notify = notify;
  client->classes = classes;
  client->param = param;
  RilProxyClient* raw = client.get();
  client->results.Start([raw](const Record& r) {
    // The data belongs to the record and is valid only during the callback; a client that needs it
    // later must copy it.
    if (raw->result) raw->result(r.code, static_cast<RilHresult>(r.id), r.data.data(), static_cast<uint32_t>(r.data.size()), raw->param);
  });
  client->notifications.Start([raw](const Record& r) {
    if (raw->notify) raw->notify(r.code, r.data.data(), static_cast<uint32_t>(r.data.size()), raw->param);
  });
  // From here on callbacks can run, possibly before `*out` is written, so a callback should find
  // its state through `param` and not through the handle variable.
  client->fetch = std::thread([raw] { raw->Fetch(); });
  {
    std::lock_guard lock(g_io_mutex);
    LiveClients().insert(raw);
  }
  *out = client.release();
  return 0;
}

RilHresult RIL_Deinitialize(HRIL ril) {
  if (!ril) return kRilEInvalidArg;
  {
    std::lock_guard lock(g_io_mutex);
    // Only the pointer's value is looked up, so an unknown or already closed handle is refused
    // without being dereferenced. Erasing it under the lock lets just one of two concurrent closes
    // go on. Other calls on the handle must have finished by now, as they do not consult this set.
    if (LiveClients().erase(ril) == 0) return kRilEInvalidArg;
  }
  std::unique_ptr<RilProxyClient> client(ril);
  client->stop = true;
  // The fetch thread goes first because it feeds both dispatchers; a record pushed after Stop
  // would have no thread to deliver it. The device is closed last, since fetching uses it.
  if (client->fetch.joinable()) client->fetch.join();
  client->results.Stop();
  client->notifications.Stop();
  client->io->Close(client->device);
  return 0;
}

namespace {

// The path of nearly every RIL function. The driver's 4-byte reply is read as signed: a positive
// value is a command id to be tracked, while a failure such as 0x80004001 turns negative and is
// returned as it is. A failed IOCTL or a reply of another length becomes kRilEFail.
RilHresult Call(HRIL ril, uint32_t index, const void* in, uint32_t in_size) {
  if (!ril) return kRilEInvalidArg;
  uint32_t value = 0;
  uint32_t actual = 0;
  if (!ril->io->IoControl(ril->device, IoctlCode(index), in, in_size, &value, 4, &actual) || actual != 4) {
    return kRilEFail;
  }
  const auto result = static_cast<RilHresult>(value);
  if (result > 0) ril->Queued(result);
  return result;
}

}  // namespace

RilHresult RIL_GetUserIdentity(HRIL ril) { return Call(ril, 74, nullptr, 0); }
RilHresult RIL_GetPhoneLockedState(HRIL ril) { return Call(ril, 75, nullptr, 0); }
RilHresult RIL_GetEquipmentState(HRIL ril) { return Call(ril, 84, nullptr, 0); }
RilHresult RIL_GetEquipmentInfo(HRIL ril) { return Call(ril, 83, nullptr, 0); }
RilHresult RIL_GetPhonebookOptions(HRIL ril) { return Call(ril, 86, nullptr, 0); }
RilHresult RIL_SetPhonebookOptions(HRIL ril, const ril::RilPhonebookInfo& options) {
  return Call(ril, 87, &options, sizeof options);
}
RilHresult RIL_ReadPhonebookEntries(HRIL ril, uint32_t first, uint32_t last) {
  const uint32_t range[2] = {first, last};
  return Call(ril, 88, range, sizeof range);
}
RilHresult RIL_WritePhonebookEntry(HRIL ril, const ril::RilPhonebookEntry& entry) { return Call(ril, 89, &entry, sizeof entry); }
RilHresult RIL_DeletePhonebookEntry(HRIL ril, uint32_t index) { return Call(ril, 90, &index, 4); }
RilHresult RIL_SendSimCmd(HRIL ril, const uint8_t* command, uint32_t size) { return Call(ril, 92, command, size); }
RilHresult RIL_GetATR(HRIL ril) { return Call(ril, 162, nullptr, 0); }

// Lays out 516 bytes: the password at 0, a flag at 256 and the new password at 260. Each text may
// have at most 255 characters, so the zeroed field still ends it.
RilHresult RIL_UnlockPhone(HRIL ril, const char* password, const char* new_password) {
  if (!password || std::strlen(password) >= 256 || (new_password && std::strlen(new_password) >= 256)) {
    return kRilEInvalidArg;
  }
  uint8_t in[516] = {};
  std::memcpy(in, password, std::strlen(password));
  // The flag lets the driver tell a missing new password from an empty one, which leave the same
  // zero bytes in the field.
  uint32_t has_new = new_password ? 1 : 0;
  std::memcpy(in + 256, &has_new, 4);
  if (new_password) std::memcpy(in + 260, new_password, std::strlen(new_password));
  RilHresult r = Call(ril, 76, in, sizeof in);
  std::memset(in, 0, sizeof in);
  return r;
}

RilHresult RIL_SetEquipmentState(HRIL ril, uint32_t state) { return Call(ril, 85, &state, 4); }

RilHresult RIL_SetATLogging(HRIL ril, bool enable) {
  uint32_t on = enable ? 1 : 0;
  return Call(ril, 155, &on, 4);
}

RilHresult RIL_DevSpecific(HRIL ril, const void* params, uint32_t size) {
  if (!params) return kRilEInvalidArg;
  return Call(ril, 105, params, size);
}

// Answered from local state without asking the driver, so the value is ready on return and no
// result callback follows. A lost device counts as no radio, whatever the last notification said.
RilHresult RIL_GetRadioPresence(HRIL ril, uint32_t* present) {
  if (!ril || !present) return kRilEInvalidArg;
  *present = ril->radio_present && !ril->io->Lost(ril->device) ? 1 : 0;
  return 0;
}

RilHresult RIL_GetCCBSStatus(HRIL ril, uint32_t index) { return Call(ril, 113, &index, 4); }

// Bypasses Call because the reply is the 16-byte record itself, not a command id; `out` is filled
// when this returns 0.
RilHresult RIL_GetSerialPortStatistics(HRIL ril, uint32_t out[4]) {
  if (!ril || !out) return kRilEInvalidArg;
  uint32_t actual = 0;
  // The record's first word carries its size to the driver, so it is set before the call although
  // `out` is an output.
  out[0] = 16;
  if (!ril->io->IoControl(ril->device, IoctlCode(6), nullptr, 0, out, 16, &actual)) return kRilEFail;
  return 0;
}

namespace {

// An ASCII text into a fixed field with its terminator; false when it does not fit.
bool PutText(uint8_t* field, size_t size, const char* text) {
  size_t length = std::strlen(text);
  // No terminator is written, so the field must be zeroed beforehand. In a 256-byte field 255
  // characters fit and 256 do not.
  if (length >= size) return false;
  std::memcpy(field, text, length);
  return true;
}

}  // namespace

// The request is 264 bytes: the address field, then the call type at 256 and the options at 260. A
// null address gives kRilEFail, one that is too long kRilEInvalidArg.
RilHresult RIL_Dial(HRIL ril, const char* address, uint32_t call_type, uint32_t options) {
  if (!address) return kRilEFail;
  uint8_t in[264] = {};
  if (!PutText(in, 256, address)) return kRilEInvalidArg;
  std::memcpy(in + 256, &call_type, 4);
  std::memcpy(in + 260, &options, 4);
  return Call(ril, 33, in, sizeof in);
}

RilHresult RIL_Answer(HRIL ril) { return Call(ril, 34, nullptr, 0); }
RilHresult RIL_Hangup(HRIL ril) { return Call(ril, 35, nullptr, 0); }

RilHresult RIL_SendDTMF(HRIL ril, const char* tones, uint32_t duration) {
  if (!tones) return kRilEFail;
  uint8_t in[260] = {};
  if (!PutText(in, 256, tones)) return kRilEInvalidArg;
  std::memcpy(in + 256, &duration, 4);
  return Call(ril, 36, in, sizeof in);
}

RilHresult RIL_GetCallList(HRIL ril) { return Call(ril, 40, nullptr, 0); }

RilHresult RIL_ManageCalls(HRIL ril, uint32_t command, uint32_t call_id) {
  uint32_t in[2] = {command, call_id};
  return Call(ril, 41, in, sizeof in);
}

// Builds 1056 bytes: a 528-byte address, a flag word and a 524-byte subaddress. Without a
// subaddress the flag and its field stay zero, and the length is the same.
RilHresult RIL_TransferCall(HRIL ril, const void* address, const void* subaddress) {
  if (!address) return kRilEFail;
  uint8_t in[1056] = {};
  std::memcpy(in, address, 528);
  if (subaddress) {
    uint32_t one = 1;
    std::memcpy(in + 528, &one, 4);
    std::memcpy(in + 532, subaddress, 524);
  }
  return Call(ril, 42, in, sizeof in);
}

RilHresult RIL_GetLineStatus(HRIL ril) { return Call(ril, 43, nullptr, 0); }
RilHresult RIL_GetCurrentAddressId(HRIL ril) { return Call(ril, 140, nullptr, 0); }
RilHresult RIL_SetCurrentAddressId(HRIL ril, uint32_t address_id) { return Call(ril, 141, &address_id, 4); }

RilHresult RIL_GetCallerIdSettings(HRIL ril) { return Call(ril, 17, nullptr, 0); }
RilHresult RIL_SetCallerIdStatus(HRIL ril, uint32_t status) { return Call(ril, 18, &status, 4); }
RilHresult RIL_GetHideIdSettings(HRIL ril) { return Call(ril, 19, nullptr, 0); }
RilHresult RIL_SetHideIdStatus(HRIL ril, uint32_t status) { return Call(ril, 20, &status, 4); }
RilHresult RIL_GetDialedIdSettings(HRIL ril) { return Call(ril, 21, nullptr, 0); }
RilHresult RIL_SetDialedIdStatus(HRIL ril, uint32_t status) { return Call(ril, 22, &status, 4); }
RilHresult RIL_GetClosedGroupSettings(HRIL ril) { return Call(ril, 23, nullptr, 0); }

RilHresult RIL_SetClosedGroupSettings(HRIL ril, const void* settings) {
  if (!settings) return kRilEFail;
  return Call(ril, 24, settings, 20);
}

RilHresult RIL_GetCallWaitingSettings(HRIL ril, uint32_t info_classes) { return Call(ril, 29, &info_classes, 4); }

RilHresult RIL_SetCallWaitingStatus(HRIL ril, uint32_t info_classes, uint32_t status) {
  uint32_t in[2] = {info_classes, status};
  return Call(ril, 30, in, sizeof in);
}

RilHresult RIL_SendSupServiceData(HRIL ril, const char16_t* request) {
  if (!request) return kRilEFail;
  std::u16string text(request);
  // With its terminator the longest text takes 256 characters, 512 bytes. Shorter ones are sent at
  // their own length, so 5 characters make 12 bytes.
  if (text.size() > 255) return kRilEInvalidArg;
  return Call(ril, 31, text.c_str(), static_cast<uint32_t>((text.size() + 1) * 2));
}

RilHresult RIL_CancelSupServiceDataSession(HRIL ril) { return Call(ril, 32, nullptr, 0); }

// Gives the proxy's other sources access to Call, which is local to this file, so their commands
// get the same tracking and the same error results on a lost device.
RilHresult CallDriver(HRIL ril, uint32_t index, const void* in, uint32_t in_size) {
  return Call(ril, index, in, in_size);
}

RilHresult RIL_GetAudioGain(HRIL ril) { return Call(ril, 44, nullptr, 0); }

// Exactly 16 bytes are read from `gain`; the same holds for `devices` in RIL_SetAudioDevices.
RilHresult RIL_SetAudioGain(HRIL ril, const void* gain) {
  if (!gain) return kRilEFail;
  return Call(ril, 45, gain, 16);
}

RilHresult RIL_SetAudioDevices(HRIL ril, const void* devices) {
  if (!devices) return kRilEFail;
  return Call(ril, 47, devices, 16);
}

RilHresult RIL_GetAudioMuting(HRIL ril) { return Call(ril, 48, nullptr, 0); }

RilHresult RIL_SetAudioMuting(HRIL ril, bool mute) {
  uint32_t on = mute ? 1 : 0;
  return Call(ril, 49, &on, 4);
}

RilHresult RIL_GetCurrentSystemType(HRIL ril) { return Call(ril, 146, nullptr, 0); }

}  // namespace platform
