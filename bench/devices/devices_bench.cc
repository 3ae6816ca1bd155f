// IOCTL round trips: from this process to a driver in `devmgr` (socket, buffers copied both
// ways) against the same call on the same driver loaded in this process. The remote one runs
// first, before the in-process manager is installed (once installed it takes the name).
#include <signal.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/devices/tests/testdrv.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

struct World {
  platform::testing::TestDevice device;
  PROCESS_INFORMATION devmgr{};
  std::unique_ptr<platform::devices::DeviceManager> local;
  World() {
    platform::reg::ImportFile(DEVICES_FIXTURE);
    CreateProcess(u"devmgr.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                  &devmgr);
  }
  ~World() {
    ::kill(static_cast<pid_t>(devmgr.dwProcessId), SIGTERM);
    WaitForSingleObject(devmgr.hProcess, 10000);
    local.reset();
    platform::reg::CloseStore();
  }
};

World& TheWorld() {
  static World world;
  return world;
}

HANDLE OpenTst() {
  for (int i = 0; i < 500; ++i) {
    HANDLE h = CreateFile(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    Sleep(20);
  }
  return INVALID_HANDLE_VALUE;
}

void RoundTrips(benchmark::State& state, HANDLE handle) {
  std::vector<BYTE> in(static_cast<size_t>(state.range(0)), 0x5A);
  std::vector<BYTE> out(in.size());
  for (auto _ : state) {
    DWORD returned = 0;
    if (!DeviceIoControl(handle, testdrv::kEcho, in.data(), static_cast<DWORD>(in.size()),
                         out.data(), static_cast<DWORD>(out.size()), &returned, nullptr)) {
      state.SkipWithError("IOCTL failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IoctlFromAnotherProcess(benchmark::State& state) {
  TheWorld();
  HANDLE handle = OpenTst();
  if (handle == INVALID_HANDLE_VALUE) {
    state.SkipWithError("devmgr did not come up");
    return;
  }
  RoundTrips(state, handle);
  DeviceCloseHandle(handle);
}
BENCHMARK(BM_IoctlFromAnotherProcess)->Arg(16)->Arg(4096);

void BM_IoctlInProcess(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.local) {
    world.local = std::make_unique<platform::devices::DeviceManager>();
    world.local->InstallInProcess();
    world.local->LoadAll();
  }
  HANDLE handle = OpenTst();
  RoundTrips(state, handle);
  DeviceCloseHandle(handle);
}
BENCHMARK(BM_IoctlInProcess)->Arg(16)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
