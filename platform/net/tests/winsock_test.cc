// Start-up count, select's cut-down read set, and the two error numbers callers recover from.
#include "platform/winsock.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Checks the Winsock layer over real loopback sockets, and the multimedia timer over a clock the
// test moves by hand. BoundUdp binds to port 0, so the system picks a free port, and reads the
// address back for the sendto that makes one socket readable. Each socket test balances its
// start-ups with clean-ups.
SOCKET BoundUdp(sockaddr_in* address) {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (address) *address = a;
  return s;
}

TEST(WinsockTest, StartupCountAndNotInitialised) {
  WSAFdSet set{};
  EXPECT_EQ(WinsockSelect(&set, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data{};
  ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
  // Two start-ups less one clean-up leave a count of 1, so select still works; an empty set with
  // no wait gives 0.
  EXPECT_EQ(WinsockSelect(&set, 0), 0) << "one user left";
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockTest, SelectKeepsTheReadableAndReportsAClosedSocket) {
  WSADATA data{};
  WSAStartup(0x0202, &data);
  sockaddr_in a{}, b{};
  SOCKET quiet = BoundUdp(&a);
  SOCKET busy = BoundUdp(&b);
  ::sendto(busy, "x", 1, 0, reinterpret_cast<sockaddr*>(&b), sizeof b);
  WSAFdSet set{2, {quiet, busy}};
  ASSERT_EQ(WinsockSelect(&set, 1000), 1);
  EXPECT_EQ(set.fd_count, 1u);
  EXPECT_EQ(set.fd_array[0], busy);

  closesocket(quiet);
  // The first select cut its set down to busy, so a new set is needed to name the closed socket
  // again.
  WSAFdSet stale{2, {quiet, busy}};
  EXPECT_EQ(WinsockSelect(&stale, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(closesocket(quiet), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  closesocket(busy);
  WSACleanup();
}

}  // namespace

#include "platform/kernel/clock.h"
#include "platform/kernel/mmsystem.h"

namespace {

TEST(MultimediaTimerTest, ReadsTheHostClock) {
  platform::ManualClock clock;
  const DWORD before = timeGetTime();
  clock.Advance(1234);
  // Only the difference is compared, so the starting reading does not matter.
  EXPECT_EQ(timeGetTime() - before, 1234u);
}

}  // namespace
