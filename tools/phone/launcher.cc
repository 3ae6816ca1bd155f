#include "launcher.h"

#include <algorithm>
#include <fstream>

namespace phone {

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--device" || a == "--windows") && i + 1 < args.size()) {
      (a == "--device" ? options.device : options.windows) = args[++i];
    } else {
      *error = "unexpected argument: " + a;
      return std::nullopt;
    }
  }
  if (options.device.empty() || options.windows.empty()) {
    *error = "usage: phone.exe --device <folder> --windows <build/Windows>";
    return std::nullopt;
  }
  return options;
}

std::vector<std::string> Deliverables(const std::filesystem::path& windows) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(windows, ec)) {
    const auto ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".exe" || ext == ".dll")) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::filesystem::path> DefaultFiles(const std::filesystem::path& windows) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(windows, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".reg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const std::vector<BootStep>& BootSteps() {
  using Ready = BootStep::Ready;
  // The simulated SIM's PIN is the modem simulator's default (a test card, not a user's secret).
  static const std::vector<BootStep> steps = {
      {"modemsim.exe", u"--com COM6 --sim pin", Ready::kComPortMade, "COM6", true},
      {"devmgr.exe", u"", Ready::kSocket, "devmgr.sock", true},
      {"svchost.exe", u"", Ready::kSocket, "svchost.sock", true},
      {"rilstate.exe", u"--pin 1234", Ready::kExited, nullptr, false},
  };
  return steps;
}

std::vector<BootStep> PresentSteps(const std::filesystem::path& windows) {
  std::vector<BootStep> present;
  std::error_code ec;
  for (const auto& step : BootSteps()) {
    if (std::filesystem::is_regular_file(windows / step.image, ec)) present.push_back(step);
  }
  return present;
}

std::vector<std::string> NewLines(const std::filesystem::path& log, uint64_t* offset) {
  std::vector<std::string> lines;
  std::ifstream in(log, std::ios::binary);
  if (!in) return lines;
  in.seekg(0, std::ios::end);
  const auto end = static_cast<uint64_t>(in.tellg());
  if (end < *offset) *offset = 0;  // the log was replaced
  in.seekg(static_cast<std::streamoff>(*offset));
  std::string chunk(end - *offset, '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  size_t start = 0;
  for (size_t nl = chunk.find('\n'); nl != std::string::npos; nl = chunk.find('\n', start)) {
    lines.push_back(chunk.substr(start, nl - start));
    start = nl + 1;
  }
  *offset += start;
  return lines;
}

}  // namespace phone
