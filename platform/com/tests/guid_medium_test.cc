// New GUIDs (random, version 4, RFC 4122 variant, never the same twice here) and the release of a
// global-memory medium.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/com/com.h"

namespace {

TEST(CoCreateGuid, GivesDistinctVersionFourGuids) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 64; ++i) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    EXPECT_EQ(guid.Data3 >> 12, 4);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    seen.insert(platform::com::GuidText(guid));
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(ReleaseStgMedium, FreesTheBlockAndEmptiesTheMedium) {
  STGMEDIUM medium{TYMED_HGLOBAL, GlobalAlloc(GMEM_MOVEABLE, 8), nullptr};
  ASSERT_NE(medium.hGlobal, nullptr);
  HGLOBAL block = medium.hGlobal;
  ReleaseStgMedium(&medium);
  EXPECT_EQ(medium.hGlobal, nullptr);
  EXPECT_EQ(medium.tymed, TYMED_NULL);
  // The block is gone: the handle is no longer live.
  EXPECT_EQ(GlobalSize(block), 0u);
  ReleaseStgMedium(nullptr);
}

}  // namespace
