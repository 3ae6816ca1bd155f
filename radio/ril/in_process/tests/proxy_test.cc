// A client through the RIL proxy: initialise, a command and its result by id, notifications by
// class on their own thread (a blocking RIL call inside the notification callback works), the
// process-end notice, deinitialise.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <tuple>
#include <cstring>
#include <mutex>

#include "radio/ril/in_process/in_process_device.h"
#include "platform/telephony/ril.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

using harness::LinkPort;
using harness::ModemLine;

// Shared between the test thread and the RIL callbacks, which get its address as `param`. The
// callbacks fill it under `mutex` and notify `cv` after each change, so a waiter can test its
// condition again.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<int32_t, uint32_t>> results;  // id, code
  std::vector<uint32_t> notifications;
  std::string imsi;
  std::thread::id result_thread, notify_thread;
  platform::HRIL ril = nullptr;
  // Id of the command issued from inside a notification; 0 means none has been issued yet.
  int32_t nested_id = 0;
};

void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
  auto* seen = static_cast<Seen*>(param);
  std::lock_guard lock(seen->mutex);
  seen->result_thread = std::this_thread::get_id();
  seen->results.push_back({id, code});
  // Only a successful 256-byte result is read as text, so other results leave `imsi` as it was.
  if (code == kResultOk && size == 256) seen->imsi = static_cast<const char*>(data);
  seen->cv.notify_all();
}

void OnNotify(uint32_t code, const void*, uint32_t, void* param) {
  auto* seen = static_cast<Seen*>(param);
  // A client may call the RIL from inside a notification callback.
  int32_t nested = code == kNotifyRegStatusChanged ? platform::RIL_GetUserIdentity(seen->ril) : 0;
  // Taken after the nested RIL call, not before it: OnResult needs the same mutex and must be able
  // to record results while that call is in progress.
  std::lock_guard lock(seen->mutex);
  seen->notify_thread = std::this_thread::get_id();
  seen->notifications.push_back(code);
  // Codes other than the registration change give 0 here, which must not erase an id stored
  // earlier.
  if (nested) seen->nested_id = nested;
  seen->cv.notify_all();
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    int bad = 0;
    // The registration line is tied to an AT+CIMI rather than to a delay.
    // CommandResultAndNotification needs the notification it causes; ClassFilterAndBadArguments
    // needs it held back.
    ASSERT_TRUE(modem_->LoadScenario("wait AT+CIMI\ninject +CREG: 1\n", bad));
    modem_->Start();
    Timing t;
    t.line_pause_ms = 0;
    driver_ = std::make_unique<RilDriver>(std::make_shared<MemorySettings>(), std::make_unique<LinkPort>(link_), t);
    ASSERT_TRUE(driver_->StartInit());
    device_ = std::make_shared<InProcessRilDevice>(*driver_);
    platform::RIL_SetDeviceIo(device_);
  }
  void TearDown() override {
    // The proxy lets go of the device first, because `device_` works on the driver that is stopped
    // next; the modem stops last.
    platform::RIL_SetDeviceIo(nullptr);
    driver_->Stop();
    modem_->Stop();
  }
  // Members are destroyed in reverse order: `device_` goes before the driver it refers to, and the
  // link outlasts both the driver's port and the modem.
  modem::Link link_;
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<InProcessRilDevice> device_;
};

TEST_F(ProxyTest, CommandResultAndNotification) {
  Seen seen;
  ASSERT_EQ(platform::RIL_Initialize(1, OnResult, OnNotify, platform::kRilNotifyAllClasses, &seen, &seen.ril), 0);
  platform::RilHresult id = platform::RIL_GetUserIdentity(seen.ril);
  ASSERT_GT(id, 0);
  std::unique_lock lock(seen.mutex);
  // The nested command's result may arrive before OnNotify has stored `nested_id`, so each wake
  // scans the whole list again instead of looking only at the newest entry.
  ASSERT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(30), [&] {
    bool result = false, nested = false;
    for (auto& r : seen.results) {
      result |= r.first == id;
      nested |= seen.nested_id && r.first == seen.nested_id;
    }
    return result && nested;
  }));
  EXPECT_EQ(seen.imsi, "001010123456789");
  // Separate threads are what let a notification callback block in a RIL call while results are
  // still delivered.
  EXPECT_NE(seen.result_thread, seen.notify_thread);
  EXPECT_NE(std::find(seen.notifications.begin(), seen.notifications.end(), kNotifyRegStatusChanged),
            seen.notifications.end());
  // Released before the shutdown, so that a callback still under way can take the mutex and
  // finish.
  lock.unlock();
  EXPECT_EQ(platform::RIL_Deinitialize(seen.ril), 0);
}

TEST_F(ProxyTest, ClassFilterAndBadArguments) {
  Seen seen;
  platform::HRIL ril = nullptr;
  EXPECT_EQ(platform::RIL_Initialize(0, OnResult, OnNotify, 0, &seen, &ril), platform::kRilEInvalidArg);
  // Only radio-state notifications: the registration change must not arrive.
  ASSERT_EQ(platform::RIL_Initialize(1, OnResult, OnNotify, 0x00800000, &seen, &ril), 0);
  seen.ril = ril;
  platform::RilHresult id = platform::RIL_GetUserIdentity(ril);
  {
    std::unique_lock lock(seen.mutex);
    ASSERT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(30), [&] {
      for (auto& r : seen.results) if (r.first == id) return true;
      return false;
    }));
  }
  EXPECT_EQ(platform::RIL_UnlockPhone(ril, nullptr, nullptr), platform::kRilEInvalidArg);
  EXPECT_EQ(platform::RIL_Deinitialize(ril), 0);
  // Compares bits 16 to 23 alone, so every code of the requested class passes whatever its low
  // bits; an empty list passes too.
  for (uint32_t code : seen.notifications) EXPECT_EQ(code & 0x00FF0000, 0x00800000u);
}

TEST_F(ProxyTest, ProcessEndNoticeWakesAndClosesTheHandle) {
  uint64_t device = device_->Open(u"RIL1:");
  ASSERT_NE(device, 0u);
  std::u16string name = u"ev";
  char16_t out[64];
  uint32_t actual = 0;
  // The input size is in bytes: two characters and the terminator, 3 * 2 = 6.
  ASSERT_TRUE(device_->IoControl(device, 0x03000010, name.c_str(), 6, out, sizeof out, &actual));
  device_->ProcessEnded(device);
  uint32_t value = 0;
  EXPECT_FALSE(device_->IoControl(device, 0x03000128, nullptr, 0, &value, 4, &actual));
}

// A device layer whose driver can be lost: command IOCTLs answer ids 1, 2, ...; `Answer` queues a
// result record for an id; `Lose` makes every later call fail as a dead device manager does.
class LosingIo : public platform::RilDeviceIo {
 public:
  uint64_t Open(const std::u16string&) override { return 1; }
  bool IoControl(uint64_t, uint32_t code, const void*, uint32_t, void* out, uint32_t out_size,
                 uint32_t* actual) override {
    std::lock_guard lock(mutex_);
    // Checked before the code is looked at, so after a loss even records already queued can no
    // longer be fetched.
    if (lost_) return false;
    if (code == 0x03000010) {  // notification queue set-up: the event's name
      // Four bytes are the one character and its terminator.
      std::memcpy(out, u"q", 4);
      *actual = 4;
      return true;
    }
    if (code == 0x03000014) {  // next record: {size, needed, code, id, data}
      // Stays 0 when nothing is queued, which tells the reader there is no record. Otherwise it is
      // 16, the four header words with no data after them.
      uint32_t needed = 0;
      if (!records_.empty()) {
        const auto [id, result] = records_.front();
        records_.erase(records_.begin());
        needed = 16;
        std::memcpy(static_cast<uint8_t*>(out) + 8, &result, 4);
        std::memcpy(static_cast<uint8_t*>(out) + 12, &id, 4);
      }
      std::memcpy(static_cast<uint8_t*>(out) + 4, &needed, 4);
      *actual = out_size;
      return true;
    }
    // Every other code counts as a command and takes the next id, starting at 1.
    const uint32_t id = ++next_id_;
    // Queued before the id is handed back, so the reader can deliver the result before the caller
    // has dealt with the id.
    if (answer_at_once_) records_.push_back({id, kResultOk});
    std::memcpy(out, &id, 4);
    *actual = 4;
    return true;
  }
  bool WaitEvent(uint64_t, const std::u16string&, uint32_t) override {
    // Sleeps outside the lock so that commands and `Answer` can get in; the timeout argument is
    // ignored.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex_);
    return !records_.empty();
  }
  void Close(uint64_t) override {}
  bool Lost(uint64_t) override {
    std::lock_guard lock(mutex_);
    return lost_;
  }

  void Answer(uint32_t id) {
    std::lock_guard lock(mutex_);
    records_.push_back({id, kResultOk});
  }
  void AnswerAtOnce(bool on) {
    std::lock_guard lock(mutex_);
    answer_at_once_ = on;
  }
  void Lose() {
    std::lock_guard lock(mutex_);
    lost_ = true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> records_;  // id, result code
  uint32_t next_id_ = 0;
  bool answer_at_once_ = false;
  bool lost_ = false;
};

struct Results {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::tuple<int32_t, uint32_t, uint32_t>> seen;  // id, code, error word
};

void OnLosingResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
  auto* r = static_cast<Results*>(param);
  uint32_t error = 0;
  // The proxy's own error results carry a four-byte error word; results from LosingIo have no data
  // and leave 0.
  if (size == 4) std::memcpy(&error, data, 4);
  std::lock_guard lock(r->mutex);
  r->seen.emplace_back(id, code, error);
  r->cv.notify_all();
}

TEST(ProxyLostDeviceTest, EveryPendingCommandGetsAnErrorOnceAndAnsweredOnesKeepTheirResult) {
  auto io = std::make_shared<LosingIo>();
  platform::RIL_SetDeviceIo(io);
  Results results;
  platform::HRIL ril = nullptr;
  ASSERT_EQ(platform::RIL_Initialize(1, OnLosingResult, nullptr, 0, &results, &ril), 0);
  EXPECT_EQ(platform::RIL_GetUserIdentity(ril), 1);
  EXPECT_EQ(platform::RIL_GetEquipmentState(ril), 2);
  EXPECT_EQ(platform::RIL_GetPhoneLockedState(ril), 3);
  // The fourth is answered before its call returns: the result may overtake the id.
  io->AnswerAtOnce(true);
  EXPECT_EQ(platform::RIL_GetUserIdentity(ril), 4);
  io->AnswerAtOnce(false);
  // Commands 1 and 3 are now the only ones without an answer.
  io->Answer(2);
  auto wait = [&](size_t count) {
    std::unique_lock lock(results.mutex);
    return results.cv.wait_for(lock, std::chrono::seconds(30), [&] { return results.seen.size() >= count; });
  };
  // Both answers must be delivered before the loss, since `Lose` cuts off records still in the
  // queue.
  ASSERT_TRUE(wait(2));
  io->Lose();
  ASSERT_TRUE(wait(4));
  EXPECT_EQ(platform::RIL_GetUserIdentity(ril), platform::kRilEFail) << "a lost handle stays lost";
  // Leaves time for a wrongly repeated error to arrive; it would lengthen the list and fail the
  // last comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(platform::RIL_Deinitialize(ril), 0);
  platform::RIL_SetDeviceIo(nullptr);

  const uint32_t fail = static_cast<uint32_t>(platform::kRilEFail);
  std::vector<std::tuple<int32_t, uint32_t, uint32_t>> answered(results.seen.begin(), results.seen.begin() + 2);
  // The answers to 2 and 4 may arrive in either order, so they are sorted before comparing.
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<std::tuple<int32_t, uint32_t, uint32_t>>{{2, kResultOk, 0}, {4, kResultOk, 0}}));
  // Left unsorted: the errors must come in id order, 1 then 3, each exactly once and with the
  // failure code as its data.
  EXPECT_EQ(std::vector(results.seen.begin() + 2, results.seen.end()),
            (std::vector<std::tuple<int32_t, uint32_t, uint32_t>>{{1, platform::kRilResultError, fail},
                                                                  {3, platform::kRilResultError, fail}}));
}

}  // namespace
}  // namespace ril
