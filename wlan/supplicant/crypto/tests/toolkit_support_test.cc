// Toolkit support: the crypto layer's start and seed (a second start reseeds without starting
// the TLS layer again; a failed random draw is a failure), the settings block per EAP type and
// the blocks for the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "wlan/supplicant/crypto/toolkit_support.h"

namespace supplicant {
namespace {

int g_draws = 0;
bool g_fail = false;

BOOL CountingSource(DWORD length, PBYTE buffer) {
  ++g_draws;
  if (g_fail) return FALSE;
  std::memset(buffer, 0x42, length);
  return TRUE;
}

TEST(StartCryptoLayer, SecondStartReseedsOnly) {
  g_draws = 0;
  g_fail = false;
  const long starts = TlsLayerStartCount();
  EXPECT_EQ(StartCryptoLayer(CountingSource), 1);
  // The first start of the process also draws the TLS layer's one-time seed.
  EXPECT_EQ(g_draws, starts == 0 ? 2 : 1);
  g_draws = 0;
  EXPECT_EQ(StartCryptoLayer(CountingSource), 1);
  EXPECT_EQ(g_draws, 1);
  EXPECT_EQ(TlsLayerStartCount(), starts + 2);
  EXPECT_EQ(StartCryptoLayer(), 1);  // the platform's own source
}

TEST(StartCryptoLayer, FailedDrawIsAFailure) {
  g_fail = false;
  ASSERT_EQ(StartCryptoLayer(CountingSource), 1);
  g_fail = true;
  g_draws = 0;
  EXPECT_EQ(StartCryptoLayer(CountingSource), 0);
  EXPECT_EQ(g_draws, 1);
  g_fail = false;
  EXPECT_EQ(StartCryptoLayer(CountingSource), 1);
}

BOOL FailingSource(DWORD, PBYTE) { return FALSE; }

// The TLS layer starts once per process, so this runs in a process of its own.
TEST(StartCryptoLayerDeathTest, FailedOneTimeSeedFailsEveryStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool fresh = TlsLayerStartCount() == 0;
        const bool first_failed = StartTlsLayer(FailingSource) == 1;
        const bool later_failed = StartTlsLayer(CountingSource) == 1 && StartCryptoLayer(CountingSource) == 0;
        std::exit(fresh && first_failed && later_failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FillRandom, ReturnsTheSourceResult) {
  uint8_t buffer[16];
  g_fail = true;
  EXPECT_EQ(FillRandom(buffer, sizeof buffer, CountingSource), FALSE);
  g_fail = false;
  EXPECT_EQ(FillRandom(buffer, sizeof buffer, CountingSource), TRUE);
  EXPECT_EQ(buffer[15], 0x42);
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(FillRandom(a, sizeof a));
  ASSERT_TRUE(FillRandom(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

TEST(GetEapMethodSettings, BlockPerType) {
  IdentityMethodSettings identity;
  EXPECT_EQ(GetEapMethodSettings(identity, 0), &identity.outer);
  EXPECT_EQ(GetEapMethodSettings(identity, 21), &identity.ttls_inner);
  EXPECT_EQ(GetEapMethodSettings(identity, 25), &identity.peap_inner);
  EXPECT_EQ(GetEapMethodSettings(identity, 43), &identity.fast_inner);
  for (uint32_t other : {1u, 4u, 13u, 26u, 44u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(GetEapMethodSettings(identity, other), nullptr);
  }
}

TEST(AllocCopy, CopiesZeroesOrGivesNull) {
  const uint8_t source[4] = {1, 2, 3, 4};
  EXPECT_EQ(AllocCopy(source, 0), nullptr);
  EXPECT_EQ(AllocCopy(nullptr, 0), nullptr);
  auto* zeros = static_cast<uint8_t*>(AllocCopy(nullptr, 4));
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(zeros[0] | zeros[1] | zeros[2] | zeros[3], 0);
  std::free(zeros);
  auto* copy = static_cast<uint8_t*>(AllocCopy(source, 4));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, source, 4), 0);
  std::free(copy);
}

}  // namespace
}  // namespace supplicant
