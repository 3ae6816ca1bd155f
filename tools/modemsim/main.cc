// modemsim: the simulated modem on a pty, for a device that opens it as its modem COM port.
//   modemsim (--com COMn | --link PATH) [--scenario FILE] [--sim ready|pin|puk|absent]
//            [--sms-after-ready TPDU] [--nitz-after-ready]
// With --com it serves the far end of that COM port of the device (PHONE_DEVICE), registered in
// the device's registry while it runs; with --link it prints the pty's slave path and makes PATH
// a symbolic link to it, removed again when it stops (or fails to start). Serves until killed or
// until the scenario drops the port. The scenario is read before anything is served. With
// --sms-after-ready the network delivers that message (deliver TPDU in hex) once the phone has
// asked for new-message indications after SIM ready (its "AT+CNMI=1,2"), after the scenario;
// --nitz-after-ready then sends the network's time (the host clock's, UTC) as "+ZYLCTZV: ".
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "hardware/modem/host/com_line.h"
#include "hardware/modem/modem.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/text.h"
#include "tools/cli/cli.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// A pty whose slave is the phone's port; the line reads and writes its master.
bool ServePty(const std::string& link_path, int& master, int& slave_fd, modem::Line& line) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("modemsim: pty");
    return false;
  }
  const char* slave = ptsname(master);
  // Raw line discipline on the slave: the phone's port sees bytes as the modem sends them.
  slave_fd = open(slave, O_RDWR | O_NOCTTY);
  if (slave_fd >= 0) {
    termios tio{};
    tcgetattr(slave_fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_fd, TCSANOW, &tio);
  }
  if (!link_path.empty()) {
    unlink(link_path.c_str());
    if (symlink(slave, link_path.c_str()) != 0) {
      std::fprintf(stderr, "modemsim: cannot link %s: %s\n", link_path.c_str(), std::strerror(errno));
      return false;
    }
  }
  std::printf("modemsim: %s\n", slave);
  std::fflush(stdout);
  line.write = [master = master](std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  line.read = [master = master](std::string& out, uint32_t timeout_ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout_ms)) <= 0 || !(p.revents & POLLIN)) return !g_stop;
    char buf[1024];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    return !g_stop;
  };
  line.drop = [] { g_stop = 1; };

  return true;
}

// Removes the --link symbolic link however the program ends, once it was made.
struct LinkRemover {
  std::string path;
  ~LinkRemover() {
    if (!path.empty()) unlink(path.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("modemsim", "The simulated modem on a pty.");
  std::string link_path, scenario_path, com;
  auto& cli = app.Parser();
  auto* com_option = cli.add_option("--com", com, "Serve the far end of this COM port of the device (COMn)")
                         ->check(CLI::Validator(
                             [](std::string& v) {
                               return v.size() > 3 && v.compare(0, 3, "COM") == 0 &&
                                              v.find_first_not_of("0123456789", 3) == std::string::npos
                                          ? std::string()
                                          : "not a COM port name (COMn): " + v;
                             },
                             "COMn"));
  cli.add_option("--link", link_path, "Serve a pty and make PATH a symbolic link to its slave")
      ->excludes(com_option);
  cli.add_option("--scenario", scenario_path, "Scenario file to play")->check(CLI::ExistingFile);
  std::string ready_sms;
  cli.add_option("--sms-after-ready", ready_sms, "Deliver this message (TPDU hex) after SIM ready")
      ->check(CLI::Validator(
          [](std::string& v) {
            return !v.empty() && v.size() % 2 == 0 && v.size() <= 352 &&
                           v.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos
                       ? std::string()
                       : "not a TPDU in hex: " + v;
          },
          "HEX"));
  const std::map<std::string, modem::SimCard::Lock> kSimStates = {
      {"ready", modem::SimCard::Lock::kReady},
      {"pin", modem::SimCard::Lock::kPin},
      {"puk", modem::SimCard::Lock::kPuk},
      {"absent", modem::SimCard::Lock::kAbsent}};
  std::string sim_state = "ready";
  bool nitz_after_ready = false;
  cli.add_flag("--nitz-after-ready", nitz_after_ready,
               "Send the network's time (the host's, UTC) after SIM ready, behind a message of --sms-after-ready");
  cli.add_option("--sim", sim_state, "State of the SIM card")
      ->check(CLI::IsMember({"ready", "pin", "puk", "absent"}));
  // The address the simulated network gives an active packet-data context. The launcher gives a
  // loopback address, so that the programs of the device can bind what the network handed out.
  std::string pdp_address;
  cli.add_option("--pdp-address", pdp_address, "Address of an active packet-data context (dotted IPv4)")
      ->check(CLI::ValidIPV4);
  // S12's guard time around "+++" (1000 ms, S12=50, unless given here or set by the phone).
  uint32_t escape_guard_ms = 0;
  auto* guard_option = cli.add_option("--escape-guard-ms", escape_guard_ms,
                                      "Silence around the \"+++\" escape, in milliseconds (default 1000)")
                           ->check(CLI::Range(0u, 60000u));
  if (auto code = app.Parse(argc, argv)) return *code;
  const bool guard_given = guard_option->count() > 0;
  const modem::SimCard::Lock sim_lock = kSimStates.at(sim_state);
  if (com.empty() && link_path.empty()) {
    std::fprintf(stderr, "modemsim: one of --com or --link is required\nRun with --help for more information.\n");
    return tools::cli::kExitUsage;
  }
  // A second modem on the same port would take the port over and remove its registration.
  std::optional<platform::InstanceLock> instance;
  if (!com.empty()) {
    instance = platform::TakeServiceLock("modemsim-" + com);
    if (!instance) return tools::cli::kExitFailed;
  }
  std::string scenario;
  if (!scenario_path.empty()) {
    std::ifstream in(scenario_path);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return app.Fail("cannot read the scenario " + scenario_path);
    scenario = text.str();
  }

  if (!ready_sms.empty() || nitz_after_ready) scenario += "\nwait AT+CNMI=1,2\n";
  if (!ready_sms.empty()) scenario += "sms " + ready_sms + "\n";
  if (nitz_after_ready) scenario += "nitz now\n";

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::shared_ptr<platform::serial::FarEnd> far_end;
  modem::Line line;
  int master = -1;
  int slave_fd = -1;
  LinkRemover link;
  if (!com.empty()) {
    far_end = platform::serial::FarEnd::Create(platform::ToUtf16(com));
    if (!far_end) return app.Fail("cannot make the far end of " + com);
    std::printf("modemsim: %s on %s\n", com.c_str(), far_end->TtyPath().c_str());
    std::fflush(stdout);
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    line = modem::ComLine(far_end, dropped);
    auto base_read = line.read;
    line.read = [base_read](std::string& out, uint32_t timeout_ms) { return base_read(out, timeout_ms) && !g_stop; };
    line.drop = [dropped] {
      *dropped = true;
      g_stop = 1;
    };
  } else {
    link.path = link_path;
    if (!ServePty(link_path, master, slave_fd, line)) return tools::cli::kExitFailed;
  }
  modem::Modem sim(line);
  sim.WithInterpreter([&](modem::Interpreter& i) {
    i.sim().lock = sim_lock;
    // A fax host on the line measures its page transfers: pages take their time.
    i.fax().paced = true;
    if (guard_given) i.set_escape_guard_ms(escape_guard_ms);
    if (!pdp_address.empty()) i.packet_data().network_address = pdp_address;
  });
  if (!scenario.empty()) {
    int bad = 0;
    if (!sim.LoadScenario(scenario, bad)) {
      return app.Fail(scenario_path + ": bad step at line " + std::to_string(bad));
    }
  }
  sim.Start();
  while (!g_stop) pause();
  sim.Stop();
  if (slave_fd >= 0) close(slave_fd);
  if (master >= 0) close(master);
  return 0;
}
