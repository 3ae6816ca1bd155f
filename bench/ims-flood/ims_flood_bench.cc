// The engine under a flood of distinct SIP requests: sipp sends new OPTIONS and new INVITEs (a
// Call-ID and branch each, the INVITE's refusal acknowledged) at 2000 a second each over UDP on
// loopback for FLOOD_SECONDS (60 by default, at most 60), while the engine holds at most its
// transaction cap and refuses the rest with a stateless 503. Counters: the process's resident
// size in MB before the flood, its peak during it, and 60 s after it (every transaction has
// ended at its timer by then), with the calls sipp counted answered and failed.
//
//   build/bench/ims_flood_bench
#include <malloc.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/sipp-ramp/sipp_ramp.h"
#include "platform/testing/testing.h"

namespace {

double ResidentMb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// What the allocator has handed out and not been given back, in MB.
double HeapInUseMb() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

std::string Scenario(const std::string& method) {
  std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"flood\">\n  <send><![CDATA[\n" +
                  method +
                  " sip:phone@[remote_ip]:[remote_port] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                  "From: <sip:sipp@127.0.0.1>;tag=[call_number]\nTo: <sip:phone@127.0.0.1>\nCall-ID: [call_id]\nCSeq: 1 " +
                  method + "\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
  if (method == "INVITE") {
    s += "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"503\"/>\n  <send><![CDATA[\n"
         "ACK sip:phone@[remote_ip]:[remote_port] SIP/2.0\nVia: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
         "From: <sip:sipp@127.0.0.1>;tag=[call_number]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\n"
         "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n";
  } else {
    s += "  <recv response=\"503\" optional=\"true\" next=\"done\"/>\n  <recv response=\"405\"/>\n  <label id=\"done\"/>\n";
  }
  return s + "</scenario>\n";
}

// One sipp run in its own folder; the calls it counted answered and failed.
void RunFlood(const std::filesystem::path& dir, const std::string& method, ovx_u16 port, int seconds, double* ok,
              double* failed) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "flood.xml") << Scenario(method);
  const int rate = 2000;
  const std::string cmd = "cd " + dir.string() + " && sipp -sf flood.xml 127.0.0.1:" + std::to_string(port) +
                          " -i 127.0.0.1 -p 0 -r " + std::to_string(rate) + " -m " + std::to_string(rate * seconds) +
                          " -l 20000 -timeout " + std::to_string(seconds + 30) +
                          "s -recv_timeout 5000 -nostdin -trace_stat -stf stat.csv > sipp.out 2>&1";
  int status = -1;
  (void)platform::testing::RunCommand(cmd, &status);
  std::ifstream in(dir / "stat.csv");
  std::string head, line, last;
  std::getline(in, head);
  while (std::getline(in, line)) last = line;
  auto column = [&](const std::string& name) {
    std::size_t index = 0, pos = 0;
    for (std::size_t next; (next = head.find(';', pos)) != std::string::npos; pos = next + 1, ++index) {
      if (head.compare(pos, next - pos, name) != 0) continue;
      std::size_t p = 0;
      for (std::size_t i = 0; i < index && p != std::string::npos; ++i) p = last.find(';', p) + 1;
      return p == std::string::npos ? 0.0 : std::atof(last.c_str() + p);
    }
    return 0.0;
  };
  *ok = column("SuccessfulCall(C)");
  *failed = column("FailedCall(C)");
}

void BM_FloodOfDistinctRequests(benchmark::State& state) {
  const char* env = std::getenv("FLOOD_SECONDS");
  const int seconds = std::clamp(env != nullptr ? std::atoi(env) : 60, 1, 60);
  for (auto _ : state) {
    bench::LoopEngine engine(false, {"OPTIONS"});
    if (!engine.ok()) {
      state.SkipWithError("the engine did not start");
      return;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("ims_flood_bench_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    const double before = ResidentMb();
    const double heap_before = HeapInUseMb();
    std::atomic<bool> flooding{true};
    double peak = before;
    std::thread sampler([&] {
      while (flooding) {
        peak = std::max(peak, ResidentMb());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    double ok[2] = {}, failed[2] = {};
    std::thread invites([&] { RunFlood(dir / "invite", "INVITE", engine.port(), seconds, &ok[0], &failed[0]); });
    RunFlood(dir / "options", "OPTIONS", engine.port(), seconds, &ok[1], &failed[1]);
    invites.join();
    flooding = false;
    sampler.join();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    state.counters["rss_before_mb"] = before;
    state.counters["rss_peak_mb"] = peak;
    state.counters["rss_after_60s_mb"] = ResidentMb();
    state.counters["heap_before_mb"] = heap_before;
    state.counters["heap_after_60s_mb"] = HeapInUseMb();
    state.counters["answered"] = ok[0] + ok[1];
    state.counters["failed"] = failed[0] + failed[1];
    if (std::getenv("KEEP_BENCH_DIR") == nullptr) std::filesystem::remove_all(dir);
  }
}

BENCHMARK(BM_FloodOfDistinctRequests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
