// sipp ramps against the SIP stack adapter inside the running engine (servers opened by 2318,
// the main loop on its own thread) and, in the same run, against kamailio answering statelessly
// with sl_send_reply: INVITEs refused with 503 (then acknowledged) and OPTIONS refused with 405,
// at rising call rates over UDP on loopback. Per rate the counters give the calls answered,
// sipp's retransmissions (0 up to the top rate the peer keeps up with), failed calls and the 99th
// percentile of the response time in ms.
//
//   build/bench/ims_adapter_bench --benchmark_filter=Invite
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/ssa.h"
#include "bench/sipp-ramp/sipp_ramp.h"

extern char** environ;

namespace {

// The engine with one application that takes no calls and allows OPTIONS only.
struct Engine : bench::LoopEngine {
  Engine() : LoopEngine(false, {"OPTIONS"}) {}
};

// kamailio on a free loopback port with a configuration of its own: INVITE 503, ACK dropped,
// everything else 405, all stateless (sl_send_reply). Ready once it answers an OPTIONS.
class Kamailio {
 public:
  Kamailio() {
    dir_ = std::filesystem::temp_directory_path() / ("ims_adapter_bench_kamailio_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    port_ = bench::FreeLoopbackPort();
    if (port_ == 0) return;
    std::ofstream(dir_ / "kamailio.cfg")
        << "#!KAMAILIO\ndebug=1\nlog_stderror=yes\nchildren=2\nauto_aliases=no\n"
        << "listen=udp:127.0.0.1:" << port_ << "\n"
        << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
        << "loadmodule \"sl.so\"\nloadmodule \"pv.so\"\n"
        << "request_route {\n"
        << "  if ($rm == \"ACK\") exit;\n"
        << "  if ($rm == \"INVITE\") { sl_send_reply(\"503\", \"Service Unavailable\"); exit; }\n"
        << "  sl_send_reply(\"405\", \"Method Not Allowed\");\n"
        << "}\n";
    const std::string file = (dir_ / "kamailio.cfg").string(), run = dir_.string(),
                      log = (dir_ / "kamailio.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"kamailio", "-DD", "-E", "-f", file.c_str(), "-Y", run.c_str(), "-m", "64", "-M", "8", nullptr};
    const int spawned = posix_spawnp(&pid_, "kamailio", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    ready_ = Answers();
  }
  ~Kamailio() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (std::getenv("KEEP_BENCH_DIR") == nullptr) std::filesystem::remove_all(dir_);
  }
  bool ok() const { return ready_; }
  ovx_u16 port() const { return port_; }

 private:
  bool Answers() const {
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof own;
    if (bind(sock, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&own), &len) != 0) {
      close(sock);
      return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 100; ++i) {
      const std::string probe = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                std::to_string(ntohs(own.sin_port)) + ";branch=z9hG4bKprobe" + std::to_string(i) +
                                "\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\nCall-ID: probe" +
                                std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
      (void)sendto(sock, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      pollfd p{sock, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) {
        close(sock);
        return true;
      }
    }
    close(sock);
    return false;
  }

  std::filesystem::path dir_;
  ovx_u16 port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

bench::RampOutcome Ramp(ovx_u16 port, const std::string& method, int code, int rate) {
  std::ostringstream scenario;
  scenario
      << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"ramp\">\n"
      << "  <send start_rtd=\"1\" retrans=\"500\"><![CDATA[\n"
      << method << " sip:phone@[remote_ip]:[remote_port] SIP/2.0\n"
      << "Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
      << "From: <sip:sipp@127.0.0.1>;tag=[call_number]\nTo: <sip:phone@127.0.0.1>\nCall-ID: [call_id]\n"
      << "CSeq: 1 " << method << "\nMax-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
      << "  <recv response=\"" << code << "\" rtd=\"1\"/>\n"
      // A refused INVITE is acknowledged, as a caller does, so its server transaction ends.
      << (method == "INVITE" ? "  <send><![CDATA[\nACK sip:phone@[remote_ip]:[remote_port] SIP/2.0\n[last_Via:]\n"
                               "[last_From:]\n[last_To:]\nCall-ID: [call_id]\nCSeq: 1 ACK\nMax-Forwards: 70\n"
                               "Content-Length: 0\n\n]]></send>\n"
                             : "")
      << "</scenario>\n";
  return bench::RunSippRamp("ims_adapter_bench", scenario.str(), port, rate, "-timeout 60s");
}

template <typename Peer>
void Run(benchmark::State& state, const std::string& method, int code) {
  Peer peer;
  if (!peer.ok()) {
    state.SkipWithError("the peer did not start");
    return;
  }
  bench::RampOutcome o;
  for (auto _ : state) o = Ramp(peer.port(), method, code, static_cast<int>(state.range(0)));
  bench::ReportRamp(state, o);
}

void BM_Invite503(benchmark::State& state) { Run<Engine>(state, "INVITE", 503); }
void BM_Options405(benchmark::State& state) { Run<Engine>(state, "OPTIONS", 405); }
void BM_KamailioInvite503(benchmark::State& state) { Run<Kamailio>(state, "INVITE", 503); }
void BM_KamailioOptions405(benchmark::State& state) { Run<Kamailio>(state, "OPTIONS", 405); }

// The same ramp for every peer and request: 100 to 1600 calls per second.
void Rates(benchmark::internal::Benchmark* b) {
  for (int rate : {100, 200, 400, 800, 1600}) b->Arg(rate);
  b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Invite503)->Apply(Rates);
BENCHMARK(BM_Options405)->Apply(Rates);
BENCHMARK(BM_KamailioInvite503)->Apply(Rates);
BENCHMARK(BM_KamailioOptions405)->Apply(Rates);

}  // namespace

BENCHMARK_MAIN();
