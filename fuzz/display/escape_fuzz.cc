// Escapes of applications and the power manager (DrvEscape) with any code and any buffers, on the
// display object over the simulated board (Toppoly panel, DEX1: in an in-process device manager),
// built once for the run. Input: a code (a byte below 0x80 picks a code of the table, else four
// bytes are the code), a byte of flags (bit 0 an input buffer, bit 1 an output buffer), the
// input and output lengths (two bytes each, at most 1024) and the bytes of the buffers. Each
// buffer is exactly as long as its length, so a read or write beyond it is caught.
//
// Checked: a code outside the table answers 0; QUERYESCSUPPORT answers 0 or 1; the output bytes
// of an escape that writes nothing stay as they were.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/display/screenpath/display.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "hardware/display/chip.h"
#include "hardware/display/mddi.h"
#include "platform/devices/device_manager.h"
#include "platform/testing/testing.h"

namespace {

constexpr ULONG kCodes[] = {
    screenpath::QUERYESCSUPPORT,         screenpath::GETVFRAMEPHYSICAL,       screenpath::GETVFRAMELEN,
    screenpath::SETPOWERMANAGEMENT,      screenpath::GETPOWERMANAGEMENT,      screenpath::DRVESC_SETSCREENROTATION,
    screenpath::DRVESC_GETSCREENROTATION, screenpath::DRVESC_SET_FLAG_100004, screenpath::DRVESC_OVERLAY_ENABLE,
    screenpath::DRVESC_OVERLAY_UPDATE,   screenpath::DRVESC_OVERLAY_DISABLE,  screenpath::IOCTL_AUTO_ADJUST_FPS,
    screenpath::DRVESC_REFRESH_100014,   screenpath::GETGXINFO,               screenpath::GETRAWFRAMEBUFFER,
    screenpath::DRVESC_SET_KEYLIGHT,     screenpath::IOCTL_POWER_CAPABILITIES, screenpath::IOCTL_POWER_GET,
    screenpath::IOCTL_POWER_SET,         screenpath::IOCTL_POWER_QUERY,
};
constexpr size_t kMaxBuffer = 1024;

struct Board {
  Board() {
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Dll", u"Boardkit.dll");
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Prefix", u"DEX");
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Index", 1);
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"PollLimit", 1000000);
    board::ResetDexSlotTable(4);
    responder.emplace();
    responder->SetDefault(board::DexRule{board::DexAnswer::kDone, true, 0, 0});
    manager = std::make_unique<platform::devices::DeviceManager>();
    manager->InstallInProcess();
    manager->LoadAll();
    hwdisplay::ResetChip();
    hwdisplay::SetPanelType(2);
    bsp::Store(bsp::Globals().PanelType, 2u);
    screenpath::DisplayOptions options;
    options.overlay_wait_ms = 20000;
    display = std::make_unique<screenpath::MdpDisplay>(std::move(options));
  }
  platform::testing::TestDevice device;
  std::optional<board::DexResponder> responder;
  std::unique_ptr<platform::devices::DeviceManager> manager;
  std::unique_ptr<screenpath::MdpDisplay> display;
};

Board& TheBoard() {
  // For the whole run; it ends before the host layer it was built on.
  static Board board;
  return board;
}

bool InTable(ULONG code) {
  for (ULONG c : kCodes)
    if (c == code) return true;
  return false;
}

// Codes whose output buffer is left alone whatever the input.
bool WritesNothing(ULONG code) {
  return !InTable(code) || code == screenpath::QUERYESCSUPPORT || code == screenpath::SETPOWERMANAGEMENT ||
         code == screenpath::DRVESC_SETSCREENROTATION || code == screenpath::DRVESC_SET_FLAG_100004 ||
         code == screenpath::DRVESC_OVERLAY_ENABLE || code == screenpath::DRVESC_OVERLAY_UPDATE ||
         code == screenpath::DRVESC_OVERLAY_DISABLE || code == screenpath::IOCTL_AUTO_ADJUST_FPS ||
         code == screenpath::DRVESC_REFRESH_100014 || code == screenpath::DRVESC_SET_KEYLIGHT ||
         code == screenpath::IOCTL_POWER_SET || code == screenpath::IOCTL_POWER_QUERY;
}

uint16_t Length(const uint8_t* p) { return static_cast<uint16_t>((p[0] | p[1] << 8) % (kMaxBuffer + 1)); }

}  // namespace

extern "C" gpe::GPE* GetGPE() { return TheBoard().display.get(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  ULONG code = 0;
  if (data[0] < 0x80) code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  else std::memcpy(&code, data, 4);
  const uint8_t flags = data[4];
  const uint16_t cj_in = Length(data + 5), cj_out = Length(data + 7);
  data += 9;
  size -= 9;
  std::vector<uint8_t> in(cj_in), out(cj_out);
  for (size_t i = 0; i < in.size() && i < size; ++i) in[i] = data[i];
  for (size_t i = 0; i < out.size() && cj_in + i < size; ++i) out[i] = data[cj_in + i];
  const std::vector<uint8_t> before = out;
  Board& board = TheBoard();
  if (!board.display->Ready()) __builtin_trap();
  const ULONG answer = board.display->DrvEscape(code, cj_in, (flags & 1) && cj_in ? in.data() : nullptr, cj_out,
                                                (flags & 2) && cj_out ? out.data() : nullptr);
  if (!InTable(code) && answer != 0) __builtin_trap();
  if (code == screenpath::QUERYESCSUPPORT && answer > 1) __builtin_trap();
  if (WritesNothing(code) && out != before) __builtin_trap();
  // A rotation's angle is an input length: upright again for the next input.
  board.display->SetRotation(0);
  return 0;
}
