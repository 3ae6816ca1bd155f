// Lifecycle: service states and their errors, power capabilities and the power gate.
#include "gps/fixmux/tests/fixture.h"

namespace gps::fixmux::testing {
namespace {

// Both locals start at values the call has to replace: a success that wrote nothing would leave
// returned at 0 and fail the count check. The checks are non-fatal, so the caller still gets
// whatever state holds.
DWORD Status(Fixmux& fixmux) {
  DWORD state = 0xFF, returned = 0;
  EXPECT_TRUE(fixmux.GPD_IOControl(GPD_INSTANCE_CONTEXT, IOCTL_SERVICE_STATUS, nullptr, 0,
                                   reinterpret_cast<PBYTE>(&state), 4, &returned));
  EXPECT_EQ(returned, 4u);
  return state;
}

// Sends one service control code and gives back the result with its error. The last error is
// cleared first, so a failure that sets none shows as 0 and not as the leftover of an earlier
// call.
BOOL Service(Fixmux& fixmux, DWORD code, DWORD* error) {
  SetLastError(0);
  const BOOL ok = fixmux.GPD_IOControl(GPD_INSTANCE_CONTEXT, code, nullptr, 0, nullptr, 0, nullptr);
  *error = ok ? 0 : GetLastError();
  return ok;
}

// The overlay is imported after the base keys and before GPD_Init, so its IsEnabled of 0 replaces
// the base value of 1 by the time the driver starts.
class DisabledAtBootTest : public FixmuxFixture {
 protected:
  std::string ExtraRegistry() const override {
    return "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\GPS Intermediate Driver]\n"
           "\"IsEnabled\"=dword:00000000\n";
  }
};

TEST_F(DisabledAtBootTest, ServiceStaysOffUntilAStartWithIsEnabledSet) {
  EXPECT_EQ(Status(*fixmux_), kServiceOff);
  // Init itself succeeded, as SetUp asserts, but the activation callback was not called, so a
  // disabled service leaves the port alone.
  EXPECT_TRUE(activations_.empty());
  // The context is opened while the service is off and used again at the end of the test, once the
  // service runs.
  const DWORD_PTR api = OpenApi();
  DWORD error = 0;
  EXPECT_EQ(OpenClient(api, 0, nullptr, nullptr, &error), 0u);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_READY));

  struct Step {
    DWORD code;
    BOOL ok;
    DWORD error;
    DWORD state_after;
  };
  // Stopping a stopped service gives a different error from starting a disabled one, and none of
  // the three refusals may change the state.
  const Step disabled[] = {
      {IOCTL_SERVICE_STOP, FALSE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, kServiceOff},
      {IOCTL_SERVICE_START, FALSE, ERROR_SERVICE_DISABLED, kServiceOff},
      {IOCTL_SERVICE_REFRESH, FALSE, ERROR_SERVICE_DISABLED, kServiceOff},
  };
  for (const Step& s : disabled) {
    EXPECT_EQ(Service(*fixmux_, s.code, &error), s.ok) << std::hex << s.code;
    EXPECT_EQ(error, s.error) << std::hex << s.code;
    EXPECT_EQ(Status(*fixmux_), s.state_after);
  }

  // Only the registry changes here and the driver is not told, so the next start has to read
  // IsEnabled afresh.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kGpsKey, u"IsEnabled", 1);
  // The rows depend on their order: the first start makes the second one a duplicate, and the stop
  // is what lets the refresh meet a stopped service.
  const Step enabled[] = {
      {IOCTL_SERVICE_START, TRUE, 0, kServiceOn},
      {IOCTL_SERVICE_START, FALSE, ERROR_SERVICE_ALREADY_RUNNING, kServiceOn},
      {IOCTL_SERVICE_STOP, TRUE, 0, kServiceOff},
      {IOCTL_SERVICE_REFRESH, TRUE, 0, kServiceOn},  // refresh of a stopped service starts it
  };
  for (const Step& s : enabled) {
    EXPECT_EQ(Service(*fixmux_, s.code, &error), s.ok) << std::hex << s.code;
    EXPECT_EQ(error, s.error) << std::hex << s.code;
    EXPECT_EQ(Status(*fixmux_), s.state_after);
  }
  // The start activated the port.
  EXPECT_EQ(fixmux_->MuxPrefix(), u"COM8:");
  EXPECT_NE(OpenClient(api), 0u);
}

using LifecycleTest = FixmuxFixture;

TEST_F(LifecycleTest, InitStartsTheServiceAndActivatesThePort) {
  EXPECT_EQ(Status(*fixmux_), kServiceOn);
  EXPECT_EQ(fixmux_->DeviceState(), kDeviceOff);
  // Fatal on a mismatch, because the next line indexes element 0.
  ASSERT_EQ(activations_.size(), 1u);
  EXPECT_EQ(activations_[0], kActiveDeviceKey);
  // DriverInterface "COM8:" has to reach the active device key as Prefix "COM" and Index 8 before
  // activation, since the callback reads both there and would otherwise record an empty string and
  // 0xFFFF.
  EXPECT_EQ(activated_prefix_, u"COM");
  EXPECT_EQ(activated_index_, 8u);
  EXPECT_EQ(fixmux_->MuxPrefix(), u"COM8:");
  EXPECT_FALSE(fixmux_->WorkerRunning());  // the worker waits for the first client
  // Later Init calls are the multiplexer instance's.
  EXPECT_EQ(fixmux_->GPD_Init(nullptr, reinterpret_cast<LPCVOID>(MUX_ACTIVATION_PARAM)), MUX_INSTANCE_CONTEXT);
  SetLastError(0);
  EXPECT_EQ(fixmux_->COM_Init(reinterpret_cast<LPCVOID>(1)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The port's Deinit refuses the driver's own context; the fixture's deactivation callback passes
  // MUX_INSTANCE_CONTEXT instead.
  EXPECT_FALSE(fixmux_->COM_Deinit(GPD_INSTANCE_CONTEXT));
  EXPECT_EQ(fixmux_->GPD_Open(0x1234, 0, 0), 0u);
}

TEST_F(LifecycleTest, StatusNeedsFourBytes) {
  DWORD word = 0;
  SetLastError(0);
  // Three bytes is one short of the DWORD state. The call after it has the right size but a null
  // buffer, and must fail too.
  EXPECT_FALSE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_SERVICE_STATUS, nullptr, 0, &word, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_SERVICE_STATUS, nullptr, 0, nullptr, 4));
  // The same answer through the port's serial emulation.
  DWORD returned = 0;
  EXPECT_TRUE(fixmux_->COM_IOControl(1, IOCTL_SERVICE_STATUS, nullptr, 0, reinterpret_cast<PBYTE>(&word), 4, &returned));
  EXPECT_EQ(word, kServiceOn);
}

TEST_F(LifecycleTest, RefreshWithoutWorkerKeepsAnUnchangedPortAndMovesAChangedOne) {
  // A reader and ring data with no worker running.
  fixmux_->Locked([&] { ASSERT_NE(fixmux_->Tables().CreateReader(0, GetCurrentProcessId()), nullptr); });
  const std::string bytes = "$GPTXT,1*00\r\n";
  fixmux_->AddData(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  const DWORD before = fixmux_->Multiplexer().WriteOffset();
  // The offset must be nonzero here, or the later check for 0 could not tell a dropped ring from
  // one that was never filled.
  ASSERT_NE(before, 0u);
  DWORD error = 0;
  // DriverInterface still reads "COM8:", so the refresh succeeds without touching the port: the
  // reader, the ring offset and the activation count all stay as they were.
  EXPECT_TRUE(Service(*fixmux_, IOCTL_SERVICE_REFRESH, &error));
  EXPECT_EQ(fixmux_->ReaderCount(), 1u);
  EXPECT_EQ(fixmux_->Multiplexer().WriteOffset(), before);
  EXPECT_EQ(deactivations_, 0);
  EXPECT_EQ(activations_.size(), 1u);

  // A new port name makes the next refresh deactivate the old port, which loses the reader and the
  // ring, and activate again with "GPD3:" split into "GPD" and 3.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kMultiplexerKey, u"DriverInterface", u"GPD3:");
  EXPECT_TRUE(Service(*fixmux_, IOCTL_SERVICE_REFRESH, &error));
  EXPECT_EQ(deactivations_, 1);
  EXPECT_EQ(fixmux_->ReaderCount(), 0u);
  EXPECT_EQ(fixmux_->Multiplexer().WriteOffset(), 0u);
  EXPECT_FALSE(fixmux_->Multiplexer().HasRing());
  EXPECT_EQ(activated_prefix_, u"GPD");
  EXPECT_EQ(activated_index_, 3u);
  EXPECT_EQ(fixmux_->MuxPrefix(), u"GPD3:");
  EXPECT_EQ(Status(*fixmux_), kServiceOn);
}

TEST_F(LifecycleTest, StopThenUnload) {
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api), 0u);
  EXPECT_TRUE(fixmux_->WorkerRunning());
  DWORD error = 0;
  // The checks below do not wait, so the stop must have ended the worker, deactivated the port and
  // deleted the driver object before it returns.
  EXPECT_TRUE(Service(*fixmux_, IOCTL_SERVICE_STOP, &error));
  EXPECT_EQ(Status(*fixmux_), kServiceOff);
  EXPECT_FALSE(fixmux_->WorkerRunning());
  EXPECT_EQ(deactivations_, 1);
  EXPECT_EQ(calls_.deleted.load(), 1);
  // TearDown still closes the API context and calls GPD_Deinit once more, so both calls also run
  // on a driver that is already unloading.
  EXPECT_TRUE(fixmux_->GPD_Deinit(GPD_INSTANCE_CONTEXT));
  EXPECT_EQ(fixmux_->ServiceState(), kServiceUnloading);
}

TEST_F(LifecycleTest, PowerCapabilitiesAndStates) {
  uint8_t caps[48];
  // The 0xAA fill exposes bytes the call leaves unwritten: the whole record is compared, so the 45
  // bytes not set in expected must come back as 0.
  std::memset(caps, 0xAA, sizeof caps);
  DWORD returned = 0;
  ASSERT_TRUE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, 48, &returned));
  EXPECT_EQ(returned, 48u);
  uint8_t expected[48] = {};
  expected[0] = 0x11;
  expected[1] = 0x10;
  expected[44] = 1;
  EXPECT_EQ(std::memcmp(caps, expected, 48), 0);
  SetLastError(0);
  EXPECT_FALSE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, 47, &returned));
  EXPECT_EQ(GetLastError(), 0u);  // short power buffers fail without a last error

  DWORD state = 9;
  ASSERT_TRUE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_GET, nullptr, 0, &state, 4, &returned));
  EXPECT_EQ(state, 0u);
  // The queried state travels in the output buffer, as in SetPower. 4 is accepted and 5 is
  // refused.
  DWORD query = 4;
  EXPECT_TRUE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_QUERY, nullptr, 0, &query, 4));
  query = 5;
  EXPECT_FALSE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_QUERY, nullptr, 0, &query, 4));
  EXPECT_TRUE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_RELATIONSHIP, nullptr, 0, nullptr, 0));

  ASSERT_TRUE(SetPower(3));
  EXPECT_EQ(fixmux_->PowerState(), 3u);
  // Below D0 only the power codes and the GPS API call pass the gate.
  DWORD word = 0;
  SetLastError(0);
  // The same status request works in state 0, so the failure comes from the power state alone; the
  // return to 0 below lets it through again.
  EXPECT_FALSE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_SERVICE_STATUS, nullptr, 0, &word, 4));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_AVAILABLE));
  ASSERT_TRUE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_GET, nullptr, 0, &state, 4));
  EXPECT_EQ(state, 3u);
  ASSERT_TRUE(SetPower(0));
  EXPECT_TRUE(Ioctl(GPD_INSTANCE_CONTEXT, IOCTL_SERVICE_STATUS, nullptr, 0, &word, 4));
}

TEST_F(LifecycleTest, RefreshWithTheWorkerRestartsTheDevice) {
  const DWORD_PTR api = OpenApi();
  ASSERT_NE(OpenClient(api), 0u);
  // The device comes on some time after the client opens, so the test waits; otherwise the refresh
  // could arrive before there is a running driver to replace.
  ASSERT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  DWORD error = 0;
  EXPECT_TRUE(Service(*fixmux_, IOCTL_SERVICE_REFRESH, &error));
  EXPECT_EQ(Status(*fixmux_), kServiceOn);
  // The old driver object went and a new one started for the client.
  EXPECT_TRUE(Eventually([&] { return calls_.deleted.load() >= 1 && calls_.starts.load() >= 2; }));
  EXPECT_TRUE(Eventually([&] { return fixmux_->DeviceState() == kDeviceOn; }));
  EXPECT_TRUE(fixmux_->WorkerRunning());
}

TEST_F(LifecycleTest, RefreshWhileDisabledStopsTheService) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kGpsKey, u"IsEnabled", 0);
  DWORD error = 0;
  // The service is running at this point, so the refused refresh must also switch it off, unlike
  // the disabled case above where it was off already.
  EXPECT_FALSE(Service(*fixmux_, IOCTL_SERVICE_REFRESH, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SERVICE_DISABLED));
  EXPECT_EQ(Status(*fixmux_), kServiceOff);
}

}  // namespace
}  // namespace gps::fixmux::testing
