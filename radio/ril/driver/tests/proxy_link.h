// The fixture of the end-to-end family tests: a client of the RIL proxy bound to a driver in this
// process, which talks to the simulated modem over an in-process line. Results and notifications
// are kept as they arrive; waits end when the awaited record is there (bounded by kLongWait).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "radio/ril/in_process/in_process_device.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril::harness {

// What a test sets up before the link starts.
struct ProxyLinkOptions {
  std::function<void(modem::Interpreter&)> modem;  // before the modem starts
  std::function<void(RilDriver&)> driver;          // before the driver's initialisation
  bool at_logging = false;                          // RIL_SetATLogging before the radio goes on
};

class ProxyLinkTest : public ::testing::Test {
 protected:
  using Options = ProxyLinkOptions;

  // Starts the modem and the driver (no pauses, short polls), binds the proxy to the driver and
  // opens a client with every notification class, then switches the radio on. `settings_` is
  // made by then and may be filled first; a test may Stop and Start again (another SIM).
  void Start() { Start(Options()); }
  void Start(const Options& options) {
    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    if (options.modem) modem_->WithInterpreter(options.modem);
    modem_->Start();
    Timing t;
    t.line_pause_ms = 0;
    t.ready_settle_ms = 0;
    t.cpin_poll_ms = 20;
    t.indication_settle_ms = 0;
    t.indication_poll_ms = 20;
    t.phonebook_poll_ms = 20;
    driver_ = std::make_unique<RilDriver>(settings_, std::make_unique<LinkPort>(link_), t);
    if (options.driver) options.driver(*driver_);
    ASSERT_TRUE(driver_->StartInit());
    ASSERT_TRUE(driver_->WaitForReadyState(kReadyInitialised, kLongWait));
    device_ = std::make_shared<InProcessRilDevice>(*driver_);
    platform::RIL_SetDeviceIo(device_);
    ASSERT_EQ(platform::RIL_Initialize(1, OnResult, OnNotify, platform::kRilNotifyAllClasses, &seen_, &ril_), 0);
    if (options.at_logging) {
      ASSERT_EQ(Await(platform::RIL_SetATLogging(ril_, true)).first, kResultOk);
    }
    ASSERT_EQ(Await(platform::RIL_SetEquipmentState(ril_, ril::kEquipmentStateFull)).first, kResultOk);
  }

  void TearDown() override { Stop(); }

  // Closes the client and stops the driver and the modem; the settings stay.
  void Stop() {
    if (ril_) platform::RIL_Deinitialize(ril_);
    ril_ = nullptr;
    platform::RIL_SetDeviceIo(nullptr);
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
  }

  // The result of command `id`: result code and data.
  std::pair<uint32_t, std::string> Await(platform::RilHresult id) {
    EXPECT_GT(id, 0);
    std::unique_lock lock(seen_.mutex);
    bool got = seen_.cv.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return seen_.results.count(id); });
    EXPECT_TRUE(got) << "no result for " << id;
    return got ? seen_.results[id] : std::pair<uint32_t, std::string>{0, {}};
  }

  // The notifications with `code` after the first `from`, once there are `count` of them (fewer
  // when the wait ends first).
  std::vector<std::string> AwaitNotifications(uint32_t code, size_t from, size_t count) {
    std::unique_lock lock(seen_.mutex);
    std::vector<std::string> found;
    seen_.cv.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] {
      found.clear();
      for (size_t i = from; i < seen_.notifications.size(); ++i) {
        if (seen_.notifications[i].first == code) found.push_back(seen_.notifications[i].second);
      }
      return found.size() >= count;
    });
    return found;
  }

  // The first notification with `code` after the first `from` notifications.
  std::optional<std::string> AwaitNotification(uint32_t code, size_t from) {
    std::vector<std::string> found = AwaitNotifications(code, from, 1);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  size_t NotificationCount() {
    std::lock_guard lock(seen_.mutex);
    return seen_.notifications.size();
  }

  // The modem received `line` as a command line since its first `from` lines (the SIM-ready
  // thread's commands may come in between).
  bool Sent(const std::string& line, size_t from = 0) {
    auto transcript = modem_->Transcript();
    return from <= transcript.size() &&
           std::find(transcript.begin() + static_cast<long>(from), transcript.end(), line) != transcript.end();
  }

  struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<int32_t, std::pair<uint32_t, std::string>> results;
    std::vector<std::pair<uint32_t, std::string>> notifications;
  };

  modem::Link link_;
  std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<InProcessRilDevice> device_;
  Seen seen_;
  platform::HRIL ril_ = nullptr;

 private:
  static void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* param) {
    auto* seen = static_cast<Seen*>(param);
    std::lock_guard lock(seen->mutex);
    seen->results[id] = {code, std::string(static_cast<const char*>(data), size)};
    seen->cv.notify_all();
  }
  static void OnNotify(uint32_t code, const void* data, uint32_t size, void* param) {
    auto* seen = static_cast<Seen*>(param);
    std::lock_guard lock(seen->mutex);
    seen->notifications.emplace_back(code, std::string(static_cast<const char*>(data), size));
    seen->cv.notify_all();
  }
};

}  // namespace ril::harness
