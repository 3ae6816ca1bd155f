// SDH1: loaded by an in-process device manager from Cardslot.reg after DEX1: of Boardkit, over the
// simulated modem: the slots' supplies go off through DEX1: at start, the power IOCTLs answer
// through the device file, and a card in slot 0 comes up through the module's SD bus.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "bsp/cardslot/cardslot.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "hardware/board/sd_card.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// Polls every 10 ms for up to 1000 rounds, about 10 s of real time. The last call decides the
// result, so a condition met during the final sleep still counts.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class CardslotDevmgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(BOARDKIT_REG, &error), ERROR_SUCCESS) << error.message;
    ASSERT_EQ(platform::reg::ImportFile(CARDSLOT_REG, &error), ERROR_SUCCESS) << error.message;
    // With these three keys gone, LoadAll finds just the two drivers that Load asserts.
    for (const char16_t* other : {u"Drivers\\BuiltIn\\I2C", u"Drivers\\BuiltIn\\ZYL", u"Drivers\\BuiltIn\\MIS"}) {
      RegDeleteKey(HKEY_LOCAL_MACHINE, other);
    }
    board::ResetDexSlotTable(8);
    // The responder stands before Load runs, because the slots' supplies are switched through the
    // modem while the drivers load.
    responder_.emplace();
    responder_->SetDefault(board::DexRule{board::DexAnswer::kDone, true, 0, 0});
  }
  // Undoes the setup in reverse: the device file is closed while its driver is still loaded, the
  // manager goes while the modem still answers, and the registry store closes last.
  void TearDown() override {
    if (sdh_ != INVALID_HANDLE_VALUE) CloseHandle(sdh_);
    manager_.reset();
    responder_.reset();
    platform::reg::CloseStore();
  }
  void Load() {
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 2u);
    sdh_ = CreateFile(u"SDH1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sdh_, INVALID_HANDLE_VALUE);
  }
  // The state travels both ways in the output buffer, with no input buffer: the caller puts the
  // asked state in and finds the state actually taken there afterwards, for example 2 in and 4
  // back.
  BOOL SetPower(DWORD* state) {
    return DeviceIoControl(sdh_, IOCTL_POWER_SET, nullptr, 0, state, sizeof *state, nullptr, nullptr);
  }

  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
  std::optional<board::DexResponder> responder_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE sdh_ = INVALID_HANDLE_VALUE;
};

TEST_F(CardslotDevmgrTest, SuppliesGoThroughDex1AndThePowerIoctlsAnswer) {
  Load();
  // These are checked without polling, so the supplies must have been switched off by the time
  // Load returns.
  EXPECT_TRUE(capture_.Contains("Turn off PMIC VREG[0x2000000]"));
  EXPECT_TRUE(capture_.Contains("Turn off PMIC VREG[0x20000]"));
  EXPECT_TRUE(capture_.Contains("Turn off PMIC VREG[0x200000]"));
  EXPECT_FALSE(capture_.Contains("IOCTL_DEX_ONOFF_PMIC_VREG ERROR"));
  DWORD state = 2;
  ASSERT_TRUE(SetPower(&state));
  EXPECT_EQ(state, 4u);
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(sdh_, IOCTL_POWER_GET, nullptr, 0, &got, sizeof got, nullptr, nullptr));
  EXPECT_EQ(got, 4u);
  // A refused state and, below, an unknown control code both fail with ERROR_INVALID_PARAMETER.
  state = 5;
  EXPECT_FALSE(SetPower(&state));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(DeviceIoControl(sdh_, 0x321010, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(CardslotDevmgrTest, ACardInSlot0IsPoweredThroughDex1) {
  const auto image = device_.Folder() / "card.img";
  {
    // Writing one byte at the last position gives the file its full length of 64 blocks, and the
    // scope closes it before the card is inserted.
    std::ofstream out(image, std::ios::binary);
    out.seekp(64 * board::kSdBlockBytes - 1);
    out.put('\0');
  }
  ASSERT_TRUE(board::InsertSdCard(0, image.string(), board::SdCardKind::kMicroSd));
  // Manual-reset and signalled from the start, so a wait on it passes at once and it stays set for
  // later waiters. It has to exist before the driver loads.
  platform::UniqueHandle shell_ready(CreateEvent(nullptr, TRUE, TRUE, bsp::cardslot::kShellReadyEvent));
  Load();
  EXPECT_TRUE(Eventually([this] { return capture_.Contains("Turn on PMIC VREG[0x2000000]"); }));
  EXPECT_TRUE(Eventually([] { return board::SdCommandCount(0) > 0; })) << "the bus identifies the card";
}

}  // namespace
