// The host board's power watch against the host power manager: a suspend, the wake-up's resume
// record and the "on" transition reach the callback with their flags; nothing after the watch ends.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/testing/testing.h"
#include "radio/ril/driver/board.h"

namespace ril {
namespace {

class PowerWatchTest : public ::testing::Test {
 protected:
  std::vector<std::pair<uint32_t, uint32_t>> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool WaitFor(std::pair<uint32_t, uint32_t> record) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& r : Seen()) {
        if (r == record) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  platform::testing::TestDevice device_;
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> seen_;
};

TEST_F(PowerWatchTest, TransitionsReachTheCallbackUntilTheWatchEnds) {
  std::shared_ptr<BoardServices> board = HostBoardServices();
  auto watch = board->WatchPower([this](uint32_t message, uint32_t flags) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(message, flags);
  });
  ASSERT_TRUE(watch);
  platform::power::UserPowerOff();
  EXPECT_TRUE(WaitFor({PBT_TRANSITION, POWER_STATE_SUSPEND}));
  platform::power::Wakeup();
  EXPECT_TRUE(WaitFor({PBT_RESUME, 0}));
  ASSERT_EQ(SetSystemPowerState(nullptr, POWER_STATE_ON, 0), ERROR_SUCCESS);
  EXPECT_TRUE(WaitFor({PBT_TRANSITION, POWER_STATE_ON}));
  watch.reset();
  const size_t seen = Seen().size();
  platform::power::UserPowerOff();
  EXPECT_EQ(Seen().size(), seen);
}

}  // namespace
}  // namespace ril
