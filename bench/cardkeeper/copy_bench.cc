// The copies of 500 entries each way over an in-memory SIM and the device's contacts store (SQLite):
// every SIM entry looked up by file-as name and added, and every contact's row written to the next
// free SIM index. What the store costs per entry; the SIM's own latency is not modelled here.
#include <benchmark/benchmark.h>

#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/contacts_copy.h"
#include "radio/apps/cardkeeper/tests/fake_sim_manager.h"

namespace {

constexpr int kEntries = 500;

class NoQuestions : public cardkeeper::CopyPrompt {
 public:
  bool Ask(cardkeeper::Question, std::u16string_view, bool& apply_to_all) override {
    apply_to_all = true;
    return true;
  }
};

std::u16string Name(int i) {
  const std::string s = "Contact " + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

void BM_SimToContacts(benchmark::State& state) {
  platform::testing::TestDevice device;
  std::vector<cardkeeper::PhonebookRow> rows;
  for (int i = 1; i <= kEntries; ++i) rows.push_back({static_cast<uint32_t>(i), Name(i), u"0301234" + Name(i).substr(8)});
  NoQuestions prompt;
  for (auto _ : state) {
    cardkeeper::CopyCounts counts;
    benchmark::DoNotOptimize(cardkeeper::CopySimToContacts(rows, true, prompt, nullptr, counts));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SimToContacts)->Unit(benchmark::kMillisecond);

void BM_ContactsToSim(benchmark::State& state) {
  platform::testing::TestDevice device;
  std::vector<cardkeeper::ContactRow> checked;
  for (int i = 1; i <= kEntries; ++i) checked.push_back({Name(i), u"0301234", {}, {}, static_cast<uint32_t>(i)});
  NoQuestions prompt;
  for (auto _ : state) {
    state.PauseTiming();
    cardkeeper::testing::FakeSimManager sim;
    sim.capacity = kEntries;
    cardkeeper::CSimPhonebookStore store(sim);
    store.Open();
    store.GetStatus();
    store.ResetMap();
    std::vector<cardkeeper::PhonebookRow> phonebook;
    state.ResumeTiming();
    cardkeeper::CopyCounts counts;
    benchmark::DoNotOptimize(
        cardkeeper::CopyContactsToSim(store, phonebook, checked, false, true, prompt, nullptr, counts));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ContactsToSim)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
