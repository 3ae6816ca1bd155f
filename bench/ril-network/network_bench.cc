// The operator names' two costs: the read run at SIM ready (every SIM file command answered by a
// modem that takes `latency` microseconds per command; 50 PNN and 50 OPL records), which the SIM
// start waits for before EONS is ready, and the built-in table's look-ups, one per listed
// operator of every operator list and current-operator answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "radio/ril/core/charset.h"
#include "radio/ril/families/network/operators.h"
#include "radio/ril/families/sim/eons.h"
#include "radio/ril/families/sim/files.h"
#include "radio/ril/families/sim/sim.h"
#include "radio/ril/families/sim/tests/crsm_answers.h"

namespace {

using ril::Hive;

// A SIM behind a modem: +CRSM answers from the files, each after the modem's latency.
class SimModem : public ril::FamilyContext {
 public:
  explicit SimModem(std::chrono::microseconds latency) : latency_(latency) {}
  void Transparent(uint32_t file, const std::string& data) { ril::testing::AddTransparentFile(answers_, file, data); }
  void Records(uint32_t file, size_t length, const std::vector<std::string>& records) {
    ril::testing::AddRecordFile(answers_, file, length, records);
  }

  uint32_t ExecuteSync(const std::string& text, const std::function<uint32_t(const std::string&)>& parse) override {
    if (latency_.count()) std::this_thread::sleep_for(latency_);
    auto it = answers_.find(text);
    return parse(it == answers_.end() ? std::string("\r\n+CRSM: 148,4\r\n") : it->second);
  }
  bool QueueCmd(const std::shared_ptr<ril::ClientHandle>&, std::string, uint32_t, uint32_t, ril::ResponseParser,
                std::optional<ril::NotificationData>, uint32_t&) override {
    return true;
  }
  bool QueueInternal(uint32_t, std::string, uint32_t, uint32_t, ril::ResponseParser) override { return true; }
  void Broadcast(uint32_t, std::string_view) override {}
  std::optional<uint32_t> GetDword(Hive, const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<std::string> GetString(Hive, const std::string&, const std::string&) override { return std::nullopt; }
  bool SetDword(Hive, const std::string&, const std::string&, uint32_t) override { return true; }
  bool SetString(Hive, const std::string&, const std::string&, const std::string&) override { return true; }
  bool DeleteKey(Hive, const std::string&) override { return true; }
  void Trace(std::string_view) override {}
  uint32_t Now() override { return 0; }
  std::string CurrentImsi() override { return "001010123456789"; }
  bool ImsiMatched() override { return false; }
  void SetNamedEvent(const std::u16string&) override {}

 private:
  std::chrono::microseconds latency_;
  std::map<std::string, std::string> answers_;
};

void SimReadyToEonsReady(benchmark::State& state) {
  SimModem modem{std::chrono::microseconds(state.range(0))};
  std::string sst(14, '\0');
  sst[12] = '\xD0';  // PNN and OPL
  modem.Transparent(ril::sim::kFileSst, sst);
  modem.Transparent(ril::sim::kFileCsp, std::string("\xC0\x80", 2));
  std::vector<std::string> pnn, opl;
  for (int i = 0; i < 50; ++i) {
    pnn.push_back(ril::HexToBytes("430880D4F29C0E7296E9450584" "5467990E"));
    char record[24];
    // 001 01, one LAC range per record, naming PNN record i + 1.
    std::snprintf(record, sizeof record, "00F110%04X%04X%02X", i * 100, i * 100 + 99, i + 1);
    opl.push_back(ril::HexToBytes(record));
  }
  modem.Records(ril::sim::kFilePnn, 20, pnn);
  modem.Records(ril::sim::kFileOpl, 8, opl);
  for (auto _ : state) {
    ril::SimFamily sim;
    sim.Configure(modem);
    sim.RefreshOperatorNames(modem);
    benchmark::DoNotOptimize(sim.Names());
  }
  state.SetItemsProcessed(state.iterations());
}
// No latency (the decoders and the cache alone), then 2 ms and 10 ms a command.
BENCHMARK(SimReadyToEonsReady)->Arg(0)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void OperatorLookups(benchmark::State& state) {
  const char* const codes[] = {"26201", "310150", "262010", "00101", "99999", "23415", "722070"};
  for (auto _ : state) {
    for (const char* code : codes) benchmark::DoNotOptimize(ril::network::LookupOperatorRow(code));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(codes)));
}
BENCHMARK(OperatorLookups);

void AllOperatorsList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ril::network::AllOperatorsSorted());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AllOperatorsList);

}  // namespace

BENCHMARK_MAIN();
