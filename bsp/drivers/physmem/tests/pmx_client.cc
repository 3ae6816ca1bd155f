// A second client process of PMX1: for the tests:
//   free OFFSET   IOCTL_PMEM_FREE of a block offset; exits 0 when it answered TRUE, else with
//                 its last error
//   hold SIZE     allocates a block through the client shim, sets "PmxClientHolding" and exits
//                 without freeing it once "PmxClientRelease" is set; 1 when nothing was allocated
#include <cstdlib>
#include <cstring>

#include "bsp/physalloc/pmem.h"
#include "bsp/physmem/pmx.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

int FreeOther(uint32_t offset) {
  HANDLE pmx = CreateFile(u"PMX1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  if (pmx == INVALID_HANDLE_VALUE) return 300;
  const BOOL ok = DeviceIoControl(pmx, bsp::physmem::kIoctlPmemFree, &offset, sizeof offset,
                                  nullptr, 0, nullptr, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(pmx);
  return ok ? 0 : static_cast<int>(error);
}

int Hold(uint32_t size) {
  HANDLE holding = CreateEvent(nullptr, TRUE, FALSE, u"PmxClientHolding");
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, u"PmxClientRelease");
  if (!pmem_malloc(size, 0)) return 1;
  SetEvent(holding);
  WaitForSingleObject(release, INFINITE);
  CloseHandle(holding);
  CloseHandle(release);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 200;
  const auto value = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  if (std::strcmp(argv[1], "free") == 0) return FreeOther(value);
  if (std::strcmp(argv[1], "hold") == 0) return Hold(value);
  return 202;
}
