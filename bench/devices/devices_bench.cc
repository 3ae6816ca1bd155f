// IOCTL round trips: from this process to a driver in `devmgr` (socket, buffers copied both
// ways) against the same call on the same driver loaded in this process, and against a bare
// Unix-socket round trip of the same payload to a child process that echoes it. The remote one
// runs first, before the in-process manager is installed (once installed it takes the name).
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Ended by main, while the host layer's own statics (the loaded modules) still stand.
std::unique_ptr<World>& WorldSlot() {
  static std::unique_ptr<World> world;
  return world;
}

World& TheWorld() {
  if (!WorldSlot()) WorldSlot() = std::make_unique<World>();
  return *WorldSlot();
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

// Moves all of `size` bytes through `fd` one way; false once the peer is gone.
bool Transfer(int fd, BYTE* data, size_t size, bool sending) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = sending ? ::write(fd, data + done, size - done) : ::read(fd, data + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void BM_UnixSocketRoundTrip(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::vector<BYTE> echo(size);
    while (Transfer(fds[1], echo.data(), size, false) && Transfer(fds[1], echo.data(), size, true)) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<BYTE> in(size, 0x5A);
  std::vector<BYTE> out(size);
  for (auto _ : state) {
    if (!Transfer(fds[0], in.data(), size, true) || !Transfer(fds[0], out.data(), size, false)) {
      state.SkipWithError("the echo ended");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_UnixSocketRoundTrip)->Arg(16)->Arg(4096);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  WorldSlot().reset();
  benchmark::Shutdown();
  return 0;
}
