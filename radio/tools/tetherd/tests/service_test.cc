// Tetherd's service controller in this process, without a radio: the USB start against a USB
// function controller stand-in (a device of the controller's class that names its client and
// takes switches, and makes the USB serial port appear when switched to the modem), the port
// holder's window ("ZU Zaduve") told before and after, the applet mode, IrDA against an OBEX
// service stand-in (also one stuck in a transitional state, on the manual clock), the phone
// status while connected, the monitor's posts from the board's data counters (\Windows\BoardOal.dll)
// and the configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hardware/board/kernel_io.h"
#include "platform/com/unknown.h"
#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ossvcs/ossvcs.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "radio/tools/tetherd/service.h"

namespace tetherd {
namespace {

using platform::serial::FarEnd;
using platform::testing::Eventually;

constexpr DWORD kWait = 20000;
// SetUp advertises UFN1: under this class and TearDown withdraws it under the same one.
constexpr GUID kUsbFnClass = {0xE2BDC372, 0x598F, 0x4619, {0xBC, 0x50, 0x54, 0xB3, 0xF7, 0x84, 0x8D, 0x35}};

// The stand-ins' state, shared with the provider (one per test binary).
struct Peers {
  std::mutex lock;
  std::u16string client;                // the USB controller's current client
  std::vector<std::u16string> switches;  // the clients it was switched to
  // Called with the lock released, so it may use peers() itself.
  std::function<void()> on_modem;        // runs when switched to the modem client
  bool obex_present = false;
  // The stop control sets 0 and the start control sets 1; the test of a stuck service uses 2,
  // which neither control produces.
  DWORD obex_state = 1;
  // Counts status reads, which lets a test on the manual clock see that the service has come round
  // again.
  int obex_queries = 0;
  std::vector<DWORD> obex_controls;
};
// Built on first use and kept until the process ends, so the provider, which is registered only
// once, can refer to it from every test.
Peers& peers() {
  static Peers p;
  return p;
}

class UsbFnFile : public platform::devices::DeviceFile {
 public:
  BOOL Read(void*, DWORD, DWORD*) override { return FALSE; }
  BOOL Write(const void*, DWORD, DWORD*) override { return FALSE; }
  DWORD Seek(LONG, DWORD) override { return 0; }
  // Answers two controls, the query for the current client and the change of client, and refuses
  // others or wrong buffer sizes with FALSE. Names travel as two-byte characters, of which only
  // the low byte is used here, enough for the ASCII client names.
  BOOL IoControl(DWORD code, void* in, DWORD in_length, void* out, DWORD out_length, DWORD* returned) override {
    Peers& p = peers();
    std::function<void()> then;
    {
      std::lock_guard guard(p.lock);
      if (code == kIoctlUsbFnCurrentClient && out != nullptr && out_length >= kUsbFnClientInfoSize) {
        // Clearing the buffer first supplies both the high bytes and the terminating zero, so the
        // loop only has to fill every second byte.
        std::memset(out, 0, out_length);
        auto* bytes = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < p.client.size(); ++i) {
          bytes[2 * i] = static_cast<uint8_t>(p.client[i]);
        }
        if (returned != nullptr) *returned = kUsbFnClientInfoSize;
        return TRUE;
      }
      if (code != kIoctlUsbFnChangeClient || in == nullptr || in_length != kUsbFnClientNameSize) return FALSE;
      std::u16string name;
      const auto* bytes = static_cast<const uint8_t*>(in);
      // Stops at the first zero character or at the last complete pair, so a name that fills the
      // buffer needs no terminator.
      for (size_t i = 0; i + 1 < in_length && bytes[i] != 0; i += 2) name.push_back(static_cast<char16_t>(bytes[i]));
      // Every change is recorded, even one to the client that is already current, so a needless
      // switch shows up in the tests.
      p.switches.push_back(name);
      p.client = name;
      if (name == u"USBSer_Class") then = p.on_modem;
    }
    // Runs outside the guarded block because the mutex is not recursive: a callback that looked at
    // peers() would otherwise lock up. It still finishes before the control returns, so the port
    // exists by the time the service goes on to open it.
    if (then) then();
    return TRUE;
  }
};

class ObexFile : public platform::devices::DeviceFile {
 public:
  BOOL Read(void*, DWORD, DWORD*) override { return FALSE; }
  BOOL Write(const void*, DWORD, DWORD*) override { return FALSE; }
  DWORD Seek(LONG, DWORD) override { return 0; }
  // Status reads are counted, and whatever else arrives is recorded in order and succeeds. Stop
  // and start take effect at once, so the next status read already finds a settled state.
  BOOL IoControl(DWORD code, void*, DWORD, void* out, DWORD out_length, DWORD* returned) override {
    Peers& p = peers();
    std::lock_guard guard(p.lock);
    if (code == IOCTL_SERVICE_STATUS && out != nullptr && out_length == 4) {
      ++p.obex_queries;
      std::memcpy(out, &p.obex_state, 4);
      if (returned != nullptr) *returned = 4;
      return TRUE;
    }
    p.obex_controls.push_back(code);
    if (code == IOCTL_SERVICE_STOP) p.obex_state = 0;
    if (code == IOCTL_SERVICE_START) p.obex_state = 1;
    return TRUE;
  }
};

// Registration happens once per process while the fixtures come and go, so the provider holds
// nothing of a single test and looks at peers() on each open.
void RegisterPeers() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::devices::RegisterDeviceProvider(
        [](std::u16string_view name, DWORD, DWORD, DWORD* error) -> std::shared_ptr<platform::devices::DeviceFile> {
          if (name == u"UFN1:") return std::make_shared<UsbFnFile>();
          if (name == u"OBX0:") {
            std::lock_guard guard(peers().lock);
            // Checked at every open, so a test can add the service after registration. When it is
            // absent the open fails with the same error as an unknown name.
            if (peers().obex_present) return std::make_shared<ObexFile>();
          }
          *error = ERROR_FILE_NOT_FOUND;
          return nullptr;
        });
  });
}

// The service with its posts recorded.
class RecordingService : public CModemService {
 public:
  // Replaces the delivery of the post with a record of it. The monitor calls this from its own
  // thread, hence the lock, which is released before waiters are woken.
  void PostStatus(uint32_t kind, uint32_t value) override {
    {
      std::lock_guard guard(lock_);
      posts_.emplace_back(kind, value);
    }
    changed_.notify_all();
  }
  // Returns a copy, so the caller can compare it while the monitor goes on posting.
  std::vector<std::pair<uint32_t, uint32_t>> Posts() {
    std::lock_guard guard(lock_);
    return posts_;
  }
  // The number is the total since the service was created, not the number of new posts, and false
  // means that the time ran out.
  bool WaitForPosts(size_t n) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(kWait), [&] { return posts_.size() >= n; });
  }
  // Lets a test run single monitor passes with chosen numbers, without starting the thread or
  // waiting for it.
  void Pass(int pass) { MonitorPass(pass); }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<uint32_t, uint32_t>> posts_;
};

class ServiceTest : public ::testing::Test {
 protected:
  // Peers outlives each test, so every field is put back here, before the controller is advertised
  // and a service can find it.
  void SetUp() override {
    RegisterPeers();
    {
      std::lock_guard guard(peers().lock);
      peers().client = u"USBSer_Class";
      peers().switches.clear();
      // A callback left by an earlier test holds a pointer to that test's fixture, which no longer
      // exists.
      peers().on_modem = nullptr;
      peers().obex_present = false;
      peers().obex_state = 1;
      peers().obex_queries = 0;
      peers().obex_controls.clear();
    }
    ASSERT_TRUE(AdvertiseInterface(&kUsbFnClass, u"UFN1:", TRUE));
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\USBSER_Class", u"Index", 5);
  }
  // The service goes first, while the controller and the port it may still be using are there. The
  // registry store closes last, after everything that could write to it.
  void TearDown() override {
    service_.reset();
    AdvertiseInterface(&kUsbFnClass, u"UFN1:", FALSE);
    computer_.reset();
    platform::reg::CloseStore();
  }
  RecordingService& Service() {
    if (!service_) service_ = std::make_unique<RecordingService>();
    return *service_;
  }
  void MakeComputer(const char16_t* name = u"COM5") {
    computer_ = FarEnd::Create(name);
    ASSERT_NE(computer_, nullptr);
  }
  // The computer's AT is answered by the service's port.
  void ExpectAnswers() {
    // The port must be open on the service's side before anything is written, and DTR is the sign
    // of that.
    ASSERT_TRUE(computer_->WaitForDtr(true, kWait));
    ASSERT_TRUE(computer_->Write("AT\r"));
    std::string got;
    // The reply may arrive in pieces, so they are joined until the full answer is there. An empty
    // read ends the loop and lets the comparison below fail instead of waiting for ever.
    while (got.find("\r\nOK\r\n") == std::string::npos) {
      std::string more = computer_->Read(kWait);
      if (more.empty()) break;
      got += more;
    }
    EXPECT_EQ(got, "\r\nOK\r\n");
  }
  std::vector<std::u16string> Switches() {
    std::lock_guard guard(peers().lock);
    return peers().switches;
  }

  // Declared first and therefore destroyed last, after the service and the computer's end that
  // depend on the device.
  platform::testing::TestDevice device_;
  std::unique_ptr<FarEnd> computer_;
  std::unique_ptr<RecordingService> service_;
};

// The port holder's window, played here: what Tetherd posted to it.
class PortHolder {
 public:
  // The default window procedure is enough, as the messages are posted and Taken picks them from
  // the queue. That queue belongs to the creating thread, so Taken has to be called on the same
  // one.
  PortHolder() {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = kPortHolderClass;
    RegisterClass(&wc);
    window_ = CreateWindow(kPortHolderClass, u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  // The window has to go before its class, since a class with a live window cannot be
  // unregistered.
  ~PortHolder() {
    DestroyWindow(window_);
    UnregisterClass(kPortHolderClass, nullptr);
  }
  // Removes what it returns, so each call gives only the messages posted since the last one.
  std::vector<WPARAM> Taken() {
    std::vector<WPARAM> values;
    MSG msg{};
    while (PeekMessage(&msg, window_, kPortHolderMessage, kPortHolderMessage, PM_REMOVE)) values.push_back(msg.wParam);
    return values;
  }

 private:
  HWND window_ = nullptr;
};

TEST_F(ServiceTest, UsbStartSwitchesTheControllerOnlyWhenItMust) {
  struct Row {
    const char* legend;
    std::u16string client;
    bool port_there;
    std::vector<std::u16string> at_start, at_stop;
    // What the port holder heard by the time the port answers: 0 release it (the modem client was
    // up, so it may hold it), 1 free again (the port opened before the switch was closed).
    std::vector<WPARAM> holder_at_start;
  };
  // The at_stop lists include the switches made at the start, because the record is cleared only
  // at the beginning of a row. Under Serial_Class the start adds USBSer_Class and the stop adds
  // Serial_Class, which makes two entries.
  const std::vector<Row> rows = {
      {"the modem client is already there", u"USBSer_Class", true, {}, {}, {0}},
      {"synchronisation: to the modem and back", u"Serial_Class", true, {u"USBSer_Class"}, {u"USBSer_Class", u"Serial_Class"}, {1}},
      {"no port under RNDIS: to the modem and back", u"RNDIS", false, {u"USBSer_Class"}, {u"USBSer_Class", u"RNDIS"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    {
      std::lock_guard guard(peers().lock);
      peers().client = row.client;
      peers().switches.clear();
      // Plays the port that appears with the modem client. Only the RNDIS row depends on it; in
      // the other rows the port already exists and is left alone.
      peers().on_modem = [this] {
        if (!computer_) MakeComputer();
      };
    }
    // Drops the previous row's port, otherwise the RNDIS row would find one that should not be
    // there yet.
    computer_.reset();
    if (row.port_there) MakeComputer();
    PortHolder holder;
    ASSERT_TRUE(Service().Start(kTypeUsb));
    EXPECT_EQ(Switches(), row.at_start);
    // Comes before the holder's messages are read: once the port has answered, the posts that
    // belong to the start have been made.
    ExpectAnswers();
    EXPECT_EQ(holder.Taken(), row.holder_at_start);
    Service().Stop();
    EXPECT_EQ(Switches(), row.at_stop);
    EXPECT_TRUE(computer_->WaitForDtr(false, kWait));
    // The start's messages were taken above, so this is the stop's alone: a single 1 in every row,
    // whether or not the client was switched.
    EXPECT_EQ(holder.Taken(), std::vector<WPARAM>{1});
    // The next row gets a new service, so nothing remembered about the previous client carries
    // over.
    service_.reset();
  }
}

TEST_F(ServiceTest, TheUsbPortNameComesFromItsIndex) {
  EXPECT_EQ(CUsbSerialLink().PortName(), u"COM5:");
  // Keeps the key in place with another value, so the fallback to COM0: comes from the missing
  // Index and not from a missing key.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\USBSER_Class", u"Other", 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\USBSER_Class", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegDeleteValue(key, u"Index");
  RegCloseKey(key);
  EXPECT_EQ(CUsbSerialLink().PortName(), u"COM0:");
  // No index has been written for infrared at this point, so this is its own default, 3, and not
  // the USB one.
  EXPECT_EQ(CIrComLink().PortName(), u"COM3:");
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\IrCOMM", u"Index", 7);
  EXPECT_EQ(CIrComLink().PortName(), u"COM7:");
}

TEST_F(ServiceTest, AppletModeOnlyHoldsTheUsbPort) {
  MakeComputer();
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kTetherdKey, u"Applet", u"TRUE");
  ASSERT_TRUE(Service().Start(kTypeUsb));
  EXPECT_FALSE(Service().tether().pc.IsOpen());
  EXPECT_TRUE(Switches().empty());
  // The start succeeded without opening the modem port object, so a failing open is the evidence
  // that the port is held. Both null and the invalid handle count as failure.
  HANDLE second = CreateFile(u"COM5:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(second == INVALID_HANDLE_VALUE || second == nullptr);
  Service().Stop();
  // The same open now succeeds, which shows that Stop let go of the port.
  second = CreateFile(u"COM5:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_FALSE(second == INVALID_HANDLE_VALUE || second == nullptr);
  CloseHandle(second);
}

TEST_F(ServiceTest, IrdaStopsObexAndReleaseStartsItAgain) {
  // Infrared uses COM3 here because no index is set for it.
  MakeComputer(u"COM3");
  {
    std::lock_guard guard(peers().lock);
    peers().obex_present = true;
  }
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Obex", u"IsEnabled", 1);
  ASSERT_TRUE(Service().Start(kTypeIrda));
  // The default of 9 keeps a missing value from passing as the expected 0.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Obex", u"IsEnabled", 9), 0u);
  ExpectAnswers();
  Service().Stop();
  Service().irda().Release();
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Obex", u"IsEnabled", 9), 1u);
  std::lock_guard guard(peers().lock);
  // Exactly one stop and one start, in this order, for the whole cycle of Start, Stop and Release.
  EXPECT_EQ(peers().obex_controls, (std::vector<DWORD>{IOCTL_SERVICE_STOP, IOCTL_SERVICE_START}));
}

TEST_F(ServiceTest, AnObexServiceThatStaysInTransitionFailsTheStartAfterSixtySeconds) {
  MakeComputer(u"COM3");
  {
    std::lock_guard guard(peers().lock);
    peers().obex_present = true;
    peers().obex_state = 2;
  }
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Obex", u"IsEnabled", 1);
  // Created before the thread starts, as the lazy creation in Service() has no lock of its own.
  RecordingService& service = Service();
  // In place before the start begins, so that its pauses run on this clock and the test need not
  // wait in real time.
  platform::ManualClock clock;
  std::atomic<bool> done{false};
  // Starts out true, so the check after the join can only pass if Start really returned false.
  bool started = true;
  std::thread starting([&] {
    started = service.Start(kTypeIrda);
    done = true;
  });
  // Each state read that finds no settled state pauses 250 ms on the clock: the clock moves on
  // once the read came (again if the pause had not begun yet).
  auto queries = [] {
    std::lock_guard guard(peers().lock);
    return peers().obex_queries;
  };
  for (int i = 0; i < 5000 && !done; ++i) {
    // Read before the clock moves. Taken afterwards, it could already include the new query, and
    // the loop below would then wait for one more.
    const int before = queries();
    clock.Advance(kObexStatePauseMs);
    // Waits up to about 50 ms for the next query and leaves early when it comes. If none came, the
    // outer loop advances the clock once more.
    for (int spin = 0; spin < 50 && !done && queries() == before; ++spin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // After the join the plain bool can be read without a lock, because the other thread has
  // finished writing it.
  starting.join();
  EXPECT_FALSE(started);
  EXPECT_FALSE(service.tether().pc.IsOpen());
  std::lock_guard guard(peers().lock);
  // An exact count: the service neither gives up early nor asks again after the last try. The
  // check below adds that it sent no stop or start to a service that had not settled.
  EXPECT_EQ(peers().obex_queries, kObexStateTries);
  EXPECT_TRUE(peers().obex_controls.empty());
}

TEST_F(ServiceTest, TheMonitorPostsTheCountersOfTheCurrentChannelOnly) {
  RecordingService& service = Service();
  service.tether().channel_index = 1;
  service.Pass(1);
  EXPECT_TRUE(service.Posts().empty());
  board::AddDataCounts(1, 100, 0);
  // Traffic on the other channel, which must not appear among the posts.
  board::AddDataCounts(0, 5, 5);
  service.Pass(2);
  EXPECT_EQ(service.Posts(), (std::vector<std::pair<uint32_t, uint32_t>>{{kStatusSent, 100}}));
  board::AddDataCounts(1, 0, 7);
  service.Pass(3);
  // Nothing changed since pass 3, so this pass must add no post.
  service.Pass(4);
  EXPECT_EQ(service.Posts(),
            (std::vector<std::pair<uint32_t, uint32_t>>{{kStatusSent, 100}, {kStatusReceived, 7}}));
  // The idle timer is reset every 61st pass, with traffic or without.
  const uint32_t before = platform::power::IdleTimer().count;
  service.Pass(60);
  EXPECT_EQ(platform::power::IdleTimer().count, before);
  service.Pass(61);
  EXPECT_EQ(platform::power::IdleTimer().count, before + 1);
  // A running service's monitor does the same on its own thread.
  MakeComputer();
  ASSERT_TRUE(service.Start(kTypeUsb));
  // Chosen again once the service runs and before the count is added, so the monitor is looking at
  // channel 1 when its counter moves.
  service.tether().channel_index = 1;
  board::AddDataCounts(1, 1, 0);
  // Two posts are left from the passes above, so the third is the one made by the monitor's
  // thread.
  EXPECT_TRUE(service.WaitForPosts(3));
  // The posted value is the running total, 100 + 1, and not the single unit just added.
  EXPECT_EQ(service.Posts().back(), (std::pair<uint32_t, uint32_t>{kStatusSent, 101}));
  service.Stop();
}

TEST_F(ServiceTest, WhileConnectedTheShellKeepsSeeingTheDataCall) {
  const std::u16string state_name = platform::ossvcs::StateValueName(platform::ossvcs::kStateDataCall);
  auto os_state = [&] {
    return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, platform::ossvcs::kStateKey, state_name, 0);
  };
  RecordingService& service = Service();
  // An idle service (Start enabled) is never connected.
  service.SetConnected(true);
  EXPECT_TRUE(service.Posts().empty());
  EXPECT_FALSE(service.IsConnected());
  // Set by hand, which lets the connected state be tested without opening a port.
  service.idle = false;
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"Status", kPhoneStatusDataCall);
  service.SetConnected(true);
  EXPECT_TRUE(service.IsConnected());
  EXPECT_EQ(service.Posts(), (std::vector<std::pair<uint32_t, uint32_t>>{{kStatusConnected, 1}}));
  EXPECT_EQ(os_state() & kPhoneStatusDataCall, kPhoneStatusDataCall);
  // A shell component clears the data-call bit: it is set again.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"Status", 0x20);
  // The correction comes from a watch and not from a call made here, so it has to be waited for.
  // The 0x20 written by the other component must survive, as only the data-call bit is added.
  EXPECT_TRUE(Eventually([] {
    return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"Status", 0) == (0x20 | kPhoneStatusDataCall);
  }));
  service.SetConnected(false);
  EXPECT_EQ(service.Posts().back(), (std::pair<uint32_t, uint32_t>{kStatusConnected, 0}));
  EXPECT_EQ(os_state() & kPhoneStatusDataCall, 0u);
  // The window's marks make the service report itself connected.
  service.data_call_mark = true;
  EXPECT_TRUE(service.IsConnected());
}

TEST_F(ServiceTest, ConfigurationAndThePreset) {
  RecordingService& service = Service();
  // False means that there was no stored configuration; the defaults checked below still apply.
  EXPECT_FALSE(service.LoadConfig());
  EXPECT_TRUE(service.preset_gprs);
  EXPECT_EQ(service.preset_apn, u"internet");
  EXPECT_EQ(service.tether().gprs_address, "*99");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kTetherdKey, u"GPRS Address", u"*98");
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kTetherdKey, u"Hide IrDA", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kTetherdKey, u"Preset GPRS", 0);
  EXPECT_TRUE(service.LoadConfig());
  EXPECT_EQ(service.tether().gprs_address, "*98");
  EXPECT_TRUE(service.hide_irda);
  // Only the IrDA value was written, so the other types keep their default and stay visible.
  EXPECT_FALSE(service.hide_usb);
  EXPECT_FALSE(service.preset_gprs);
  // Turning the preset off leaves the access point name alone, so it is there when the preset is
  // turned on again.
  EXPECT_EQ(service.preset_apn, u"internet");
  service.preset_gprs = true;
  service.preset_apn = u"apn.example";
  service.SavePreset();
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kTetherdKey, u"Preset GPRS", 0), 1u);
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, kTetherdKey, u"Preset GPRS APN", u""), u"apn.example");
}

TEST_F(ServiceTest, MultiNaiMarksTheTetherModeWhileRunningAndStopTwiceIsHarmless) {
  MakeComputer();
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kTetherdKey, u"Multi-NAI", 1);
  // Stands for a mark left from earlier. The check after Stop reads back its default of 9, which
  // means that the value has been removed and not merely set to 0.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kTetherdKey, u"Connected", 1);
  RecordingService& service = Service();
  // Needed before Start, since the Multi-NAI setting reaches the service through the
  // configuration.
  ASSERT_TRUE(service.LoadConfig());
  ASSERT_TRUE(service.Start(kTypeUsb));
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"TETHER_NAI", 9), 1u);
  service.Stop();
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"TETHER_NAI", 9), 0u);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kTetherdKey, u"Connected", 9), 9u);
  // A value that the service does not write in this test: if the second Stop did its work again,
  // the 5 would be overwritten with 0.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"TETHER_NAI", 5);
  service.Stop();
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"TETHER_NAI", 9), 5u);
  EXPECT_FALSE(service.Running());
}

}  // namespace
}  // namespace tetherd
