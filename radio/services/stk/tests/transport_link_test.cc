// The toolkit transport end to end: the simulated SIM's proactive commands through the driver
// (held until IOCTL 0x03000330) to a RIL client, CStkFunc's terminal responses and envelopes
// through the proxy and the driver back to the modem, checked there against the script's hex;
// two CRilFunc calls at once through the driver each get their own result.
#include <gtest/gtest.h>

#include <thread>

#include "platform/telephony/ril_codes.h"
#include "platform/telephony/ril_toolkit.h"
#include "platform/testing/hex.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/services/stk/icon.h"
#include "radio/services/stk/ril_func.h"

namespace stk {
namespace {

using Kind = modem::Toolkit::Step::Kind;
using platform::testing::BytesOfHex;

constexpr char kDisplayText[] = "D00E8103012180820281028D03044869";
constexpr char kSetUpMenu[] = "D01B81030125008202818285044D656E758F04014162638F0402446566";
constexpr char kSelectItem[] = "D0158103022400820281828F04014162638F0402446566";

class TransportLinkTest : public ril::harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    Options options;
    options.modem = [](modem::Interpreter& m) {
      m.toolkit().script = {
          {Kind::kCommand, kSetUpMenu, "810301250002028281030100", ""},
          {Kind::kEnvelope, "D30782020181900101", "", "9000"},
          {Kind::kCommand, kSelectItem, "810302240002028281030100900102", ""},
          {Kind::kCommand, kDisplayText, "810301218002028281030100", ""},
      };
    };
    Start(options);
  }

  // The toolkit client declares itself ready on its own handle, as the toolkit service does.
  void EnableDelivery() {
    uint64_t open = device_->Open(u"RIL1:");
    ASSERT_NE(open, 0u);
    uint32_t actual = 0;
    ASSERT_TRUE(device_->IoControl(open, 0x03000330, nullptr, 0, nullptr, 0, &actual));
    device_->Close(open);
  }

  // The next proactive command delivered, as bytes.
  std::vector<uint8_t> NextCommand(size_t& seen) {
    auto found = AwaitNotifications(ril::kNotifySimToolkitCmd, 0, seen + 1);
    if (found.size() <= seen) return {};
    const std::string& data = found[seen++];
    return std::vector<uint8_t>(data.begin(), data.end());
  }

  modem::Toolkit Toolkit() {
    modem::Toolkit copy;
    modem_->WithInterpreter([&](modem::Interpreter& m) { copy = m.toolkit(); });
    return copy;
  }
};

TEST_F(TransportLinkTest, ACommandSessionThroughTheDriver) {
  // The SET UP MENU sent at radio on waits in the driver until the client is ready.
  {
    std::lock_guard lock(seen_.mutex);
    for (const auto& [code, data] : seen_.notifications) EXPECT_NE(code, ril::kNotifySimToolkitCmd);
  }
  EnableDelivery();
  // The kept command goes out before the next response the driver reads.
  EXPECT_EQ(Await(platform::RIL_GetLineStatus(ril_)).first, ril::kResultOk);
  size_t seen = 0;
  std::vector<uint8_t> menu = NextCommand(seen);
  ASSERT_EQ(menu, BytesOfHex(kSetUpMenu));

  CStkFunc func;
  ASSERT_NE(func.Handle(), nullptr);
  CTlvCmdDetail details;
  ASSERT_EQ(details.Parse(std::span<const uint8_t>(menu).subspan(2)), kTlvOk);
  EXPECT_EQ(func.RespondOk(&details), 0u);
  EXPECT_EQ(func.SendEnvelope(MenuSelection(1, false)), 0u);
  EXPECT_EQ(func.ResultData(), BytesOfHex("9000"));

  std::vector<uint8_t> select = NextCommand(seen);
  ASSERT_EQ(select, BytesOfHex(kSelectItem));
  ASSERT_EQ(details.Parse(std::span<const uint8_t>(select).subspan(2)), kTlvOk);
  EXPECT_EQ(func.RespondItem(&details, kResultOk, 2), 0u);

  std::vector<uint8_t> text = NextCommand(seen);
  ASSERT_EQ(text, BytesOfHex(kDisplayText));
  ASSERT_EQ(details.Parse(std::span<const uint8_t>(text).subspan(2)), kTlvOk);
  EXPECT_EQ(func.RespondOk(&details), 0u);

  modem::Toolkit t = Toolkit();
  EXPECT_TRUE(t.mismatches.empty()) << t.mismatches.front();
  EXPECT_EQ(t.responses.size(), 3u);
  EXPECT_EQ(t.next, t.script.size());
  EXPECT_TRUE(Sent("AT+GTKR=810301218002028281030100"));
}

TEST_F(TransportLinkTest, SessionEndEventDownloadAndPresence) {
  CStkFunc func;
  EXPECT_EQ(func.Await(platform::RIL_TerminateSimToolkitSession(func.Handle(), 2), 20), 0u);
  EXPECT_EQ(func.Await(platform::RIL_SendSimToolkitEventDownload(func.Handle(), 5, nullptr, 0), 20), 0u);
  EXPECT_EQ(platform::RIL_TerminateSimToolkitSession(func.Handle(), 4), platform::kRilEInvalidArg);
  EXPECT_TRUE(Sent("AT+GTKT=1"));
  EXPECT_TRUE(Sent("AT%SATE=D60702028281190105"));
  uint32_t present = 7;
  EXPECT_EQ(platform::RIL_GetRadioPresence(func.Handle(), &present), 0);
  EXPECT_EQ(present, 1u);
  CStkRilCall call;
  ASSERT_TRUE(call.Init(0));
  EXPECT_TRUE(call.IsRadioPresent());
}

TEST_F(TransportLinkTest, OverlappingCallsThroughTheDriver) {
  CRilFunc a, b;
  uint32_t line_a = 0, line_b = 0, ra = 1, rb = 1;
  std::thread ta([&] { ra = a.GetLineStatus(&line_a); });
  std::thread tb([&] { rb = b.GetLineStatus(&line_b); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra, 0u);
  EXPECT_EQ(rb, 0u);
  EXPECT_EQ(line_a, line_b);
  // A refused call: the error of the driver, not the other call's OK.
  uint8_t response[16];
  EXPECT_FALSE(a.GetFileResponse(0x1234, response));
}

}  // namespace
}  // namespace stk
