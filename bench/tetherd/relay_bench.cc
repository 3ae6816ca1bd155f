// The data phase pty to pty: bytes from the computer's port through Tetherd's relay (PC port in
// data mode, data-channel port) to the network's side, beside socat relaying between two ptys
// of its own, in the same run. A block is written at one end and read whole at the other, so
// small blocks measure the latency of the path and larger ones its throughput (at most a pty
// buffer, 4096 bytes, so that a block written before it is read never fills both ends).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/testing.h"
#include "radio/tools/tetherd/tether.h"

extern char** environ;

namespace {

using platform::serial::FarEnd;

bool ReadAll(FarEnd& end, size_t count) {
  size_t got = 0;
  while (got < count) {
    std::string more = end.Read(10000);
    if (more.empty()) return false;
    got += more.size();
  }
  return true;
}

void BM_RelayThroughTetherd(benchmark::State& state) {
  platform::testing::TestDevice device;
  {
    auto computer = FarEnd::Create(u"COM5");
    auto network = FarEnd::Create(u"COM2");
    tetherd::Tether tether;
    if (!computer || !network || tether.pc.OpenPort(u"COM5:", CBR_115200) == nullptr ||
        tether.data.OpenPort(u"COM2:", CBR_115200) == nullptr) {
      state.SkipWithError("ports");
      return;
    }
    tether.pc.SetDataMode(true);
    const std::string block(static_cast<size_t>(state.range(0)), '\x7e');
    for (auto _ : state) {
      if (!computer->Write(block) || !ReadAll(*network, block.size())) {
        state.SkipWithError("relay");
        break;
      }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  }
  platform::reg::CloseStore();
}
BENCHMARK(BM_RelayThroughTetherd)->Arg(16)->Arg(1024)->Arg(4096)->UseRealTime();

int OpenRaw(const std::filesystem::path& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) usleep(10000);
  return ::open(path.c_str(), O_RDWR | O_NOCTTY);
}

void BM_RelayThroughSocat(benchmark::State& state) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tetherd-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string a = "PTY,raw,echo=0,link=" + (dir / "a").string();
  std::string b = "PTY,raw,echo=0,link=" + (dir / "b").string();
  const char* argv[] = {"socat", "-b65536", a.c_str(), b.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    state.SkipWithError("socat");
    return;
  }
  int in = OpenRaw(dir / "a");
  int out = OpenRaw(dir / "b");
  const std::string block(static_cast<size_t>(state.range(0)), '\x7e');
  std::string buffer(65536, '\0');
  for (auto _ : state) {
    size_t sent = 0;
    while (sent < block.size()) {
      ssize_t n = ::write(in, block.data() + sent, block.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    size_t got = 0;
    while (got < block.size()) {
      ssize_t n = ::read(out, buffer.data(), buffer.size());
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < block.size()) {
      state.SkipWithError("relay");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  ::kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RelayThroughSocat)->Arg(16)->Arg(1024)->Arg(4096)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
