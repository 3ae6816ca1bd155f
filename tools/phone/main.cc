// phone.exe --device <folder> --windows <build/Windows>
//
// Boots the simulated phone: makes (or opens) the device folder, imports the registry defaults
// found in \Windows (*.reg), prints one status line per subsystem and deliverable built so far,
// starts the device's programs in boot order (simulated modem, device manager with the RIL
// driver, services host, a client that brings the SIM up), then shows the device's debug output,
// from every process, until Ctrl-C or SIGTERM, and stops the programs last started first.
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher.h"
#include "platform/device.h"
#include "platform/handle.h"
#include "platform/kernel.h"
#include "platform/text.h"
#ifdef PHONE_HAVE_REGISTRY
#include "platform/registry.h"
#endif

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// A program the launcher started and stops again.
struct Started {
  phone::BootStep step;
  PROCESS_INFORMATION info{};
  bool ended = false;
};

#ifdef PHONE_HAVE_REGISTRY
std::u16string ComPortPath(const char* port) {
  const std::u16string key = u"Comm\\SerialPorts\\" + platform::ToUtf16(port);
  return platform::reg::ReadString(HKEY_LOCAL_MACHINE, key.c_str(), u"Path", u"");
}
#endif

// Polls `ready` every 20 ms for up to `ms` milliseconds.
template <typename Ready>
bool WaitFor(Ready ready, DWORD ms) {
  for (DWORD waited = 0; waited < ms && !g_stop; waited += 20) {
    if (ready()) return true;
    Sleep(20);
  }
  return ready();
}

bool Boot(const phone::BootStep& step, const std::filesystem::path& folder, Started* started) {
  using Ready = phone::BootStep::Ready;
#ifdef PHONE_HAVE_REGISTRY
  const std::u16string old_port =
      step.ready == Ready::kComPortMade ? ComPortPath(step.socket) : std::u16string();
#endif
  if (step.ready == Ready::kSocket) {
    std::error_code ec;
    std::filesystem::remove(folder / step.socket, ec);  // left by an earlier run
  }
  const std::u16string image = platform::ToUtf16(step.image);
  if (!CreateProcess(image.c_str(), step.command, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     nullptr, &started->info)) {
    std::printf("phone: %s not started, error %u\n", step.image, GetLastError());
    return false;
  }
  started->step = step;
  std::printf("phone: started %s\n", step.image);
  std::fflush(stdout);
  bool ready = true;
  switch (step.ready) {
    case Ready::kAtOnce:
      break;
    case Ready::kComPortMade:
#ifdef PHONE_HAVE_REGISTRY
      ready = WaitFor([&] {
        const auto now = ComPortPath(step.socket);
        return !now.empty() && now != old_port;
      }, 5000);
#endif
      break;
    case Ready::kSocket:
      ready = WaitFor([&] { return std::filesystem::exists(folder / step.socket); }, 15000);
      break;
    case Ready::kExited: {
      ready = WaitForSingleObject(started->info.hProcess, 60000) == WAIT_OBJECT_0;
      DWORD code = 0;
      GetExitCodeProcess(started->info.hProcess, &code);
      std::printf("phone: %s ended, exit code %u\n", step.image, code);
      started->ended = true;
      break;
    }
  }
  if (!ready) std::printf("phone: %s is not ready\n", step.image);
  std::fflush(stdout);
  return true;
}

// Reports a program that ended on its own while the phone runs.
void Watch(Started& started) {
  if (started.ended || WaitForSingleObject(started.info.hProcess, 0) != WAIT_OBJECT_0) return;
  DWORD code = 0;
  GetExitCodeProcess(started.info.hProcess, &code);
  std::printf("phone: %s ended, exit code %u\n", started.step.image, code);
  started.ended = true;
}

// Stops the programs last started first; those that run their own shutdown get SIGTERM and a
// few seconds for it.
void StopAll(std::vector<Started>& started) {
  for (auto it = started.rbegin(); it != started.rend(); ++it) {
    if (!it->ended) {
      if (it->step.stop_with_sigterm) ::kill(static_cast<pid_t>(it->info.dwProcessId), SIGTERM);
      if (!it->step.stop_with_sigterm ||
          WaitForSingleObject(it->info.hProcess, 5000) != WAIT_OBJECT_0) {
        TerminateProcess(it->info.hProcess, 1);
        WaitForSingleObject(it->info.hProcess, 5000);
      }
    }
    CloseHandle(it->info.hProcess);
    CloseHandle(it->info.hThread);
  }
  started.clear();
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = phone::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(options->device, ec);
  if (ec) {
    std::fprintf(stderr, "phone: cannot make the device folder %s: %s\n",
                 options->device.c_str(), ec.message().c_str());
    return 1;
  }
  // The device of this process and of every program it starts.
  ::setenv("PHONE_DEVICE", std::filesystem::absolute(options->device).c_str(), 1);
  ::setenv("PHONE_WINDOWS", std::filesystem::absolute(options->windows).c_str(), 1);

  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  auto& device = platform::Device::Current();
  const auto log = device.Folder() / "debug.log";
  uint64_t offset = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
  std::printf("kernel: ready, device %s\n", device.Folder().c_str());

#ifdef PHONE_HAVE_REGISTRY
  const auto defaults = phone::DefaultFiles(device.Windows());
  size_t imported = 0;
  for (const auto& file : defaults) {
    platform::reg::ImportError where;
    if (platform::reg::ImportFile(file, &where) == ERROR_SUCCESS) {
      ++imported;
    } else {
      std::printf("registry: %s not imported: line %zu: %s\n", file.filename().c_str(), where.line,
                  where.message.c_str());
    }
  }
  std::printf("registry: ready, %zu of %zu default files imported\n", imported, defaults.size());
#else
  std::printf("registry: not built\n");
#endif
  for (const auto& name : phone::Deliverables(device.Windows())) {
    std::printf("built: %s\n", name.c_str());
  }
  // Other processes of the device can wait for this to know that the launcher is up.
  platform::UniqueHandle booted(CreateEvent(nullptr, TRUE, TRUE, u"PhoneBooted"));
  std::fflush(stdout);

  auto show_log = [&] {
    for (const auto& line : phone::NewLines(log, &offset)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  std::vector<Started> started;
  for (const auto& step : phone::PresentSteps(device.Windows())) {
    if (g_stop) break;
    Started one;
    if (Boot(step, device.Folder(), &one)) started.push_back(one);
    show_log();
  }
  std::printf("phone: running; Ctrl-C ends\n");
  std::fflush(stdout);

  while (!g_stop) {
    show_log();
    for (auto& one : started) Watch(one);
    Sleep(100);
  }
  StopAll(started);
  show_log();
#ifdef PHONE_HAVE_REGISTRY
  platform::reg::CloseStore();
#endif
  std::printf("phone: stopped\n");
  return 0;
}
