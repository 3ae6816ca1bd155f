// GPD_IOControl and COM_IOControl of a Fixmux in this process on any input, as calls of an
// untrusted client whose only memory is the input and output buffers. Input: u8 code selector,
// u8 output size / 4, then the input record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gps/fixmux/fixmux.h"
#include "hardware/gps/scripted_driver.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace gps::fixmux;

// The codes worth reaching (no waits on the clock: no wait-on-mask, no Cell-ID wait).
constexpr DWORD kCodes[] = {
    IOCTL_GPS_API_CALL, IOCTL_POWER_CAPABILITIES, IOCTL_POWER_GET, IOCTL_POWER_SET,
    IOCTL_POWER_QUERY, IOCTL_POWER_RELATIONSHIP, IOCTL_SERVICE_STATUS, IOCTL_GPS_SERVER_BLOCK,
    IOCTL_GPS_SECURITY_BLOCK, IOCTL_GPS_EXTRA_BLOCK, IOCTL_GPS_CONTROL_8, IOCTL_GPS_CONTROL_4,
    IOCTL_GPS_TIME_INJECTION, IOCTL_GPS_INITIATE_ASSISTANCE, IOCTL_GPS_ASSISTANCE_PART,
    IOCTL_GPS_AUTO_ASSISTANCE, IOCTL_GPS_ASSISTANCE_VALIDITY, 0x0107001C, 0x01070024, 0x0107002C,
    0x01070034, 0x01070038, 0x01070040, 0x01070044, 0x01070048, 0x01070050, 0x01070054,
    0x01070064, 0x01070068, IOCTL_PSL_NOTIFY, 0x1B0004, 0x1B0024, 0x1B0054, 0x12345678};

struct World {
  platform::testing::TestDevice device;
  hardware::gps::DriverCalls calls;
  std::unique_ptr<Fixmux> fixmux;
  DWORD_PTR api = 0;
  World() {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kGpsKey, u"IsEnabled", 1);
    fixmux = std::make_unique<Fixmux>();
    fixmux->SetDriverFactory([this] { return std::make_unique<hardware::gps::ScriptedGpsDriver>(calls, true); });
    fixmux->GPD_Init(nullptr, nullptr);
  }
};

World& TheWorld() {
  static World world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  World& world = TheWorld();
  const DWORD code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  const DWORD out_size = static_cast<DWORD>(data[1]) * 4;
  std::vector<uint8_t> in(data + 2, data + size);
  std::vector<uint8_t> out(out_size);
  const DWORD caller = GetCurrentProcessId() + 1;
  DWORD returned = 0;
  {
    platform::devices::ClientCallScope scope(caller, false, {{in.data(), in.size()}, {out.data(), out.size()}});
    if (world.api == 0) world.api = world.fixmux->GPD_Open(GPD_INSTANCE_CONTEXT, 0, 0);
    world.fixmux->GPD_IOControl(world.api, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                out.empty() ? nullptr : out.data(), out_size, &returned);
    world.fixmux->COM_IOControl(1, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                out.empty() ? nullptr : out.data(), out_size, &returned);
  }
  // Back to D0 for the next input.
  DWORD d0 = 0;
  world.fixmux->GPD_IOControl(GPD_INSTANCE_CONTEXT, IOCTL_POWER_SET, nullptr, 0, reinterpret_cast<PBYTE>(&d0), 4, nullptr);
  return 0;
}
