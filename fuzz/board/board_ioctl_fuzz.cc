// The IOCTL entries of DEX1: and SPM1: with any code, buffer and length.
//
// Input: byte 0 picks the driver (even: DEX1:, odd: SPM1:) and, in its low bits, whether the
// input and output pointers are null; bytes 1-4 the code (codes of the driver's range are
// folded onto its table so that every handler is reached); bytes 5-6 the input length, 7-8 the
// output length; the rest is the input buffer. The modem side answers every command at once.
// The restart request is left out: it waits on the host clock by design.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bsp/boardkit/dex.h"
#include "bsp/wakekeeper/spm.h"
#include "bsp/boardkit/dex_driver.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "bsp/wakekeeper/spm_driver.h"

namespace {

struct Drivers {
  Drivers() {
    board::ResetDexSlotTable(8);
    responder = std::make_unique<board::DexResponder>();
    responder->SetDefault(board::DexRule{board::DexAnswer::kDone, true, 1, 0});
    dex = std::make_unique<bsp::dex::DexDriver>(bsp::dex::DexSettings{100000, false});
    dex->Start();
    spm = std::make_unique<bsp::spm::SpmDriver>();
    spm->Start();
  }
  std::unique_ptr<board::DexResponder> responder;
  std::unique_ptr<bsp::dex::DexDriver> dex;
  std::unique_ptr<bsp::spm::SpmDriver> spm;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once for the process: the drivers' threads outlive every input. As a function-local
  // static it is destroyed before the host layer's statics it was built on, so its threads stop
  // while the kernel objects they wait on still exist.
  static Drivers drivers;
  if (size < 9) return 0;
  const uint8_t pick = data[0];
  uint32_t code;
  std::memcpy(&code, data + 1, 4);
  const uint32_t in_length = data[5] | (uint32_t{data[6]} << 8);
  const uint32_t out_length = data[7] | (uint32_t{data[8]} << 8);
  // The buffers are as long as the lengths say; the bytes the input does not cover are zero.
  std::vector<uint8_t> in(in_length, 0);
  if (in_length > 0) std::memcpy(in.data(), data + 9, std::min<size_t>(size - 9, in_length));
  std::vector<uint8_t> out(out_length, 0);
  BYTE* in_pointer = (pick & 2) ? nullptr : in.data();
  BYTE* out_pointer = (pick & 4) ? nullptr : out.data();
  DWORD actual = 0;
  if ((pick & 1) == 0) {
    if ((code & 0xFFFF0000u) == 0x90000000u) code = 0x90000004u + 4 * ((code >> 2) % 0x1C);
    if (code == bsp::dex::IOCTL_DEX_RESTART_ARM9) return 0;
    drivers.dex->IoControl(code, in_pointer, in_length, out_pointer, out_length, &actual);
  } else {
    if ((code & 0xFFFFF000u) == 0x222000u) code = 0x222000u + 4 * ((code >> 2) % 3);
    drivers.spm->IoControl(code, in_pointer, in_length, out_pointer, out_length, &actual);
  }
  return 0;
}
