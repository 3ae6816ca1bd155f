/*
 * Runs the key program on a test device and checks its three effects: the registry stamp, the
 * recorded dial requests and the key messages that reach a focused window. The fixture's window
 * procedure adds key messages to a list through a global pointer, and a test pumps the queue
 * before it looks at that list. The last test calls the phone library directly, without the
 * fixture, to check which requests it refuses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/telephony/phone.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/input/input.h"
#include "platform/window/window.h"
#include "share/plugins/facekey.h"

namespace share::plugins {
namespace {

// A window procedure is a plain function without access to the fixture, so it reaches the current
// test's list through this pointer. It is null outside a test's run.
std::vector<std::pair<UINT, WPARAM>>* g_keys = nullptr;

LRESULT KeyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && g_keys != nullptr) g_keys->emplace_back(msg, wParam);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Owns the window that receives the simulated keys and the list of what arrived. Each test starts
// with a new list, and TearDown empties the recorded dial requests, which would otherwise count in
// the next test.
class Facekey : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASS wc{};
    wc.lpfnWndProc = KeyProc;
    wc.lpszClassName = u"FacekeyTestTop";
    RegisterClass(&wc);
    top_ = CreateWindow(u"FacekeyTestTop", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 294, nullptr, nullptr, nullptr, nullptr);
    // Simulated keys go to the window with the focus, so the test window must hold it before the
    // program runs.
    SetForegroundWindow(top_);
    SetFocus(top_);
    g_keys = &keys_;
  }
  void TearDown() override {
    // Cleared before the window is destroyed, so messages sent during destruction are not
    // recorded.
    g_keys = nullptr;
    DestroyWindow(top_);
    UnregisterClass(u"FacekeyTestTop", nullptr);
    platform::telephony::ClearPhoneMakeCallRequests();
    platform::reg::CloseStore();
  }
  // Key input waits in the queue until it is dispatched; without this call the list stays empty
  // even after a key press.
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  // Joins the halves again: high 1 and low 2 give 0x100000002. Missing values read as 0, which the
  // tests treat as no stamp.
  uint64_t Stamp() {
    const DWORD high = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Phone", u"VTTimeStampH", 0);
    const DWORD low = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Phone", u"VTTimeStampL", 0);
    return (uint64_t{high} << 32) | low;
  }
  // Takes the same path from system time to file time as the program, so both values have the same
  // resolution and can be compared directly.
  uint64_t Now() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    FILETIME time{};
    SystemTimeToFileTime(&now, &time);
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  }

  platform::testing::TestDevice device_;
  HWND top_ = nullptr;
  std::vector<std::pair<UINT, WPARAM>> keys_;
};

TEST_F(Facekey, ANumberIsStampedAndDialledThroughThePhoneLibrary) {
  // Starting from 5 proves that the program writes the 0 itself; the fallback 9 below would expose
  // a missing value.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Phone", u"CallNow", 5);
  const uint64_t before = Now();
  EXPECT_EQ(RunFacekey(u"\\Windows\\Facekey.exe +15550002"), 0);
  const uint64_t after = Now();
  // The bounds are inclusive because all three times can fall in the same millisecond.
  EXPECT_GE(Stamp(), before);
  EXPECT_LE(Stamp(), after);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Phone", u"CallNow", 9), 0u);
  const auto dials = platform::telephony::PhoneMakeCallRequests();
  ASSERT_EQ(dials.size(), 1u);
  EXPECT_EQ(dials[0].size, 24u);
  EXPECT_EQ(dials[0].flags, 1u);
  EXPECT_EQ(dials[0].number, u"+15550002");
  EXPECT_FALSE(dials[0].app_name || dials[0].called_party || dials[0].comment);
  // Pumping first makes the empty list meaningful: a key press would have been delivered by now.
  Pump();
  EXPECT_TRUE(keys_.empty());
}

TEST_F(Facekey, WithoutANumberTheTalkKeyIsPressed) {
  // No argument and an empty quoted one must behave alike.
  for (const char16_t* line : {u"\\Windows\\Facekey.exe", u"\\Windows\\Facekey.exe \"\""}) {
    // Both runs share one list, so the first run's keys are removed before the second.
    keys_.clear();
    EXPECT_EQ(RunFacekey(line), 0);
    Pump();
    EXPECT_EQ(keys_, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, kTalkKey}, {WM_KEYUP, kTalkKey}}));
    EXPECT_NE(Stamp(), 0u);
  }
  EXPECT_TRUE(platform::telephony::PhoneMakeCallRequests().empty());
}

// Corrects one fault of the request at a time: no record, wrong size, no address, a non-ASCII
// character in the number, and finally a valid request that fails for another reason.
TEST(PhoneMakeCall, BadRequestsAreRefusedAndADialWithoutRadioFails) {
  platform::testing::TestDevice device;
  EXPECT_EQ(PhoneMakeCall(nullptr), E_INVALIDARG);
  PHONEMAKECALLINFO request{};
  request.cbSize = 20;
  EXPECT_EQ(PhoneMakeCall(&request), E_INVALIDARG);
  request.cbSize = 24;
  EXPECT_EQ(PhoneMakeCall(&request), E_INVALIDARG);
  request.pszDestAddress = u"12\u00e93";
  EXPECT_EQ(PhoneMakeCall(&request), E_INVALIDARG);
  request.pszDestAddress = u"123";
  EXPECT_EQ(PhoneMakeCall(&request), E_FAIL);  // no RIL driver on this device
  // Of the five calls, three leave a request on record.
  EXPECT_EQ(platform::telephony::PhoneMakeCallRequests().size(), 3u);
  platform::telephony::ClearPhoneMakeCallRequests();
  platform::reg::CloseStore();
}

}  // namespace
}  // namespace share::plugins
