// The shared-value table: one row per (root, key, name), the defaults the applications rely on,
// and a missing value reading as its default.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/registry/values.h"

namespace ril::registry {
namespace {

// Checks the shared registry table as data first, then through ReadDword. The first test walks
// kAll for duplicate identities and misplaced defaults, the second pins chosen rows to literal
// locations and defaults, and the last reads through a FakeContext. Expected values are spelled
// out here, so changing a row in the table means changing its literal too.
TEST(RegistryValues, OneRowPerValue) {
  std::set<std::tuple<Hive, std::string_view, std::string_view>> seen;
  for (const auto& row : kAll) {
    EXPECT_TRUE(seen.insert({row.hive, row.key, row.name}).second) << row.key << " " << row.name;
    EXPECT_FALSE(row.name.empty());
    // Only DWORD rows may carry a default, because default_value is compared as a number; other
    // kinds must leave has_default false.
    if (row.kind != Kind::kDword) {
      EXPECT_FALSE(row.has_default) << row.name;
    }
  }
}

TEST(RegistryValues, DocumentedDefaults) {
  struct Case {
    const SharedValue& row;
    Hive hive;
    std::string_view key;
    uint32_t def;
  } cases[] = {
      {kSyncTime, kLm, "Drivers\\BuiltIn\\RIL", 10},
      {kAutoAns, kCu, "ControlPanel\\Phone", 0xFFFFFFFF},
      {kNetworkContexts, kLm, "Comm\\Cellular\\Ril", 1},
      {kEnableKrvRejectMsg, kLm, "Drivers\\BuiltIn\\RIL", 0},
      {kRingCount, kCu, "ControlPanel\\Phone\\ZYLPhoneInfo", 0},
      {kCellBroadcastRoute, kCu, "ControlPanel\\PhoneExtendFunction", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.row.hive, c.hive) << c.row.name;
    EXPECT_EQ(c.row.key, c.key) << c.row.name;
    EXPECT_TRUE(c.row.has_default);
    EXPECT_EQ(c.row.default_value, c.def) << c.row.name;
  }
  // Ties the index constant to the name array, so reordering kPhoneInfoNames without its index
  // fails here.
  EXPECT_EQ(kPhoneInfoNames[kPhoneInfoRingCount], kRingCount.name);
  EXPECT_EQ(kEmergencyList.key, "Security\\ECall");
  EXPECT_EQ(kEmergencyList.kind, Kind::kMultiString);
  EXPECT_EQ(kBlockWriteMbdn.key, "Software\\OEM\\Callprefs");
  EXPECT_EQ(kSimState.key, kKeyRil);
  EXPECT_EQ(kResOverName.key, "Security\\ResOver");
  EXPECT_EQ(kResOverName.name, "0");
}

TEST(RegistryValues, MissingReadsAsDefault) {
  ril::testing::FakeContext context;
  EXPECT_EQ(ReadDword(context, kSyncTime), 10u);
  // With nothing stored and no default to fall back on, the result is nullopt rather than 0.
  EXPECT_EQ(ReadDword(context, kCfuState), std::nullopt);
  context.SetDword(kLm, std::string(kKeyRil), "SyncTime", 3);
  EXPECT_EQ(ReadDword(context, kSyncTime), 3u);
}

}  // namespace
}  // namespace ril::registry
