#include "hardware/board/kernel_io.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/kernel/device.h"

namespace board {
namespace {

std::filesystem::path TagFile() { return platform::Device::Current().Folder() / "board" / "cold-boot"; }

BOOL QueryColdBoot(LPVOID, DWORD, LPVOID out, DWORD, LPDWORD returned) {
  const uint32_t cold = ColdBootTag() ? 1 : 0;
  std::memcpy(out, &cold, sizeof cold);
  if (returned != nullptr) *returned = sizeof cold;
  return TRUE;
}

constexpr platform::KernelIoEntry kTable[] = {
    {IOCTL_BOARD_QUERY_COLD_BOOT, kColdBootQueryInputSize, 4, QueryColdBoot},
};

}  // namespace

const platform::KernelIoEntry* KernelIoTable(size_t* rows) {
  *rows = std::size(kTable);
  return kTable;
}

bool ColdBootTag() {
  std::error_code ec;
  return std::filesystem::exists(TagFile(), ec);
}

void SetColdBootTag(bool set) {
  std::error_code ec;
  const auto file = TagFile();
  if (set) {
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file) << "1\n";
  } else {
    std::filesystem::remove(file, ec);
  }
}

}  // namespace board
