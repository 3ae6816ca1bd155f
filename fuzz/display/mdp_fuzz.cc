// Image requests from applications: a 22-word record followed by plane bytes. The record is
// validated as it comes (addresses anywhere), then with its addresses folded into a block of
// pool memory holding the bytes, and a valid one is composed and sent on a 64 x 64 panel.
#include <cstdint>
#include <cstring>
#include <memory>

#include "bsp/display/mdp/mdp.h"
#include "bsp/physalloc/pmem.h"
#include "platform/testing/testing.h"

namespace {

constexpr uint32_t kBlock = 64 * 1024;

struct Harness {
  platform::testing::TestDevice device;
  std::unique_ptr<mdp::Mdp> mdp;
  void* block = nullptr;
  uint32_t phys = 0;

  Harness() {
    mdp::DeviceHooks hooks;
    hooks.lcd_width = 64;
    hooks.lcd_height = 64;
    hooks.wait_ms = 50;
    mdp = std::make_unique<mdp::Mdp>(std::move(hooks));
    mdp->Startup();
    mdp->StartInterruptTask();
    mdp->SetupDestination(0, mdp::kDestMddiMain, 64, 64);
    block = pmem_malloc(kBlock, 6);
    phys = pmem_get_phys_addr(block);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  mdp::MdpImage m;
  if (size < sizeof m) return 0;
  std::memcpy(&m, data, sizeof m);
  if (mdp::ValidateImage(m)) mdp::ComputeGeometry(m);

  std::memset(h.block, 0, kBlock);
  std::memcpy(h.block, data + sizeof m, std::min<size_t>(size - sizeof m, kBlock));
  m.plane0 = h.phys + (m.plane0 % kBlock);
  m.plane1 = h.phys + (m.plane1 % kBlock);
  m.matrix = h.phys + (m.matrix % kBlock);
  m.dest = 0;
  m.layer %= mdp::kLayers;
  m.line_length %= 1024;
  m.crop_right %= 512;
  m.crop_bottom %= 512;
  if (!mdp::ValidateImage(m)) return 0;
  const mdp::Geometry g = mdp::ComputeGeometry(m);
  if (g.width > 4096 || g.height > 4096) return 0;
  m.x %= 128;
  m.y %= 128;
  h.mdp->UpdateSync(m);
  return 0;
}
