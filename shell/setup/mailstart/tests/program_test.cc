// \Windows\Mailstart.exe RUN as a process of a booted device (devmgr's Radiolink over the
// simulated modem) on a platform other than "Smartphone": it asks the running driver for the
// SIM's locked state (RIL_GetPhoneLockedState, "AT+CPIN?") while the PIN window is up, sends no
// request while the SIM is locked, and sends it to the messaging application (tmail.exe) once
// the driver answers ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/window/window.h"
#include "radio/ril/radiolink/tests/booted_radio.h"
#include "shell/setup/setup.h"

namespace {

constexpr char16_t kTmail[] = u"\\Software\\Tests\\tmail";

class MailstartProgramTest : public ril_test::BootedRadioTest {
 protected:
  // The lock-state queries the modem got since its first `from` lines.
  size_t LockQueries(size_t from) const {
    const auto transcript = modem_->Transcript();
    return from > transcript.size() ? 0 : std::count(transcript.begin() + static_cast<long>(from), transcript.end(), "AT+CPIN?");
  }
};

TEST_F(MailstartProgramTest, TheRequestWaitsUntilTheDriverSaysTheSimIsReady) {
  modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().lock = modem::SimCard::Lock::kPin; });
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = u"SIMSecurityUI";
  RegisterClass(&wc);
  HWND pin = CreateWindow(u"SIMSecurityUI", u"PIN", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(pin, nullptr);
  const size_t from = modem_->Transcript().size();
  ril_test::Process mailstart(u"Mailstart.exe", u"RUN");
  ASSERT_TRUE(mailstart.ok());
  // A query a second while the window is up and the SIM locked.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (LockQueries(from) < 3 && std::chrono::steady_clock::now() < deadline) Sleep(20);
  ASSERT_GE(LockQueries(from), 3u) << Log();
  EXPECT_FALSE(shell::setup::ReadDword(kTmail, u"Runs")) << "no request while the SIM is locked";
  modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().lock = modem::SimCard::Lock::kReady; });
  EXPECT_TRUE(WaitForLog("Mailstart: request 1 of 5, result 0x00000000")) << Log();
  EXPECT_EQ(shell::setup::ReadDword(kTmail, u"Runs"), 1u);
  EXPECT_EQ(shell::setup::ReadDword(kTmail, u"Code"), 0x80000u);
  DestroyWindow(pin);
  UnregisterClass(u"SIMSecurityUI", nullptr);
}

}  // namespace
