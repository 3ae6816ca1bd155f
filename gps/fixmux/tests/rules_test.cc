// The start and stop rules on a manual clock: the TCXO vote, the GPS LED, the suspend timer and
// the worker's start-up.
#include "gps/fixmux/tests/fixture.h"
#include "gps/fixmux/board.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"

namespace gps::fixmux::testing {
namespace {

// Reads the shared vote word directly, so the tests see the driver's effect and not only its own
// flag.
bool TcxoBit() { return (TcxoVoteWord() & (1u << TCXO_LOCK_ID_GPS)) != 0; }

class RulesTest : public FixmuxFixture {
 protected:
  // Counts captured lines, not occurrences: a line that holds the fragment twice adds one.
  size_t CountLines(const std::string& fragment) {
    size_t n = 0;
    for (const auto& line : capture_.Lines()) n += line.find(fragment) != std::string::npos;
    return n;
  }
  platform::ManualClock clock_;
  platform::DebugCapture capture_;
};

TEST(TcxoVoteTest, AnswersThePreviousBitAndRefusesIdsAbove31) {
  platform::testing::TestDevice device;
  // The return value is the bit as it was before the call, so the first vote answers false and the
  // repeated one true.
  EXPECT_FALSE(TcxoVote(19, true));
  EXPECT_TRUE(TcxoVote(19, true));
  EXPECT_EQ(TcxoVoteWord(), 1u << 19);
  // The votes are bits of a 32-bit word, so 31 is the highest id; 32 answers false and must leave
  // the word as it was.
  EXPECT_FALSE(TcxoVote(32, true));
  EXPECT_EQ(TcxoVoteWord(), 1u << 19);
  EXPECT_TRUE(TcxoVote(19, false));
  EXPECT_EQ(TcxoVoteWord(), 0u);
}

// The LED follows the last close at once, while the oscillator vote outlives it by 20 s.
TEST_F(RulesTest, TcxoVoteFollowsTheClientsWithATwentySecondRelease) {
  const DWORD_PTR api = OpenApi();
  EXPECT_FALSE(TcxoBit());
  const DWORD first = OpenClient(api);
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(TcxoBit());
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOn}));
  ASSERT_TRUE(CloseClient(api, first));
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOn, kLedGpsOff}));
  clock_.Advance(19999);
  // A real pause: the manual clock stands still, but a timer firing too early on another thread
  // would have time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(TcxoBit());
  clock_.Advance(1);
  // The callback clears the vote and the flag, then logs, all under the driver's lock.
  EXPECT_TRUE(Eventually([&] { return CountLines("[TcxoUnlockCallback] TCXO_LOCK_ID_GPS Unlocked!!") == 1; }));
  EXPECT_FALSE(TcxoBit());
  EXPECT_FALSE(fixmux_->TcxoLocked());

  // An open within the 20 s keeps the vote.
  const DWORD second = OpenClient(api);
  ASSERT_TRUE(CloseClient(api, second));
  clock_.Advance(10000);
  const DWORD third = OpenClient(api);
  ASSERT_NE(third, 0u);
  EXPECT_EQ(CountLines("Disable TCXO unlock timer successfully"), 1u);
  // 30 s have now passed since the second close, beyond its 20 s deadline, so a timer that was not
  // cancelled would have cleared the bit.
  clock_.Advance(20000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(TcxoBit());
  ASSERT_TRUE(CloseClient(api, third));
  // The delay starts again from the latest close.
  clock_.Advance(20000);
  EXPECT_TRUE(Eventually([] { return !TcxoBit(); }));
}

TEST_F(RulesTest, SuspendAfterThreeSecondsUnlessD0ComesBack) {
  const DWORD_PTR api = OpenApi();
  const DWORD handle = OpenClient(api);
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  // Drops the codes from the open, so the lists below hold only what the power changes send.
  ClearLamps();

  ASSERT_TRUE(SetPower(3));
  clock_.Advance(2000);
  ASSERT_TRUE(SetPower(0));  // kills the timer
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOn}));
  // Takes the clock 7 s past the D3 request; no release means the timer is really gone, not just
  // late.
  clock_.Advance(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(calls_.releases.load(), 0);
  EXPECT_FALSE(fixmux_->PollSuspended());
  ClearLamps();

  ASSERT_TRUE(SetPower(3));
  // The 3 s are counted afresh from the second D3 request, with nothing carried over from the 2 s
  // before.
  clock_.Advance(2999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(calls_.releases.load(), 0);
  clock_.Advance(1);
  EXPECT_TRUE(Eventually([&] { return calls_.releases.load() == 1; }));
  EXPECT_TRUE(fixmux_->PollSuspended());
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOff}));
  ASSERT_TRUE(SetPower(0));
  EXPECT_FALSE(fixmux_->PollSuspended());
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOff, kLedGpsOn}));
  EXPECT_TRUE(CloseClient(api, handle));
}

TEST_F(RulesTest, TwoOpensShareOneWorker) {
  const DWORD_PTR api = OpenApi();
  const DWORD a = OpenClient(api);
  const DWORD b = OpenClient(api);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(CountLines("[GPSWorkerThread] IN"), 1u);
  EXPECT_EQ(CountLines("called with worker thread already running"), 1u);
  EXPECT_TRUE(CloseClient(api, a));
  // Closing one of two clients must not shut the engine down for the other.
  EXPECT_EQ(calls_.deinits.load(), 0);  // a client is left
  EXPECT_TRUE(CloseClient(api, b));
  // Waited for, not read at once, since the worker shuts down on its own thread.
  EXPECT_TRUE(Eventually([&] { return calls_.deleted.load() == 1; }));
  EXPECT_TRUE(fixmux_->WorkerRunning());  // waiting for the next client
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceOff);
}

TEST_F(RulesTest, StartFailureWithoutRetryEndsTheWorker) {
  // Set before the open, because opening a client starts the worker that uses both values. A retry
  // wait of 0 means one attempt and no sleep.
  start_result_ = 31;
  retry_wait_ = 0;
  // Manual reset, so a signal given while the worker starts and fails still stands when it is
  // checked at the end.
  HANDLE state = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  // The open succeeds all the same: the failed start shows only in the device state and the ended
  // worker.
  ASSERT_NE(OpenClient(api, 0, nullptr, state), 0u);
  EXPECT_TRUE(Eventually([&] { return !fixmux_->WorkerRunning(); }));
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceOff);
  EXPECT_EQ(calls_.starts.load(), 1);
  EXPECT_EQ(calls_.deleted.load(), 1);
  EXPECT_EQ(CountLines("Sleeping for"), 0u);
  EXPECT_EQ(WaitForSingleObject(state, 0), WAIT_OBJECT_0);  // it saw state 2 and 0
  CloseHandle(state);
}

TEST_F(RulesTest, AStopEndsTheStartRetriesAtOnce) {
  start_result_ = 31;
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api), 0u);
  // The stop has to find the worker inside its retry wait, so the test first waits for the line
  // that announces it.
  ASSERT_TRUE(Eventually([&] { return CountLines("Sleeping for <10000> ms") == 1; }));
  DWORD error = 0;
  ASSERT_TRUE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_SERVICE_STOP, nullptr, 0, nullptr, 0));
  (void)error;
  // Checked without waiting: the worker has ended by the time the stop returns. The clock never
  // moved, so the 10 s wait was cut short, not run out.
  EXPECT_FALSE(fixmux_->WorkerRunning());
  EXPECT_EQ(calls_.starts.load(), 1);
  EXPECT_EQ(CountLines("event object did not timeout"), 1u);
}

TEST_F(RulesTest, LastReaderLeavingAStateClientCancelsTheSession) {
  const DWORD_PTR api = OpenApi();
  const DWORD state_client = OpenClient(api, 1);
  ASSERT_NE(state_client, 0u);
  EXPECT_FALSE(TcxoBit());  // a state client wants no engine
  EXPECT_TRUE(LampCodes().empty());
  // A reader does want the engine, so this open takes the vote and lights the LED that the state
  // client left alone.
  const DWORD_PTR reader = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(reader, 0u);
  EXPECT_TRUE(TcxoBit());
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOn}));
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  ASSERT_TRUE(fixmux_->COM_Close(reader));
  EXPECT_EQ(calls_.releases.load(), 1);
  // With a client still open the session is cancelled but not deinitialized, which is why the
  // device state stays on below.
  EXPECT_EQ(calls_.cancels.load(), 1);
  EXPECT_EQ(calls_.deinits.load(), 0);
  EXPECT_EQ(LampCodes(), (std::vector<uint32_t>{kLedGpsOn, kLedGpsOff}));
  clock_.Advance(20000);
  EXPECT_TRUE(Eventually([] { return !TcxoBit(); }));
  EXPECT_TRUE(fixmux_->WorkerRunning());
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceOn);
}

using BoardTest = FixmuxFixture;

TEST_F(BoardTest, LampRequestsPickTheirIoctlAndRegistryDwordsNeedFourBytes) {
  EXPECT_TRUE(SetGpsLed(true));
  LampctlRequest vibrate{};
  // The LED code decides the ioctl: this one goes out as a vibrator request, the GPS LED as a LED
  // request.
  vibrate.led_code = 0x2000001;
  EXPECT_TRUE(SendLampRequest(vibrate));
  using Record = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(LampRecords(), (std::vector<Record>{{IOCTL_LAMPCTL_SETLED, kLedGpsOn},
                                                {IOCTL_LAMPCTL_SETVIBRATOR, 0x2000001}}));
  DWORD value = 0;
  EXPECT_TRUE(ReadRegistryDword(HKEY_LOCAL_MACHINE, kGpsKey, u"IsEnabled", &value));
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(ReadRegistryDword(HKEY_LOCAL_MACHINE, kGpsKey, u"Missing", &value));
  EXPECT_FALSE(ReadRegistryDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\NoSuchKey", u"IsEnabled", &value));
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kGpsKey, u"Text", u"abcdef");
  EXPECT_FALSE(ReadRegistryDword(HKEY_LOCAL_MACHINE, kGpsKey, u"Text", &value));
  // The failed reads left the earlier 1 in place, so a caller can preset a default.
  EXPECT_EQ(value, 1u);
  // Without LED1: a request fails.
  manager_.reset();
  EXPECT_FALSE(SetGpsLed(false));
}

class NoPlugAndPlayTest : public RulesTest {
 protected:
  // Names a current driver but gives it no interface type, and turns plug and play off, so the
  // type can't be determined.
  std::string ExtraRegistry() const override {
    return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers]\n"
           "\"AllowPlugAndPlay\"=dword:00000000\n\"CurrentDriver\"=\"Engine\"\n";
  }
};

TEST_F(NoPlugAndPlayTest, OpenNeedsAKnownInterfaceType) {
  const DWORD_PTR api = OpenApi();
  DWORD error = 0;
  EXPECT_EQ(OpenClient(api, 0, nullptr, nullptr, &error), 0u);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_READY));
  EXPECT_EQ(fixmux_->ClientCount(), 0u);
  // Cleared first, so the error checked next must come from this open and not from the one before.
  SetLastError(0);
  EXPECT_EQ(fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  EXPECT_EQ(fixmux_->ReaderCount(), 0u);
  EXPECT_FALSE(fixmux_->WorkerRunning());
  EXPECT_FALSE(TcxoBit());
  // The type alone is enough, without reloading the driver, so a refused open must not leave a
  // lasting failure behind.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, std::u16string(kDriversKey) + u"\\Engine", u"InterfaceType", u"poll");
  EXPECT_NE(OpenClient(api), 0u);
  EXPECT_TRUE(fixmux_->WorkerRunning());
}

}  // namespace
}  // namespace gps::fixmux::testing
