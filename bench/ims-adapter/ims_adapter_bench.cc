// sipp ramps against the SIP stack adapter inside the running engine (servers opened by 2318,
// the main loop on its own thread): INVITEs of no application (refused 503) and OPTIONS for an
// application without call handling (refused 405), at rising call rates over UDP. Per rate the
// counters give the calls answered, sipp's retransmissions (0 up to the top rate the engine
// keeps up with), failed calls and the 99th percentile of the response time in ms.
//
//   build/bench/ims_adapter_bench --benchmark_filter=Invite
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include "platform/testing/testing.h"

namespace {

ovx_u16 FreePort() {
  int u = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(u);
  return ok ? ntohs(a.sin_port) : 0;
}

// The engine with the signalling modules and its UDP server on a free loopback port.
class Engine {
 public:
  Engine() {
    ovx_signalling_install_modules();
    params_ = ovx_es_default_init_params(false);
    if (ovx_init(&params_->params, &glb_) != OVX_SUCCESS) return;
    ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb_);
    port_ = FreePort();
    cfg->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    cfg->self_addr[0] = 127;
    cfg->self_addr[3] = 1;
    cfg->self_port = port_;
    cfg->network_suspended = 0;
    ovx_app_slot_st& app = cfg->apps.front();
    app.in_use = 1;
    app.app_id = 1;
    app.takes_calls = 0;
    app.allow = {"OPTIONS"};
    ovx_u8 payload[2] = {0, 0};
    ovx_internal_msg_st open;
    open.msg_id = OVX_INT_MSG_OPEN_NW_SERVERS;
    open.glb_pdb = glb_;
    open.payload = payload;
    if (ovx_ssa_process_mesg(&open) != OVX_SUCCESS) return;
    loop_ = std::thread([this] { ovx_mrm_process_msg(glb_); });
  }
  ~Engine() {
    ovx_mrm_request_stop();
    if (loop_.joinable()) loop_.join();
    ovx_deinit(glb_);
    ovx_mrm_clear_module_hooks();
  }
  bool ok() const { return loop_.joinable(); }
  ovx_u16 port() const { return port_; }

 private:
  std::unique_ptr<ovx_es_init_params> params_;
  ovx_glb_pdb_st* glb_ = nullptr;
  ovx_u16 port_ = 0;
  std::thread loop_;
};

struct Outcome {
  double answered = 0, failed = 0, retransmissions = 0, p99_ms = 0;
};

// The column `name` of the last line of one of sipp's ';'-separated statistics files.
double Column(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  std::string header, line, last;
  std::getline(in, header);
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  std::vector<std::string> names, values;
  for (std::stringstream h(header); std::getline(h, line, ';');) names.push_back(line);
  for (std::stringstream v(last); std::getline(v, line, ';');) values.push_back(line);
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == name) return std::atof(values[i].c_str());
  }
  return -1;
}

Outcome Ramp(const Engine& engine, const std::string& method, int code, int rate) {
  const auto dir = std::filesystem::temp_directory_path() / ("ims_adapter_bench_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ramp.xml")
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
  const int calls = std::max(rate * 2, 50);
  const std::string cmd = "cd " + dir.string() + " && sipp -sf ramp.xml 127.0.0.1:" + std::to_string(engine.port()) +
                          " -i 127.0.0.1 -p 0 -r " + std::to_string(rate) + " -m " + std::to_string(calls) +
                          " -timeout 60s -nostdin -trace_stat -stf stat.csv -trace_rtt -rtt_freq 1" +
                          " > sipp.out 2>&1";
  int status = -1;
  (void)platform::testing::RunCommand(cmd, &status);
  Outcome o;
  o.answered = Column(dir / "stat.csv", "SuccessfulCall(C)");
  o.failed = Column(dir / "stat.csv", "FailedCall(C)");
  o.retransmissions = Column(dir / "stat.csv", "Retransmissions(C)");
  std::vector<double> rtt;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find("_rtt.csv") == std::string::npos) continue;
    std::ifstream in(e.path());
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      for (std::stringstream s(line); std::getline(s, line, ';');) f.push_back(line);
      if (f.size() >= 2) rtt.push_back(std::atof(f[1].c_str()));  // response_time_ms
    }
  }
  if (!rtt.empty()) {
    std::sort(rtt.begin(), rtt.end());
    o.p99_ms = rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)];
  }
  if (std::getenv("KEEP_BENCH_DIR") == nullptr) std::filesystem::remove_all(dir);
  return o;
}

void Run(benchmark::State& state, const std::string& method, int code) {
  Engine engine;
  if (!engine.ok()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  Outcome o;
  for (auto _ : state) o = Ramp(engine, method, code, static_cast<int>(state.range(0)));
  state.counters["answered"] = o.answered;
  state.counters["failed"] = o.failed;
  state.counters["retransmissions"] = o.retransmissions;
  state.counters["p99_ms"] = o.p99_ms;
  state.counters["rate"] = static_cast<double>(state.range(0));
}

void BM_Invite503(benchmark::State& state) { Run(state, "INVITE", 503); }
void BM_Options405(benchmark::State& state) { Run(state, "OPTIONS", 405); }

BENCHMARK(BM_Invite503)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Options405)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Arg(1600)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
