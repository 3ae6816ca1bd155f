/*
 * Plays the remote side of a COM port: bytes go through a pty master, line states through a Unix
 * socket. Create builds the pty, the socket and the registry entries in that order, then starts a
 * thread that accepts phone sides and records the output lines they report. Line changes are sent
 * to the connected peers from the caller's own thread, so one mutex guards the peer list and both
 * line states. Destruction removes the registry key first, then stops the thread and closes the
 * descriptors.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/serial/src/side_channel.h"

namespace platform::serial {

// Owns the descriptors, the socket path and the thread, so Create can return early at any step:
// descriptors start at -1 and the thread is joinable only once started.
struct FarEnd::State {
  std::u16string name;
  int master = -1;
  int slave_hold = -1;  // keeps the pty up while no phone side has it open
  int listen = -1;
  int stop_pipe[2] = {-1, -1};
  std::string tty;
  std::string lines_path;
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> peers;
  DWORD modem_status = 0;
  uint32_t output_lines = 0;

  void Broadcast(side::Message m) {
    std::lock_guard guard(lock);
    // MSG_DONTWAIT keeps a peer with a full queue from blocking the caller while the lock is held.
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    for (int fd : peers) ::send(fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void Run() {
    for (;;) {
      // Rebuilt on each pass because peers come and go. Slots 0 and 1 are the stop pipe and the
      // listener, so peers start at index 2.
      std::vector<pollfd> fds{{stop_pipe[0], POLLIN, 0}, {listen, POLLIN, 0}};
      {
        std::lock_guard guard(lock);
        for (int fd : peers) fds.push_back({fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) {
        int fd = ::accept4(listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          std::lock_guard guard(lock);
          // A new phone side gets the present status under the same lock that adds it to `peers`,
          // so a SetLines change cannot fall between the two.
          side::Message m{side::kModemStatus, modem_status};
          ::send(fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
          peers.push_back(fd);
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        side::Message m;
        ssize_t n = ::recv(fds[i].fd, &m, sizeof m, MSG_DONTWAIT);
        std::lock_guard guard(lock);
        if (n == sizeof m) {
          if (m.type == side::kOutputLines) output_lines = m.value;
        } else if (n == 0 || (n < 0 && errno != EAGAIN)) {
          // The phone side closed the port: its lines drop.
          ::close(fds[i].fd);
          std::erase(peers, fds[i].fd);
          output_lines = 0;
        }
        changed.notify_all();
      }
    }
  }

  ~State() {
    if (thread.joinable()) {
      // One byte makes the pipe readable, which ends Run. The join has to come before the closes
      // below, since Run uses these descriptors.
      char byte = 0;
      ssize_t n = ::write(stop_pipe[1], &byte, 1);
      (void)n;
      thread.join();
    }
    for (int fd : peers) ::close(fd);
    for (int fd : {master, slave_hold, listen, stop_pipe[0], stop_pipe[1]})
      if (fd >= 0) ::close(fd);
    if (!lines_path.empty()) ::unlink(lines_path.c_str());
  }
};

FarEnd::FarEnd(std::unique_ptr<State> state) : state_(std::move(state)) {}

// `state_` is destroyed after this body, so the key is gone before the closing master hangs up an
// open phone side.
FarEnd::~FarEnd() {
  RegDeleteKey(HKEY_LOCAL_MACHINE, (u"Comm\\SerialPorts\\" + state_->name).c_str());
}

std::unique_ptr<FarEnd> FarEnd::Create(const std::u16string& name) {
  auto state = std::make_unique<State>();
  state->name = name;
  state->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (state->master < 0 || ::grantpt(state->master) != 0 || ::unlockpt(state->master) != 0)
    return nullptr;
  const char* slave = ::ptsname(state->master);
  if (slave == nullptr) return nullptr;
  state->tty = slave;
  state->slave_hold = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (state->slave_hold < 0) return nullptr;
  termios t{};
  if (tcgetattr(state->slave_hold, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(state->slave_hold, TCSANOW, &t);
  }
  ::fcntl(state->master, F_SETFL, ::fcntl(state->master, F_GETFL) | O_NONBLOCK);

  auto folder = platform::Device::Current().Folder() / "serial";
  platform::MakeOwnerOnlyFolder(folder);
  state->lines_path = (folder / (ToUtf8(name) + ".lines")).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The array must also hold the terminating zero: with the 108 bytes of Linux, 107 characters fit
  // and 108 are refused.
  if (state->lines_path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, state->lines_path.c_str(), state->lines_path.size() + 1);
  ::unlink(state->lines_path.c_str());
  state->listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (state->listen < 0 ||
      ::bind(state->listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(state->lines_path.c_str(), 0600) != 0 || ::listen(state->listen, 8) != 0 || ::pipe2(state->stop_pipe, O_CLOEXEC) != 0)
    return nullptr;

  // Written only after listen has succeeded, so a phone side that finds the key can connect; it
  // waits in the backlog until the thread accepts it.
  std::u16string key = u"Comm\\SerialPorts\\" + name;
  if (platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"Path", ToUtf16(state->tty)) !=
          ERROR_SUCCESS ||
      platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"Lines",
                                 ToUtf16(state->lines_path)) != ERROR_SUCCESS)
    return nullptr;
  // The raw pointer stays valid because moving the unique_ptr does not move the State.
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<FarEnd>(new FarEnd(std::move(state)));
}

int FarEnd::fd() const { return state_->master; }
const std::string& FarEnd::TtyPath() const { return state_->tty; }

// The master is non-blocking, so partial writes are normal. Each wait for room may take 5 seconds,
// not the call as a whole, and false can follow bytes that were already written.
bool FarEnd::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(state_->master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{state_->master, POLLOUT, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
  }
  return true;
}

// Once the first bytes are there, reads until the non-blocking master has no more. Empty on a
// time-out.
std::string FarEnd::Read(DWORD timeout_ms) {
  pollfd p{state_->master, POLLIN, 0};
  std::string out;
  if (::poll(&p, 1, timeout_ms == INFINITE ? -1 : static_cast<int>(timeout_ms)) <= 0) return out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(state_->master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

void FarEnd::SetLines(DWORD modem_status) {
  {
    std::lock_guard guard(state_->lock);
    state_->modem_status = modem_status;
  }
  // Outside the block above because Broadcast takes the same non-recursive mutex.
  state_->Broadcast({side::kModemStatus, modem_status});
}

void FarEnd::SetCarrier(bool on) {
  DWORD lines;
  {
    std::lock_guard guard(state_->lock);
    lines = on ? (state_->modem_status | MS_RLSD_ON) : (state_->modem_status & ~MS_RLSD_ON);
  }
  SetLines(lines);
}

void FarEnd::SetRing(bool on) {
  DWORD lines;
  {
    std::lock_guard guard(state_->lock);
    lines = on ? (state_->modem_status | MS_RING_ON) : (state_->modem_status & ~MS_RING_ON);
  }
  SetLines(lines);
}

void FarEnd::SendBreak() { state_->Broadcast({side::kBreak, 0}); }
void FarEnd::SignalErrors(DWORD ce_errors) { state_->Broadcast({side::kErrors, ce_errors}); }

bool FarEnd::Dtr() const {
  std::lock_guard guard(state_->lock);
  return (state_->output_lines & side::kDtr) != 0;
}

bool FarEnd::Rts() const {
  std::lock_guard guard(state_->lock);
  return (state_->output_lines & side::kRts) != 0;
}

bool FarEnd::WaitForDtr(bool on, DWORD timeout_ms) {
  std::unique_lock guard(state_->lock);
  // Run also notifies for messages that leave DTR alone, so the predicate decides; it returns at
  // once if DTR already matches.
  return state_->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
    return ((state_->output_lines & side::kDtr) != 0) == on;
  });
}

}  // namespace platform::serial
