/*
 * Runs a real Kamailio server as a child process on a free loopback port. Start lays out a folder
 * with database tables, fills in a configuration template, spawns the server and waits until it
 * answers, returning an empty string or the reason it failed. Stop and Log rely on the process id
 * and folder that Start leaves behind. When the server starts but never answers, the process id
 * stays set, so Stop is still needed to end it.
 */
#include "ims/signalling/tests/kamailio_registrar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fs = std::filesystem;

std::string KamailioRegistrar::Start(const fs::path& src, const fs::path& folder, int min_expires,
                                     const std::string& config, const KamailioExtras& extras) {
  dir_ = folder / "kamailio";
  fs::create_directories(dir_ / "db");
  std::error_code ec;
  if (extras.system_tables) {
    // The server's own tables come first, so that the test's subscriber table can then overwrite
    // the stock one.
    fs::copy("/usr/share/kamailio/dbtext/kamailio", dir_ / "db", fs::copy_options::recursive, ec);
    if (ec) return "no db_text tables of kamailio's own";
    fs::copy(src / "db" / "subscriber", dir_ / "db" / "subscriber", fs::copy_options::overwrite_existing, ec);
  } else if (fs::exists(src / "db", ec)) {
    fs::copy(src / "db", dir_ / "db", fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
  }
  // A port free over UDP and TCP alike (a set-up may listen on both).
  port_ = 0;
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    const int stream = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Binding UDP to port 0 lets the kernel choose, and getsockname puts the choice into `a` for
    // the TCP bind. If UDP gets 41000 and TCP 41000 is taken, `port_` stays 0 and the next attempt
    // begins.
    if (bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
        bind(stream, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
      port_ = ntohs(a.sin_port);
    }
    close(stream);
    close(probe);
  }
  if (port_ == 0) return "no free port";
  std::ifstream in(src / config);
  std::stringstream s;
  s << in.rdbuf();
  std::string cfg = s.str();
  // Searches from the start after each replacement, so a value must not contain its own key or the
  // loop would not end.
  auto put = [&](const std::string& key, const std::string& value) {
    for (std::size_t at; (at = cfg.find(key)) != std::string::npos;) cfg.replace(at, key.size(), value);
  };
  put("@PORT@", std::to_string(port_));
  put("@DBDIR@", (dir_ / "db").string());
  put("@MINEXP@", std::to_string(min_expires));
  // Without a positive limit the placeholder stays in the text.
  if (extras.max_expires > 0) put("@MAXEXP@", std::to_string(extras.max_expires));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server reads it.
  std::ofstream(dir_ / "kamailio.cfg") << cfg;
  const std::string file = (dir_ / "kamailio.cfg").string(), run = dir_.string(), log = (dir_ / "kamailio.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // -DD keeps the main process in the foreground, so `pid_` is the one to signal, and -E sends its
  // log to standard error, which goes to the file.
  const char* argv[] = {"kamailio", "-DD", "-E", "-f", file.c_str(), "-Y", run.c_str(), "-m", "32", "-M", "8", nullptr};
  const int spawned = posix_spawnp(&pid_, "kamailio", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return "kamailio did not start";
  }
  // Ready once it answers an OPTIONS (the registrar 405, the proxy 200).
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)bind(sock, reinterpret_cast<sockaddr*>(&own), sizeof(own));
  socklen_t len = sizeof(own);
  (void)getsockname(sock, reinterpret_cast<sockaddr*>(&own), &len);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Up to 100 rounds of 100 ms, about 10 s. Branch and Call-ID change each time, so that a probe
  // is a new request and not a retransmission.
  for (int i = 0; i < 100; ++i) {
    const std::string options = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                                std::to_string(ntohs(own.sin_port)) + ";branch=z9hG4bKprobe" + std::to_string(i) +
                                "\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\n"
                                "Call-ID: probe" + std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                                "Content-Length: 0\r\n\r\n";
    (void)sendto(sock, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      close(sock);
      return {};
    }
  }
  close(sock);
  return "kamailio did not answer";
}

void KamailioRegistrar::Stop() {
  // Also keeps kill from receiving 0 or -1, which would signal a whole group of processes.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Waits for the exit, so the log is complete afterwards.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string KamailioRegistrar::Log() const {
  std::ifstream in(dir_ / "kamailio.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
