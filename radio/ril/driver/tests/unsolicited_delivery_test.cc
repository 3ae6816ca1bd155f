// Unsolicited results through the driver, from the simulated modem to a client handle, where the
// parser's outcome needs the driver: toolkit commands kept until a client enables their delivery,
// an incoming message with its PDU bytes, the delivered-message copy and Last_SMS_Tick, and the
// modem's download mode turning the radio off, the registration's status-icon values and the
// result's entry on the event-report channel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/ioctl_codes.h"
#include "radio/ril/driver/tests/link_harness.h"

namespace ril {
namespace {

using harness::LinkPort;
using harness::ModemLine;
using harness::NextRecord;
using harness::Record;

class DeliveryTest : public ::testing::Test {
 protected:
  void Start(const std::string& scenario) {
    modem_ = std::make_unique<modem::Modem>(ModemLine(link_));
    int bad = 0;
    ASSERT_TRUE(modem_->LoadScenario(scenario, bad)) << bad;
    modem_->Start();
    const Timing t = harness::QuickTiming();
    driver_ = std::make_unique<RilDriver>(settings_, std::make_unique<LinkPort>(link_), t);
    ASSERT_TRUE(driver_->StartInit());
    handle_ = driver_->Open();
    ASSERT_TRUE(harness::InitNotifications(*driver_, handle_));
  }
  void TearDown() override {
    if (handle_) driver_->Close(handle_);
    if (driver_) driver_->Stop();
    if (modem_) modem_->Stop();
  }
  // Sends the call of dispatch index `index` and returns its command id (or HRESULT).
  uint32_t Call(uint32_t index) {
    uint32_t out = 0;
    auto r = driver_->IoControl(handle_, 0x03000000 + 4 * index, nullptr, 0, reinterpret_cast<uint8_t*>(&out), 4);
    EXPECT_TRUE(r.ok) << index;
    return out;
  }
  std::optional<Record> Next(uint32_t timeout_ms) { return NextRecord(*driver_, handle_, timeout_ms); }
  // The first record that satisfies `match`; every record taken goes into history_.
  std::optional<Record> WaitFor(const std::function<bool(const Record&)>& match) {
    return harness::WaitForRecord(*driver_, handle_, match, &history_);
  }
  std::optional<Record> WaitForCode(uint32_t code) {
    return WaitFor([code](const Record& r) { return r.code == code && r.id == 0; });
  }
  size_t Count(uint32_t code) const {
    size_t n = 0;
    for (const Record& r : history_) n += r.code == code;
    return n;
  }

  modem::Link link_;
  std::shared_ptr<MemorySettings> settings_ = std::make_shared<MemorySettings>();
  std::unique_ptr<modem::Modem> modem_;
  std::unique_ptr<RilDriver> driver_;
  std::shared_ptr<ClientHandle> handle_;
  std::vector<Record> history_;
};

TEST_F(DeliveryTest, ToolkitCommandsWaitUntilDeliveryIsEnabled) {
  // The registration after the toolkit command shows that the command has been parsed. Once
  // delivery is enabled, the kept command goes out before the next response from the modem.
  Start("wait AT+CPIN?\nsend \\r\\n+GTKI: D00A\\r\\n\ninject +CREG: 5\nwait AT+CPIN?\ninject +CREG: 1\n");
  Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(WaitForCode(kNotifyRegStatusChanged));
  EXPECT_EQ(Count(kNotifySimToolkitCmd), 0u);
  uint32_t out = 0;
  ASSERT_TRUE(driver_->IoControl(handle_, 0x03000330, nullptr, 0, reinterpret_cast<uint8_t*>(&out), 4).ok);
  Call(kIndexGetPhoneLockedState);
  auto cmd = WaitForCode(kNotifySimToolkitCmd);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->data, std::string("\xD0\x0A", 2));
  EXPECT_EQ(Count(kNotifyRegStatusChanged), 1u);
  EXPECT_TRUE(WaitForCode(kNotifyRegStatusChanged));
}

TEST_F(DeliveryTest, IncomingMessageCarriesItsRecordAndStoresTheTick) {
  const char* pdu = "07911326040000F0040B911326040000F000009930925161958003C8F71D";
  Start(std::string("wait AT+CPIN?\nsend \\r\\n+CMT: ,22\\r\\n") + pdu + "\\r\\n\n");
  Call(kIndexGetPhoneLockedState);
  std::optional<Record> message, copy;
  ASSERT_TRUE(WaitFor([&](const Record& r) {
    if (r.code == kNotifyMessage) message = r;
    if (r.code == kNotifyDeliveredMessage) copy = r;
    return message && copy;
  }));
  // The message family's record (RILMESSAGE, 2756 bytes): its type, an SMS-DELIVER, at 536.
  ASSERT_EQ(message->data.size(), 2756u);
  uint32_t type = 0;
  std::memcpy(&type, message->data.data() + 536, 4);
  EXPECT_EQ(type, 0x00010001u);
  EXPECT_EQ(copy->data, message->data);
  EXPECT_TRUE(settings_->GetDword(Root::kLocalMachine, kKeyCallprefs, "Last_SMS_Tick").has_value());
}

TEST_F(DeliveryTest, DownloadModeTurnsTheRadioOff) {
  Start("wait AT+CPIN?\ninject +dload_entry\n");
  Call(kIndexGetPhoneLockedState);
  auto gone = WaitForCode(kNotifyRadioPresenceChanged);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->data, std::string(4, '\0'));
  // A client command is no longer sent to the modem.
  uint32_t id = Call(kIndexGetPhoneLockedState);
  auto answer = WaitFor([id](const Record& r) { return r.id == id; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, kResultError);
}

TEST_F(DeliveryTest, LostRegistrationClearsTheStatusIcons) {
  settings_->SetDword(Root::kLocalMachine, "System\\State\\Phone", "Cellular System Available", 1);
  settings_->SetDword(Root::kLocalMachine, "System\\OEM_State\\RSSI", "CSAF", 1);
  Start("wait AT+CPIN?\ninject +CREG: 2\n");
  Call(kIndexGetPhoneLockedState);
  ASSERT_TRUE(WaitForCode(kNotifyRegStatusChanged));
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "System\\State\\Phone", "Cellular System Available"), 0u);
  EXPECT_EQ(settings_->GetDword(Root::kLocalMachine, "System\\OEM_State\\RSSI", "CSAF"), 0u);
  // The result's text is on the event-report channel, its line end made printable.
  bool reported = false;
  for (const EventEntry& e : driver_->Events().Entries()) {
    reported |= e.id == kEventResponseText && e.data.find("+CREG: 2") != std::string::npos &&
                e.data.find('\r') == std::string::npos;
  }
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace ril
