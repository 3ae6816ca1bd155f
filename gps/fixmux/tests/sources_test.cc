// The worker with the drivers the registry selects, on the manual clock: a replayed log fills the
// position cache and sets the clients' new-location events, the device state runs 2, 1, 0, and a
// replay file that is missing or a port whose far end hangs up is retried.
#include <filesystem>
#include <fstream>

#include "gps/fixmux/position_cache.h"
#include "gps/fixmux/tests/fixture.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/serial/serial.h"

namespace gps::fixmux::testing {
namespace {

class SourcesTest : public FixmuxFixture {
 protected:
  // Both members are read when the text is built, so a test that changes them has to run TearDown
  // and SetUp again for the new registry to take effect. The dword value is hexadecimal.
  std::string ExtraRegistry() const override {
    return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers]\n"
           "\"CurrentDriver\"=\"" + current_ + "\"\n\"RetryWaitOnError\"=dword:" + retry_wait_text_ + "\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers\\Replay]\n"
           "\"InterfaceType\"=\"File\"\n\"File1\"=\"\\\\gps\\\\fix.nmea\"\n\"FriendlyName\"=\"Replay\"\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers\\Receiver]\n"
           "\"InterfaceType\"=\"COMM\"\n\"CommPort\"=\"COM3:\"\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver\\Drivers\\Engine]\n"
           "\"InterfaceType\"=\"poll\"\n";
  }
  // The base set-up comes before the factory is cleared because fixmux_ is the base's. A null
  // factory leaves the choice of driver to CurrentDriver. A test that repeats SetUp gets the same
  // steps again.
  void SetUp() override {
    platform::serial::InstallPorts();
    FixmuxFixture::SetUp();
    fixmux_->SetDriverFactory(nullptr);  // the registry's choice
  }

  // The target is File1 of the Replay driver under the device's file root. An existing log is
  // overwritten, so the call works whether or not an earlier one is there.
  void WriteLog() {
    const auto path = platform::Device::Current().FileRoot() / "gps" / "fix.nmea";
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(std::string(GPS_TEST_DATA) + "/recorded.nmea", path,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void RemoveLog() { std::filesystem::remove(platform::Device::Current().FileRoot() / "gps" / "fix.nmea"); }

  // Version and size are filled in before the call, and the record travels as an integer address,
  // so `r` has to live until the call returns. A refused call is noted as a test failure and what
  // the record holds then is returned, so callers also check valid_fields. An age of 60000 is one
  // minute.
  PositionRecord GetPosition(DWORD_PTR api, DWORD handle, DWORD age) {
    PositionRecord r{};
    r.version = 2;
    r.size = sizeof r;
    GpsGetPositionCall call{};
    call.header.function = kGpsGetPosition;
    call.handle = handle;
    call.position = reinterpret_cast<uintptr_t>(&r);
    call.maximum_age_ms = age;
    EXPECT_TRUE(Call(api, &call, sizeof call));
    return r;
  }
  // A zero time-out polls without blocking. On an auto-reset event a true answer also uses up the
  // signal, so a second true answer needs a second SetEvent; a manual-reset event goes on
  // answering true.
  static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
  // Moves the manual clock on until `ready` holds (10 s of real time at most).
  template <typename Predicate>
  bool AdvanceUntil(Predicate ready) {
    // Up to 10000 steps of 100 ms move the manual clock by at most 1000 s. The condition is tested
    // before each step, so one that already holds moves no time; the 1 ms of real sleep lets the
    // worker threads act on the new time.
    for (int i = 0; i < 10000; ++i) {
      if (ready()) return true;
      clock_.Advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Catches a change that came during the last sleep.
    return ready();
  }
  // Counts lines, not occurrences: a line holding the fragment twice adds 1. A repeated SetUp does
  // not remake capture_.
  size_t CountLines(const std::string& fragment) {
    size_t n = 0;
    for (const auto& line : capture_.Lines()) n += line.find(fragment) != std::string::npos;
    return n;
  }

  // Which Drivers subkey CurrentDriver names: Replay, Receiver or Engine.
  std::string current_ = "Replay";
  // Hex digits as a .reg dword takes them: 3 * 256 + 14 * 16 + 8 = 1000.
  std::string retry_wait_text_ = "000003e8";  // 1000 ms
  platform::ManualClock clock_;
  platform::DebugCapture capture_;
};

TEST_F(SourcesTest, ReplayedLogReachesClientsAndTheDeviceStateRunsTwoOneZero) {
  // Both events are auto-reset, so the two checks of `state` below prove two separate signals, one
  // for starting up and one for on.
  HANDLE location = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE state = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  const DWORD client = OpenClient(api, 0, location, state);
  ASSERT_NE(client, 0u);
  // No file yet: starting up, retried every RetryWaitOnError ms.
  ASSERT_TRUE(Eventually([&] { return CountLines("Sleeping for <1000> ms") == 1; }));
  EXPECT_TRUE(Signalled(state));
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceStartingUp);
  // The call itself succeeds before the first fix; an empty record is told by its valid_fields.
  EXPECT_EQ(GetPosition(api, client, 60000).valid_fields, 0u);
  // The worker is waiting out its 1000 ms on the manual clock, so the file appears while time
  // stands still. About ten steps of 100 ms later the worker starts again and finds it.
  WriteLog();
  ASSERT_TRUE(AdvanceUntil([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  EXPECT_TRUE(Signalled(state));
  ASSERT_TRUE(AdvanceUntil([&] { return Signalled(location); }));
  const PositionRecord r = GetPosition(api, client, 60000);
  // Comparing with the whole mask demands both bits; a test for nonzero would pass with one of
  // them.
  EXPECT_EQ(r.valid_fields & (kValidLatitude | kValidLongitude), DWORD{kValidLatitude | kValidLongitude});
  EXPECT_NEAR(r.latitude, 52.5183, 0.001);
  EXPECT_NEAR(r.longitude, 13.4033, 0.001);
  EXPECT_EQ(r.flags, 0u);
  // The last client leaves: the device goes off.
  EXPECT_TRUE(CloseClient(api, client));
  ASSERT_TRUE(AdvanceUntil([&] { return fixmux_->DeviceState() == kDeviceOff; }));
  // The fixture's scripted driver would have counted its start here, so zero shows that the
  // registry's driver ran.
  EXPECT_EQ(calls_.starts.load(), 0);  // no scripted driver was made
  CloseHandle(location);
  CloseHandle(state);
}

TEST_F(SourcesTest, AReplayFileThatVanishesIsRetried) {
  WriteLog();
  const DWORD_PTR api = OpenApi();
  // Manual-reset: the event stays set once the first position is in.
  HANDLE location = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(OpenClient(api, 0, location), 0u);
  ASSERT_TRUE(AdvanceUntil([&] { return Signalled(location); }));
  RemoveLog();
  // At the end of the file the round ends; the next start finds no file and waits to retry.
  ASSERT_TRUE(AdvanceUntil([&] { return CountLines("Sleeping for <1000> ms") >= 1; }));
  // The client is still open, so the device falls back to starting up rather than off, and the
  // worker stays to try again.
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceStartingUp);
  EXPECT_TRUE(fixmux_->WorkerRunning());
  CloseHandle(location);
}

TEST_F(SourcesTest, AHungUpPortIsRetriedUntilItIsBack) {
  // The fixture was already set up with Replay. The explicit TearDown ends that round, and the
  // TearDown that gtest runs after the test pairs with the second SetUp.
  current_ = "Receiver";
  TearDown();
  SetUp();
  // The far end exists before the client opens, so the driver's first open of the port succeeds
  // and the device gets on without any step of the clock.
  auto far = platform::serial::FarEnd::Create(u"COM3");
  ASSERT_NE(far, nullptr);
  HANDLE location = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  const DWORD client = OpenClient(api, 0, location);
  ASSERT_NE(client, 0u);
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  // A sentence split across two writes.
  ASSERT_TRUE(far->Write("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"));
  // The line end comes in a write of its own, so the first part has to be kept until the rest
  // arrives.
  ASSERT_TRUE(far->Write("\r\n"));
  // The port's read time-outs run on the manual clock.
  ASSERT_TRUE(AdvanceUntil([&] { return Signalled(location); }));
  // 4807.038 is 48 degrees and 7.038 minutes: 7.038 / 60 = 0.1173, so 48.1173.
  EXPECT_NEAR(GetPosition(api, client, 60000).latitude, 48.1173, 1e-9);
  // Destroying the far end hangs up the port. The clock then stands still, so the worker stays in
  // its first wait and the count below can be exactly 1.
  far.reset();
  ASSERT_TRUE(Eventually([&] { return CountLines("Sleeping for <1000> ms") == 1; }));
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceStartingUp);
  far = platform::serial::FarEnd::Create(u"COM3");
  ASSERT_NE(far, nullptr);
  // The retry wait has to run out first, so this needs the clock moved where the first start did
  // not.
  ASSERT_TRUE(AdvanceUntil([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  CloseHandle(location);
}

TEST_F(SourcesTest, WithoutRetriesAMissingFileEndsTheWorker) {
  // A wait of 0 means no retry: the first failed start ends the worker even though the client
  // stays open.
  retry_wait_text_ = "00000000";
  TearDown();
  SetUp();
  HANDLE state = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api, 0, nullptr, state), 0u);
  EXPECT_TRUE(Eventually([&] { return !fixmux_->WorkerRunning(); }));
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceOff);
  EXPECT_TRUE(Signalled(state));
  // One access line shows that the file was tried once and not again.
  EXPECT_EQ(CountLines("Accessing fake GPS via static file"), 1u);
  CloseHandle(state);
}

TEST_F(SourcesTest, PollSelectsTheEngineDriverThatCannotStartYet) {
  current_ = "Engine";
  TearDown();
  SetUp();
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api), 0u);
  ASSERT_TRUE(Eventually([&] { return CountLines("Sleeping for <1000> ms") == 1; }));
  // The lower-case "poll" of the registry is accepted, and one start was tried before the wait.
  EXPECT_EQ(CountLines("Accessing GPS via Poll - VMO Interface"), 1u);
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceStartingUp);
}

}  // namespace
}  // namespace gps::fixmux::testing
