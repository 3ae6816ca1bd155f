// ptybridge DEVICE [INTERVAL_MS]: opens the device file (for example COM8:, a reader of the GPS
// multiplexer) and a pty, prints "pty: <path>" and copies both ways until killed: what the
// device reads goes to the pty, what the pty's user writes goes to the device. The
// multiplexer's no-fix block (a text with its terminating zero byte, answered at once while no
// position session runs) goes without the zero byte, once per interval (default 1000 ms).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "tools/cli/cli.h"

namespace {

std::u16string Wide(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != 0; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("ptybridge", "A device file of the running device on a pty.");
  std::string device_name;
  DWORD interval = 1000;
  app.Parser().add_option("device", device_name, "Device file, such as COM8:")->required();
  app.Parser().add_option("interval", interval, "Milliseconds between two no-fix blocks")
      ->check(CLI::Range(1u, 60000u));
  if (auto code = app.Parse(argc, argv)) return *code;
  const std::u16string name = Wide(device_name.c_str());
  HANDLE device = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE || device == nullptr) {
    return app.Fail("cannot open " + device_name + " (error " + std::to_string(GetLastError()) + ")");
  }
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return app.Fail("no pty");
  termios raw{};
  if (::tcgetattr(master, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
  }
  std::printf("pty: %s\n", ::ptsname(master));
  std::fflush(stdout);

  // The pty's user to the device.
  std::thread upstream([&] {
    std::vector<uint8_t> buffer(512);
    for (;;) {
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EIO)) {
        Sleep(100);  // no one has the pty open yet
        continue;
      }
      if (n <= 0) return;
      DWORD written = 0;
      WriteFile(device, buffer.data(), static_cast<DWORD>(n), &written, nullptr);
    }
  });
  upstream.detach();

  std::vector<uint8_t> buffer(4096);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(device, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      std::fprintf(stderr, "ptybridge: read failed (error %u)\n", GetLastError());
      return 1;
    }
    const bool no_fix = read > 0 && buffer[read - 1] == 0;
    if (no_fix) --read;
    if (read > 0 && !WriteAll(master, buffer.data(), read)) return 1;
    if (no_fix) Sleep(interval);
    else if (read == 0) Sleep(100);
  }
}
