// PMX1: in devmgr (\Windows\Chipdrv.dll), reached from this process through the client shim
// (physalloc_client) and from a second client process (pmx_client.exe): blocks of the pool at
// the heap's offsets with the physical addresses of this process's view, the camera buffers,
// the physical-address cache kept to the pool, the owner checks, the blocks of a process that
// ends, and bad requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/physalloc/pmem.h"
#include "bsp/physmem/chipdrv.h"
#include "bsp/physmem/pmx.h"
#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"
#include "platform/devices/devices.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using bsp::physmem::CameraSlots;

constexpr char kChipdrvReg[] = R"(REGEDIT4
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\PMX]
"Dll"="Chipdrv.dll"
"Prefix"="PMX"
"Index"=dword:00000001
)";

constexpr uint32_t kPoolBytes = 64 * 1024;

class ChipdrvTest : public ::testing::Test {
 protected:
  // One device and one devmgr for the suite: the client shim keeps its PMX1: handle for the
  // life of the process.
  static void SetUpTestSuite() {
    device_ = std::make_unique<platform::testing::TestDevice>();
    pool_ = hwdisplay::AllocateRam(kPoolBytes);
    camera_ = hwdisplay::AllocateRam(CameraSlots::kAreaOffset + CameraSlots::kAreaBytes);
    bsp::Store(bsp::Globals().PhysPoolBase, pool_);
    bsp::Store(bsp::Globals().PhysPoolSize, kPoolBytes);
    bsp::Store(bsp::Globals().CameraAreaBase, camera_);
    platform::reg::ImportError error;
    platform::reg::ImportText(kChipdrvReg, &error);
    platform::reg::CloseStore();
    devmgr_ = std::make_unique<platform::testing::DeviceProcess>(
        device_->Folder(), (platform::testing::WindowsFolder() / "devmgr.exe").string());
    for (int i = 0; i < 1000 && pmx_ == INVALID_HANDLE_VALUE; ++i) {
      pmx_ = CreateFile(u"PMX1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
      if (pmx_ == INVALID_HANDLE_VALUE) Sleep(20);
    }
  }
  static void TearDownTestSuite() {
    if (pmx_ != INVALID_HANDLE_VALUE) CloseHandle(pmx_);
    pmx_ = INVALID_HANDLE_VALUE;
    devmgr_.reset();
    device_.reset();
  }
  void SetUp() override { ASSERT_NE(pmx_, INVALID_HANDLE_VALUE) << "PMX1: in devmgr"; }

  static DWORD RunClient(const std::u16string& command_line, HANDLE* process_out = nullptr) {
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcess(u"\\Windows\\pmx_client.exe", command_line.c_str(), nullptr,
                              nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    CloseHandle(info.hThread);
    if (process_out) {
      *process_out = info.hProcess;
      return 0;
    }
    platform::UniqueHandle process(info.hProcess);
    EXPECT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
  static std::u16string Number(uint32_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
  }
  struct Call {
    BOOL ok;
    DWORD error;
    uint32_t out;
  };
  static Call Ioctl(DWORD code, const void* in, DWORD in_length, DWORD out_length) {
    uint32_t out[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    SetLastError(0);
    const BOOL ok = DeviceIoControl(pmx_, code, const_cast<void*>(in), in_length,
                                    out_length ? out : nullptr, out_length, nullptr, nullptr);
    return {ok, ok ? 0 : GetLastError(), out[0]};
  }

  static inline std::unique_ptr<platform::testing::TestDevice> device_;
  static inline std::unique_ptr<platform::testing::DeviceProcess> devmgr_;
  static inline HANDLE pmx_ = INVALID_HANDLE_VALUE;
  static inline uint32_t pool_ = 0;
  static inline uint32_t camera_ = 0;
};

TEST_F(ChipdrvTest, PoolBlocksComeAtTheHeapsOffsetsWithTheirPhysicalAddresses) {
  // The reserved first block takes 1008 bytes; 1000 bytes ask for 2032, a 2048-byte chunk, and
  // the address is 16 bytes into it.
  auto* a = static_cast<uint8_t*>(pmem_malloc(1000, 0));
  auto* b = static_cast<uint8_t*>(pmem_malloc(1000, 3));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(hwdisplay::PhysicalOf(a), pool_ + 1024);
  EXPECT_EQ(hwdisplay::PhysicalOf(b), pool_ + 1024 + 2048);
  EXPECT_EQ(pmem_get_phys_addr(a), pool_ + 1024);
  EXPECT_EQ(pmem_get_phys_addr(b), pool_ + 1024 + 2048);
  EXPECT_EQ(pmem_get_phys_addr(b + 100), pool_ + 1024 + 2048 + 100);
  // The block is the driver's memory: what the driver's process sees is what this one wrote.
  a[0] = 0x5A;
  EXPECT_EQ(*static_cast<uint8_t*>(hwdisplay::MapPhysical(pool_ + 1024, 1)), 0x5A);

  for (uint32_t id : {11u, 12u}) EXPECT_EQ(pmem_malloc(1, id), nullptr) << id;
  EXPECT_EQ(pmem_malloc(kPoolBytes, 0), nullptr);
  EXPECT_EQ(pmem_free(a), 1);
  EXPECT_EQ(pmem_free(a), 0) << "no longer a block";
  EXPECT_EQ(pmem_free(b), 1);
  EXPECT_EQ(pmem_free(nullptr), 0);
}

TEST_F(ChipdrvTest, ThePhysicalAddressCacheAnswersOnlyForThePool) {
  auto* block = static_cast<uint8_t*>(pmem_malloc(64, 0));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(pmem_get_phys_addr(block), 0u);  // the pair is cached now
  // Memory that is no pool block has no physical address: neither this process's own memory
  // nor contiguous RAM outside the pool.
  int local = 0;
  EXPECT_EQ(pmem_get_phys_addr(&local), 0u);
  const uint32_t other = hwdisplay::AllocateRam(4096);
  EXPECT_EQ(pmem_get_phys_addr(hwdisplay::MapPhysical(other, 4096)), 0u);
  hwdisplay::FreeRam(other);
  // A camera buffer lies outside the pool: the driver gives its own address.
  void* camera = pmem_malloc(15015, 5);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(pmem_get_phys_addr(camera), camera_ + CameraSlots::kAreaOffset);
  EXPECT_EQ(pmem_free(camera), 1);
  EXPECT_EQ(pmem_free(block), 1);
}

TEST_F(ChipdrvTest, CameraBuffersComeFromTheirClassesSlots) {
  const uint32_t area = camera_ + CameraSlots::kAreaOffset;
  for (const auto& c : CameraSlots::kClasses) {
    std::vector<void*> taken;
    for (uint32_t i = 0; i < c.count; ++i) {
      void* buffer = pmem_malloc(c.request, 5);
      ASSERT_NE(buffer, nullptr) << c.request << " #" << i;
      EXPECT_EQ(hwdisplay::PhysicalOf(buffer), area + c.offset + i * c.slot) << c.request;
      taken.push_back(buffer);
    }
    EXPECT_EQ(pmem_malloc(c.request, 5), nullptr) << "class " << c.request << " is full";
    // The middle of a buffer is no buffer: the slot stays taken.
    EXPECT_EQ(pmem_free(static_cast<uint8_t*>(taken[0]) + 16), 0);
    EXPECT_EQ(pmem_free(taken[0]), 1);
    EXPECT_EQ(pmem_malloc(c.request, 5), taken[0]) << "the freed slot again";
    for (void* buffer : taken) EXPECT_EQ(pmem_free(buffer), 1);
  }
  for (uint32_t size : {0u, 1u, 3016u, 15360u}) EXPECT_EQ(pmem_malloc(size, 5), nullptr) << size;
}

TEST_F(ChipdrvTest, OnlyTheOwnerFreesABlock) {
  void* block = pmem_malloc(256, 0);
  ASSERT_NE(block, nullptr);
  const uint32_t offset = bsp::physmem::ToWire(block);
  EXPECT_EQ(RunClient(u"free " + Number(offset)), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RunClient(u"free " + Number(offset + 16)), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(pmem_free(block), 1) << "the block was still this process's";
}

TEST_F(ChipdrvTest, TheBlocksOfAProcessThatEndsAreFreed) {
  HANDLE holding = CreateEvent(nullptr, TRUE, FALSE, u"PmxClientHolding");
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, u"PmxClientRelease");
  HANDLE process = nullptr;
  RunClient(u"hold 40000", &process);
  ASSERT_EQ(WaitForSingleObject(holding, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(pmem_malloc(40000, 0), nullptr) << "the other process holds most of the pool";
  SetEvent(release);
  ASSERT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0xDEAD;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(process);
  // devmgr sends the process-end notice once it sees the connection go.
  void* block = nullptr;
  for (int i = 0; i < 500 && !block; ++i) {
    block = pmem_malloc(40000, 0);
    if (!block) Sleep(20);
  }
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(pmem_free(block), 1);
  CloseHandle(holding);
  CloseHandle(release);
}

TEST_F(ChipdrvTest, TheModuleExportsTheThreeCalls) {
  HMODULE module = LoadLibrary(u"Physalloc.dll");
  ASSERT_NE(module, nullptr);
  auto* malloc_fn = reinterpret_cast<void* (*)(uint32_t, uint32_t)>(GetProcAddress(module, "pmem_malloc"));
  auto* free_fn = reinterpret_cast<int (*)(void*)>(GetProcAddress(module, "pmem_free"));
  auto* phys_fn =
      reinterpret_cast<uint32_t (*)(const void*)>(GetProcAddress(module, "pmem_get_phys_addr"));
  ASSERT_TRUE(malloc_fn && free_fn && phys_fn);
  void* block = malloc_fn(100, 2);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(phys_fn(block), hwdisplay::PhysicalOf(block));
  EXPECT_EQ(free_fn(block), 1);
  FreeLibrary(module);
}

TEST_F(ChipdrvTest, BadRequestsFailWithoutAnAnswer) {
  const bsp::physmem::PmemMallocInput request{64, 0};
  const uint32_t nothing[2] = {hwdisplay::kRamSize - 64, 0};  // RAM outside the pool
  struct Case {
    DWORD code;
    const void* in;
    DWORD in_length;
    DWORD out_length;
  } cases[] = {
      {bsp::physmem::kIoctlPmemMalloc, &request, 8, 2},
      {bsp::physmem::kIoctlPmemMalloc, &request, 4, 4},
      {bsp::physmem::kIoctlPmemMalloc, nullptr, 0, 4},
      {bsp::physmem::kIoctlPmemFree, nothing, 2, 0},
      {bsp::physmem::kIoctlPmemFree, nothing, 4, 0},  // no block there
      {bsp::physmem::kIoctlPmemGetPhyAddr, nothing, 4, 2},
      {bsp::physmem::kIoctlPmemGetPhyAddr, nothing, 8, 4},
      {0x52010, &request, 8, 4},
      {IOCTL_PSL_NOTIFY, &request, 8, 0},  // only the device manager's own notice counts
  };
  for (const Case& c : cases) {
    const Call call = Ioctl(c.code, c.in, c.in_length, c.out_length);
    EXPECT_FALSE(call.ok) << std::hex << c.code << " " << c.in_length << "/" << c.out_length;
    EXPECT_EQ(call.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << std::hex << c.code;
  }
  const Call physical = Ioctl(bsp::physmem::kIoctlPmemGetPhyAddr, nothing, 4, 4);
  EXPECT_TRUE(physical.ok);
  EXPECT_EQ(physical.out, 0u) << "an offset outside the pool has no physical address";
}

}  // namespace
