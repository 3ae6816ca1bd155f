/*
 * Turns raw debug-log text into the lines the launcher prints and words the boot summary.
 * ShowLogLine splits a line into pid and text, asks ProcessNames for the name, drops a repeat of
 * that name from the text and puts the tag in front. RadioReport picks the driver's state out of
 * such text, and BootSummary takes that state as an argument.
 */
#include "tools/phone/report.h"

#include <charconv>
#include <string>

namespace phone {

std::string Tag(std::string_view name, pid_t pid) {
  return std::string(name) + "[" + std::to_string(pid) + "]";
}

std::string Attributed(std::string_view name, pid_t pid, std::string_view text) {
  std::string line = Tag(name, pid);
  line += ": ";
  line += text;
  return line;
}

std::string_view WithoutOwnName(std::string_view line, std::string_view image) {
  const std::string_view stem = image.substr(0, image.rfind('.'));
  // The strict comparison leaves a bare "modemsim: " whole, so the shown text is never cut to
  // nothing.
  if (line.size() > stem.size() + 2 && line.substr(0, stem.size()) == stem &&
      line.substr(stem.size(), 2) == ": ") {
    line.remove_prefix(stem.size() + 2);
  }
  return line;
}

std::optional<LogLine> ParseLogLine(std::string_view line) {
  const size_t colon = line.find(": ");
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + colon, pid);
  // The number must fill everything before the colon: "12: up" gives pid 12, while "12a: up", "-3:
  // up" and a number too large for pid_t are refused. The returned text points into `line`, which
  // must outlive it.
  if (error != std::errc() || end != line.data() + colon || pid <= 0) return std::nullopt;
  return LogLine{pid, line.substr(colon + 2)};
}

const std::string& ProcessNames::Of(pid_t pid) {
  auto it = names_.find(pid);
  if (it != names_.end()) return it->second;
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // The fallback is stored too, so a process whose link cannot be read stays "pid[12]" until Add
  // gives it a name.
  return names_[pid] = ec ? std::string("pid") : program.filename().string();
}

std::string ShowLogLine(std::string_view line, ProcessNames& names) {
  const auto parsed = ParseLogLine(line);
  if (!parsed) return std::string(line);
  const std::string& name = names.Of(parsed->pid);
  return Attributed(name, parsed->pid, WithoutOwnName(parsed->text, name));
}

std::optional<std::string> RadioReport(std::string_view text) {
  constexpr std::string_view kDriver = "Radiolink: ";
  if (text.substr(0, kDriver.size()) != kDriver) return std::nullopt;
  text.remove_prefix(kDriver.size());
  if (text.starts_with("SIM ready, ready state ") || text.starts_with("ready state ")) {
    return std::string(text);
  }
  return std::nullopt;
}

std::string BootSummary(const std::vector<Running>& up, const std::optional<std::string>& radio,
                        const std::filesystem::path& device, const std::filesystem::path& log) {
  std::string line = "up:";
  if (up.empty()) line += " nothing";
  for (size_t i = 0; i < up.size(); ++i) {
    line += i == 0 ? " " : ", ";
    line += Tag(up[i].image, up[i].pid);
  }
  line += "; radio: ";
  line += radio ? *radio : "no state from the driver";
  line += "; device " + device.string() + ", log " + log.string();
  return line;
}

}  // namespace phone
