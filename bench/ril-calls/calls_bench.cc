// The round trip of RIL_GetCallList from a client in another process than the driver: devmgr
// loads Radiolink over the simulated modem on COM6 (one call up), and this process asks for the
// call list through the RIL proxy and waits for its result. Reports the median and the 99th
// percentile in microseconds beside Google Benchmark's mean.
#include <signal.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/modem/host/com_line.h"
#include "hardware/modem/modem.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/testing/testing.h"

namespace {

// Measures how long a client waits for the call list when the driver lives in another process,
// with the simulated modem running inside this one. Device brings the whole chain up and takes it
// down again. Each request returns an id at once; its outcome arrives later through OnResult,
// which files the code under that id in the shared Results, and Await picks it up there. The radio
// has to be on and a call dialled before the timed loop starts, and requests go out one at a time.
constexpr uint32_t kWaitMs = 30000;

// Outcomes by request id. A result that arrives before its caller starts to wait stays in the map,
// so the order of the two does not matter.
struct Results {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<platform::RilHresult, uint32_t> codes;
};

// `context` is the Results passed to RIL_Initialize, so that object has to live until
// RIL_Deinitialize.
void OnResult(uint32_t code, platform::RilHresult id, const void*, uint32_t, void* context) {
  auto* results = static_cast<Results*>(context);
  std::lock_guard lock(results->mutex);
  results->codes[id] = code;
  results->cv.notify_all();
}

void OnNotify(uint32_t, const void*, uint32_t, void*) {}

// The booted device of the benchmark: registry defaults, the modem, devmgr with Radiolink.
class Device {
 public:
  // The order matters: the registry and the far end of COM6 must exist before devmgr starts and
  // loads the driver. On failure `error` is filled, and the destructor cleans up whatever had been
  // started.
  bool Boot(std::string& error) {
    platform::reg::ImportError import_error;
    if (platform::reg::ImportFile(RADIOLINK_REG, &import_error) != ERROR_SUCCESS) {
      error = "registry: " + import_error.message;
      return false;
    }
    far_end_ = platform::serial::FarEnd::Create(u"COM6");
    if (!far_end_) {
      error = "no COM6";
      return false;
    }
    modem_ = std::make_unique<modem::Modem>(modem::ComLine(far_end_, std::make_shared<std::atomic<bool>>(false)));
    modem_->Start();
    if (!CreateProcess(u"devmgr.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &devmgr_)) {
      error = "devmgr.exe did not start";
      return false;
    }
    started_ = true;
    // 1500 polls with 20 ms between them allow about 30 s for the driver's ready line. A log that
    // does not exist yet reads as empty and just means another poll.
    for (int i = 0; i < 1500; ++i) {
      if (Log().find("Radiolink: ready") != std::string::npos) return true;
      Sleep(20);
    }
    error = "Radiolink did not come up";
    return false;
  }
  // devmgr goes first, while the modem can still answer it: SIGTERM, up to 10 s of grace, then a
  // forced end.
  ~Device() {
    if (started_) {
      ::kill(static_cast<pid_t>(devmgr_.dwProcessId), SIGTERM);
      if (WaitForSingleObject(devmgr_.hProcess, 10000) == WAIT_TIMEOUT) TerminateProcess(devmgr_.hProcess, 9);
      CloseHandle(devmgr_.hProcess);
      if (devmgr_.hThread) CloseHandle(devmgr_.hThread);
    }
    if (modem_) modem_->Stop();
    platform::reg::CloseStore();
  }

 private:
  std::string Log() const {
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Declared first so that it is destroyed last, after the modem and the port.
  platform::testing::TestDevice device_;
  std::shared_ptr<platform::serial::FarEnd> far_end_;
  std::unique_ptr<modem::Modem> modem_;
  PROCESS_INFORMATION devmgr_{};
  bool started_ = false;
};

// Waits for the result of `id`; false when none came in time or it is not RIL_RESULT_OK.
bool Await(Results& results, platform::RilHresult id) {
  if (id <= 0) return false;
  std::unique_lock lock(results.mutex);
  // The predicate is tested before sleeping, so a result already filed returns at once.
  bool got = results.cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return results.codes.count(id); });
  bool ok = got && results.codes[id] == 1;
  // Keeps the map from growing over the run; after a timeout there is nothing to erase, which is
  // harmless.
  results.codes.erase(id);
  return ok;
}

void BM_GetCallListRoundTrip(benchmark::State& state) {
  Device device;
  std::string error;
  if (!device.Boot(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Results results;
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, OnResult, OnNotify, platform::kRilNotifyAllClasses, &results, &ril) != 0) {
    state.SkipWithError("RIL_Initialize failed");
    return;
  }
  if (!Await(results, platform::RIL_SetEquipmentState(ril, ril::kEquipmentStateFull)) ||
      !Await(results, platform::RIL_Dial(ril, "0123456789", 1, 0))) {
    platform::RIL_Deinitialize(ril);
    state.SkipWithError("radio on or dial failed");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!Await(results, platform::RIL_GetCallList(ril))) {
      state.SkipWithError("RIL_GetCallList failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  platform::RIL_Deinitialize(ril);
  // Without samples, `size() - 1` in `at` would wrap around.
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  // With 2000 samples p50 is index 1000 and p99 index 1980; the min keeps a `q` of 1 inside the
  // vector.
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_GetCallListRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
