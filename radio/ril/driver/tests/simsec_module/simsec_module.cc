// A SIM security prompt for the tests: it answers at once and counts its calls, with the flags of
// the last one, for the test that loaded the same library.
#include <atomic>
#include <cstdint>

namespace {

std::atomic<uint32_t> g_calls{0};
std::atomic<uint32_t> g_last_flags{0xFFFFFFFF};

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t SIMSecurityUnlockPhone(void* window, uint32_t flags) {
  g_last_flags = window ? 0xFFFFFFFE : flags;
  ++g_calls;
  return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t SimSecTestCalls() { return g_calls; }
extern "C" __attribute__((visibility("default"))) uint32_t SimSecTestLastFlags() { return g_last_flags; }
