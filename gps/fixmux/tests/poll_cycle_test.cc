// The poll cycle of a Fixmux over the poll driver and the simulated GPS engine, on the manual
// clock: the poll interval, the 100 s watchdog and its soft reset, reset sentences and Cell-ID
// requests choosing the fix mode, queued requests with their client's settings, and the NMEA
// thread reading SMD7: only while a request is out and a reader is there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "gps/fixmux/engine_records.h"
#include "gps/fixmux/poll_driver.h"
#include "gps/fixmux/settings.h"
#include "gps/fixmux/tests/fixture.h"
#include "hardware/board/vmo_server.h"
#include "hardware/modem/gps_engine.h"
#include "hardware/modem/smd_port.h"
#include "platform/kernel/clock.h"
#include "platform/location/gps_device.h"

namespace gps::fixmux::testing {
namespace {

using namespace gps::engine;

// The fix text and the decimal positions checked later agree: 4736.0000,N is 47 degrees 36
// minutes, so 47 + 36/60 = 47.6, and 12218.0000,W is -(122 + 18/60) = -122.3.
constexpr char kFixText[] = "$GPGGA,120000.00,4736.0000,N,12218.0000,W,1,08,0.9,10.0,M,-17.0,M,,*4C\r\n";

// Runs a Fixmux with the poll driver against a simulated engine, with two notions of time: the
// driver's intervals and timeouts follow clock_, which moves only when a test advances it, while
// the helpers wait in real time for the worker threads to react.
class PollCycleTest : public FixmuxFixture {
 protected:
  // PollInterval 0x7d0 is 2000 ms, which is why the tests mostly step the clock by 2000 to get the
  // next request.
  std::string ExtraRegistry() const override {
    return R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\SMD]
"Dll"="Smdport.dll"
"Prefix"="SMD"
"Index"=dword:00000007

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers]
"CurrentDriver"="Poll"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers\Poll]
"InterfaceType"="Poll"
"PollInterval"=dword:000007d0
)";
  }
  size_t BuiltInDrivers() const override { return 2; }
  // The engine gets its fix and a zero report delay before the base SetUp, so the first request is
  // answered without moving the clock. The driver factory is set after it, on fixmux_, and before
  // a test opens a client or reader, since that open starts polling.
  void SetUp() override {
    engine_.SetReportDelayMs(0);
    modem::GpsFix fix;
    fix.nmea = kFixText;
    engine_.SetFix(fix);
    FixmuxFixture::SetUp();
    // Opening for writing does not collide with the worker, which holds the port for reading, so
    // tests can keep such a handle while the NMEA thread runs.
    HANDLE port = CreateFile(modem::kSmdPortName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);  // Smdport.dll loaded
    CloseHandle(port);
    fixmux_->SetDriverFactory([]() -> std::unique_ptr<CGPSDriver> {
      // The key is held only while the driver is being constructed, and it stays null if
      // CurrentDriverKey() cannot be opened.
      HKEY key = nullptr;
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, CurrentDriverKey().c_str(), 0, KEY_READ, &key);
      auto driver = std::make_unique<CGPSPollDriver>(key);
      if (key != nullptr) RegCloseKey(key);
      return driver;
    });
  }
  // Waits without moving the clock, so it proves that a request needs no further poll interval.
  // The count is cumulative from the start of the test, hence Requests(2) for the second one.
  bool Requests(size_t n) {
    return Eventually([&] { return engine_.Requests(kReqGetLocationInfo) >= n; });
  }
  // Advances the clock a step at a time until the engine has seen `n` position requests.
  bool AdvanceUntilRequests(size_t n, uint32_t step_ms) {
    for (int i = 0; i < 500; ++i) {
      if (engine_.Requests(kReqGetLocationInfo) >= n) return true;
      clock_.Advance(step_ms);
      // Gives the threads up to about 200 ms of real time per step and leaves as soon as the
      // request is seen. Advancing at once would let several intervals pass, and
      // LastOperationMode() could then describe a later request than the one asked for.
      for (int j = 0; j < 200 && engine_.Requests(kReqGetLocationInfo) < n; ++j) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return engine_.Requests(kReqGetLocationInfo) >= n;
  }
  // For conditions other than the request count. It allows only about 1 ms of real time per step,
  // so the clock may run some steps beyond the event; use it where that overshoot does not matter.
  template <typename Predicate>
  bool AdvanceUntil(Predicate ready, uint32_t step_ms) {
    for (int i = 0; i < 2000; ++i) {
      if (ready()) return true;
      clock_.Advance(step_ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
  }
  // The count comes from the port driver itself, through a short-lived write handle, so asking
  // does not add a read.
  uint32_t SmdReads() {
    HANDLE port = CreateFile(modem::kSmdPortName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    uint32_t reads = 0;
    DWORD returned = 0;
    DeviceIoControl(port, modem::IOCTL_SMD_READ_COUNT, nullptr, 0, &reads, 4, &returned, nullptr);
    CloseHandle(port);
    return reads;
  }

  platform::ManualClock clock_;
  board::VmoServer server_;
  // Built on server_, so it must stay declared after it: members are constructed in this order and
  // destroyed in reverse.
  modem::GpsEngine engine_{server_};
};

TEST_F(PollCycleTest, FixesReachTheClientsEveryPollInterval) {
  // An auto-reset event: the first successful wait consumes the signal, so the second wait below
  // needs a new fix to succeed.
  HANDLE location = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api, 0, location), 0u);
  ASSERT_TRUE(Requests(1));
  ASSERT_EQ(WaitForSingleObject(location, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(fixmux_->PollInterval(), 2000u);
  fixmux_->Locked([&] {
    EXPECT_NEAR(fixmux_->Positions().Latitude(), 47.6, 1e-6);
    EXPECT_NEAR(fixmux_->Positions().Longitude(), -122.3, 1e-6);
  });
  // The clock has not moved yet, so a second request here would mean that polling ignores the
  // interval.
  EXPECT_EQ(engine_.Requests(kReqGetLocationInfo), 1u);
  EXPECT_EQ(engine_.LastOperationMode(), 1u);  // the legacy preset, fix mode 3
  ASSERT_TRUE(AdvanceUntilRequests(2, 2000));
  ASSERT_EQ(WaitForSingleObject(location, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(fixmux_->SoftResets(), 0u);
  CloseHandle(location);
}

TEST_F(PollCycleTest, ASilentEngineEndsInTheWatchdogAndASoftReset) {
  // Set before the client opens, because the open itself sends the first request. Left unanswered,
  // that request stays out until the watchdog ends it.
  engine_.SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kSilent);
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api, 0), 0u);
  ASSERT_TRUE(Requests(1));
  ASSERT_TRUE(Eventually([&] { return fixmux_->EngineActive(); }));
  // The watchdog is armed just after the request goes out: a step made before that moves its
  // deadline along, so the clock steps again until it fires (each step waits for the reset first).
  bool reset = false;
  for (int step = 0; step < 5 && !reset; ++step) {
    clock_.Advance(Fixmux::kPositionTimeoutMs);
    for (int i = 0; i < 5000 && !reset; ++i) {
      reset = fixmux_->SoftResets() >= 1;
      if (!reset) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_TRUE(reset);
  // Exactly one is expected because the loop waits up to about 5 s of real time after each step
  // and stops advancing once a reset is seen.
  EXPECT_EQ(fixmux_->SoftResets(), 1u);
  EXPECT_TRUE(Eventually([&] { return engine_.LastControlType() == kCtlEndSession; }));
  // Readers get the no-fix block again until the next request.
  EXPECT_TRUE(Eventually([&] { return !fixmux_->EngineActive(); }));
}

TEST_F(PollCycleTest, AResetSentenceGivesOneRequestInItsFixMode) {
  const DWORD_PTR reader = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(reader, 0u);
  // The open alone causes this request. Waiting for it makes the sentence written next apply to
  // request 2 and not to request 1.
  ASSERT_TRUE(Requests(1));
  const std::string reset = "$PSRF101,0,0,0,0,0,0,12,2*16\r\n";
  EXPECT_EQ(fixmux_->Write(reader, reset.data(), static_cast<DWORD>(reset.size())), reset.size());
  ASSERT_TRUE(AdvanceUntilRequests(2, 2000));
  EXPECT_EQ(engine_.LastOperationMode(), 5u);
  ASSERT_TRUE(AdvanceUntilRequests(3, 2000));
  // The mode from the sentence lasts for one request: request 2 carries 5 and request 3 is back at
  // 1.
  EXPECT_EQ(engine_.LastOperationMode(), 1u);
  fixmux_->COM_Close(reader);
}

TEST_F(PollCycleTest, ACellIdRequestAsksFixMode6AndGetsItsReply) {
  const DWORD_PTR reader = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(reader, 0u);
  ASSERT_TRUE(Requests(1));
  CellIdReply reply{};
  DWORD returned = 0;
  BOOL ok = FALSE;
  // The call blocks until the reply is there, and the reply needs the clock to move, so it runs on
  // its own thread while this one advances time. ok, reply and returned are read only after the
  // join.
  std::thread caller([&] {
    ok = fixmux_->COM_IOControl(reader, IOCTL_GPS_CELL_ID, nullptr, 0, reinterpret_cast<PBYTE>(&reply),
                                sizeof reply, &returned);
  });
  // The clock must stand still until the request is registered; otherwise the next poll could go
  // out in the ordinary mode and request 2 would not carry mode 6.
  ASSERT_TRUE(Eventually([&] { return fixmux_->CellIdRequested(); }));
  ASSERT_TRUE(AdvanceUntilRequests(2, 500));
  caller.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(engine_.LastOperationMode(), 6u);
  EXPECT_EQ(returned, sizeof reply);
  EXPECT_NEAR(reply.latitude, 47.6, 1e-6);
  fixmux_->COM_Close(reader);
}

TEST_F(PollCycleTest, AQueuedRequestGoesOutWithItsClientsSettings) {
  HANDLE location = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  const DWORD client = OpenClient(api, 1, location);  // a state client: no polling by itself
  ASSERT_NE(client, 0u);
  // The values differ from each other and from the legacy request, so each can be recognised in
  // the words sent: mode in word 2, the two counts in words 5 and 6.
  const DWORD mode = 4, count[2] = {3, 9};
  ASSERT_TRUE(SetParam(api, client, kParamFixMode, &mode, 4));
  ASSERT_TRUE(SetParam(api, client, kParamFixCount, count, 8));
  const DWORD value = 1;
  // Comes last, since the queued request goes out with the settings the client has by then.
  ASSERT_TRUE(SetParam(api, client, kParamQueueRequest, &value, 4));
  ASSERT_TRUE(Requests(1));
  ASSERT_EQ(WaitForSingleObject(location, 10000), WAIT_OBJECT_0);
  const auto sent = server_.RequestsWithId(kReqGetLocationInfo);
  ASSERT_FALSE(sent.empty());
  // The state client had caused no polling, so the first request in the server's log is the queued
  // one.
  EXPECT_EQ(sent[0].Word(2), 4u);
  EXPECT_EQ(sent[0].Word(5), 3u);
  EXPECT_EQ(sent[0].Word(6), 9u);
  fixmux_->Locked([&] { EXPECT_TRUE(fixmux_->Tables().Requests().Empty()); });
  CloseHandle(location);
}

TEST_F(PollCycleTest, TheNmeaThreadReadsSmdOnlyWithARequestOutAndAReader) {
  engine_.SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kSilent);
  HANDLE location = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  const DWORD state_client = OpenClient(api, 1, location);
  ASSERT_NE(state_client, 0u);
  EXPECT_EQ(SmdReads(), 0u);
  // A reader: the engine is asked, the request stays out, the thread reads the port.
  const DWORD_PTR reader = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(reader, 0u);
  ASSERT_TRUE(Requests(1));
  ASSERT_TRUE(Eventually([&] { return SmdReads() > 0; }));
  HANDLE port = CreateFile(modem::kSmdPortName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD before = 0;
  // Taken before the write, so that a move of the offset shows the thread has passed on bytes from
  // the port.
  fixmux_->Locked([&] { before = fixmux_->Multiplexer().WriteOffset(); });
  DWORD written = 0;
  // The size leaves out the terminating zero, which is not part of the sentence.
  ASSERT_TRUE(WriteFile(port, kFixText, sizeof kFixText - 1, &written, nullptr));
  // The thread pauses SleepOnNoData between empty reads: the clock moves it on.
  ASSERT_TRUE(AdvanceUntil([&] {
    DWORD now = 0;
    fixmux_->Locked([&] { now = fixmux_->Multiplexer().WriteOffset(); });
    return now != before;
  }, 100));
  std::string got;
  for (int i = 0; i < 3 && got.find("$GPGGA,120000.00") == std::string::npos; ++i) {
    char buffer[256];
    const DWORD n = fixmux_->Read(reader, buffer, sizeof buffer);  // data is there: no wait
    if (n != static_cast<DWORD>(-1)) got.append(buffer, n);
  }
  EXPECT_NE(got.find("$GPGGA,120000.00"), std::string::npos);
  // The last reader leaves a state client: the session is cancelled, reading stops.
  ASSERT_TRUE(fixmux_->COM_Close(reader));
  EXPECT_TRUE(Eventually([&] { return engine_.LastControlType() == kCtlEndSession; }));
  const uint32_t reads = SmdReads();
  clock_.Advance(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One more read is tolerated, as the thread may have been in the middle of one when the count
  // was taken.
  EXPECT_LE(SmdReads(), reads + 1);
  CloseHandle(port);
  CloseHandle(location);
}

TEST_F(PollCycleTest, AssistedSettingsFromTheRegistryGoOutOnceWithoutReAiding) {
  // The settings are in the registry before the reader opens, because that open sends the first
  // request.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSuplKey, u"EnableAGPS", 1);
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSuplKey, u"ServerIP", u"10.0.0.9");
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSuplKey, u"ServerPort", 7275);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSuplKey, u"GPSMode", 2);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSuplKey, u"NumberFixes", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSuplKey, u"QoSAccuracy", 30);
  const DWORD_PTR reader = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(reader, 0u);
  ASSERT_TRUE(Requests(1));
  auto sent = server_.RequestsWithId(kReqGetLocationInfo);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Word(2), 2u);           // GPSMode 2
  EXPECT_EQ(sent[0].Word(5), 1u);           // NumberFixes
  EXPECT_EQ(sent[0].Word(7), 1u);           // server present
  // One byte per part of the address, the first one highest: 10 is 0x0A, then 0, 0 and 9.
  EXPECT_EQ(sent[0].Word(8), 0x0A000009u);  // 10.0.0.9, host order
  EXPECT_EQ(sent[0].Word(9), 7275u);
  EXPECT_EQ(sent[0].Word(14), 30u);
  // Without re-aiding the next request is the legacy one.
  ASSERT_TRUE(AdvanceUntilRequests(2, 2000));
  sent = server_.RequestsWithId(kReqGetLocationInfo);
  // The second request shows none of the assisted values: mode 1 instead of 2, and a fix count of
  // 999999999 instead of 1.
  EXPECT_EQ(sent[1].Word(2), 1u);
  EXPECT_EQ(sent[1].Word(5), 999999999u);
  fixmux_->COM_Close(reader);
}

TEST_F(PollCycleTest, D3CancelsTheSessionAndPollingWaitsForD0) {
  // An unanswered request keeps a session open, so there is something to cancel when the power
  // drops.
  engine_.SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kSilent);
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api, 0), 0u);
  ASSERT_TRUE(Requests(1));
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  ASSERT_TRUE(SetPower(3));
  clock_.Advance(Fixmux::kSuspendDelayMs);
  ASSERT_TRUE(Eventually([&] { return fixmux_->PollSuspended(); }));
  // The suspend timer released the position; the cycle cancels the session and waits.
  ASSERT_TRUE(Eventually([&] { return engine_.LastControlType() == kCtlEndSession; }));
  // Five poll intervals of 2000 ms pass, yet the request count must stay at 1.
  clock_.Advance(10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(engine_.Requests(kReqGetLocationInfo), 1u);
  ASSERT_TRUE(SetPower(0));
  // The clock is not advanced after the return to D0, so the new request has to follow from the
  // power change itself.
  EXPECT_TRUE(Requests(2));
}

TEST_F(PollCycleTest, StatusRequestsPassToTheExclusivelyOpenedPort) {
  const DWORD_PTR reader = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(reader, 0u);
  ASSERT_TRUE(Requests(1));  // the worker runs and holds SMD7: for reading
  EXPECT_EQ(CreateFile(modem::kSmdPortName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  struct Case {
    DWORD code;
    DWORD size;
  } cases[] = {{0x1B0024, 4}, {0x1B0030, 16}, {0x1B0034, 4}, {0x1B0038, 64}, {0x1B0040, 20}, {0x1B0050, 28}};
  for (const Case& c : cases) {
    uint8_t out[64] = {};
    DWORD returned = 0;
    EXPECT_TRUE(fixmux_->COM_IOControl(reader, c.code, nullptr, 0, out, sizeof out, &returned)) << std::hex << c.code;
    EXPECT_EQ(returned, c.size) << std::hex << c.code;
    if (c.code == 0x1B0050) {
      DWORD baud;
      // The baud rate is the second DWORD of this reply. It is copied out because a byte array has
      // no guaranteed DWORD alignment.
      std::memcpy(&baud, out + 4, 4);
      EXPECT_EQ(baud, 115200u);
    }
  }
  fixmux_->COM_Close(reader);
}

TEST_F(PollCycleTest, AFailingPortIsReadAgainOnlyAfterAPause) {
  engine_.SetBehaviour(kReqGetLocationInfo, modem::GpsBehaviour::kSilent);
  HANDLE port = CreateFile(modem::kSmdPortName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD on = 1;
  // Reads fail from before the reader opens, so the NMEA thread meets the failure on its first
  // read.
  ASSERT_TRUE(DeviceIoControl(port, modem::IOCTL_SMD_FAIL_READS, const_cast<DWORD*>(&on), 4, nullptr, 0, nullptr, nullptr));
  const DWORD_PTR reader = fixmux_->COM_Open(MUX_INSTANCE_CONTEXT, 0, 0);
  ASSERT_NE(reader, 0u);
  ASSERT_TRUE(Requests(1));
  ASSERT_TRUE(Eventually([&] { return fixmux_->NmeaFailures() >= 1; }));
  // The clock stands still: the thread waits out its pause instead of retrying at once.
  const size_t failures = fixmux_->NmeaFailures();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Retrying without a pause would add many failures in 50 ms of real time; the one allowed covers
  // a read already under way when the count was taken.
  EXPECT_LE(fixmux_->NmeaFailures(), failures + 1);
  // Moving the clock by 100 ms is enough to end the pause, and the port still fails, so the retry
  // shows up as a further failure.
  clock_.Advance(100);
  EXPECT_TRUE(Eventually([&] { return fixmux_->NmeaFailures() > failures; }));
  const DWORD off = 0;
  DeviceIoControl(port, modem::IOCTL_SMD_FAIL_READS, const_cast<DWORD*>(&off), 4, nullptr, 0, nullptr, nullptr);
  CloseHandle(port);
  fixmux_->COM_Close(reader);
}

}  // namespace
}  // namespace gps::fixmux::testing
