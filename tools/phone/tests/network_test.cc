// The simulated network's servers beside the phone: their addresses, configuration and command
// lines, and the engine's application port found among a process's sockets.
#include "tools/phone/network.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(NetworkTest, TheRegistrarSitsBesideTheDevicesAddress) {
  const std::pair<const char*, const char*> rows[] = {
      {"127.51.23.72", "127.51.23.73"}, {"127.1.2.1", "127.1.2.2"}, {"127.1.2.253", "127.1.2.254"},
      {"127.1.2.254", "127.1.2.253"},   {"nonsense", ""},
  };
  for (const auto& [device, registrar] : rows) {
    SCOPED_TRACE(device);
    EXPECT_EQ(phone::RegistrarAddress(device), registrar);
  }
}

TEST(NetworkTest, RegistrarConfigurationAndCommandLines) {
  EXPECT_EQ(phone::RegistrarConfig("listen=udp:@ADDRESS@:@PORT@\nroute <sip:orig@@ADDRESS@:@PORT@;lr>\n",
                                   "127.9.8.7", 5060),
            "listen=udp:127.9.8.7:5060\nroute <sip:orig@127.9.8.7:5060;lr>\n");
  const auto dns = phone::DnsCommand("127.9.8.7", 5353, "127.9.8.7");
  ASSERT_FALSE(dns.empty());
  EXPECT_EQ(dns.front(), "dnsmasq");
  for (const char* word : {"--no-resolv", "--no-hosts", "--bind-interfaces", "--listen-address=127.9.8.7",
                           "--port=5353", "--address=/#/127.9.8.7", "--keep-in-foreground"}) {
    EXPECT_NE(std::find(dns.begin(), dns.end(), word), dns.end()) << word;
  }
  EXPECT_EQ(phone::RegistrarCommand("/d/network/kamailio.cfg", "/d/network"),
            (std::vector<std::string>{"kamailio", "-DD", "-E", "-f", "/d/network/kamailio.cfg", "-Y", "/d/network",
                                      "-m", "32", "-M", "8"}));
  // The registration event package: its part of the configuration defined, its tables' folder.
  const auto reginfo = phone::RegistrarCommand("/d/network/kamailio.cfg", "/d/network", true);
  ASSERT_GE(reginfo.size(), 2u);
  EXPECT_EQ(reginfo[reginfo.size() - 2], "-A");
  EXPECT_EQ(reginfo.back(), "WITH_REGINFO");
  EXPECT_EQ(phone::RegistrarConfig("db_url text://@DBDIR@ at @ADDRESS@:@PORT@", "127.9.8.7", 5060, "/d/network/db"),
            "db_url text:///d/network/db at 127.9.8.7:5060");
  EXPECT_FALSE(phone::ReginfoModulesInstalled("/nonexistent"));
}

// The engine's application socket is the process's own unconnected UDP socket on 127.0.0.1
// (127.0.0.1 is 0100007F in the kernel's word on a little-endian host). The media manager's
// framework has a control socket on 127.0.0.1 too, connected to itself, which takes nothing from
// an application: listed first, it is passed over.
TEST(NetworkTest, ThePortOfAProcessesSocketOnAnAddress) {
  const std::string udp =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "  0: 0100007F:9000 0100007F:9000 07 00000000:00000000 00:00000000 00000000     0        0 444 2 0 0\n"
      "  1: 0100007F:A001 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 111 2 0 0\n"
      "  2: 4817337F:13C4 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 222 2 0 0\n"
      "  3: 0100007F:A002 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 333 2 0 0\n"
      "  4: short line\n";
  EXPECT_EQ(phone::PortOfSockets(udp, "127.0.0.1", {222, 333}), uint16_t{0xA002});
  EXPECT_EQ(phone::PortOfSockets(udp, "127.0.0.1", {111, 333}), uint16_t{0xA001});
  EXPECT_EQ(phone::PortOfSockets(udp, "127.0.0.1", {444, 333}), uint16_t{0xA002});
  EXPECT_FALSE(phone::PortOfSockets(udp, "127.0.0.1", {444}).has_value());
  EXPECT_EQ(phone::PortOfSockets(udp, "127.51.23.72", {222}), uint16_t{5060});
  EXPECT_FALSE(phone::PortOfSockets(udp, "127.0.0.1", {222}).has_value());
  EXPECT_FALSE(phone::PortOfSockets(udp, "127.0.0.1", {}).has_value());
  EXPECT_FALSE(phone::PortOfSockets(udp, "no address", {111}).has_value());
}

TEST(NetworkTest, SocketInodesOfThisProcessAndPrograms) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  const auto inodes = phone::SocketInodes(getpid());
  EXPECT_NE(std::find(inodes.begin(), inodes.end(), static_cast<uint64_t>(st.st_ino)), inodes.end());
  close(fd);
  EXPECT_TRUE(phone::SocketInodes(-1).empty());
  const auto sh = phone::FindProgram("sh");
  EXPECT_EQ(sh.filename(), "sh");
  EXPECT_TRUE(sh.is_absolute());
  EXPECT_TRUE(phone::FindProgram("no-such-program-of-the-phone").empty());
}

// A program beside the phone writes into its log and ends with Stop, the children it started with
// it, also when it ignores SIGTERM.
TEST(NetworkTest, BesideProcessLogsAndStops) {
  const std::string log = ::testing::TempDir() + "beside_" + std::to_string(::getpid()) + ".log";
  phone::BesideProcess process;
  ASSERT_TRUE(process.Start({"sh", "-c", "trap '' TERM; sleep 30 & echo $!; echo up; wait"}, log));
  for (int i = 0; i < 500 && std::filesystem::file_size(log) < 4; ++i) usleep(10000);
  EXPECT_TRUE(process.Running());
  EXPECT_EQ(getpgid(process.pid()), process.pid()) << "a process group of its own";
  pid_t child = 0;
  std::ifstream(log) >> child;
  ASSERT_GT(child, 0);
  process.Stop(100);
  EXPECT_FALSE(process.Running());
  for (int i = 0; i < 500 && kill(child, 0) == 0; ++i) usleep(10000);
  EXPECT_NE(kill(child, 0), 0) << "the child was stopped with its group";
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  EXPECT_EQ(line, "up");
  std::filesystem::remove(log);
  phone::BesideProcess missing;
  EXPECT_FALSE(missing.Start({"no-such-program-of-the-phone"}, "/dev/null") && missing.Running());
}

}  // namespace
