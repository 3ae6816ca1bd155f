/*
 * Runs a slapd on a loopback port, with its configuration, database, log and pid file in one
 * folder. The constructor picks the port, Start writes the configuration and launches the server,
 * Add loads entries through ldapadd, and Stop ends the server. The pid file links the steps: Start
 * waits for it and Stop reads the process id from it. The admin name and password in Start's
 * configuration must match those on Add's command line.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/testing/ldap.h"

namespace platform::testing {
namespace {

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Binds with port 0, which lets the kernel choose a free port, and reads the choice back with
// getsockname.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t n = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

LdapServer::LdapServer(std::filesystem::path folder)
    : dir_(std::move(folder)), port_(FreePort()), url_("ldap://127.0.0.1:" + std::to_string(port_)) {}

bool LdapServer::Start() {
  std::filesystem::create_directories(dir_ / "db");
  std::ofstream(dir_ / "slapd.conf")
      << "include /etc/ldap/schema/core.schema\n"
         "include /etc/ldap/schema/cosine.schema\n"
         "include /etc/ldap/schema/inetorgperson.schema\n"
         "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
         "pidfile " << (dir_ / "slapd.pid").string() << "\n"
         "database mdb\nsuffix \"dc=example,dc=org\"\n"
         "rootdn \"cn=admin,dc=example,dc=org\"\nrootpw test-only\n"
         "directory " << (dir_ / "db").string() << "\n"
         "access to * by * read\n";
  if (!Run("slapd -f '" + (dir_ / "slapd.conf").string() + "' -h '" + url_ + "/' 2>'" + (dir_ / "log").string() + "'")) {
    return false;
  }
  // The launching command returns once slapd has gone into the background, so this polls for the
  // pid file for up to 200 x 10 ms = 2 s.
  for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "slapd.pid"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool LdapServer::Add(const std::string& ldif) {
  std::ofstream(dir_ / "data.ldif") << ldif;
  for (int i = 0; i < 100; ++i) {
    if (Run("ldapadd -x -H '" + url_ + "' -D cn=admin,dc=example,dc=org -w test-only -f '" + (dir_ / "data.ldif").string() +
            "' >/dev/null 2>&1")) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void LdapServer::Stop() {
  std::ifstream in(dir_ / "slapd.pid");
  pid_t pid = 0;
  if (in >> pid && pid > 0) {
    ::kill(pid, SIGTERM);
    // Signal 0 delivers nothing and only tests whether the process still exists.
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A leftover pid file would end the wait in the next Start at once.
  std::filesystem::remove(dir_ / "slapd.pid");
}

}  // namespace platform::testing
