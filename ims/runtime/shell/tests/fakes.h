// Test doubles of the shell's interfaces: a RIL that answers on a result thread of its own from
// the test's script, and recorders of the device services.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims/runtime/shell/ril_ctrl.h"
#include "ims/runtime/shell/services.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"

namespace ims::shell::testing {

// The code and data go to the sink's OnResult unchanged, except that empty data arrives as a null
// pointer with size 0.
struct Answer {
  uint32_t code = kRilResultOk;
  std::vector<uint8_t> data;
  bool respond = true;  // false: the RIL never answers
  int32_t as_id = 0;    // nonzero: delivered under this command id instead
};

// Each command takes the next id, is logged in issued_ and is shown to the script, all under
// lock_. The script's answer goes into pending_, and the worker started by Open hands it to the
// sink in queue order.
class FakeRil : public RilLink {
 public:
  enum class Call { kDevSpecific, kEquipment, kContextList, kSetActivated, kActivatedList };
  // Only DevSpecific fills record, and only SetGPRSContextActivated fills context_id and activate.
  // The other calls leave them at their defaults.
  struct Issued {
    Call call;
    std::vector<uint8_t> record;
    uint32_t context_id = 0;
    bool activate = false;
  };
  using Script = std::function<Answer(const Issued&)>;

  explicit FakeRil(bool open_ok = true) : open_ok_(open_ok) {}
  ~FakeRil() override { Stop(); }

  bool Open(RilSink* sink) override {
    // Stored before the worker starts, so Deliver can read it without the lock.
    sink_ = sink;
    if (!open_ok_) return false;
    worker_ = std::thread([this] { Deliver(); });
    return true;
  }
  void Close() override { Stop(); }
  int32_t DevSpecific(const void* record, uint32_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(record);
    // A null record is logged as empty whatever size says, so no length is ever added to a null
    // pointer.
    return Issue({Call::kDevSpecific, std::vector<uint8_t>(bytes, bytes + (record ? size : 0))});
  }
  int32_t GetEquipmentState() override { return Issue({Call::kEquipment, {}}); }
  int32_t GetGPRSContextList() override { return Issue({Call::kContextList, {}}); }
  int32_t SetGPRSContextActivated(uint32_t id, bool activate) override {
    return Issue({Call::kSetActivated, {}, id, activate});
  }
  int32_t GetGPRSContextActivatedList() override { return Issue({Call::kActivatedList, {}}); }

  // The script runs inside Issue with lock_ held. It must not issue a command or call IssuedCalls,
  // LastId or SetScript, since the mutex is not recursive.
  void SetScript(Script script) {
    std::lock_guard guard(lock_);
    script_ = std::move(script);
  }
  std::vector<Issued> IssuedCalls() {
    std::lock_guard guard(lock_);
    return issued_;
  }
  // Calls the sink directly on the caller's thread, not on the worker, and does nothing before
  // Open.
  void Notify(uint32_t code, const void* data, uint32_t size) {
    if (sink_) sink_->OnNotify(code, data, size);
  }
  int32_t LastId() {
    std::lock_guard guard(lock_);
    return next_id_;
  }

 private:
  int32_t Issue(Issued issued) {
    std::lock_guard guard(lock_);
    issued_.push_back(issued);
    const int32_t id = ++next_id_;
    // With no script set, a command succeeds with kRilResultOk and no data.
    Answer answer = script_ ? script_(issued) : Answer{};
    if (answer.respond) {
      // If a command gets id 3 and the script sets as_id to 99, Issue still returns 3 but the sink
      // hears of 99.
      const int32_t deliver_as = answer.as_id ? answer.as_id : id;
      // Once Issue lets go of the lock the worker may deliver, so OnResult can run before the
      // caller has looked at the returned id.
      pending_.push_back({deliver_as, std::move(answer)});
      cv_.notify_all();
    }
    return id;
  }
  void Deliver() {
    std::unique_lock guard(lock_);
    for (;;) {
      cv_.wait(guard, [&] { return stop_ || !pending_.empty(); });
      // Stop wins over pending answers: those still queued are dropped, not delivered.
      if (stop_) return;
      auto [id, answer] = std::move(pending_.front());
      pending_.pop_front();
      // The lock is released during the callback, so the sink may issue further commands from
      // OnResult. The answer was moved out of the queue first, so changes to pending_ cannot touch
      // it.
      guard.unlock();
      sink_->OnResult(answer.code, id, answer.data.empty() ? nullptr : answer.data.data(),
                      static_cast<uint32_t>(answer.data.size()));
      guard.lock();
    }
  }
  // Runs from Close and again from the destructor; the joinable test makes the second run harmless
  // and covers an Open that started no worker. It must not be reached from OnResult, where the
  // worker would join itself. stop_ is never cleared, so a closed object cannot deliver again.
  void Stop() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
      cv_.notify_all();
    }
    // Joined outside the lock, because the worker has to take lock_ to wake and see stop_.
    if (worker_.joinable()) worker_.join();
  }

  bool open_ok_;
  RilSink* sink_ = nullptr;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::pair<int32_t, Answer>> pending_;
  std::vector<Issued> issued_;
  Script script_;
  int32_t next_id_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

// ---- answers --------------------------------------------------------------------------------

inline std::vector<uint8_t> SizeAnswer(uint16_t file_size, uint8_t structure, uint8_t record) {
  std::vector<uint8_t> a(31, 0);
  // The file size is stored high byte first: 300 is 0x012C, so a[18] is 0x01 and a[19] is 0x2C.
  a[18] = static_cast<uint8_t>(file_size >> 8);
  a[19] = static_cast<uint8_t>(file_size & 0xFF);
  a[29] = structure;
  a[30] = record;
  return a;
}

// Lays out 16 zero bytes, the tag, a one-byte length and then the value, so 20 characters give 38
// bytes. Values must stay below 256 bytes, as the length keeps only the low 8 bits.
inline std::vector<uint8_t> ReadAnswer(uint8_t tag, const std::string& value) {
  std::vector<uint8_t> a(18 + value.size(), 0);
  a[16] = tag;
  a[17] = static_cast<uint8_t>(value.size());
  std::copy(value.begin(), value.end(), a.begin() + 18);
  return a;
}

// Same tag, length and value layout as ReadAnswer, but after 8 zero bytes instead of 16, and with
// the same limit on the length.
inline std::vector<uint8_t> AkaAnswer(uint8_t tag, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> a(10 + value.size(), 0);
  a[8] = tag;
  a[9] = static_cast<uint8_t>(value.size());
  std::copy(value.begin(), value.end(), a.begin() + 10);
  return a;
}

inline std::vector<uint8_t> Word(uint32_t value) {
  std::vector<uint8_t> a(4);
  std::memcpy(a.data(), &value, 4);
  return a;
}

// Reads the 32-bit word at a word index, not a byte offset: index 3 covers bytes 12 to 15 and
// needs a record of at least 16. A shorter record gives 0.
inline uint32_t RecordWord(const std::vector<uint8_t>& record, size_t index) {
  uint32_t value = 0;
  if (record.size() >= 4 * index + 4) std::memcpy(&value, record.data() + 4 * index, 4);
  return value;
}

inline std::vector<uint8_t> ContextListAnswer(uint32_t id, const std::u16string& address) {
  RilGprsContextRecord record{};
  record.size = sizeof record;
  record.context_id = id;
  // Copies at most one character less than the field holds, so the zeroed record keeps a
  // terminator after a long address. The factor 2 turns UTF-16 units into bytes.
  std::memcpy(record.address, address.data(),
              std::min(address.size(), std::size(record.address) - 1) * 2);
  std::vector<uint8_t> a(sizeof record);
  std::memcpy(a.data(), &record, sizeof record);
  return a;
}

inline std::vector<uint8_t> ActivatedAnswer(uint32_t id, bool activated) {
  RilGprsActivatedRecord record{sizeof(RilGprsActivatedRecord), 0, id, activated ? 1u : 0u};
  std::vector<uint8_t> a(sizeof record);
  std::memcpy(a.data(), &record, sizeof record);
  return a;
}

inline std::vector<uint8_t> EquipmentAnswer(uint32_t state) {
  RilEquipmentStateRecord record{};
  record.size = sizeof record;
  record.equipment_state = state;
  std::vector<uint8_t> a(sizeof record);
  std::memcpy(a.data(), &record, sizeof record);
  return a;
}

// A working ISIM: IMPI, domain and IMPU files of the given values.
struct IsimCard {
  std::string impi = "user@ims.example.net";
  std::string domain = "ims.example.net";
  std::string impu = "sip:user@ims.example.net";
  uint32_t present = 1;
  uint8_t read_tag = 0x80;

  // Makes the card usable as a FakeRil script. It picks the answer from words 0, 2 and 3 of the
  // record: the command code, the instruction and the file.
  Answer operator()(const FakeRil::Issued& issued) const {
    const uint32_t code = RecordWord(issued.record, 0);
    if (code == kDevIsimQuery) return {kRilResultOk, Word(present)};
    if (code != kDevIsimAccess) return {};
    const uint32_t ins = RecordWord(issued.record, 2);
    const uint32_t file = RecordWord(issued.record, 3);
    // A file id that is neither the IMPI nor the domain is answered with the IMPU.
    const std::string& value = file == kIsimFileImpi ? impi : file == kIsimFileDomain ? domain : impu;
    if (ins == kInsGetResponse) {
      // The IMPU is described with structure 1 and a record length, the other two files by size
      // alone. The extra 2 make room for tag and length: the default IMPI of 20 characters reports
      // 22, and the IMPU of 24 characters has records of 26.
      return file == kIsimFileImpu
                 ? Answer{kRilResultOk, SizeAnswer(static_cast<uint16_t>(value.size() * 2), 1,
                                                  static_cast<uint8_t>(value.size() + 2))}
                 : Answer{kRilResultOk, SizeAnswer(static_cast<uint16_t>(value.size() + 2), 0, 0)};
    }
    return {kRilResultOk, ReadAnswer(read_tag, value)};
  }
};

// ---- services -------------------------------------------------------------------------------

class RecordingTimers : public TimerHost {
 public:
  // No timer ever fires here. Setting an id again replaces its interval in running but adds
  // another entry to sets.
  void SetTimer(uint32_t id, uint32_t interval) override {
    std::lock_guard guard(lock);
    running[id] = interval;
    sets.push_back({id, interval});
  }
  // The kill is recorded even if the id was not running.
  void KillTimer(uint32_t id) override {
    std::lock_guard guard(lock);
    running.erase(id);
    kills.push_back(id);
  }
  bool Running(uint32_t id) {
    std::lock_guard guard(lock);
    return running.count(id) != 0;
  }
  std::mutex lock;
  std::map<uint32_t, uint32_t> running;
  std::vector<std::pair<uint32_t, uint32_t>> sets;
  std::vector<uint32_t> kills;
};

class ScriptedConnections : public ConnectionManager {
 public:
  bool RegisterForStatusChangeNotification(bool enable, HWND) override {
    registered = enable;
    return true;
  }
  bool MapConnectionGuid(const std::u16string&, Guid*) override { return false; }
  // Returns at once whatever the timeout, which is only recorded. Outcomes are used up from the
  // front, and after the last one every attempt gets fallback.
  bool EstablishConnectionSync(const ConnectionInfo& info, uint32_t timeout, uint64_t* handle,
                               uint32_t* status) override {
    std::lock_guard guard(lock);
    last_info = info;
    last_timeout = timeout;
    ++attempts;
    const uint32_t outcome = outcomes.empty() ? fallback : outcomes.front();
    if (!outcomes.empty()) outcomes.pop_front();
    *handle = outcome == CONNMGR_STATUS_CONNECTED ? 0x1234 : 0;
    *status = outcome;
    // Runs with the lock held, so the hook must not call Attempts or ReleaseConnection.
    if (on_connect) on_connect(outcome);
    return outcome == CONNMGR_STATUS_CONNECTED;
  }
  void ReleaseConnection(uint64_t handle, bool cache) override {
    std::lock_guard guard(lock);
    releases.push_back({handle, cache});
  }
  int Attempts() {
    std::lock_guard guard(lock);
    return attempts;
  }
  std::mutex lock;
  std::deque<uint32_t> outcomes;
  uint32_t fallback = CONNMGR_STATUS_WAITINGCONNECTION;
  std::function<void(uint32_t)> on_connect;
  ConnectionInfo last_info{};
  uint32_t last_timeout = 0;
  int attempts = 0;
  bool registered = false;
  std::vector<std::pair<uint64_t, bool>> releases;
};

class RecordingConfig : public ConfigManager {
 public:
  long ProcessConfigXml(const std::string& document, std::string* answer) override {
    std::lock_guard guard(lock);
    documents.push_back(document);
    if (answer) *answer = "<wap-provisioningdoc/>";
    return result;
  }
  std::vector<std::string> Documents() {
    std::lock_guard guard(lock);
    return documents;
  }
  std::mutex lock;
  std::vector<std::string> documents;
  long result = 0;
};

// Has no lock, so read the fields only while no other thread is using the object.
class RecordingPower : public PowerManager {
 public:
  void ForcePowerOn() override { ++power_on; }
  uint64_t SetPowerRequirement(const std::u16string& device) override {
    devices.push_back(device);
    // The device is recorded even when the request is refused. Every granted request gets the same
    // handle, 77.
    return refuse ? 0 : 77;
  }
  void ReleasePowerRequirement(uint64_t handle) override { released.push_back(handle); }
  void SystemIdleTimerReset() override { ++idle_resets; }
  int power_on = 0;
  int idle_resets = 0;
  bool refuse = false;
  std::vector<std::u16string> devices;
  std::vector<uint64_t> released;
};

// Entry i of paths belongs to entry i of times.
class RecordingWakeup : public WakeupScheduler {
 public:
  bool ScheduleNamedEvent(const std::u16string& path, const SYSTEMTIME& when) override {
    paths.push_back(path);
    times.push_back(when);
    return true;
  }
  std::vector<std::u16string> paths;
  std::vector<SYSTEMTIME> times;
};

inline void NoSleep(uint32_t) {}

// Runs `work` on a thread of its own, advances the manual clock by `ms` once that thread is
// blocked, and returns what `work` returned.
template <typename Work>
auto RunPastTimeout(platform::ManualClock& clock, uint32_t ms, Work work) {
  using Result = decltype(work());
  std::promise<DWORD> thread_id;
  auto id = thread_id.get_future();
  auto done = std::async(std::launch::async, [&]() -> Result {
    thread_id.set_value(GetCurrentThreadId());
    return work();
  });
  const DWORD tid = id.get();
  // Loops because the work may block more than once; the clock is advanced again for each further
  // wait.
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    // Advancing before the thread blocks could let it compute its deadline from the later time,
    // and then the wait would not end.
    if (platform::testing::WaitUntilBlocked(tid)) clock.Advance(ms);
    // Gives the woken thread up to 20 ms of real time to go on before it is examined again, and
    // returns early once the work is done.
    done.wait_for(std::chrono::milliseconds(20));
  }
  return done.get();
}

}  // namespace ims::shell::testing
