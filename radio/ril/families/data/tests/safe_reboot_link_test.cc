// The safe radio reboot end to end: the modem's restart banner that the driver cannot hand to its
// reset program raises 0xA007; the board's reset service restarts the modem (here: the simulated
// modem comes back with its radio off), the restart replay brings it back, the end event comes
// within 10 s and the attach state reads detached in the restart window. "DisableRILRestartRadio" keeps the board's reset from being asked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "radio/ril/driver/board.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace ril {
namespace {

class ResettingBoard : public BoardServices {
 public:
  explicit ResettingBoard(std::function<void()> reset) : reset_(std::move(reset)) {}
  bool SendLedRequest(const LedRequest&, uint32_t& error) override { return Fail(error); }
  bool StartProgram(const std::u16string&, const std::u16string&, uint32_t& error) override { return Fail(error); }
  void ShowMessageBox(const std::u16string&, const std::u16string&) override {}
  bool SendKey(uint8_t, bool, uint32_t& error) override { return Fail(error); }
  bool ResetRadio(uint32_t& error) override {
    ++resets;
    reset_();
    error = 0;
    return true;
  }
  std::atomic<int> resets{0};

 private:
  static bool Fail(uint32_t& error) {
    error = 2;
    return false;
  }
  std::function<void()> reset_;
};

class SafeRebootLinkTest : public harness::ProxyLinkTest {
 protected:
  void StartWith(bool disabled) {
    if (disabled) settings_->SetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "DisableRILRestartRadio", 1);
    board_ = std::make_shared<ResettingBoard>([this] {
      // The restarted modem: its radio is off until the driver switches it on again.
      modem_->WithInterpreter([](modem::Interpreter& m) { m.Feed("AT+CFUN=0\r"); });
    });
    Options options;
    options.driver = [this](RilDriver& driver) {
      driver.SetBoard(board_);
      driver.OnTrace([this](std::string_view line) {
        std::lock_guard lock(trace_mutex_);
        trace_.emplace_back(line);
      });
    };
    Start(options);
  }

  bool Traced(const std::string& text) {
    std::lock_guard lock(trace_mutex_);
    for (const std::string& line : trace_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool WaitTraced(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!Traced(text)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::shared_ptr<ResettingBoard> board_;
  std::mutex trace_mutex_;
  std::vector<std::string> trace_;
};

TEST_F(SafeRebootLinkTest, ResetReplayAndEndEvent) {
  StartWith(false);
  const size_t from = modem_->Transcript().size();
  const auto start = std::chrono::steady_clock::now();
  modem_->SendUnsolicited("AT-Command Interpreter ready");
  ASSERT_TRUE(WaitTraced("EndSafeResetRadioEvent came", std::chrono::milliseconds(harness::kLongWait)));
  // The replay ended the wait, not its 10 s bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
  EXPECT_FALSE(Traced("EndSafeResetRadioEvent timed out"));
  EXPECT_EQ(board_->resets, 1);
  // The initialisation ran again and the radio is on again.
  EXPECT_TRUE(Sent("ATZE0S0=0Q0V0X3&C1&D1", from));
  EXPECT_TRUE(Sent("AT+CFUN=1", from));
  modem_->WithInterpreter([](modem::Interpreter& m) { EXPECT_TRUE(m.radio_on()); });
  EXPECT_EQ(Await(platform::RIL_GetEquipmentState(ril_)).first, kResultOk);
  // Within the restart window the attach state is "detached" at once, without the modem.
  auto [code, attached] = Await(platform::RIL_GetGPRSAttached(ril_));
  EXPECT_EQ(code, kResultOk);
  EXPECT_EQ(attached, std::string(4, '\0'));
  EXPECT_FALSE(Sent("AT+CGATT?", from));
}

TEST_F(SafeRebootLinkTest, DisabledByRegistry) {
  StartWith(true);
  modem_->SendUnsolicited("AT-Command Interpreter ready");
  ASSERT_TRUE(WaitTraced("DisableRILRestartRadio is set", std::chrono::milliseconds(harness::kLongWait)));
  EXPECT_EQ(board_->resets, 0);
  EXPECT_FALSE(Traced("SafeRebootRadio: restarting"));
}

}  // namespace
}  // namespace ril
