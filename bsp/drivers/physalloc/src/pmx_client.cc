// Physalloc: pmem_malloc, pmem_free and pmem_get_phys_addr over PMX1:. One handle for the life of
// the process (opened on first need; a failed open is tried again on the next call). Blocks
// travel as RAM offsets (bsp/physmem/pmx.h).
//
// Physical addresses: the first answer of the driver for a block of the pmem pool is cached as a
// pair (physical, virtual); later addresses inside the same pool are answered from it, as the
// pool is one contiguous block mapped contiguously. Any other address (a camera buffer, memory
// that is no block) is asked of the driver. The client's lock keeps the pair whole.
#include <cstdio>
#include <mutex>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/physalloc/pmem.h"
#include "bsp/physmem/pmx.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

struct PmxClient {
  std::mutex mutex;
  HANDLE driver = INVALID_HANDLE_VALUE;
  uint32_t base_physical = 0;
  const uint8_t* base_virtual = nullptr;
};

PmxClient& Client() {
  static PmxClient client;
  return client;
}

bool OpenZVNDriver(PmxClient& client) {
  if (client.driver != INVALID_HANDLE_VALUE) return true;
  client.driver = CreateFile(u"PMX1:", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client.driver == INVALID_HANDLE_VALUE) {
    bsp::DebugPrint("OpenZVNDriver fail!\r\n");
    return false;
  }
  bsp::DebugPrint("g_hZvnDrv=0x%llx...\r\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(client.driver)));
  return true;
}

// The physical range of the pmem pool, from the driver globals.
bool InPool(uint64_t physical) {
  const uint64_t base = bsp::Load(bsp::Globals().PhysPoolBase);
  const uint64_t size = bsp::Load(bsp::Globals().PhysPoolSize);
  return size != 0 && physical >= base && physical < base + size;
}

}  // namespace

void* pmem_malloc(uint32_t size, uint32_t pool) {
  PmxClient& client = Client();
  std::lock_guard lock(client.mutex);
  if (!OpenZVNDriver(client)) return nullptr;
  bsp::physmem::PmemMallocInput request{size, pool};
  uint32_t offset = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(client.driver, bsp::physmem::kIoctlPmemMalloc, &request, sizeof request,
                       &offset, sizeof offset, &returned, nullptr)) {
    offset = 0;
  }
  void* block = bsp::physmem::FromWire(offset, size);
  bsp::DebugPrint("pmem_malloc: size=%d id=%d addr=0x%x\r\n", static_cast<int>(size),
                  static_cast<int>(pool), offset);
  return block;
}

int pmem_free(void* virt) {
  PmxClient& client = Client();
  std::lock_guard lock(client.mutex);
  uint32_t offset = bsp::physmem::ToWire(virt);
  bsp::DebugPrint("pmem_free: ptr=0x%x\r\n", offset);
  if (offset == 0 || !OpenZVNDriver(client)) return 0;
  if (!DeviceIoControl(client.driver, bsp::physmem::kIoctlPmemFree, &offset, sizeof offset,
                       nullptr, 0, nullptr, nullptr)) {
    bsp::DebugPrint("pmem_free: Free memory fail!\r\n");
    return 0;
  }
  return 1;
}

uint32_t pmem_get_phys_addr(const void* virt) {
  PmxClient& client = Client();
  std::lock_guard lock(client.mutex);
  const auto* address = static_cast<const uint8_t*>(virt);
  if (client.base_virtual && address) {
    const uint64_t candidate = uint64_t{client.base_physical} +
                               (reinterpret_cast<uintptr_t>(address) -
                                reinterpret_cast<uintptr_t>(client.base_virtual));
    if (InPool(candidate)) return static_cast<uint32_t>(candidate);
  }
  uint32_t offset = bsp::physmem::ToWire(virt);
  if (offset == 0 || !OpenZVNDriver(client)) return 0;
  uint32_t physical = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(client.driver, bsp::physmem::kIoctlPmemGetPhyAddr, &offset, sizeof offset,
                       &physical, sizeof physical, &returned, nullptr)) {
    return 0;
  }
  if (physical != 0 && !client.base_virtual && InPool(physical)) {
    client.base_physical = physical;
    client.base_virtual = address;
  }
  return physical;
}
