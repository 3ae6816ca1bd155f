// phone.exe --device <folder> --windows <build/Windows>
//
// Boots the simulated phone: makes (or opens) the device folder, imports the registry defaults
// found in \Windows (*.reg), prints one status line per subsystem and deliverable built so far,
// then shows the device's debug output, from every process, until Ctrl-C or SIGTERM.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "launcher.h"
#include "platform/device.h"
#include "platform/handle.h"
#include "platform/kernel.h"
#ifdef PHONE_HAVE_REGISTRY
#include "platform/registry.h"
#endif

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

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
  std::printf("phone: running; Ctrl-C ends\n");
  std::fflush(stdout);

  while (!g_stop) {
    for (const auto& line : phone::NewLines(log, &offset)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    Sleep(100);
  }
  for (const auto& line : phone::NewLines(log, &offset)) std::printf("%s\n", line.c_str());
#ifdef PHONE_HAVE_REGISTRY
  platform::reg::CloseStore();
#endif
  std::printf("phone: stopped\n");
  return 0;
}
