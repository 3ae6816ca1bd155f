// displayhost in a process of its own with Screenpath on the simulated Toppoly panel; the test
// process is another process of the device: it serves DEX1: on the device manager's socket for
// the driver and calls ExtEscape, which reaches the driver through <device>/display.sock.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <memory>
#include <optional>
#include <vector>
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/escape_channel.h"
#include "platform/testing/eventually.h"

namespace displayhost::testing {

using platform::ui::gdi::DisplayEscapeSocketPath;

// Codes are int because ExtEscape takes them so; as input of QUERYESCSUPPORT the code asked about
// is sent as a four-byte Word.
inline constexpr int QUERYESCSUPPORT = 8;
inline constexpr int GETVFRAMEPHYSICAL = 6144;
inline constexpr int GETVFRAMELEN = 6145;
inline constexpr int DRVESC_SETSCREENROTATION = 6301;
inline constexpr int DRVESC_GETSCREENROTATION = 6302;
inline constexpr int IOCTL_AUTO_ADJUST_FPS = 100013;
inline constexpr int GETGXINFO = 0x20000;
inline constexpr int GETRAWFRAMEBUFFER = 0x20001;
inline constexpr int DRVESC_SET_KEYLIGHT = 0x1C210C;
// IOCTL_POWER_CAPABILITIES, IOCTL_POWER_GET and IOCTL_POWER_SET: platform/devices/devices.h.

class DeviceEnvironment : public ::testing::Environment {
 public:
  // One device serves the whole test program: it exists before the first test and goes after the
  // last. State kept in it therefore outlives a single test, which is why the fixture resets what
  // it relies on.
  void SetUp() override { device_ = std::make_unique<platform::testing::TestDevice>(); }
  void TearDown() override { device_.reset(); }

 private:
  std::unique_ptr<platform::testing::TestDevice> device_;
};
// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// object, so nothing here may free it.
inline const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);

// Copies the bytes out, so the offset need not be aligned for T. The offset plus the size of T
// must lie within the buffer; this is not checked.
template <typename T>
T At(const std::vector<uint8_t>& b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

// The bytes are in the machine's own order: on little-endian, 6144 becomes 00 18 00 00.
inline std::vector<uint8_t> Word(uint32_t v) {
  std::vector<uint8_t> w(4);
  std::memcpy(w.data(), &v, 4);
  return w;
}

// Polls `done` (real time, at most 60 s): displayhost starts and answers in another process.
inline bool Eventually(const std::function<bool()>& done) { return platform::testing::Eventually(done, 60000); }

// Works only for a child of this process. waitpid gives 0 while the child runs; once it has ended,
// this call reaps it and its exit status is gone, so later calls get -1 and still answer false.
inline bool Running(int pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

class DisplayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry entries must be there before LoadAll reads them; prefix DEX and index 1 make
    // the device DEX1:.
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Dll", u"Boardkit.dll");
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Prefix", u"DEX");
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Index", 1);
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"System\\GDI\\Drivers", u"Display", u"Screenpath.dll");
    // Driver globals can still hold what an earlier test left, so they start from 0 before the new
    // host runs.
    bsp::Store(bsp::Globals().DisplayHoldFlags, 0u);
    bsp::Store(bsp::Globals().DisplaySlowRefresh, 0u);
    bsp::Store(bsp::Globals().DisplayPowerLockCount, 0u);
    board::ResetDexSlotTable(4);
    responder_.emplace();
    responder_->SetDefault(board::DexRule{board::DexAnswer::kDone, true, 0, 0});
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_GE(manager_->LoadAll(), 1u);
    // Serving comes before the host is started, because the driver in it reaches DEX1: through
    // this socket.
    ASSERT_TRUE(manager_->Serve(platform::devices::ManagerSocketPath(platform::devices::ManagerKind::kDrivers)));
    host_.emplace(platform::Device::Current().Folder(), DISPLAYHOST_EXE, HostArgs());
    ASSERT_GT(host_->pid(), 0);
    dc_ = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc_, nullptr);
    // Ends on the first good answer or as soon as the host is gone, so a host that fails at start
    // does not cost the full 60 s. The check after it tells the two apart.
    ASSERT_TRUE(Eventually([&] {
      std::vector<uint8_t> out(4);
      return Call(GETVFRAMELEN, {}, &out) == 1 || !Running(host_->pid());
    }));
    ASSERT_TRUE(Running(host_->pid())) << "displayhost ended";
  }
  void TearDown() override {
    if (dc_ != nullptr) DeleteDC(dc_);
    // TearDown also runs after a failed ASSERT in SetUp, so each part may be absent. Wait is
    // reached only for a host Running has not reaped.
    if (host_ && host_->pid() > 0 && Running(host_->pid())) {
      ::kill(host_->pid(), SIGTERM);
      const int status = host_->Wait();
      // SIGTERM must lead to a normal exit with 0; a process killed by the signal fails WIFEXITED.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_FALSE(std::filesystem::exists(DisplayEscapeSocketPath())) << "the socket goes with it";
    }
    // The reverse of SetUp: the host uses the manager, and the manager's DEX driver needs the
    // responder.
    host_.reset();
    manager_.reset();
    responder_.reset();
  }

  // Called from SetUp rather than a constructor, so an override such as KeptScreenTest's takes
  // effect.
  virtual std::vector<std::string> HostArgs() const { return {"--panel", "toppoly"}; }

  // Clears the last error first, so a value read afterwards belongs to this call. A null `out`
  // means no output buffer, and an empty vector is passed as null with size 0.
  int Call(int code, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
    SetLastError(0);
    return ExtEscape(dc_, code, static_cast<int>(in.size()), reinterpret_cast<LPCSTR>(in.empty() ? nullptr : in.data()),
                     out ? static_cast<int>(out->size()) : 0,
                     reinterpret_cast<LPSTR>(out && !out->empty() ? out->data() : nullptr));
  }
  uint32_t PowerGet() {
    // 0xAAAA is not a state the tests expect, so an answer that wrote nothing shows up.
    std::vector<uint8_t> w = Word(0xAAAA);
    EXPECT_EQ(Call(IOCTL_POWER_GET, {}, &w), 1);
    return At<uint32_t>(w, 0);
  }

  std::optional<board::DexResponder> responder_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  std::optional<platform::testing::DeviceProcess> host_;
  HDC dc_ = nullptr;
};

}  // namespace displayhost::testing
