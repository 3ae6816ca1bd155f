// Bootlaunch: on the first boot after a reset, waits until the device is ready for the user, marks
// the customisation autorun as done (HKLM\Comm AutoRunFlag = 1, HKLM\SOFTWARE\Apps\Customization
// Tools Instl = 0) and starts the autorun program with "RUN"; on later boots it only deletes its
// own StartUp shortcut. On the "Smartphone" platform it starts \windows\Cardinstall.exe first and
// waits for the manual-reset event All_Awake; elsewhere it waits for the "Desktop" window and the
// end of the first-use wizard (class "Welcome"). Every step is a line of \Bootlaunch.log.
#pragma once

#include <string>

#include "radio/services/framework/log.h"
#include "shell/setup/setup.h"

namespace shell::setup {

inline constexpr char16_t kBootlaunchLog[] = u"\\Bootlaunch.log";
inline constexpr char16_t kCommKey[] = u"\\Comm";
inline constexpr char16_t kCustomizationKey[] = u"\\SOFTWARE\\Apps\\Customization Tools";
inline constexpr char16_t kDefaultAutoRun[] = u"\\AP_Data\\autorun.exe";
inline constexpr char16_t kCardinstallProgram[] = u"\\windows\\Cardinstall.exe";
inline constexpr char16_t kAllAwake[] = u"All_Awake";

struct BootlaunchContext {
  std::u16string startup_folder;  // CE path of the StartUp folder
  Starter start = StartProgram;
};

// One run; the log is opened (and emptied) at `kBootlaunchLog`. Returns the exit code (0).
int RunBootlaunch(const BootlaunchContext& context, services::HAL_CLog& log);

}  // namespace shell::setup
