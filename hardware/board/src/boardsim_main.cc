// boardsim: plays the modem processor's side of the board for a running device. It sets the
// data-exchange slot table up (as the kernel does before the drivers load) and answers the
// data-exchange commands until SIGTERM or SIGINT; a restart request is reported ready after 2 s.
// As the kernel, it sets the debug-log ring up and writes the device's debug output into it.
#include <signal.h>

#include <cstdio>

#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "hardware/board/log_ring.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/kernel.h"
#include "tools/cli/cli.h"

namespace {
constexpr uint32_t kSlots = 32;
constexpr uint32_t kRestartReadyMs = 2000;
}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("boardsim", "The board's modem side for the running device.");
  if (auto code = app.Parse(argc, argv)) return *code;
  auto instance = platform::TakeServiceLock("boardsim");
  if (!instance) return 1;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  board::ResetDexSlotTable(kSlots);
  board::ResetLogRing();
  board::DebugLogFeeder feeder;
  board::DexResponder responder;
  responder.SetDefault(board::DexRule{board::DexAnswer::kDone, true, 0, 0});
  responder.SetRestartReadyDelay(kRestartReadyMs);
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, u"BoardSimReady");
  SetEvent(ready);
  std::printf("boardsim: ready, %u data-exchange slots\n", kSlots);
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  CloseHandle(ready);
  std::printf("boardsim: stopped\n");
  return 0;
}
