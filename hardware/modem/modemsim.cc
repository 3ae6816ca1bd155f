// modemsim: the simulated modem on a pty, for a device that opens it as its modem COM port.
//   modemsim [--com COMn | --link PATH] [--scenario FILE] [--sim pin|puk|absent]
// With --com it serves the far end of that COM port of the device (PHONE_DEVICE), registered in
// the device's registry while it runs; otherwise it prints the pty's slave path (and makes PATH
// a symbolic link to it). Serves until killed or until the scenario drops the port.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "com_line.h"
#include "modem.h"
#include "platform/text.h"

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
      std::perror("modemsim: symlink");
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

}  // namespace

int main(int argc, char** argv) {
  std::string link_path, scenario_path, sim_state, com;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--link") link_path = argv[i + 1];
    else if (opt == "--com") com = argv[i + 1];
    else if (opt == "--scenario") scenario_path = argv[i + 1];
    else if (opt == "--sim") sim_state = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: modemsim [--com COMn | --link PATH] [--scenario FILE] [--sim pin|puk|absent]\n");
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::shared_ptr<platform::serial::FarEnd> far_end;
  modem::Line line;
  int master = -1;
  int slave_fd = -1;
  if (!com.empty()) {
    far_end = platform::serial::FarEnd::Create(platform::ToUtf16(com));
    if (!far_end) {
      std::fprintf(stderr, "modemsim: cannot make the far end of %s\n", com.c_str());
      return 1;
    }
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
  } else if (!ServePty(link_path, master, slave_fd, line)) {
    return 1;
  }
  modem::Modem sim(line);
  if (sim_state == "pin") sim.WithInterpreter([](modem::Interpreter& i) { i.sim().lock = modem::SimCard::Lock::kPin; });
  if (sim_state == "puk") sim.WithInterpreter([](modem::Interpreter& i) { i.sim().lock = modem::SimCard::Lock::kPuk; });
  if (sim_state == "absent") sim.WithInterpreter([](modem::Interpreter& i) { i.sim().lock = modem::SimCard::Lock::kAbsent; });
  if (!scenario_path.empty()) {
    std::ifstream in(scenario_path);
    std::stringstream text;
    text << in.rdbuf();
    int bad = 0;
    if (!in || !sim.LoadScenario(text.str(), bad)) {
      std::fprintf(stderr, "modemsim: %s: bad step at line %d\n", scenario_path.c_str(), bad);
      return 1;
    }
  }
  sim.Start();
  while (!g_stop) pause();
  sim.Stop();
  if (slave_fd >= 0) close(slave_fd);
  if (master >= 0) close(master);
  if (!link_path.empty() && master >= 0) unlink(link_path.c_str());
  return 0;
}
