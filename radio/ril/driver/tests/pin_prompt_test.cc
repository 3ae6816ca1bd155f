// The PIN wait through the platform's SIM security prompt, a library of \Windows loaded by name
// (here \Windows\rilsimsectest.dll): a command that hits "SIM PIN required" is parked, the
// prompt is shown once with its flags, and the command runs again; without the library the error
// reaches the client at once.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

using harness::kLongWait;
using harness::LinkPort;
using harness::ModemLine;
using harness::Record;

class PinPromptTest : public ::testing::Test {
 protected:
  void Start(const std::u16string& library) {
    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    int bad = 0;
    ASSERT_TRUE(modem_->LoadScenario("once AT+CIMI cme 11\n", bad)) << bad;
    modem_->Start();
    Timing t;
    t.line_pause_ms = 0;
    t.escape_wait_ms = kLongWait;
    driver_ = std::make_unique<RilDriver>(settings_, std::make_unique<LinkPort>(link_), t);
    driver_->SetSimSecurityLibrary(library);
    ASSERT_TRUE(driver_->StartInit());
    ASSERT_TRUE(driver_->WaitForReadyState(kReadyInitialised, kLongWait));
    handle_ = driver_->Open();
    ASSERT_TRUE(harness::InitNotifications(*driver_, handle_));
  }
  void TearDown() override {
    if (handle_) driver_->Close(handle_);
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
  }
  // Queues AT+CIMI as a command that may wait for the PIN and returns its result.
  std::optional<Record> Identity() {
    uint32_t id = 0;
    EXPECT_TRUE(driver_->QueueCmd(handle_, "AT+CIMI\r", kOptMayWaitForPin, 63, nullptr, std::nullopt, id));
    return harness::WaitForRecord(*driver_, handle_, [id](const Record& r) { return r.id == id; });
  }
  size_t Sent(const std::string& line) {
    auto t = modem_->Transcript();
    return static_cast<size_t>(std::count(t.begin(), t.end(), line));
  }

  platform::testing::TestDevice device_;  // its \Windows is the build's, with the prompt library
  modem::Link link_;
  std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<ClientHandle> handle_;
};

TEST_F(PinPromptTest, ParkedCommandRunsAgainAfterThePrompt) {
  HMODULE prompt = LoadLibrary(u"\\Windows\\rilsimsectest.dll");
  ASSERT_NE(prompt, nullptr);
  auto calls = reinterpret_cast<uint32_t (*)()>(GetProcAddress(prompt, "SimSecTestCalls"));
  auto last_flags = reinterpret_cast<uint32_t (*)()>(GetProcAddress(prompt, "SimSecTestLastFlags"));
  ASSERT_TRUE(calls && last_flags);
  uint32_t before = calls();
  Start(u"rilsimsectest.dll");
  auto r = Identity();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultOk);
  EXPECT_EQ(Sent("AT+CIMI"), 2u);
  EXPECT_EQ(calls() - before, 1u);
  EXPECT_EQ(last_flags(), 1u);  // no window, flags 1
  FreeLibrary(prompt);
}

TEST_F(PinPromptTest, WithoutThePromptLibraryTheErrorIsDelivered) {
  Start(u"nosuchprompt.dll");
  auto r = Identity();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kResultError);
  EXPECT_EQ(Sent("AT+CIMI"), 1u);
}

}  // namespace
}  // namespace ril
