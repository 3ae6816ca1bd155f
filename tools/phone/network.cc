/*
 * Builds the configuration and command lines for a DNS server (dnsmasq) and a SIP registrar
 * (kamailio), runs programs as child processes, and finds the UDP port a process is listening on.
 * The command builders return argument vectors in the form BesideProcess::Start takes, program
 * name first. SocketInodes yields the inode numbers that PortOfSockets looks up in a kernel socket
 * table. BesideProcess methods share pid_, which is positive while a child has yet to be reaped
 * and -1 once it is gone.
 */
#include "tools/phone/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace phone {

std::string RegistrarAddress(std::string_view network_address) {
  const size_t dot = network_address.rfind('.');
  if (dot == std::string_view::npos) return {};
  const int last = std::atoi(std::string(network_address.substr(dot + 1)).c_str());
  return std::string(network_address.substr(0, dot + 1)) + std::to_string(last < 254 ? last + 1 : last - 1);
}

std::string RegistrarConfig(std::string_view config, std::string_view address, uint16_t port,
                            std::string_view db_folder) {
  std::string out(config);
  auto put = [&out](std::string_view key, std::string_view value) {
    // The search resumes after the inserted value, so a value containing its own key cannot loop
    // forever.
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size())) {
      out.replace(at, key.size(), value);
    }
  };
  put("@ADDRESS@", address);
  put("@PORT@", std::to_string(port));
  put("@DBDIR@", db_folder);
  return out;
}

// The server stays in the foreground so that the spawned pid remains the server's own. The /#/
// pattern matches any domain, so address lookups all get the same answer.
std::vector<std::string> DnsCommand(std::string_view address, uint16_t port, std::string_view answer) {
  return {"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
          "--pid-file=", "--bind-interfaces", "--listen-address=" + std::string(address),
          "--port=" + std::to_string(port), "--address=/#/" + std::string(answer), "--log-queries",
          "--log-facility=-"};
}

std::vector<std::string> RegistrarCommand(const std::filesystem::path& config, const std::filesystem::path& folder,
                                          bool reginfo) {
  std::vector<std::string> command{"kamailio", "-DD", "-E", "-f", config.string(), "-Y", folder.string(),
                                   "-m", "32", "-M", "8"};
  if (reginfo) command.insert(command.end(), {"-A", "WITH_REGINFO"});
  return command;
}

bool ReginfoModulesInstalled(const std::filesystem::path& modules) {
  // With an error code, a missing or unreadable folder counts as not installed instead of
  // throwing.
  std::error_code ec;
  for (const char* module : {"presence.so", "presence_reginfo.so", "pua.so", "pua_reginfo.so", "db_text.so"}) {
    if (!std::filesystem::is_regular_file(modules / module, ec)) return false;
  }
  return true;
}

// A process's open sockets appear in its fd folder as links such as socket:[48213], which yields
// 48213. A process that has gone, or whose folder may not be read, gives an empty list.
std::vector<uint64_t> SocketInodes(pid_t pid) {
  std::vector<uint64_t> inodes;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    unsigned long long inode = 0;
    // A descriptor can close between the listing and this read; the error then skips it.
    if (!ec && std::sscanf(target.c_str(), "socket:[%llu]", &inode) == 1) inodes.push_back(inode);
  }
  return inodes;
}

std::optional<uint16_t> PortOfSockets(std::string_view table, std::string_view address,
                                      const std::vector<uint64_t>& inodes) {
  in_addr wanted{};
  if (inet_pton(AF_INET, std::string(address).c_str(), &wanted) != 1) return std::nullopt;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    unsigned word = 0, port = 0;
    char tail = 0;
    // The trailing %c must find nothing, so exactly two conversions means the whole field matched.
    // For example, 0100007F:13C4 gives port 5060.
    if (std::sscanf(local.c_str(), "%8X:%4X%c", &word, &port, &tail) != 2) continue;
    // The kernel prints the address as the raw in-memory word, so it compares with s_addr without
    // byte swapping; the port is already in host order.
    if (word != wanted.s_addr) continue;
    // A connected socket takes datagrams from its peer only: the media framework's control socket
    // on 127.0.0.1 is connected to itself.
    if (remote != "00000000:0000") continue;
    for (uint64_t mine : inodes) {
      if (mine == inode) return static_cast<uint16_t>(port);
    }
  }
  return std::nullopt;
}

bool BesideProcess::Start(const std::vector<std::string>& command, const std::filesystem::path& log) {
  if (command.empty()) return false;
  std::vector<char*> argv;
  // The pointers borrow from command, which outlives the spawn call.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added, so stdout must already point at the log when stderr is
  // copied from it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A process group of its own (the terminal's Ctrl-C is the launcher's to handle, and Stop
  // reaches the program's children too), no blocked signals, default handling.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Group 0 makes the child's pid its group id, which Stop relies on when it signals -group.
  posix_spawnattr_setpgroup(&attributes, 0);
  // The mask, default signals and group set above are ignored unless their flags are given here.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) pid_ = -1;
  return pid_ > 0;
}

bool BesideProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
  // waitpid returns 0 while the child lives. ECHILD means there is no such child left to wait for,
  // so it counts as ended too.
  if (ended == pid_ || (ended < 0 && errno == ECHILD)) {
    pid_ = -1;
    return false;
  }
  return true;
}

void BesideProcess::Stop(uint32_t grace_ms) {
  if (pid_ <= 0) return;
  // Running clears pid_ when it reaps the child, so the group id is kept for the final SIGKILL.
  const pid_t group = pid_;
  if (Running()) {
    ::kill(-group, SIGTERM);
    for (uint32_t waited = 0; waited < grace_ms && Running(); waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Whatever of the group is left (the program, or children it left behind).
  ::kill(-group, SIGKILL);
  // Still positive means the child outlasted the grace period; waiting here reaps it so no zombie
  // remains.
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

std::filesystem::path FindProgram(std::string_view program) {
  const char* path = std::getenv("PATH");
  // The system folders come last, so PATH entries win, yet daemons are found even when a user's
  // PATH omits them.
  std::istringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    const std::filesystem::path file = std::filesystem::path(folder) / program;
    std::error_code ec;
    // Folders can pass the X_OK test too, hence the regular file check.
    if (::access(file.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(file, ec)) return file;
  }
  return {};
}

}  // namespace phone
