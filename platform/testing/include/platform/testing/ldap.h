// A directory server for tests: slapd on a free loopback port, suffix dc=example,dc=org, written
// by cn=admin,dc=example,dc=org (password "test-only") and readable by anyone.
#pragma once

#include <filesystem>
#include <string>

namespace platform::testing {

class LdapServer {
 public:
  // Its configuration, database, pid file and log go below `folder`.
  explicit LdapServer(std::filesystem::path folder);
  ~LdapServer() { Stop(); }
  LdapServer(const LdapServer&) = delete;
  LdapServer& operator=(const LdapServer&) = delete;

  // Starts slapd and waits (bounded) for its pid file; false when slapd does not start.
  bool Start();
  // Adds the LDIF entries as the admin, retrying while the server comes up; false if refused.
  bool Add(const std::string& ldif);
  // Stops the server (waiting, bounded, for its end); the next requests find no one.
  void Stop();

  int port() const { return port_; }
  // "ldap://127.0.0.1:<port>".
  const std::string& url() const { return url_; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::string url_;
};

}  // namespace platform::testing
