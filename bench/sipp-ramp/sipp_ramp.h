// What the signalling benches share: the engine with the signalling modules and its UDP server on
// a free loopback port, its main loop on a thread, and a sipp ramp against a UDP peer with
// sipp's counters and the 99th percentile of the response time.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/modules.h"

namespace bench {

// A free UDP port on the loopback address (0 when none could be bound).
ovx_u16 FreeLoopbackPort();

// The running engine whose one application takes calls or not and allows `allow`. A module entry
// given for call control (module 2) takes its place before the loop starts, and `setup`, when
// given, runs on the initialised engine before the loop starts.
class LoopEngine {
 public:
  LoopEngine(bool takes_calls, std::vector<std::string> allow, ovx_module_entry_fn call_control = nullptr,
             const std::function<void(ovx_glb_pdb_st*)>& setup = nullptr);
  ~LoopEngine();
  LoopEngine(const LoopEngine&) = delete;
  LoopEngine& operator=(const LoopEngine&) = delete;
  bool ok() const { return loop_.joinable(); }
  ovx_u16 port() const { return port_; }
  ovx_glb_pdb_st* glb() const { return glb_; }

 private:
  std::unique_ptr<ovx_es_init_params> params_;
  ovx_glb_pdb_st* glb_ = nullptr;
  ovx_u16 port_ = 0;
  std::thread loop_;
};

struct RampOutcome {
  double answered = 0, failed = 0, retransmissions = 0, p99_ms = 0;
};

// Runs sipp with `scenario` (a whole scenario file) against 127.0.0.1:`port` at `rate` calls per
// second for twice that many calls (at least 50), with `options` added to its command line, in a
// folder of its own named after `name` (kept when KEEP_BENCH_DIR is set).
RampOutcome RunSippRamp(const std::string& name, const std::string& scenario, ovx_u16 port, int rate,
                        const std::string& options);

// The outcome as the benchmark's counters, with the rate of state.range(0).
void ReportRamp(benchmark::State& state, const RampOutcome& o);

}  // namespace bench
