// Registry throughput on a fresh device: a DWORD read through an open key, the same read with
// open and close around it (what most callers do), a string read, and a DWORD write (one
// transaction each, with the commit in the WAL).
#include <benchmark/benchmark.h>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

class Fixture {
 public:
  Fixture() {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", u"Enable_Log", 1);
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", u"ServerIP",
                               u"192.0.2.10");
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", 0, KEY_READ, &key_);
  }
  ~Fixture() {
    RegCloseKey(key_);
    platform::reg::CloseStore();
  }
  HKEY key() const { return key_; }

 private:
  platform::testing::TestDevice device_;
  HKEY key_ = nullptr;
};

void BM_QueryDwordOpenKey(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    DWORD value = 0, size = sizeof value, type = 0;
    RegQueryValueEx(fixture.key(), u"Enable_Log", nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                    &size);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryDwordOpenKey);

void BM_ReadDwordOpenQueryClose(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", u"Enable_Log", 0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadDwordOpenQueryClose);

void BM_ReadString(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", u"ServerIP", u""));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadString);

void BM_SetDword(benchmark::State& state) {
  Fixture fixture;
  DWORD value = 0;
  for (auto _ : state) {
    ++value;
    RegSetValueEx(fixture.key(), u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                  sizeof value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetDword);

}  // namespace

BENCHMARK_MAIN();
