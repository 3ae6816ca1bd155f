// The IOCTL entries of I2C1:, LED1: and the miscellaneous device with any code, buffer and
// length. Byte 0 picks the driver (mod 3) and whether the buffers are null; bytes 1-4 the code
// (folded onto the driver's range); bytes 5-6 the input length, 7-8 the output length; the rest
// is the input. The I2C bus holds one device at 0x12.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bsp/boardkit/i2c_driver.h"
#include "bsp/boardkit/misc.h"
#include "bsp/lampctl/lamp_manager.h"
#include "hardware/board/i2c.h"

namespace {

struct Drivers {
  Drivers() { board::AddI2cDevice(0x12); }
  bsp::i2c::I2cDriver i2c;
  bsp::lampctl::LampManager lamp;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Drivers drivers;
  if (size < 9) return 0;
  const uint8_t selector = data[0];
  uint32_t code;
  std::memcpy(&code, data + 1, 4);
  const DWORD in_length = std::min<DWORD>(data[5] | (data[6] << 8), 4096);
  const DWORD out_length = std::min<DWORD>(data[7] | (data[8] << 8), 4096);
  std::vector<BYTE> in(4096, 0), out(4096, 0);
  std::memcpy(in.data(), data + 9, std::min<size_t>(size - 9, in.size()));
  BYTE* in_ptr = (selector & 0x10) ? nullptr : in.data();
  BYTE* out_ptr = (selector & 0x20) ? nullptr : out.data();
  DWORD actual = 0;
  switch (selector % 3) {
    case 0:
      drivers.i2c.IoControl(selector >> 6, 0x80100000 | (code & 0x3C), in_ptr, in_length, out_ptr,
                            out_length, &actual);
      break;
    case 1:
      // The vibrator's DEX1: is not there: its failure path runs.
      drivers.lamp.IoControl(0x80020000 | (code & 0x3C), in_ptr, in_length);
      break;
    default:
      bsp::misc::MiscIoControl(0xBC000000 | (code & 0x201C), in_ptr, in_length, out_ptr, out_length);
      break;
  }
  return 0;
}
