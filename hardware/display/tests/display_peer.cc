// A second process of the device: fills the block at the physical address it is given with
// 0xA5 ^ (offset & 0xFF), allocates a block of its own and exits with that block's page number
// within the display memory (0xFF on failure).
#include <cstdlib>

#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"

int main(int argc, char** argv) {
  if (argc < 2) return 0xFF;
  const auto given = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
  auto* bytes = static_cast<uint8_t*>(hwdisplay::MapPhysical(given, 4096));
  if (bytes == nullptr) return 0xFF;
  for (uint32_t i = 0; i < 4096; ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ (i & 0xFF));
  const uint32_t own = hwdisplay::AllocateRam(4096);
  return own == 0 ? 0xFF : static_cast<int>((own - hwdisplay::kRamBase) / 4096);
}
