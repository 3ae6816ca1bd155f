// The blocking RIL wrapper against the RIL driver and the simulated modem in this process: calls
// that reach the modem and wait for their result, the pending map (unknown ids, time-out 0, a
// late result after a time-out, concurrent use) and the notification dispatch.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/clock.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/tools/common/ril_client.h"
#include "radio/tools/common/ril_commands.h"

namespace {

using ril::harness::kLongWait;
using radio::tools::BB_CRil;
using radio::tools::BB_CRilCmd;
using radio::tools::kRilResultOk;

// Records the reports the client reacts to.
class Client : public BB_CRil {
 public:
  ~Client() override { Deinit(); }

  struct Report {
    uint32_t code;
    uint32_t value;
    std::string data;
  };
  std::vector<Report> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  bool WaitForReport(uint32_t code) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] {
      for (const Report& r : reports_) {
        if (r.code == code) return true;
      }
      return false;
    });
  }

 protected:
  void OnConnect(const uint8_t* data, uint32_t size) override { Add(0x00010002, 0, data, size); }
  void OnDisconnect(uint32_t reason) override { Add(0x00010003, reason, nullptr, 0); }
  void OnEquipmentStateChanged(const uint8_t* data, uint32_t size) override { Add(0x00800001, 0, data, size); }
  void OnRadioPresenceChanged(uint32_t present) override { Add(0x00800002, present, nullptr, 0); }
  void OnDevSpecific(uint32_t code, const uint8_t* data, uint32_t size) override { Add(code, 0, data, size); }

 private:
  void Add(uint32_t code, uint32_t value, const uint8_t* data, uint32_t size) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back({code, value, std::string(reinterpret_cast<const char*>(data), data ? size : 0)});
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Report> reports_;
};

// A command whose "RIL call" only hands out the id the test chose, so that the test delivers
// its result itself.
class FakeCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(platform::RilHresult id, DWORD timeout_ms) {
    return Run([id](platform::HRIL) { return id; }, timeout_ms);
  }
};

std::string Text(const std::vector<uint8_t>& data) { return std::string(data.begin(), data.end()); }

class RilClientTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    settings_->SetDword(ril::Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnableACI", 1);
    Start();
    ASSERT_EQ(client_.Init(0x80810000), 0);
    ASSERT_TRUE(client_.IsRadioPresent());
  }
  void TearDown() override {
    client_.Deinit();
    ProxyLinkTest::TearDown();
  }
  Client client_;
};

TEST_F(RilClientTest, WithoutAHandleEveryCommandFailsAtOnce) {
  Client idle;
  EXPECT_EQ(idle.GetHandle(), nullptr);
  EXPECT_FALSE(idle.IsRadioPresent());
  radio::tools::RilHangupCmd hangup(idle);
  EXPECT_EQ(hangup.Execute(kLongWait), 0);
  EXPECT_EQ(hangup.Execute(0), 0);
  FakeCmd fake(idle);
  EXPECT_EQ(fake.Execute(0x40000001, 0), 0);
  EXPECT_EQ(idle.PendingCount(), 0u);
  // The driver's own start-up lines go on meanwhile; no hang-up is among them.
  EXPECT_FALSE(Sent("ATH"));
}

TEST_F(RilClientTest, ADataDialReachesTheModemAndItsConnectIsReported) {
  radio::tools::RilDialCmd dial(client_);
  EXPECT_EQ(dial.Execute("*99***1#", radio::tools::kCallTypeData, 0, kLongWait), 1);
  EXPECT_TRUE(Sent("ATD*99***1#"));
  ASSERT_TRUE(client_.WaitForReport(0x00010002));
  EXPECT_EQ(client_.PendingCount(), 0u);
}

TEST_F(RilClientTest, RawAtTextAnswersWithTheModemsResponse) {
  radio::tools::RilDevSpecificCmd dev(client_);
  const char record[] = "\x33\0\0\0AT+CGMI\r";
  EXPECT_EQ(dev.Execute(record, sizeof record, kLongWait), 1);
  EXPECT_TRUE(Sent("AT+CGMI"));
  std::string answer = Text(dev.Data());
  EXPECT_NE(answer.find("Simulated"), std::string::npos) << answer;
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back(), '\0');
  // A refused record answers at once with a negative id: 0 with a wait, the id without one.
  const char two[] = "\x33\0\0\0AT+CSQ\rAT+CFUN=0\r";
  EXPECT_EQ(dev.Execute(two, sizeof two, kLongWait), 0);
  platform::RilHresult refused = dev.Execute(two, sizeof two, 0);
  EXPECT_LT(refused, 0);
  EXPECT_EQ(client_.PendingCount(), 0u);
}

TEST_F(RilClientTest, TimeOutZeroGivesTheIdAndTheResultComesLater) {
  radio::tools::RilCallListCmd list(client_);
  platform::RilHresult id = list.Execute(0);
  ASSERT_GT(id, 0);
  EXPECT_EQ(list.CommandId(), id);
  EXPECT_EQ(list.Wait(kLongWait), kRilResultOk);
  EXPECT_EQ(list.Data().size() % radio::tools::kRilCallInfoSize, 0u);
  EXPECT_FALSE(list.HasDataCall());
  EXPECT_EQ(client_.PendingCount(), 0u);
}

TEST_F(RilClientTest, AResultForAnIdNobodyWaitsForChangesNothing) {
  FakeCmd fake(client_);
  EXPECT_EQ(fake.Execute(0x40000010, 0), 0x40000010);
  EXPECT_EQ(client_.DeliverResult(kRilResultOk, 0x40000011, "x", 1), -1);
  EXPECT_EQ(fake.ResultCode(), 0u);
  EXPECT_EQ(client_.PendingCount(), 1u);
  EXPECT_EQ(client_.DeliverResult(kRilResultOk, 0x40000010, "y", 1), 0);
  EXPECT_EQ(Text(fake.Data()), "y");
  // An OK result ends the registration: a second one is unknown.
  EXPECT_EQ(client_.DeliverResult(kRilResultOk, 0x40000010, "z", 1), -1);
  EXPECT_EQ(Text(fake.Data()), "y");
}

// The answer to a call that timed out arrives late; the next call must not take it for its own.
TEST_F(RilClientTest, ALateResultIsNotTakenAsTheNextAnswer) {
  FakeCmd fake(client_);
  EXPECT_EQ(fake.Execute(0x40000020, 1), 0);
  EXPECT_EQ(client_.DeliverResult(kRilResultOk, 0x40000020, "old", 3), 0);
  EXPECT_EQ(fake.Execute(0x40000021, 0), 0x40000021);
  EXPECT_EQ(fake.Wait(0), 0u);
  EXPECT_TRUE(fake.Data().empty());
  EXPECT_EQ(client_.DeliverResult(kRilResultOk, 0x40000020, "older", 5), -1);
  EXPECT_EQ(client_.DeliverResult(3, 0x40000021, "E", 1), 0);
  EXPECT_EQ(fake.Wait(kLongWait), 3u);
  // An error result keeps the registration; the next Execute drops it.
  EXPECT_EQ(client_.PendingCount(), 1u);
  EXPECT_EQ(fake.Execute(0x40000022, 0), 0x40000022);
  EXPECT_EQ(client_.PendingCount(), 1u);
}

// The dial's 180 s wait on the manual clock: it ends, with 0, once the clock has passed it.
TEST_F(RilClientTest, AWaitEndsAtItsTimeOutOnTheHostClock) {
  FakeCmd fake(client_);
  platform::RilHresult result = -1;
  {
    platform::ManualClock clock;
    std::atomic<bool> done{false};
    std::thread caller([&] {
      result = fake.Execute(0x40000040, 180000);
      done = true;
    });
    uint64_t advanced = 0;
    // The caller may run late after its wake-up, so only the lower bound is exact.
    while (!done && advanced < 100000000) {
      if (client_.PendingCount() == 1) {
        clock.Advance(1000);
        advanced += 1000;
      }
      std::this_thread::yield();
    }
    caller.join();
    EXPECT_TRUE(done);
    EXPECT_GE(advanced, 180000u);
  }
  EXPECT_EQ(result, 0);
  // Still registered: a late answer is kept, and the next Begin drops it.
  EXPECT_EQ(client_.DeliverResult(kRilResultOk, 0x40000040, "late", 4), 0);
  EXPECT_EQ(Text(fake.Data()), "late");
}

TEST_F(RilClientTest, ADestroyedCommandLeavesNoRegistration) {
  {
    FakeCmd fake(client_);
    EXPECT_EQ(fake.Execute(0x40000030, 0), 0x40000030);
    EXPECT_EQ(client_.PendingCount(), 1u);
  }
  EXPECT_EQ(client_.PendingCount(), 0u);
  EXPECT_EQ(client_.DeliverResult(kRilResultOk, 0x40000030, "x", 1), -1);
}

// Callers on four threads and results from a fifth change the map at once.
TEST_F(RilClientTest, ThePendingMapTakesConcurrentCallsAndResults) {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<platform::RilHresult> issued;
  std::atomic<bool> done{false};
  std::thread results([&] {
    std::unique_lock lock(mutex);
    while (!done || !issued.empty()) {
      cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done || !issued.empty(); });
      while (!issued.empty()) {
        platform::RilHresult id = issued.front();
        issued.pop_front();
        lock.unlock();
        client_.DeliverResult(kRilResultOk, id, &id, sizeof id);
        lock.lock();
      }
    }
  });
  constexpr int kThreads = 4;
  constexpr int kCalls = 100;
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      FakeCmd fake(client_);
      for (int i = 0; i < kCalls; ++i) {
        platform::RilHresult id = 0x40001000 + t * kCalls + i;
        platform::RilHresult got = fake.Execute(id, 0);
        {
          std::lock_guard lock(mutex);
          issued.push_back(got);
        }
        cv.notify_all();
        std::vector<uint8_t> data;
        if (fake.Wait(kLongWait) == kRilResultOk) data = fake.Data();
        platform::RilHresult echoed = 0;
        if (data.size() == sizeof echoed) std::memcpy(&echoed, data.data(), sizeof echoed);
        if (echoed == id) ++answered;
      }
    });
  }
  for (auto& c : callers) c.join();
  done = true;
  cv.notify_all();
  results.join();
  EXPECT_EQ(answered, kThreads * kCalls);
  EXPECT_EQ(client_.PendingCount(), 0u);
}

TEST_F(RilClientTest, NotificationsReachTheirOperations) {
  const uint32_t disconnect[] = {5};
  const uint32_t channel[] = {2, 0};
  const uint32_t present[] = {0};
  client_.DeliverNotification(0x00010003, disconnect, sizeof disconnect);
  client_.DeliverNotification(0x00010003, "\x05", 1);  // too short: dropped
  client_.DeliverNotification(0x80000031, channel, sizeof channel);
  client_.DeliverNotification(0x80010000, channel, sizeof channel);  // outside the device range
  client_.DeliverNotification(0x00800002, present, sizeof present);
  client_.DeliverNotification(0x00800002, nullptr, 4);  // no data: dropped
  client_.DeliverNotification(0x00040001, present, sizeof present);  // a class nobody overrides
  auto reports = client_.Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].code, 0x00010003u);
  EXPECT_EQ(reports[0].value, 5u);
  EXPECT_EQ(reports[1].code, 0x80000031u);
  EXPECT_EQ(reports[1].data, std::string(reinterpret_cast<const char*>(channel), sizeof channel));
  EXPECT_EQ(reports[2].code, 0x00800002u);
  EXPECT_EQ(reports[2].value, 0u);
}

}  // namespace
