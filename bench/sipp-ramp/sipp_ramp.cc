/*
 * Runs the signalling engine inside the benchmark process and loads it with an external sipp
 * process over loopback UDP. The engine is configured and its server opened on the constructing
 * thread; only then does a second thread run the main loop, until the destructor stops it. A ramp
 * writes its scenario into a scratch folder, runs sipp there and reads the results back from
 * sipp's CSV files, which the report turns into benchmark counters.
 */
#include "bench/sipp-ramp/sipp_ramp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ims/signalling/modules.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/ssa.h"
#include "platform/testing/testing.h"

namespace bench {
namespace {

// The column `name` of the last line of one of sipp's ';'-separated statistics files.
double Column(const std::filesystem::path& file, const std::string& name) {
  std::ifstream in(file);
  std::string header, line, last;
  std::getline(in, header);
  while (std::getline(in, line)) {
    // sipp appends a row per report and its (C) columns are cumulative, so the last row that is
    // not empty holds the totals.
    if (!line.empty()) last = line;
  }
  std::vector<std::string> names, values;
  for (std::stringstream h(header); std::getline(h, line, ';');) names.push_back(line);
  for (std::stringstream v(last); std::getline(v, line, ';');) values.push_back(line);
  // Names and values are paired by position, up to the shorter row. An unreadable file leaves both
  // empty and gives -1, as an unknown column does.
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == name) return std::atof(values[i].c_str());
  }
  return -1;
}

}  // namespace

// Binds to port 0, so that the kernel picks a free port, and asks which one it was. The socket is
// closed before returning so that the caller can bind the port itself.
ovx_u16 FreeLoopbackPort() {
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

LoopEngine::LoopEngine(bool takes_calls, std::vector<std::string> allow, ovx_module_entry_fn call_control,
                       const std::function<void(ovx_glb_pdb_st*)>& setup) {
  ovx_signalling_install_modules();
  params_ = ovx_es_default_init_params(false);
  // An early return here or below leaves loop_ unstarted, which is how ok() reports the failure.
  if (ovx_init(&params_->params, &glb_) != OVX_SUCCESS) return;
  ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb_);
  port_ = FreeLoopbackPort();
  cfg->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  cfg->self_addr[0] = 127;
  cfg->self_addr[3] = 1;
  cfg->self_port = port_;
  cfg->network_suspended = 0;
  ovx_app_slot_st& app = cfg->apps.front();
  app.in_use = 1;
  app.app_id = 1;
  app.takes_calls = takes_calls ? 1 : 0;
  app.allow = std::move(allow);
  ovx_u8 payload[2] = {0, 0};
  ovx_internal_msg_st open;
  open.msg_id = OVX_INT_MSG_OPEN_NW_SERVERS;
  open.glb_pdb = glb_;
  open.payload = payload;
  if (ovx_ssa_process_mesg(&open) != OVX_SUCCESS) return;
  if (call_control != nullptr) ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, call_control});
  if (setup) setup(glb_);
  // Started last, so the hooks and setup above never run beside the loop.
  loop_ = std::thread([this] { ovx_mrm_process_msg(glb_); });
}

LoopEngine::~LoopEngine() {
  // The loop uses glb_, so it must have ended before the engine is torn down. The thread is not
  // joinable when the constructor returned early.
  ovx_mrm_request_stop();
  if (loop_.joinable()) loop_.join();
  ovx_deinit(glb_);
  ovx_mrm_clear_module_hooks();
}

RampOutcome RunSippRamp(const std::string& name, const std::string& scenario, ovx_u16 port, int rate,
                        const std::string& options) {
  const auto dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ramp.xml") << scenario;
  // A rate of 100 gives 200 calls; a rate of 10 would give 20 and is raised to 50.
  const int calls = std::max(rate * 2, 50);
  // sipp runs inside the folder because its output names are relative.
  const std::string cmd = "cd " + dir.string() + " && sipp -sf ramp.xml 127.0.0.1:" + std::to_string(port) +
                          " -i 127.0.0.1 -p 0 -r " + std::to_string(rate) + " -m " + std::to_string(calls) + " " +
                          options + " -nostdin -trace_stat -stf stat.csv -trace_rtt -rtt_freq 1 > sipp.out 2>&1";
  int status = -1;
  (void)platform::testing::RunCommand(cmd, &status);
  RampOutcome o;
  o.answered = Column(dir / "stat.csv", "SuccessfulCall(C)");
  o.failed = Column(dir / "stat.csv", "FailedCall(C)");
  o.retransmissions = Column(dir / "stat.csv", "Retransmissions(C)");
  std::vector<double> rtt;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // sipp puts its process id into this file's name, so it is found by its ending.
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
    // With 200 samples this is index 198, the second largest; with 50 it is index 49, the largest.
    // Without samples p99_ms stays 0.
    o.p99_ms = rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)];
  }
  if (std::getenv("KEEP_BENCH_DIR") == nullptr) std::filesystem::remove_all(dir);
  return o;
}

void ReportRamp(benchmark::State& state, const RampOutcome& o) {
  state.counters["answered"] = o.answered;
  state.counters["failed"] = o.failed;
  state.counters["retransmissions"] = o.retransmissions;
  state.counters["p99_ms"] = o.p99_ms;
  state.counters["rate"] = static_cast<double>(state.range(0));
}

}  // namespace bench
