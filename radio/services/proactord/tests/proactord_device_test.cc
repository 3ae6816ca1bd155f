// Proactord on a booted device: devmgr loads Radiolink with the simulated SIM's toolkit script on
// COM6, svchost loads Proactord from Services\Proactord ("AP15:"). The SIM's SET UP MENU, held by
// the driver until the service declares itself ready, is logged and answered; a client in this
// process fetches the menu through "AP15:" and chooses an item, which reaches the SIM as the
// menu selection envelope; the SELECT ITEM that follows, with no user interface to show it, is
// answered "no response from user". Each answer is checked against the script's hex.
//
// A second session has a user interface: a window of this process registered through "AP15:"
// takes the service's posts, fetches the records and answers DISPLAY TEXT, GET INKEY and SET UP
// CALL; PROVIDE LOCAL INFORMATION, SET UP EVENT LIST (with the user-activity download), SEND DTMF
// without a call and the accepted call set-up reach the modem's transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/hex.h"
#include "platform/window/window.h"
#include "radio/services/proactord/session.h"
#include "radio/services/stk/tests/booted_device.h"

namespace proactord {
namespace {

using Kind = modem::Toolkit::Step::Kind;

constexpr char kMenu[] = "D01B81030125008202818285044D656E758F04014162638F0402446566";
constexpr char kSelect[] = "D0158103022400820281828F04014162638F0402446566";

class ProactordDeviceTest : public stk::testing::BootedDevice {
 protected:
  void SetUp() override {
    using stk::testing::SetDword;
    using stk::testing::SetText;
    ASSERT_NO_FATAL_FAILURE(SetText(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Dll", u"Proactord.dll"));
    ASSERT_NO_FATAL_FAILURE(SetText(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Prefix", u"AP1"));
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Index", 5));
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"InitDelay", 0));
  }
  void BootWith(std::vector<modem::Toolkit::Step> script) {
    ASSERT_NO_FATAL_FAILURE(Boot([&](modem::Interpreter& m) { m.toolkit().script = script; }));
    // Radio on: the SIM's toolkit sends its SET UP MENU, which the driver holds for its client.
    HANDLE ril = OpenRil();
    ASSERT_NE(ril, INVALID_HANDLE_VALUE);
    DWORD on = 2, id = 0, actual = 0;  // full function
    ASSERT_TRUE(DeviceIoControl(ril, 0x03000154, &on, sizeof on, &id, sizeof id, &actual, nullptr));
    bool sent = WaitUntil([&] { return Toolkit().waiting_response; });
    CloseHandle(ril);
    ASSERT_TRUE(sent) << Transcript();
    // The component that says the device is awake is not part of this test: the test says so.
    awake_ = CreateEvent(nullptr, TRUE, TRUE, u"All_Awake");
    Start(SVCHOST);
  }
  void TearDown() override {
    BootedDevice::TearDown();
    if (awake_) CloseHandle(awake_);
  }
  bool WaitForResponses(size_t count) {
    return WaitUntil([&] { return Toolkit().responses.size() >= count; });
  }

  HANDLE awake_ = nullptr;
};

TEST_F(ProactordDeviceTest, MenuSelectionAndSelectItemThroughTheService) {
  // No user-interface program on this device.
  ASSERT_NO_FATAL_FAILURE(stk::testing::SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\STK", u"Exe", u"\\Windows\\NoSuchUi.exe"));
  ASSERT_NO_FATAL_FAILURE(BootWith({
      {Kind::kCommand, kMenu, "810301250002028281030100", ""},
      {Kind::kEnvelope, "D30782020181900102", "", "9000"},
      {Kind::kCommand, kSelect, "810302240002028281030112", ""},
  }));
  ASSERT_TRUE(WaitForLog("Proactord: toolkit client ready")) << Log();
  // The driver lets its held commands go before the next thing it reads from the modem.
  modem_->SendUnsolicited("+CREG: 1");
  ASSERT_TRUE(WaitForResponses(1)) << Transcript();
  ASSERT_TRUE(WaitForLog("Proactord: item 2 \"Def\"")) << Log();
  EXPECT_NE(Log().find("Proactord: menu \"Menu\""), std::string::npos);

  HANDLE ap = CreateFile(u"AP15:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(ap, INVALID_HANDLE_VALUE);
  DWORD size = 0, actual = 0;
  ASSERT_TRUE(DeviceIoControl(ap, IOCTL_STK_GET_MENU_SIZE, nullptr, 0, &size, sizeof size, &actual, nullptr));
  EXPECT_EQ(size, 48u);
  std::vector<uint8_t> record(size);
  ASSERT_TRUE(DeviceIoControl(ap, IOCTL_STK_GET_MENU, nullptr, 0, record.data(), size, &actual, nullptr));
  EXPECT_EQ(actual, size);
  EXPECT_EQ(record[0], 2u);
  // The test entry refuses a caller of another process.
  uint32_t code = 0x00200001;
  uint8_t forged[16] = {0xD0};
  EXPECT_FALSE(DeviceIoControl(ap, IOCTL_STK_DEBUG_INJECT, &code, 4, forged, sizeof forged, &actual, nullptr));
  // Item 2 chosen: the envelope, then the SIM's SELECT ITEM, which nobody can show.
  uint8_t choose[2] = {1, kChosen};
  ASSERT_TRUE(DeviceIoControl(ap, IOCTL_STK_SELECT_ITEM, choose, sizeof choose, nullptr, 0, &actual, nullptr));
  ASSERT_TRUE(WaitForResponses(2)) << Log();
  CloseHandle(ap);
  modem::Toolkit t = Toolkit();
  EXPECT_EQ(t.envelopes, std::vector<std::string>{"D30782020181900102"});
  EXPECT_TRUE(t.mismatches.empty()) << t.mismatches.front();
  EXPECT_EQ(t.next, t.script.size());
}

// The user interface's side: a window of this process that the service posts to.
class Client {
 public:
  Client() {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"ProactordTestClient";
    RegisterClass(&wc);
    window_ = CreateWindow(u"ProactordTestClient", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ap_ = CreateFile(u"AP15:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~Client() {
    if (ap_ != INVALID_HANDLE_VALUE) {
      Control(IOCTL_STK_SET_UI_WINDOW, {0, 0, 0, 0});
      CloseHandle(ap_);
    }
    if (window_) DestroyWindow(window_);
  }
  bool Register() {
    // The host's window handles are 64 bits: the 8-byte form.
    std::vector<uint8_t> id(8);
    const auto handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window_));
    std::memcpy(id.data(), &handle, 8);
    return window_ && Control(IOCTL_STK_SET_UI_WINDOW, id);
  }
  bool Control(DWORD code, std::vector<uint8_t> in) {
    DWORD actual = 0;
    return DeviceIoControl(ap_, code, in.data(), static_cast<DWORD>(in.size()), nullptr, 0, &actual, nullptr) != FALSE;
  }
  std::vector<uint8_t> Fetch(DWORD code, uint32_t size) {
    std::vector<uint8_t> record(size);
    DWORD actual = 0;
    if (!DeviceIoControl(ap_, code, nullptr, 0, record.data(), size, &actual, nullptr) || actual != size) return {};
    return record;
  }
  // The next posted message, if one came.
  bool Next(MSG& msg) { return PeekMessage(&msg, window_, 0, 0, PM_REMOVE) != FALSE; }

 private:
  HWND window_ = nullptr;
  HANDLE ap_ = INVALID_HANDLE_VALUE;
};

TEST_F(ProactordDeviceTest, CommandsAnsweredByTheUserInterface) {
  using platform::testing::HexCase;
  using platform::testing::HexOf;
  const std::vector<uint8_t> activity = stk::EventUserActivity();
  ASSERT_NO_FATAL_FAILURE(BootWith({
      {Kind::kCommand, kMenu, "810301250002028281030100", ""},
      // DISPLAY TEXT "Hi", waiting for the user: answered done.
      {Kind::kCommand, "D00E8103022180820281028D03044869", "810302218002028281030100", ""},
      // GET INKEY yes/no: answered yes.
      {Kind::kCommand, "D00F8103032204820281828D0404596E3F", "8103032204020282810301008D020401", ""},
      // PROVIDE LOCAL INFORMATION, language: the user interface's English.
      {Kind::kCommand, "D009810304260482028182", "810304260402028281030100AD02656E", ""},
      // SET UP EVENT LIST with user activity, then the download once the user acts.
      {Kind::kNotification, "D00C810305050082028182990104", "810305050002028281030100", ""},
      {Kind::kEnvelope, HexOf(activity.data(), activity.size(), HexCase::kUpper), "", ""},
      // SEND DTMF while no call is up: unable, not in a speech call.
      {Kind::kNotification, "D00D810306140082028183AC0221F3", "81030614000202828103022007", ""},
      // SET UP CALL to +12345: the modem answers the SIM itself once the call is placed.
      {Kind::kNotification, "D01381030710008202818385024F4B8604912143F5", "", ""},
  }));
  ASSERT_TRUE(WaitForLog("Proactord: toolkit client ready")) << Log();
  Client client;
  ASSERT_TRUE(client.Register());
  modem_->SendUnsolicited("+CREG: 1");
  std::vector<uint32_t> messages;
  std::vector<uint8_t> display, dtmf, call;
  bool acted = false;
  const bool ended = WaitUntil([&] {
    MSG msg{};
    while (client.Next(msg)) {
      messages.push_back(msg.message);
      const auto size = static_cast<uint32_t>(msg.wParam);
      switch (msg.message) {
        case WM_STK_DISPLAYTEXT:
          display = client.Fetch(IOCTL_STK_GET_DISPLAYTEXT, size);
          client.Control(IOCTL_STK_DISPLAYTEXT_RESPONSE, {0});
          break;
        case WM_STK_GETINKEY:
          client.Fetch(IOCTL_STK_GET_GETINKEY, size);
          client.Control(IOCTL_STK_GETINKEY_RESPONSE, {1, 0, 0, 0});
          break;
        case WM_STK_SENDDTMF:
          dtmf = client.Fetch(IOCTL_STK_GET_SENDDTMF, size);
          break;
        case WM_STK_SETUPCALL:
          call = client.Fetch(IOCTL_STK_GET_SETUPCALL, size);
          if (!call.empty() && call[0] == 0) client.Control(IOCTL_STK_SETUPCALL_RESPONSE, {1, 0, 0, 0});
          break;
        default:
          break;
      }
    }
    const modem::Toolkit t = Toolkit();
    if (!acted && t.responses.size() >= 5) acted = client.Control(IOCTL_STK_UI_DONE, {0, 0, 0, 0});
    return t.next == t.script.size() && !t.call_setups.empty();
  });
  ASSERT_TRUE(ended) << Transcript() << Log();
  const modem::Toolkit t = Toolkit();
  EXPECT_TRUE(t.mismatches.empty()) << t.mismatches.front();
  EXPECT_EQ(t.envelopes, std::vector<std::string>{HexOf(activity.data(), activity.size(), HexCase::kUpper)});
  // "Hi" with the user-clear bit: 60 s.
  EXPECT_EQ(display, platform::testing::BytesOfHex("03000000" "480069000000" "01000000" "3C000000" "00000000" "00000000"));
  EXPECT_EQ(dtmf.size(), 2u * 1 + 8);
  EXPECT_EQ(call.size(), 2u * 3 + 9);
  EXPECT_NE(std::find(messages.begin(), messages.end(), WM_STK_MENU), messages.end());
  // The dial that the service asked for after the confirmation is the toolkit's call set-up: the
  // driver accepts the SIM's call ("AT+GTKD=1") and the modem places it.
  EXPECT_EQ(t.call_setups, std::vector<std::string>{"1"}) << Transcript();
  EXPECT_TRUE(WaitForLog("Proactord: call placed")) << Log();
}

}  // namespace
}  // namespace proactord
