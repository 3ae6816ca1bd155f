// The device-manager process of a device (`devmgr`) or its services host (`svchost`): loads the
// drivers (Drivers\BuiltIn) or services (Services) of the device's registry and serves their
// device files on <device>/devmgr.sock or <device>/svchost.sock until SIGTERM or SIGINT, then
// deinitialises them, last loaded first. The process's own drivers reach each other's devices
// in process. The socket appears once every device is loaded.
#include <signal.h>

#include <cstdio>
#include <memory>

#include "platform/devices/device_manager.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/instance_lock.h"
#include "platform/power/power.h"
#include "tools/cli/cli.h"

#ifndef PHONE_SERVICES_HOST
#define PHONE_SERVICES_HOST 0
#endif
#if PHONE_SERVICES_HOST
#include "platform/push/push_router.h"
#include "platform/ui/probe/probe.h"
#endif

int main(int argc, char** argv) {
  using namespace platform::devices;
  constexpr ManagerKind kind = PHONE_SERVICES_HOST ? ManagerKind::kServices : ManagerKind::kDrivers;
  const char* name = PHONE_SERVICES_HOST ? "svchost" : "devmgr";
  tools::cli::App app(name, PHONE_SERVICES_HOST
                                ? "Loads the services of the device (PHONE_DEVICE) and serves them."
                                : "Loads the stream drivers of the device (PHONE_DEVICE) and serves them.");
  if (auto code = app.Parse(argc, argv)) return *code;
  // A second copy would run every driver's Init and Deinit against the live device's registry.
  auto instance = platform::TakeServiceLock(name);
  if (!instance) return 1;

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

#if PHONE_SERVICES_HOST
  // The services host runs the device's push router, for the services it loads and any program.
  auto push_router = platform::push::PushRouter::Start();
  if (!push_router) platform::DebugPrintf("svchost: the push router does not start");
#endif
#if PHONE_SERVICES_HOST
  // The services' dialogs, tray icons and bubbles answer the probe (uiprobe, the device's tests).
  platform::ui::StartProbe();
#endif
  DeviceManager manager(kind);
  manager.InstallInProcess();
  size_t loaded = manager.LoadAll();
  if (!manager.Serve(ManagerSocketPath(kind))) {
    std::fprintf(stderr, "%s: cannot serve %s\n", name, ManagerSocketPath(kind).c_str());
    return 1;
  }
  // A process that ends holding a power requirement on a device gives it back at once.
  auto holder_watch = std::make_unique<platform::power::HolderWatch>();
  // Callers that wait for the device manager's (or the services host's) API find it ready now.
  platform::SetApiReady(PHONE_SERVICES_HOST ? SH_SERVICES : SH_DEVMGR_APIS, true);
  platform::DebugPrintf("%s: %zu devices up", name, loaded);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  holder_watch.reset();
#if PHONE_SERVICES_HOST
  platform::ui::StopProbe();
#endif
  manager.Stop();
  manager.Shutdown();
  platform::DebugPrintf("%s: stopped", name);
  return 0;
}
