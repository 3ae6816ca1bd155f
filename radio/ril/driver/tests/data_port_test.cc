// The modem port's data side on its own, over a scripted port and a manual clock.
//
// Tested: throughput buckets, rates and the budget (with the quantum-sized ageing); the head
// command's estimate halved when it does not fit; the escape answer split into user data and
// the reader's bytes; buffered reads; the one registered opener; the gate between users and the
// driver's interruption; the port settings of command mode and of the data application; the
// timeout series; a lost port.
// Not tested here: the driver's threads (driver_data_test.cc) and the COM entry points.
#include "radio/ril/driver/data_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "radio/ril/core/command.h"

namespace ril {
namespace {

// Answers reads from a list of chunks (one chunk per read; an empty list reads as silence).
class ScriptedPort : public ModemPort {
 public:
  bool Write(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    written += bytes;
    return !lost;
  }
  bool Read(std::string& out, uint32_t) override {
    std::lock_guard lock(mutex_);
    if (lost) return false;
    if (!chunks.empty()) {
      out += chunks.front();
      chunks.pop_front();
    }
    return true;
  }
  void Interrupt() override {}
  bool IoControl(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                 uint32_t& actual) override {
    std::lock_guard lock(mutex_);
    codes.push_back(code);
    if (lost) return false;
    if (code == kSerialGetLineState || code == kSerialGetTimeouts) {
      const std::string& record = code == kSerialGetLineState ? line_state : timeouts;
      if (out_size != record.size()) return false;
      std::memcpy(out, record.data(), record.size());
      actual = out_size;
      return true;
    }
    if (code == kSerialSetLineState || code == kSerialSetTimeouts) {
      (code == kSerialSetLineState ? line_state : timeouts).assign(static_cast<const char*>(in), in_size);
      return true;
    }
    if (code == kSerialGetModemStatus) {
      *static_cast<uint32_t*>(out) = carrier ? kModemStatusCarrier : 0;
      actual = 4;
    } else if (code == kSerialSetWaitMask) {
      mask = *static_cast<const uint32_t*>(in);
    }
    return true;
  }
  void Push(std::string chunk) {
    std::lock_guard lock(mutex_);
    chunks.push_back(std::move(chunk));
  }

  std::mutex mutex_;
  std::deque<std::string> chunks;
  std::string written;
  std::vector<uint32_t> codes;
  uint32_t mask = 0xE1;
  std::string line_state = std::string(28, 'c');
  std::string timeouts = std::string(20, 'c');
  bool carrier = true;
  bool lost = false;
};

class DataPortTest : public ::testing::Test {
 protected:
  DataPortTest() : data_(port_, [this] { return now_; }) {}
  std::string ReadAll(uint32_t count) {
    std::string out(count, '\0');
    int32_t n = data_.Read(out.data(), count);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
  }

  uint32_t now_ = 100000;
  std::shared_ptr<ScriptedPort> port_ = std::make_shared<ScriptedPort>();
  DataPort data_;
};

TEST_F(DataPortTest, RatesWeighTheNewestQuantumMost) {
  data_.Update(DataPort::Direction::kRead, 1000);
  // 8000 bits x 10 / 55 per bucket (integer), scaled from a 500 ms quantum to a second.
  EXPECT_EQ(data_.Rate(DataPort::Direction::kRead), 8000u * 10 / 55 * 1000 / 500);
  EXPECT_EQ(data_.Rate(DataPort::Direction::kWrite), 0u);
  now_ += 500;  // one quantum later the bucket weighs 9
  EXPECT_EQ(data_.Rate(DataPort::Direction::kRead), 8000u * 9 / 55 * 1000 / 500);
  now_ += 5000;  // ten quanta: gone
  EXPECT_EQ(data_.Rate(DataPort::Direction::kRead), 0u);
}

TEST_F(DataPortTest, FrequentSmallUpdatesStillAge) {
  // An update every 100 ms moves the buckets along by whole quanta: the rate of steady traffic
  // stays steady instead of piling up in the newest bucket.
  uint32_t first = 0;
  for (int i = 0; i < 200; ++i) {
    data_.Update(DataPort::Direction::kWrite, 100);
    now_ += 100;
    if (i == 99) first = data_.Rate(DataPort::Direction::kWrite);
  }
  uint32_t later = data_.Rate(DataPort::Direction::kWrite);
  EXPECT_GT(first, 0u);
  EXPECT_EQ(first, later);
}

TEST_F(DataPortTest, BudgetIsTheQuantumLessTheTraffic) {
  EXPECT_EQ(data_.Budget(), 500u);
  data_.Update(DataPort::Direction::kRead, 1000);
  uint32_t read = data_.Rate(DataPort::Direction::kRead);
  EXPECT_EQ(data_.Budget(), 500u - read * 500 / 1000 * 1000 / 115200);
  // Traffic beyond the line rate leaves no budget (and does not wrap round to a huge one).
  data_.Update(DataPort::Direction::kWrite, 10'000'000);
  EXPECT_EQ(data_.Budget(), 0u);
}

TEST(CommandQueueHeadFits, EstimateHalvesUntilItFits) {
  CommandQueue queue;
  auto c = std::make_unique<Command>();
  c->execution_ms = 800;
  ASSERT_EQ(queue.Put(c), QueueStatus::kOk);
  EXPECT_FALSE(queue.HeadFits(500));  // 800 does not fit: 400 now
  EXPECT_TRUE(queue.HeadFits(500));
  CommandQueue empty;
  EXPECT_FALSE(empty.HeadFits(500));
}

TEST_F(DataPortTest, EscapeAnswerSplitsUserDataFromTheReadersBytes) {
  struct Row {
    const char* legend;
    std::vector<std::string> chunks;
    bool ok;
    std::string user;
    std::string reader;
  };
  const Row rows[] = {
      {"data, OK with CR CR LF, a line", {"abc", "0\r\r\n+CREG: 1\r\n"}, true, "abc", "\r\n+CREG: 1\r\n"},
      {"OK at the end of a read", {"xy0\r"}, true, "xy", ""},
      {"OK split over reads", {"data", "0", "\r"}, true, "data", ""},
      {"no answer: all is data", {"abc", "def"}, false, "abcdef", ""},
      {"0 and CR inside the data", {"a0\rb"}, false, "a0\rb", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    auto port = std::make_shared<ScriptedPort>();
    for (const auto& c : r.chunks) port->Push(c);
    DataPort data(port);
    data.EnterDataMode({});
    EXPECT_EQ(data.ReadEscapeAnswer(10), r.ok);
    EXPECT_EQ(data.TakeReaderBytes(), r.reader);
    std::string buffered(data.Buffered(), '\0');
    data.Read(buffered.data(), static_cast<uint32_t>(buffered.size()));
    EXPECT_EQ(buffered, r.user);
  }
}

TEST_F(DataPortTest, EscapeAnswerStopsCollectingAtTheBound) {
  std::string chunk(4096, 'x');
  for (size_t i = 0; i <= DataPort::kMaxEscapeBytes / chunk.size() + 1; ++i) port_->Push(chunk);
  port_->Push("0\r");
  EXPECT_FALSE(data_.ReadEscapeAnswer(10));
  EXPECT_LE(data_.Buffered(), DataPort::kMaxEscapeBytes + chunk.size());
}

TEST_F(DataPortTest, ReadTakesTheBufferFirstAndKeepsTheRest) {
  data_.EnterDataMode(std::string(25, 'b'));
  EXPECT_EQ(ReadAll(10), std::string(10, 'b'));
  EXPECT_EQ(data_.Buffered(), 15u);
  port_->Push("PORT");
  EXPECT_EQ(ReadAll(17), std::string(15, 'b') + "PO");
  EXPECT_EQ(data_.Buffered(), 2u);  // a port read that brought more keeps the rest
  EXPECT_EQ(ReadAll(10), "RT");
  EXPECT_EQ(data_.Read(nullptr, 0), 0);
  // Once data mode has ended the buffer is read out, then reads fail.
  data_.AddReceived("end");
  data_.LeaveDataMode();
  EXPECT_EQ(ReadAll(10), "end");
  EXPECT_EQ(data_.Read(std::string(4, '\0').data(), 4), -1);
  EXPECT_EQ(data_.Write("x", 1), -1);
}

TEST_F(DataPortTest, WritesOnlineOnlyAndCountThem) {
  EXPECT_EQ(data_.Write("abc", 3), -1);  // command mode: the port carries AT text
  data_.EnterDataMode({});
  EXPECT_EQ(data_.Write("abc", 3), 3);
  EXPECT_EQ(port_->written, "abc");
  EXPECT_GT(data_.Rate(DataPort::Direction::kWrite), 0u);
  data_.SetCommandMode();  // interrupted: user data waits
  EXPECT_EQ(data_.Write("d", 1), -1);
}

TEST_F(DataPortTest, OneOpenerAndOnlyInDataMode) {
  int a = 0, b = 0;
  EXPECT_FALSE(data_.RegisterOpener(&a));
  data_.EnterDataMode({});
  EXPECT_TRUE(data_.RegisterOpener(&a));
  EXPECT_FALSE(data_.RegisterOpener(&b));
  EXPECT_TRUE(data_.IsOpener(&a));
  EXPECT_FALSE(data_.IsOpener(&b));
  data_.UnregisterOpener(&b);
  EXPECT_TRUE(data_.IsOpener(&a));
  data_.UnregisterOpener(&a);
  EXPECT_TRUE(data_.RegisterOpener(&b));
}

TEST_F(DataPortTest, InterruptWaitsForTheUsersAndHoldsNewOnesBack) {
  ASSERT_TRUE(data_.UserEnter());
  std::atomic<int> waits_ended{0};
  auto interrupt = std::async(std::launch::async, [&] { return data_.Interrupt([&] { ++waits_ended; }); });
  while (waits_ended == 0) std::this_thread::yield();
  data_.UserLeave();
  ASSERT_TRUE(interrupt.get());
  auto user = std::async(std::launch::async, [&] { return data_.UserEnter(); });
  EXPECT_EQ(user.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  data_.Resume();
  EXPECT_TRUE(user.get());
  data_.UserLeave();
  // Closing refuses users and interruptions alike.
  data_.Close();
  EXPECT_FALSE(data_.UserEnter());
  EXPECT_FALSE(data_.Interrupt(nullptr));
  EXPECT_FALSE(data_.WaitForCommandMode(200));
}

TEST_F(DataPortTest, InterruptionsUseTheCommandModeSettingsAndGiveTheApplicationItsOwnBack) {
  data_.EnterDataMode({});  // the driver's line state and time-outs: 'c'
  uint32_t actual = 0;
  std::string user_state(28, 'u'), user_timeouts(20, 'u');
  ASSERT_TRUE(data_.Control(kSerialSetLineState, user_state.data(), 28, nullptr, 0, actual));
  ASSERT_TRUE(data_.Control(kSerialSetTimeouts, user_timeouts.data(), 20, nullptr, 0, actual));
  data_.UseCommandSettings();
  EXPECT_EQ(port_->line_state, std::string(28, 'c'));
  EXPECT_EQ(port_->timeouts, std::string(20, 'c'));
  data_.SetCommandMode();
  data_.EnterDataMode({});  // "ATO" answered: still the same connection, 'c' stays the driver's
  data_.UseDataSettings();
  EXPECT_EQ(port_->line_state, user_state);
  EXPECT_EQ(port_->timeouts, user_timeouts);
  data_.LeaveDataMode();
  EXPECT_EQ(port_->line_state, std::string(28, 'c'));
  EXPECT_EQ(port_->timeouts, std::string(20, 'c'));
}

TEST_F(DataPortTest, TimeoutSeriesReachesItsMaximum) {
  DataPort::Config config;
  config.max_timeouts = 3;
  data_.Configure(config);
  EXPECT_FALSE(data_.CountTimeout(true));
  EXPECT_FALSE(data_.CountTimeout(true));
  EXPECT_FALSE(data_.CountTimeout(false));  // resets
  EXPECT_FALSE(data_.CountTimeout(true));
  EXPECT_FALSE(data_.CountTimeout(true));
  EXPECT_TRUE(data_.CountTimeout(true));
}

TEST_F(DataPortTest, APortThatFailsIsLost) {
  data_.EnterDataMode({});
  uint32_t status = 0;
  ASSERT_TRUE(data_.ModemStatus(status));
  EXPECT_EQ(status, kModemStatusCarrier);
  EXPECT_FALSE(data_.Lost());
  port_->lost = true;
  EXPECT_FALSE(data_.ModemStatus(status));
  EXPECT_TRUE(data_.Lost());
  EXPECT_EQ(ReadAll(4), "");
  // A new connection starts afresh; on a port that is still lost it is lost at once.
  port_->lost = false;
  data_.EnterDataMode({});
  EXPECT_FALSE(data_.Lost());
  port_->lost = true;
  data_.EnterDataMode({});
  EXPECT_TRUE(data_.Lost());
}

TEST_F(DataPortTest, CommWaitAnswersBufferedBytesAtOnce) {
  data_.EnterDataMode("x");
  port_->codes.clear();
  uint32_t mask = 0, actual = 0;
  ASSERT_TRUE(data_.Control(kSerialWaitOnMask, nullptr, 0, &mask, 4, actual));
  EXPECT_EQ(mask, kCommEventRxChar);
  EXPECT_EQ(actual, 4u);
  EXPECT_TRUE(port_->codes.empty());
  ReadAll(1);
  uint32_t status = 0;
  ASSERT_TRUE(data_.Control(kSerialGetModemStatus, nullptr, 0, &status, 4, actual));
  EXPECT_EQ(port_->codes, std::vector<uint32_t>{kSerialGetModemStatus});
}

}  // namespace
}  // namespace ril
