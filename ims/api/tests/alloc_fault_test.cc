// Out-of-memory sweep: every golden vector is encoded and decoded with the first, second, ...
// allocation failing, until one run needs no failed allocation. Each run must succeed or fail
// with error 2 and hand back nothing; the sanitizer build checks that nothing leaks.
//
// This binary replaces the global operator new so that it can fail on demand; the switch is
// off outside the codec calls under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "ims/api/tests/golden_vectors.h"

namespace {

// Allocations left before the next one fails; negative: never fail.
long g_allocations_left = -1;
bool g_failed = false;

}  // namespace

// The replacement pairs malloc with free; GCC cannot see that through the inlined operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (g_allocations_left == 0) {
    g_failed = true;
    throw std::bad_alloc();
  }
  if (g_allocations_left > 0) {
    --g_allocations_left;
  }
  if (void* p = std::malloc(size ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

template <class F>
void sweep(const char* what, F&& run) {
  for (long fail_at = 0;; ++fail_at) {
    SCOPED_TRACE(what);
    SCOPED_TRACE(fail_at);
    g_failed = false;
    g_allocations_left = fail_at;
    uint16_t error = 0;
    const bool ok = run(error);
    g_allocations_left = -1;
    if (!g_failed) {
      EXPECT_TRUE(ok);
      return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, OVX_CLIB_ERR_ALLOC);
  }
}

TEST(ApiCodecAlloc, EncodeAndDecodeReportExhaustionAndLeakNothing) {
  for (const auto& v : ovx_golden::vectors()) {
    const ovx_api_msg_st msg = v.build();
    sweep(v.name, [&](uint16_t& error) {
      ovx_encoded_msg out;
      uint32_t length = 0;
      const int ok = ovx_clib_encode_api_msg(&msg, out, length, error);
      EXPECT_EQ(out.empty(), ok == 0);
      return ok == 1;
    });
    sweep(v.name, [&](uint16_t& error) {
      std::unique_ptr<ovx_api_msg_st> in;
      const int ok =
          ovx_clib_decode_api_msg(in, v.wire.data(), static_cast<uint32_t>(v.wire.size()), error);
      EXPECT_EQ(in == nullptr, ok == 0);
      return ok == 1;
    });
  }
}

}  // namespace
