// Call-rate ramp of sipp's built-in UAC (INVITE, 200, ACK, BYE) against the toolkit's test agent
// and, in the same run, against sipp's built-in UAS, over loopback UDP. Each step runs three
// seconds of calls at one rate; the ramp stops at the first step with a failed call or a
// retransmission. Reported: the highest clean rate (calls per second) and the p99 of the set-up
// time (INVITE to 200) at that rate.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ims/sip_toolkit/tests/test_agent.h"
#include "platform/kernel/clock.h"

// Finds the highest call rate a SIP peer takes without a fault by running sipp as a child process
// once per rate. Ramp walks up the rates; RunStep starts the caller in a directory of its own,
// hands control to `pump` until the child ends, and then judges the step from the exit status and
// the CSV files sipp left there. `pump` is what differs between the benchmarks: the test agent has
// to be driven from this thread, while the sipp peer is a process by itself and needs only
// waiting.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed again so that sipp can bind the port, so nothing holds it after the return.
std::uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Starts sipp with `dir` as its working directory, which is where its CSV files land, and returns
// the pid, or -1 when it could not be started. `args` is a copy because argv needs writable
// strings that live until the spawn.
pid_t Spawn(std::vector<std::string> args, const fs::path& dir, const std::string& name) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = (dir / ("sipp_" + name + ".log")).string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in this order in the child: stdout goes to the log, then stderr is made a copy
  // of it.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, "sipp", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The last value of a column of sipp's statistics file.
long LastStat(const fs::path& file, const std::string& column) {
  std::ifstream in(file);
  std::string header, line, last;
  std::getline(in, header);
  // sipp adds a row per interval; the last one holds the final cumulative counts.
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  std::vector<std::string> names, values;
  for (std::string* s : {&header, &last}) {
    std::stringstream ss(*s);
    std::vector<std::string>& out = s == &header ? names : values;
    for (std::string f; std::getline(ss, f, ';');) out.push_back(f);
  }
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
    if (names[i] == column) return std::stol(values[i]);
  // A missing column gives -1, which is not the 0 a clean step requires.
  return -1;
}

struct Step {
  bool clean = false;
  double p99Ms = 0;
};

// One step of the ramp: `rate` calls per second for three seconds to 127.0.0.1:`port`, while
// `pump` runs the peer's side until sipp ends.
Step RunStep(int rate, std::uint16_t port, const std::function<void(const std::function<bool()>&)>& pump) {
  // Emptied first, so that the scan below sees only files of this step.
  fs::path dir = fs::temp_directory_path() / ("sip_dialogs_bench_" + std::to_string(getpid()) + "_" + std::to_string(rate));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The call limit sets the length: 25 calls per second with 75 calls is three seconds. A run that
  // reaches the 30 s timeout ends with an error status.
  pid_t uac = Spawn({"sipp", "-sn", "uac", "-i", "127.0.0.1", "-p", std::to_string(FreePort()), "-r",
                     std::to_string(rate), "-m", std::to_string(rate * 3), "-nostdin", "-timeout", "30s",
                     "-timeout_error", "-trace_stat", "-fd", "1", "-trace_rtt", "-rtt_freq", "1", "-s", "alice",
                     "127.0.0.1:" + std::to_string(port)},
                    dir, "uac");
  int status = -1;
  // When the spawn failed, the pump ends at once, and the untouched status of -1 does not count as
  // a normal exit, so the step is not clean.
  bool done = uac < 0;
  pump([&] {
    // `done` stays set, because a child that has been reaped must not be waited for again.
    if (!done && waitpid(uac, &status, WNOHANG) == uac) done = true;
    return done;
  });
  Step step;
  fs::path stats, rtt;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    // Tested first, since the round-trip file also ends in .csv.
    if (n.ends_with("_rtt.csv")) rtt = e.path();
    else if (n.ends_with(".csv")) stats = e.path();
  }
  std::vector<double> times;
  std::ifstream in(rtt);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    // Takes the second field: in "100;2.5;1" the separators are at 3 and 7, giving "2.5". Lines
    // with fewer than two separators are skipped.
    std::size_t a = line.find(';');
    std::size_t b = a == std::string::npos ? a : line.find(';', a + 1);
    if (b != std::string::npos) times.push_back(std::stod(line.substr(a + 1, b - a - 1)));
  }
  std::sort(times.begin(), times.end());
  // 75 samples give index 74, the slowest call; 2400 give index 2376.
  if (!times.empty()) step.p99Ms = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  step.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !stats.empty() &&
               LastStat(stats, "FailedCall(C)") == 0 && LastStat(stats, "Retransmissions(C)") == 0;
  fs::remove_all(dir);
  return step;
}

void Ramp(benchmark::State& state, std::uint16_t port, const std::function<void(const std::function<bool()>&)>& pump) {
  int best = 0;
  double p99 = 0;
  for (auto _ : state) {
    for (int rate : {25, 50, 100, 200, 400, 800}) {
      Step s = RunStep(rate, port, pump);
      // Leaves the last clean rate and its p99 in place; both stay 0 when the first rate already
      // fails.
      if (!s.clean) break;
      best = rate;
      p99 = s.p99Ms;
    }
  }
  state.counters["max_clean_cps"] = best;
  state.counters["p99_setup_ms"] = p99;
}

void BM_RampAgainstTestAgent(benchmark::State& state) {
  sip::testing::TestAgent agent;
  if (!agent.ok()) {
    state.SkipWithError("the test agent has no port");
    return;
  }
  Ramp(state, agent.port(), [&](const std::function<bool()>& done) { agent.Pump(60000, done); });
}

void BM_RampAgainstSippUas(benchmark::State& state) {
  std::uint16_t port = FreePort();
  fs::path dir = fs::temp_directory_path() / ("sip_dialogs_bench_uas_" + std::to_string(getpid()));
  fs::create_directories(dir);
  pid_t uas = Spawn({"sipp", "-sn", "uas", "-i", "127.0.0.1", "-p", std::to_string(port), "-nostdin"}, dir, "uas");
  // Gives the peer time to bind its port before the first INVITE.
  platform::SleepMs(300);
  Ramp(state, port, [](const std::function<bool()>& done) {
    while (!done()) platform::SleepMs(20);
  });
  if (uas > 0) {
    // This sipp has no call limit and would run on; waitpid then reaps it before its directory is
    // removed.
    kill(uas, SIGKILL);
    waitpid(uas, nullptr, 0);
  }
  fs::remove_all(dir);
}

// One iteration is a whole ramp, up to six steps of about three seconds, so it is not repeated.
BENCHMARK(BM_RampAgainstTestAgent)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RampAgainstSippUas)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
