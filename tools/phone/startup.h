// The device's start-up events and its StartUp folder, as the phone's own start-up sequence
// provides them around the programs the launcher boots:
//   1. before the device manager: "SYSTEM/NLedAPIsReady", "SYSTEM/ShellAPIReady" and "All_Awake"
//      exist, not set (the notification-LED driver opens the first at its Init and sets it);
//   2. once the boot steps are up (the shell's part of the system): the shell's API sets (GDI,
//      window manager, shell) ready, then "SYSTEM/ShellAPIReady" set;
//   3. then "All_Awake" set;
//   4. then every entry of \Windows\StartUp runs once: programs (.exe) and shortcuts (.lnk). The
//      folder is the device's own, copied from the build's on the device's first boot. The
//      launcher keeps the started programs and ends those still running at the phone's stop.
// The launcher holds the events for the life of the phone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/kernel/types.h"

namespace phone {

inline constexpr char16_t kNLedReadyEvent[] = u"SYSTEM/NLedAPIsReady";
inline constexpr char16_t kShellReadyEvent[] = u"SYSTEM/ShellAPIReady";
inline constexpr char16_t kAllAwakeEvent[] = u"All_Awake";

class StartUpEvents {
 public:
  // Step 1.
  StartUpEvents();
  // Step 2.
  void ShellReady();
  // Step 3.
  void AllAwake();

 private:
  platform::UniqueHandle nled_;
  platform::UniqueHandle shell_;
  platform::UniqueHandle awake_;
};

// A shortcut file: the text `N#target arguments`, N the number of characters after the '#' that
// make the command (what follows them is ignored), the target a CE path, in double quotes when it
// holds spaces. nullopt when the text is not of that form (no count, fewer characters than it
// says, no target, an unclosed quote).
struct Shortcut {
  std::u16string target;
  std::u16string arguments;
};
std::optional<Shortcut> ParseShortcut(std::string_view text);

// What step 4 runs from `folder` (the host folder of \Windows\StartUp): its .exe and .lnk entries,
// sorted by name, as the program's CE path and command line. An entry that cannot be read or
// parsed is skipped with a line in `skipped`.
struct StartUpEntry {
  std::u16string program;
  std::u16string arguments;
};
std::vector<StartUpEntry> StartUpEntries(const std::filesystem::path& folder, std::vector<std::string>* skipped);

// The device's own StartUp folder (platform::Device::StartUp(), \Windows\StartUp on the device)
// made from `build` (the build's \Windows\StartUp) on the device's first boot: its files are
// copied, so the programs that delete their shortcuts from it do so for this device alone. The
// folder is made (owner only) even when `build` has nothing. Returns how many files were copied;
// one that cannot be copied is left out with a line in `skipped`.
size_t CopyStartUpFolder(const std::filesystem::path& build, const std::filesystem::path& device,
                         std::vector<std::string>* skipped);

// A program that step 4 started: its image (the target's file name, "Mailstart.exe"), its
// process id and its process, kept so that the launcher sees it end and ends it at the phone's
// stop when it still runs then (a program that waits, e.g. for the SIM, must not outlive the phone).
struct StartedProgram {
  std::string image;
  DWORD pid = 0;
  platform::UniqueHandle process;
};

// Step 4: starts each entry (CreateProcess, not waited for); one that cannot be started is left
// out. The started ones in entry order.
std::vector<StartedProgram> RunStartUp(const std::vector<StartUpEntry>& entries);

// The exit code of a started program that has ended; nullopt while it runs.
std::optional<DWORD> Ended(const StartedProgram& program);

// At the phone's stop: ends the program if it still runs (TerminateProcess, then waits up to
// `wait_ms` for it to be gone). True when it was still running.
bool EndAtStop(StartedProgram& program, DWORD wait_ms = 5000);

// The first boot of a device, before anything of the device runs: on the first boot of the
// device's folder the board's cold-boot tag is set (hardware/board/kernel_io.h), so that the
// cold-boot query (KernelIoControl 0x01010118) answers 1 until the flash volume's clear request
// clears the tag; later boots of the folder leave the tag as they find it. The folder keeps
// board/booted as the mark of its first boot. Returns true on the first boot.
bool MarkFirstBoot();

}  // namespace phone
