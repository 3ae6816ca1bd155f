/*
 * Calls the C entry points of the wrapper the way a client would, mostly with raw byte buffers
 * made of a header and a packed payload. The entry points find their objects through a global
 * context, which has to be set before ovx_port_plftm_init() registers the event callback. Payloads
 * are checked by byte offset, so the tests pin down the record layout as well as the values.
 * Events sent to the client are collected in g_events.
 */
#include "ims/runtime/shell/wrapper.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"
#include "ims/runtime/shell/tests/fakes.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"

namespace ims::shell {
namespace {

using testing::Answer;
using testing::FakeRil;

// The event callback has no owner argument, so the messages go to a global that SetUp() clears.
// Each message is copied, since the buffer belongs to the caller.
std::vector<std::vector<uint8_t>> g_events;
int RecordEvent(const uint8_t* message, size_t size) {
  g_events.emplace_back(message, message + size);
  return 1;
}

// SetUp() goes from services to System and Platform, then to the global context, and last to the
// init call. The context holds raw pointers, so TearDown() empties it before it destroys the
// objects.
class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogEnabled(1);
    g_events.clear();
    services_.connections = &connections_;
    services_.config = &config_;
    services_.timers = &timers_;
    services_.sleep = &testing::NoSleep;
    // The return type is spelled out because a lambda cannot deduce it from braced lists.
    // Authentication commands get aka_, read anew each time so that a test can replace it; the
    // rest goes to the simulated card.
    link_.SetScript([this](const FakeRil::Issued& i) -> Answer {
      if (i.call == FakeRil::Call::kContextList) {
        return {kRilResultOk, testing::ContextListAnswer(2, u"4.3.2.10")};
      }
      if (i.call == FakeRil::Call::kDevSpecific && testing::RecordWord(i.record, 0) == kDevAkaAuthenticate) {
        return aka_;
      }
      return card_(i);
    });
    system_ = std::make_unique<System>(services_, ril_);
    platform_ = std::make_unique<Platform>(services_, &isim_, &ril_, nullptr, nullptr);
    SetWrapperContext(WrapperContext{platform_.get(), system_.get(), &config_});
    uint8_t status = 0;
    ASSERT_EQ(ovx_port_plftm_init(nullptr, 0, &status, nullptr, 0, &RecordEvent), 1);
    ASSERT_EQ(status, 1);
  }
  void TearDown() override {
    SetWrapperContext(WrapperContext{});
    platform_.reset();
    system_.reset();
    SetLogEnabled(0);
    platform::reg::CloseStore();
  }
  // Reads a 16-bit length and then that many bytes, so zero bytes inside a value survive. The
  // length is not checked against the buffer, so the offset must be exact.
  static std::string Counted(const uint8_t* at) {
    uint16_t length;
    std::memcpy(&length, at, 2);
    return std::string(reinterpret_cast<const char*>(at + 2), length);
  }
  // Copies instead of casting, because fields sit at odd offsets such as 135.
  static uint32_t U32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  }

  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
  testing::ScriptedConnections connections_;
  testing::RecordingConfig config_;
  testing::RecordingTimers timers_;
  Services services_;
  FakeRil link_;
  RILCtrl ril_{link_};
  ISIM isim_{ril_};
  testing::IsimCard card_;
  Answer aka_{kRilResultOk, testing::AkaAnswer(0xDB, {0, 1, 0, 2, 0, 3, 0, 4})};
  std::unique_ptr<System> system_;
  std::unique_ptr<Platform> platform_;
};

constexpr size_t kH = kApiHeaderSize;

TEST_F(WrapperTest, DeviceParametersFromTheIsim) {
  ASSERT_EQ(GetISIMInformation(&ril_), S_OK);
  // The 0xEE filling makes a write past the end of the record visible.
  std::vector<uint8_t> response(1576, 0xEE);
  uint8_t status = 0;
  ASSERT_EQ(ovx_port_pltfm_get_device_params(nullptr, 0, &status, response.data(), response.size()), 1);
  EXPECT_EQ(status, 1);
  // A counted field takes 130 bytes, 2 for the length and 128 for the text: 5 + 130 = 135, 659 +
  // 130 = 789 and 789 + 130 = 919. The space from 139 to 659 equals four such fields.
  const uint8_t* p = response.data() + kH;
  EXPECT_EQ(U32(p + 0), 3u);
  EXPECT_EQ(p[4], 0);
  EXPECT_EQ(Counted(p + 5), "");
  EXPECT_EQ(U32(p + 135), 1u);
  EXPECT_EQ(Counted(p + 139), "ims");
  EXPECT_EQ(Counted(p + 659), card_.domain);
  EXPECT_EQ(Counted(p + 789), card_.impi);
  EXPECT_EQ(U32(p + 919), 1u);
  EXPECT_EQ(Counted(p + 923), card_.impu);
  // Nothing is written past the record.
  EXPECT_EQ(response[kH + sizeof(PltfmDeviceParams)], 0xEE);
  // A response too small for the record fails without writing.
  std::vector<uint8_t> small(100, 0xEE);
  // The status is still 1 from the call before, so the 0 below shows that the failure path writes
  // it.
  EXPECT_EQ(ovx_port_pltfm_get_device_params(nullptr, 0, &status, small.data(), small.size()), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(small, std::vector<uint8_t>(100, 0xEE));
}

TEST_F(WrapperTest, SimulatedIdentities) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"SimulateISIM", 1);
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"ServerIP", u"10.9.8.7");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"UserID", u"alice");
  std::vector<uint8_t> response(1576, 0);
  uint8_t status = 0;
  ASSERT_EQ(ovx_port_pltfm_get_device_params(nullptr, 0, &status, response.data(), response.size()), 1);
  const uint8_t* p = response.data() + kH;
  EXPECT_EQ(p[4], 2);
  uint16_t identity_length;
  std::memcpy(&identity_length, p + 5, 2);
  EXPECT_EQ(identity_length, 20);
  EXPECT_EQ(Counted(p + 659), "10.9.8.7");
  EXPECT_EQ(Counted(p + 789), "sip:alice@10.9.8.7");
  EXPECT_EQ(Counted(p + 923), "sip:alice@10.9.8.7");
}

TEST_F(WrapperTest, AccessNetworkRecord) {
  std::vector<uint8_t> response(138, 0);
  uint8_t status = 0;
  ASSERT_EQ(ovx_port_pltfm_get_access_nw_info(nullptr, 0, &status, response.data(), response.size()), 1);
  // Comparing one exact run of bytes catches a changed field width or byte order that separate
  // value checks could miss.
  const std::vector<uint8_t> expected = {0, 248, 0, 0x43, 0x01, 11, 0, 2, 0, 71, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(response.begin() + kH, response.begin() + kH + 13), expected);
}

TEST_F(WrapperTest, ActivationAnswersAddresses) {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"ServerIP", u"10.0.0.1");
  ASSERT_EQ(ril_.GetContextInfo(), S_OK);
  std::vector<uint8_t> request(872, 0), response(304, 0);
  const uint32_t value = 0xCAFE;
  // The four bytes after the 16-bit result come back unchanged at the start of the response,
  // whatever their value.
  std::memcpy(request.data() + kH + 2, &value, 4);
  uint8_t status = 0;
  ASSERT_EQ(ovx_port_pltfm_activate_pdp(request.data(), request.size(), &status, response.data(), response.size()), 1);
  EXPECT_EQ(status, 1);
  const uint8_t* p = response.data() + kH;
  EXPECT_EQ(U32(p), 0xCAFEu);
  EXPECT_EQ(p[4], 1);
  EXPECT_EQ(Counted(p + 5), "10.2.3.4");
  EXPECT_EQ(p[135], 1);
  EXPECT_EQ(Counted(p + 136), "10.0.0.1");

  // A refusal: status 2 and nothing written.
  const uint16_t refusal = 1;
  std::memcpy(request.data() + kH, &refusal, 2);
  std::vector<uint8_t> untouched(304, 0x5A);
  // A refusal is still a handled call: the function returns 1, and only status 2 tells the client.
  ASSERT_EQ(ovx_port_pltfm_activate_pdp(request.data(), request.size(), &status, untouched.data(), untouched.size()), 1);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(untouched, std::vector<uint8_t>(304, 0x5A));
}

// No context query runs beforehand, so there is no address to report. Activation does not fetch
// one itself; it answers with empty strings and sends the client an event.
TEST_F(WrapperTest, MissingPdpAddressTellsTheClient) {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"ServerIP", u"");
  std::vector<uint8_t> request(872, 0), response(304, 0);
  uint8_t status = 0;
  ASSERT_EQ(ovx_port_pltfm_activate_pdp(request.data(), request.size(), &status, response.data(), response.size()), 1);
  EXPECT_EQ(Counted(response.data() + kH + 5), "");
  EXPECT_EQ(Counted(response.data() + kH + 136), "");
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0][kH], OVX_PORT_PLTFM_NW_NOT_AVAILABLE);
}

TEST_F(WrapperTest, AkaThroughTheWrapper) {
  // The request is two fields of 130 bytes, with the lengths at 0 and 130. The response is a
  // 16-bit status and four such fields: 2 + 4 * 130 = 522.
  std::vector<uint8_t> request(kH + 260, 0), response(kH + 522, 0);
  const uint16_t sixteen = 16;
  std::memcpy(request.data() + kH, &sixteen, 2);
  std::memcpy(request.data() + kH + 130, &sixteen, 2);
  uint8_t status = 0;
  ASSERT_EQ(ovx_port_pltfm_run_aka_procedure(request.data(), request.size(), &status, response.data(), response.size()), 1);
  EXPECT_EQ(status, 1);
  const uint8_t* p = response.data() + kH;
  EXPECT_EQ(p[0] | (p[1] << 8), 0);
  // The explicit count of 8 is needed, since the string would otherwise end at its first zero
  // byte.
  EXPECT_EQ(Counted(p + 2), std::string("\0\1\0\2\0\3\0\4", 8));
  EXPECT_EQ(Counted(p + 132), "");
  EXPECT_EQ(Counted(p + 262), "");
  // The command carried 16-byte RAND and AUTN.
  uint32_t text_length = 0;
  const auto calls = link_.IssuedCalls();
  std::memcpy(&text_length, calls.back().record.data() + 4, 4);
  // Two hex length digits and 32 hex digits for each value: 2 * (2 + 32) = 68.
  EXPECT_EQ(text_length, 68u);
}

TEST_F(WrapperTest, AkaTimeOutStillSucceedsWithUnauthorised) {
  platform::ManualClock clock;
  // The link now withholds the result. The call and its status still report success, and the
  // timeout shows only in the AKA status inside the response.
  aka_ = Answer{kRilResultOk, {}, false};
  std::vector<uint8_t> request(kH + 260, 0), response(kH + 522, 0);
  uint8_t status = 0;
  EXPECT_EQ(testing::RunPastTimeout(clock, RILCtrl::kWaitMs, [&] {
              return ovx_port_pltfm_run_aka_procedure(request.data(), request.size(), &status,
                                                      response.data(), response.size());
            }),
            1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(response[kH], AKA_UNAUTHERROR);
}

TEST_F(WrapperTest, EventsFromTheMonitors) {
  NetworkCoverageCallback(2);
  NetworkCoverageCallback(7);
  NetworkConnectedCallback(0);
  NetworkConnectedCallback(1);
  ASSERT_EQ(g_events.size(), 4u);
  // Coverage 2 and connection status 0 both give event 5; coverage 7 gives 6 and connection status
  // 1 gives 3.
  const uint8_t expected[4] = {5, 6, 5, 3};
  for (int i = 0; i < 4; ++i) {
    const auto& e = g_events[i];
    ASSERT_EQ(e.size(), 24u);
    // Two-byte header fields have the low byte first: 2179 is 0x0883, so 0x83 comes before 0x08.
    // Bytes 12 and 13 repeat the size of the whole message.
    EXPECT_EQ(e[0] | (e[1] << 8), 2179);
    EXPECT_EQ(e[2], 1);
    EXPECT_EQ(e[3], 10);
    EXPECT_EQ(e[4], 6);
    EXPECT_EQ(e[12] | (e[13] << 8), 24);
    EXPECT_EQ(e[16], expected[i]);
  }
}

TEST_F(WrapperTest, HostAddressAndWakeup) {
  ovx_host_name_msg_st request{}, answer{};
  std::strcpy(request.name, "192.0.2.44");
  request.name_len = 10;
  ovx_u8 status = 0;
  ovx_port_pltfm_get_host_ip(&request, &status, &answer);
  EXPECT_EQ(status, 1);
  EXPECT_STREQ(answer.name, "192.0.2.44");
  EXPECT_EQ(answer.name_len, 10);
  // No DNS servers can be had in this device: an unresolvable name fails.
  std::strcpy(request.name, "pcscf.invalid");
  ovx_port_pltfm_get_host_ip(&request, &status, &answer);
  EXPECT_EQ(status, 0);

  // The fixture sets no wakeup service, so a second System is built with one and put into the
  // context.
  testing::RecordingWakeup wakeup;
  services_.wakeup = &wakeup;
  System system(services_, ril_);
  SetWrapperContext(WrapperContext{platform_.get(), &system, &config_});
  ovx_wakeup_msg_st wake{}, echoed{};
  // The order is milliseconds, seconds, minutes, hour, day, month, year, so the fourth value, 8,
  // arrives as wHour.
  wake.start = {5, 6, 7, 8, 9, 10, 2027};
  wake.duration = 30;
  ovx_port_pltfm_set_wakeup_time(&wake, &status, &echoed);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::memcmp(&echoed.start, &wake.start, sizeof wake.start), 0);
  EXPECT_EQ(echoed.duration, 30u);
  ASSERT_EQ(wakeup.times.size(), 1u);
  EXPECT_EQ(wakeup.times[0].wHour, 8);
  EXPECT_EQ(wakeup.times[0].wYear, 2027);
  // A null request is reported through the status, which was 1 until now.
  ovx_port_pltfm_set_wakeup_time(nullptr, &status, &echoed);
  EXPECT_EQ(status, 0);
}

TEST(WrapperInit, WithoutPlatformSwitchesToBackup) {
  platform::testing::TestDevice device;
  testing::RecordingConfig config;
  SetWrapperContext(WrapperContext{nullptr, nullptr, &config});
  // Starts at 1 so that the expected 0 must have been written by the call.
  uint8_t status = 1;
  EXPECT_EQ(ovx_port_plftm_init(nullptr, 0, &status, nullptr, 0, &RecordEvent), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(config.Documents().size(), 1u);
  EXPECT_NE(config.Documents()[0].find("value=\"internet\""), std::string::npos);
  // The context points to the local config, so it is emptied before that goes out of scope.
  SetWrapperContext(WrapperContext{});
  platform::reg::CloseStore();
}

}  // namespace
}  // namespace ims::shell
