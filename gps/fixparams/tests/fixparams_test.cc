// Fixparams against Fixmux.dll in a device manager of the test process, without any GPD0:, and
// against a GPD0: of this test whose opens meet, for the shared lazy open.
#include "gps/fixparams/fixparams.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "gps/fixmux/fixmux.h"
#include "hardware/gps/scripted_driver.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/location/gps_device.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace gps::fixparams {
namespace {

using namespace platform::location;

// Fixmux is started by each test and not by a SetUp, so that a test can first make calls while
// GPD0: does not exist.
class FixmuxTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The client's handle is closed while the manager that serves it still exists; the registry
    // store goes last.
    if (client_ != nullptr) CloseHandle(client_);
    manager_.reset();
    platform::reg::CloseStore();
  }
  void StartFixmux() {
    platform::reg::ImportError error;
    // The registry has to be filled before LoadAll, which loads the device described there, and
    // the export can be looked up once the module is loaded. A failed ASSERT leaves this helper
    // but not the calling test.
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / "Fixmux.reg", &error), ERROR_SUCCESS)
        << error.message;
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
    using SetFactoryFn = BOOL (*)(gps::fixmux::DriverFactory);
    auto set_factory = reinterpret_cast<SetFactoryFn>(
        GetProcAddress(GetModuleHandle(u"Fixmux.dll"), "Fixmux_SetDriverFactory"));
    ASSERT_NE(set_factory, nullptr);
    ASSERT_TRUE(set_factory([this] { return std::make_unique<hardware::gps::ScriptedGpsDriver>(calls_, true); }));
  }
  // A GPS handle of this process, through an open of its own.
  DWORD OpenGpsHandle() {
    // Separate from the handle a DeviceRecord opens, so the tests also show that a GPS handle got
    // through one open works through another.
    client_ = CreateFile(u"GPD0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client_, INVALID_HANDLE_VALUE);
    DWORD handle = 0;
    GpsOpenCall call{};
    call.header.function = kGpsOpen;
    call.result = reinterpret_cast<uintptr_t>(&handle);
    EXPECT_TRUE(DeviceIoControl(client_, IOCTL_GPS_API_CALL, &call, sizeof call, nullptr, 0, nullptr, nullptr));
    EXPECT_NE(handle, 0u);
    return handle;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  // The drivers hold a reference to this. It is declared after manager_ and so would be destroyed
  // first; the reset in TearDown makes the manager go while it still exists.
  hardware::gps::DriverCalls calls_;
  HANDLE client_ = nullptr;
};

TEST_F(FixmuxTest, ParametersReachTheDriverThroughTheRecordsHandle) {
  StartFixmux();
  const DWORD gps = OpenGpsHandle();
  DeviceRecord record;
  DWORD words[2] = {20, 7};
  EXPECT_EQ(record.SetParam(gps, 3, reinterpret_cast<BYTE*>(words), sizeof words), 0u);
  EXPECT_TRUE(record.opened());
  DWORD out[2] = {};
  // In: the room in `out`; out: the bytes written, 8 for two DWORDs.
  DWORD size = sizeof out;
  EXPECT_EQ(record.GetParam(gps, 3, reinterpret_cast<BYTE*>(out), &size), 0u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(out[0], 20u);
  EXPECT_EQ(out[1], 7u);
  // The driver's errors come back as they are.
  DWORD bad[2] = {0, 2};
  EXPECT_EQ(record.SetParam(gps, 4, reinterpret_cast<BYTE*>(bad), sizeof bad),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // One above the handle that function 1 gave, so it belongs to no client.
  EXPECT_EQ(record.GetParam(gps + 1, 3, reinterpret_cast<BYTE*>(out), &size),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // no such client
}

TEST_F(FixmuxTest, WithoutTheDeviceTheOpensErrorAndAnotherTryNextCall) {
  DeviceRecord record;
  DWORD size = 4;
  DWORD out = 0;
  const DWORD error = record.GetParam(1, 3, reinterpret_cast<BYTE*>(&out), &size);
  EXPECT_NE(error, 0u);
  // The same open as the record makes, so its error can be compared without assuming a particular
  // code.
  HANDLE probe = CreateFile(u"GPD0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(probe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, GetLastError());
  // The failed open was not kept, so the same record can succeed below once the device is there.
  EXPECT_FALSE(record.opened());

  StartFixmux();
  const DWORD gps = OpenGpsHandle();
  DWORD words[2] = {30, 9};
  EXPECT_EQ(record.SetParam(gps, 3, reinterpret_cast<BYTE*>(words), sizeof words), 0u);
  EXPECT_TRUE(record.opened());
}

// GPD0: served by this test while `active`: each open waits until `wanted` opens have begun.
struct MeetingDevice {
  // Guards all the fields below, which the opening threads, the IOCTLs and the test share.
  std::mutex lock;
  std::condition_variable changed;
  // The provider stays registered after the test; while this is false it answers that there is no
  // such file.
  bool active = false;
  int wanted = 0;
  int opens = 0;
  int closes = 0;
  // Which file object took each API call. The addresses are compared and not followed.
  std::vector<const void*> ioctl_files;
};
MeetingDevice& Meeting() {
  static MeetingDevice device;
  return device;
}

class MeetingFile : public platform::devices::DeviceFile {
 public:
  BOOL Read(void*, DWORD, DWORD*) override { return FALSE; }
  BOOL Write(const void*, DWORD, DWORD*) override { return FALSE; }
  DWORD Seek(LONG, DWORD) override { return 0; }
  BOOL IoControl(DWORD code, void*, DWORD, void*, DWORD, DWORD*) override {
    std::lock_guard guard(Meeting().lock);
    if (code == IOCTL_GPS_API_CALL) Meeting().ioctl_files.push_back(this);
    // Writes nothing to the call's result word, so SetParam answers the 0 it started with.
    return TRUE;
  }
  void Closing() override {
    std::lock_guard guard(Meeting().lock);
    ++Meeting().closes;
  }
};

TEST(SharedOpenTest, TwoThreadsFirstCallsKeepOneHandle) {
  platform::testing::TestDevice device;
  // Keeps the provider from being registered twice when the test is repeated in one process.
  static std::once_flag registered;
  std::call_once(registered, [] {
    platform::devices::RegisterDeviceProvider(
        [](std::u16string_view name, DWORD, DWORD, DWORD* error) -> std::shared_ptr<platform::devices::DeviceFile> {
          MeetingDevice& m = Meeting();
          std::unique_lock guard(m.lock);
          if (!m.active || name != u"GPD0:") {
            *error = ERROR_FILE_NOT_FOUND;
            return nullptr;
          }
          // Counted before the wait: the first opener sees 1 of 2 and sleeps with the lock
          // released, the second makes it 2, wakes the first and goes straight on. The 30 s bound
          // turns a missing second opener into a failed check instead of a hang.
          ++m.opens;
          m.changed.notify_all();
          m.changed.wait_for(guard, std::chrono::seconds(30), [&] { return m.opens >= m.wanted; });
          return std::make_shared<MeetingFile>();
        });
  });
  {
    std::lock_guard guard(Meeting().lock);
    // The device outlives a run, so its counts start again from zero here.
    Meeting().opens = Meeting().closes = 0;
    Meeting().ioctl_files.clear();
    Meeting().active = true;
    Meeting().wanted = 2;
  }
  {
    DeviceRecord record;
    DWORD words[2] = {1, 2};
    // 99 is no expected answer, so a 0 below has to come from the call.
    DWORD results[2] = {99, 99};
    // Neither open returns until both have begun, so both threads have found the record without a
    // handle and both reach the exchange in Open. Without the meeting one thread could finish
    // first and the other would just reuse its handle.
    std::thread a([&] { results[0] = record.SetParam(5, 3, reinterpret_cast<BYTE*>(words), sizeof words); });
    std::thread b([&] { results[1] = record.SetParam(5, 3, reinterpret_cast<BYTE*>(words), sizeof words); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1], 0u);
    // Declared after `record`, so it is released first. The record's destructor closes the file,
    // and Closing takes this same lock.
    std::lock_guard guard(Meeting().lock);
    EXPECT_EQ(Meeting().opens, 2);
    EXPECT_EQ(Meeting().closes, 1);  // the later opener's own handle
    ASSERT_EQ(Meeting().ioctl_files.size(), 2u);
    // Both calls went through the one handle that was kept, including the call of the thread that
    // lost.
    EXPECT_EQ(Meeting().ioctl_files[0], Meeting().ioctl_files[1]);
  }
  std::lock_guard guard(Meeting().lock);
  EXPECT_EQ(Meeting().closes, 2);  // the record's handle went with it
  Meeting().active = false;
}

}  // namespace
}  // namespace gps::fixparams
