// Call screening through the driver over the simulated modem, with the hook library
// \Windows\rilscreentest.dll: a caller the firewall refuses is rejected as busy with AT+CHLD=0
// and neither rings nor shows (nor waits); any other caller rings once checked; the classifier's type
// reaches the ring; a registry value that names anything but a bare library file name in
// \Windows, or a library without the function, leaves the hook off and the calls ring as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/testing/testing.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/call_hooks.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

using harness::LinkPort;
using harness::ModemLine;
using harness::NextRecord;
using harness::Record;

const char* kLibrary = "rilscreentest.dll";

class CallScreenTest : public ::testing::Test {
 protected:
  void Firewall(const std::string& library) {
    settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableFeynoCallFirewall", 1);
    settings_->SetString(Root::kLocalMachine, kKeyRilConfig, "RejectDll", library);
  }
  void Classifier(const std::string& library, const std::string& function) {
    settings_->SetString(Root::kLocalMachine, kKeyRemoteCalltype, "CalltypeDLL", library);
    settings_->SetString(Root::kLocalMachine, kKeyRemoteCalltype, "CalltypeFunction", function);
  }
  // Plays `calls` once the driver's initialisation is done; "+CREG: 5" then marks the end.
  void Start(const std::string& calls) {
    modem_ = std::make_unique<modem::Modem>(ModemLine(*link_));
    int bad = 0;
    ASSERT_TRUE(modem_->LoadScenario("wait AT+CPIN?\n" + calls + "inject +CREG: 5\n", bad)) << bad;
    modem_->Start();
    const Timing t = harness::QuickTiming();
    driver_ = std::make_unique<RilDriver>(settings_, std::make_unique<LinkPort>(*link_), t);
    driver_->OnTrace([this](std::string_view line) {
      std::lock_guard lock(trace_mutex_);
      trace_.emplace_back(line);
    });
    ASSERT_TRUE(driver_->StartInit());
    handle_ = driver_->Open();
    ASSERT_TRUE(harness::InitNotifications(*driver_, handle_));
    uint32_t id = 0;
    ASSERT_TRUE(driver_->IoControl(handle_, 0x03000000 + 4 * 75, nullptr, 0, reinterpret_cast<uint8_t*>(&id), 4).ok);
  }
  void TearDown() override {
    if (handle_) driver_->Close(handle_);
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
  }
  std::optional<Record> Next(uint32_t timeout_ms) { return NextRecord(*driver_, handle_, timeout_ms); }
  // The notifications up to the closing registration, in order (results of commands excluded).
  std::vector<Record> Calls() {
    std::vector<Record> got;
    const bool closed = harness::WaitForRecord(*driver_, handle_, [&](const Record& r) {
                          if (r.code == kNotifyRing || r.code == kNotifyCallerId || r.code == kNotifyCallWaiting) {
                            got.push_back(r);
                          }
                          return r.code == kNotifyRegStatusChanged;
                        }).has_value();
    if (!closed) ADD_FAILURE() << "no closing registration";
    return got;
  }
  bool Traced(const std::string& text) {
    std::lock_guard lock(trace_mutex_);
    return std::any_of(trace_.begin(), trace_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  bool Sent(const std::string& line) {
    auto t = modem_->Transcript();
    return std::find(t.begin(), t.end(), line) != t.end();
  }

  platform::testing::TestDevice device_;  // its \Windows is the build's, with the hook library
  std::unique_ptr<modem::Link> link_ = std::make_unique<modem::Link>();
  std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<ClientHandle> handle_;
  std::mutex trace_mutex_;
  std::vector<std::string> trace_;
};

TEST_F(CallScreenTest, RefusedCallerIsRejectedAsBusy) {
  Firewall(kLibrary);
  Start("inject +CRING: VOICE\ninject +CLIP: \"666123\",129\nwait AT+CHLD=0\ninject +CRING: VOICE\n");
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(Sent("AT+CHLD=0"));
  EXPECT_TRUE(Traced("@@+CRING => Skip until parsing CLIP\r\n"));
}

TEST_F(CallScreenTest, RefusedWaitingCallIsRejectedAsBusy) {
  Firewall(kLibrary);
  Classifier(kLibrary, "ClassifyCaller");
  Start("inject +CCWA: \"666\",129,1\nwait AT+CHLD=0\ninject +CCWA: \"666\",129,1\ninject +CCWA: \"5555\",129,1\n");
  std::vector<Record> got = Calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, kNotifyCallWaiting);
  auto waiting = FromBlob<RilCallWaitingInfo>(got[0].data);
  EXPECT_EQ(std::u16string(waiting.caller.address.address), u"5555");
  EXPECT_EQ(waiting.call_type, 5u);
  auto t = modem_->Transcript();
  EXPECT_EQ(std::count(t.begin(), t.end(), "AT+CHLD=0"), 1);
}

TEST_F(CallScreenTest, CheckedCallerRingsBeforeItsCallerId) {
  Firewall(kLibrary);
  Start("inject +CRING: VOICE\ninject +CLIP: \"667123\",129\ninject +CRING: VOICE\n");
  std::vector<Record> got = Calls();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].code, kNotifyRing);
  EXPECT_EQ(FromBlob<RilRingInfo>(got[0].data).call_type, 1u);
  EXPECT_EQ(got[1].code, kNotifyCallerId);
  EXPECT_EQ(std::u16string(FromBlob<RilRemotePartyInfo>(got[1].data).address.address), u"667123");
  EXPECT_EQ(got[2].code, kNotifyRing);
  EXPECT_FALSE(Sent("AT+CHLD=0"));
}

TEST_F(CallScreenTest, ClassifiedTypeReachesTheRing) {
  Classifier(kLibrary, "ClassifyCaller");
  Start("inject +CRING: VOICE\ninject +CLIP: \"5554\",129\ninject +CRING: VOICE\n");
  std::vector<Record> got = Calls();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].code, kNotifyRing);
  EXPECT_EQ(FromBlob<RilRingInfo>(got[0].data).call_type, 4u);
  EXPECT_EQ(got[1].code, kNotifyCallerId);
  EXPECT_EQ(FromBlob<RilRingInfo>(got[2].data).call_type, 4u);
}

TEST_F(CallScreenTest, RefusedLibraryLeavesTheHookOff) {
  // The library would reject 666123 and classify both numbers as type 3.
  struct Case { std::string library; std::string function; std::string number; };
  const Case cases[] = {
      {"\\Windows\\rilscreentest.dll", "ClassifyCaller", "666123"},
      {"..\\Windows\\rilscreentest.dll", "ClassifyCaller", "666123"},
      {"../Windows/rilscreentest.dll", "ClassifyCaller", "666123"},
      {"C:rilscreentest.dll", "ClassifyCaller", "666123"},
      {"missing.dll", "ClassifyCaller", "666123"},
      {kLibrary, "NoSuchFunction", "5553"},
      {kLibrary, "", "5553"},
      {"x\r\n.dll", "ClassifyCaller", "666123"},  // traced as "x??.dll"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library + " " + c.function);
    Firewall(c.library);
    Classifier(c.library, c.function);
    Start("inject +CRING: VOICE\ninject +CLIP: \"" + c.number + "\",129\n");
    std::vector<Record> got = Calls();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, kNotifyRing);
    EXPECT_EQ(FromBlob<RilRingInfo>(got[0].data).call_type, 1u);
    EXPECT_EQ(got[1].code, kNotifyCallerId);
    std::string shown = c.library;
    std::replace_if(shown.begin(), shown.end(), [](char ch) { return ch < 0x20; }, '?');
    EXPECT_TRUE(Traced("[RIL] Call-type library \"" + shown + "\" refused: "));
    // The firewall's function name is fixed, so only the library name can make it fail.
    if (c.function == "ClassifyCaller") {
      EXPECT_TRUE(Traced("[RIL] Call firewall library \"" + shown + "\" refused: "));
    }
    EXPECT_FALSE(Sent("AT+CHLD=0"));
    TearDown();
    handle_.reset();
    driver_.reset();
    modem_.reset();
    link_ = std::make_unique<modem::Link>();
    std::lock_guard lock(trace_mutex_);
    trace_.clear();
  }
}

}  // namespace
}  // namespace ril
