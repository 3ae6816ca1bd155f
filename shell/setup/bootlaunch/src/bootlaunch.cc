/*
 * Carries out one boot's run: it reads the settings under \Comm, then either removes the StartUp
 * shortcut or waits for the device and starts the autorun. No state is kept between runs except in
 * the registry, where AutoRunFlag decides which way the next boot goes. Programs are started
 * through the context's `start` function, so a caller can put its own in place, and the small
 * helpers turn each step into a log line.
 */
#include "shell/setup/bootlaunch.h"

#include <string>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/window/window.h"

namespace shell::setup {
namespace {

void Line(services::HAL_CLog& log, const std::string& text) { log.Printf(platform::ToUtf16(text)); }

// `format` must hold exactly one %ld; text beyond 159 characters is cut.
std::string Format(const char* format, long value) {
  char text[160];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

long Ticks() { return static_cast<long>(GetTickCount()); }

// A failed start is only logged, and the run goes on.
void Start(const BootlaunchContext& context, services::HAL_CLog& log, const std::u16string& program) {
  const bool started = context.start(program, u"RUN");
  Line(log, "Bootlaunch: CreateProcess(" + platform::ToUtf8(program) + ", RUN) " + (started ? "done." : "failed."));
}

}  // namespace

int RunBootlaunch(const BootlaunchContext& context, services::HAL_CLog& log) {
  log.Open(kBootlaunchLog, TRUE);
  // \Comm that cannot be opened at all counts as an autorun already done.
  HKEY comm = nullptr;
  const bool comm_open = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kCommKey, 0, KEY_READ, &comm) == ERROR_SUCCESS;
  if (comm_open) RegCloseKey(comm);
  // Any non-zero flag counts as done, while a missing value counts as 0.
  const bool done = !comm_open || ReadDword(kCommKey, u"AutoRunFlag").value_or(0) != 0;
  const DWORD delay = ReadDword(kCommKey, u"Delay").value_or(0);
  const DWORD type = ReadDword(kCommKey, u"AutoRunType").value_or(0);
  Line(log, Format("Bootlaunch: bAutoRunFlag=%ld.", done ? 1 : 0));
  Line(log, Format("Bootlaunch: dwDelay=%ld.", static_cast<long>(delay)));
  Line(log, Format("Bootlaunch: dwAutoRunType=%ld.", static_cast<long>(type)));
  const std::u16string platform_type = PlatformType();
  Line(log, "Bootlaunch: platform type " + platform::ToUtf8(platform_type) + ".");

  if (done) {
    const bool deleted = DeleteFileIn(context.startup_folder, u"Bootlaunch.lnk");
    Line(log, Format("Bootlaunch: DeleteFile(Bootlaunch.lnk)=%ld.", deleted ? 1 : 0));
    return 0;
  }

  if (platform_type == u"Smartphone") {
    Start(context, log, kCardinstallProgram);
    // Opens the event if another program has already created it, so either side may come first.
    // Being manual-reset, it stays signalled if it was set before this wait.
    platform::UniqueHandle awake(CreateEvent(nullptr, TRUE, FALSE, kAllAwake));
    Line(log, Format("Bootlaunch: Waiting All_Awake Event, dwTickCount=[%ld].", Ticks()));
    if (awake) WaitForSingleObject(awake.get(), INFINITE);
    Line(log, Format("Bootlaunch: Singled All_Awake Event, dwTickCount=[%ld].", Ticks()));
  } else {
    Sleep(10000);
    while (FindWindow(nullptr, u"Desktop") == nullptr) Sleep(1000);
    Line(log, Format("Bootlaunch: Desktop window found, dwTickCount=[%ld].", Ticks()));
    while (FindWindow(u"Welcome", nullptr) != nullptr) Sleep(1000);
    Line(log, Format("Bootlaunch: Welcome window gone, dwTickCount=[%ld].", Ticks()));
  }

  // In milliseconds, 0 when not configured.
  Sleep(delay);
  // Marked before the start, so an autorun that fails or restarts the device is not repeated on
  // the next boot.
  WriteDword(kCommKey, u"AutoRunFlag", 1);
  WriteDword(kCustomizationKey, u"Instl", 0);
  // Both a missing and an empty AutoRun lead to the default program.
  const std::u16string program = ReadString(kCommKey, u"AutoRun", 256).value_or(kDefaultAutoRun);
  Start(context, log, program.empty() ? std::u16string(kDefaultAutoRun) : program);
  return 0;
}

}  // namespace shell::setup
