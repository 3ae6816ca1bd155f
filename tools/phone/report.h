// What the launcher prints: every line names the program that wrote it as "NAME[PID]: ", its own
// lines and the device's debug log alike, and after boot one line says what is up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

// "NAME[PID]".
std::string Tag(std::string_view name, pid_t pid);
// "NAME[PID]: TEXT".
std::string Attributed(std::string_view name, pid_t pid, std::string_view text);

// A line a program wrote, as shown after its "NAME[PID]: ": without the "STEM: " it starts with
// when that repeats the program's own name ("modemsim: " of modemsim.exe).
std::string_view WithoutOwnName(std::string_view line, std::string_view image);

// A line of the device's debug log, "PID: TEXT" as the kernel appends it.
struct LogLine {
  pid_t pid;
  std::string_view text;
};
std::optional<LogLine> ParseLogLine(std::string_view line);

// Names of the device's processes by pid: those the launcher started, by their image, and any
// other from the host's process table (its program file), kept once seen so that a line of a
// process that has ended still names it.
class ProcessNames {
 public:
  void Add(pid_t pid, std::string name) { names_[pid] = std::move(name); }
  const std::string& Of(pid_t pid);

 private:
  std::map<pid_t, std::string> names_;
};

// A log line as the launcher shows it: "NAME[PID]: TEXT" (TEXT without a repeat of NAME); a line
// that is not "PID: TEXT" as it is.
std::string ShowLogLine(std::string_view line, ProcessNames& names);

// The SIM and radio state the RIL driver last wrote to the log: the text after "Radiolink: " of
// its ready-state lines ("SIM ready, ready state 0x1f, driver state 0x4d"), else nullopt.
std::optional<std::string> RadioReport(std::string_view text);

struct Running {
  std::string image;
  pid_t pid;
};

// The boot summary: "up: modemsim.exe[12], devmgr.exe[14]; radio: SIM ready, ...; device D,
// log D/debug.log".
std::string BootSummary(const std::vector<Running>& up, const std::optional<std::string>& radio,
                        const std::filesystem::path& device, const std::filesystem::path& log);

}  // namespace phone
