// The adapter's address through the IP helper: an interface named after the adapter in a network
// namespace the test makes (a veth pair, since the namespace's owner may not load modules).
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/testing.h"

namespace {

TEST(AdapterAddress, AnInterfaceNamedAfterTheAdapterShowsItsAddress) {
  if (platform::testing::RunCommand("unshare -rn true >/dev/null 2>&1 && echo yes") != "yes\n") {
    GTEST_SKIP() << "no user and network namespaces here";
  }
  const std::string setup =
      "ip link add TNETWLN1 type veth peer name wlpeer && ip addr add 10.1.2.3/24 dev TNETWLN1 && "
      "ip link set wlpeer up && ip link set TNETWLN1 up && ip route add default via 10.1.2.1 dev TNETWLN1";
  int status = 0;
  const std::string out = platform::testing::RunCommand(
      "unshare -rn sh -c '" + setup + " && " + WIFIPREFS_ADDRESS_HELPER + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "result 0\n10.1.2.3 255.255.255.0 10.1.2.1\nrenewed 1\n");

  // Down, and under another name: no address and no renewal.
  const std::string other = platform::testing::RunCommand(
      "unshare -rn sh -c 'ip link add eth9 type veth peer name wlpeer && ip addr add 10.1.2.3/24 dev eth9 && " +
      std::string(WIFIPREFS_ADDRESS_HELPER) + "' 2>&1");
  EXPECT_EQ(other, "result 0\n  \nrenewed 0\n");
}

}  // namespace
