#include "tools/phone/launcher.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>

#include "tools/cli/cli.h"

namespace phone {

std::optional<int> ParseOptions(const std::vector<std::string>& args, Options* options) {
  tools::cli::App app("phone.exe", "Boots the simulated phone in a device folder until Ctrl-C.");
  app.Parser().add_option("--device", options->device, "Device folder (made if it does not exist)")->required();
  app.Parser()
      .add_option("--windows", options->windows, "\\Windows: the build's folder of programs (build/Windows)")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.Parser()
      .add_option("--registrar", options->registrar,
                  "kamailio configuration of the registrar beside the phone (started when kamailio is installed)")
      ->check(CLI::ExistingFile);
  return app.Parse(args);
}

namespace {

// A command's device: the one given, else PHONE_DEVICE; the usage exit code without either.
std::optional<int> DeviceOrEnvironment(const char* command, std::string* device) {
  if (!device->empty()) return std::nullopt;
  const char* from_environment = std::getenv("PHONE_DEVICE");
  if (from_environment == nullptr || *from_environment == 0) {
    std::fprintf(stderr, "phone.exe %s: no device: give --device FOLDER or set PHONE_DEVICE\n", command);
    return tools::cli::kExitUsage;
  }
  *device = from_environment;
  return std::nullopt;
}

}  // namespace

std::optional<int> ParseScreenshotOptions(const std::vector<std::string>& args, std::string* file, std::string* device) {
  tools::cli::App app("phone.exe screenshot", "Writes the device's screen as PNG.");
  app.Parser().add_option("file", *file, "PNG file to write")->required();
  app.Parser().add_option("--device", *device, "Device folder (default: PHONE_DEVICE)");
  if (auto code = app.Parse(args)) return code;
  return DeviceOrEnvironment("screenshot", device);
}

std::optional<int> ParseBatteryOptions(const std::vector<std::string>& args, BatteryOptions* options) {
  tools::cli::App app("phone.exe battery", "Sets the battery that the running device's board reports.");
  app.Parser().add_option("percent", options->percent, "Charge in percent")->required()->check(CLI::Range(0, 100));
  app.Parser().add_flag("--charging", options->charging, "The battery charges (on AC)");
  app.Parser().add_flag("--ac", options->ac, "On AC power");
  app.Parser().add_option("--device", options->device, "Device folder (default: PHONE_DEVICE)");
  if (auto code = app.Parse(args)) return code;
  if (options->charging) options->ac = true;
  return DeviceOrEnvironment("battery", &options->device);
}

std::optional<int> ParsePlugOptions(const std::vector<std::string>& args, PlugOptions* options) {
  tools::cli::App app("phone.exe plug", "Plugs an accessory into the running device's headset jack.");
  app.Parser()
      .add_option("accessory", options->accessory, "earphone, button, remote, pellan or none")
      ->required()
      ->check(CLI::IsMember({"earphone", "button", "remote", "pellan", "none"}));
  app.Parser().add_option("--device", options->device, "Device folder (default: PHONE_DEVICE)");
  if (auto code = app.Parse(args)) return code;
  return DeviceOrEnvironment("plug", &options->device);
}

std::vector<std::string> Deliverables(const std::filesystem::path& windows) {
  std::vector<std::string> names;
  std::error_code ec;
  std::ifstream manifest(windows / kManifest);
  if (manifest) {
    for (std::string name; std::getline(manifest, name);) {
      if (!name.empty() && std::filesystem::is_regular_file(windows / name, ec)) names.push_back(name);
    }
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(windows, ec)) {
      const auto ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".exe" || ext == ".dll")) {
        names.push_back(entry.path().filename().string());
      }
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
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
  // rilstate takes the SIM's PIN from the device's sim.pin (see supervisor.h), never argv.
  static const std::vector<BootStep> steps = {
      // After SIM ready the network sends a message: from +4915550100, "Welcome to the simulated
      // network" (7-bit), then its time (the host's, UTC), which the driver applies and traces. A guard time of 100 ms around "+++" (the driver's data-mode loop waits
      // "DataModeCmdDelay", 250 ms on this device, before it escapes) lets the commands that come
      // while the IMS data call is up through in well under the IMS service's 10 s wait.
      {"modemsim.exe",
       u"--sms-after-ready "
       u"040A91945155100000006221129000000020D7327BFC6E9741F437888E2E83E6E9769D1DA697C92077997E7FCBD7 "
       u"--nitz-after-ready --escape-guard-ms 100 --sim pin",
       Ready::kComPortMade, nullptr, true},
      {"boardsim.exe", u"", Ready::kAtOnce, nullptr, true},
      {"devmgr.exe", u"", Ready::kSocket, "devmgr.sock", true},
      // The display driver over the simulated panel, once the board drivers are up: it composes the
      // device's screen onto the panel twice a second and keeps the panel's image as panel.png.
      {"displayhost.exe", u"--screen-ms 500 --panel-png panel.png", Ready::kSocket, "display.sock", true},
      {"svchost.exe", u"", Ready::kSocket, "svchost.sock", true},
      // Once the SIM is ready it places a call to the simulated modem, lists it and hangs up.
      {"rilstate.exe", u"--test-call 0123456789", Ready::kExited, nullptr, false},
      // The IMS engine service stays up with the phone; the phone ends it as its client does.
      {"Sigcore.exe", u"", Ready::kAtOnce, nullptr, false},
      // The device state, then the first fix of the configured GPS source.
      {"gpsfix.exe", u"1", Ready::kExited, nullptr, false},
      // The control panel's stand-in lists the applets in the debug output.
      {"cplhost.exe", u"", Ready::kExited, nullptr, false},
      // The Today screen with its items; it keeps the screen as today.png in the device folder.
      {"todayhost.exe", u"", Ready::kAtOnce, nullptr, false},
  };
  return steps;
}

std::optional<std::string> ModemPort(std::u16string_view com_port) {
  if (!com_port.empty() && com_port.back() == u':') com_port.remove_suffix(1);
  if (com_port.size() < 4 || com_port.size() > 6 || com_port.substr(0, 3) != u"COM") {
    return std::nullopt;
  }
  std::string port = "COM";
  for (char16_t c : com_port.substr(3)) {
    if (c < u'0' || c > u'9') return std::nullopt;
    port += static_cast<char>(c);
  }
  return port;
}

std::u16string ModemCommand(const std::string& port, std::u16string_view arguments) {
  std::u16string command = u"--com " + std::u16string(port.begin(), port.end());
  if (!arguments.empty()) command += u" " + std::u16string(arguments);
  return command;
}

std::string SimulatedNetworkAddress(const std::filesystem::path& device) {
  // FNV-1a over the path's text.
  uint32_t hash = 2166136261u;
  for (unsigned char c : std::filesystem::absolute(device).lexically_normal().string()) {
    hash = (hash ^ c) * 16777619u;
  }
  const uint32_t a = hash & 0xFF;
  const uint32_t b = (hash >> 8) & 0xFF;
  const uint32_t c = 1 + (hash >> 16) % 254;
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." +
         std::to_string(a == 0 && b == 0 && c == 1 ? 2 : c);
}

std::u16string ModemArguments(std::string_view network_address, std::u16string_view arguments) {
  std::u16string command = u"--pdp-address " + std::u16string(network_address.begin(), network_address.end());
  if (!arguments.empty()) command += u" " + std::u16string(arguments);
  return command;
}

std::vector<uint16_t> BoundPorts(std::string_view table, std::string_view address, bool listening) {
  std::vector<uint16_t> ports;
  in_addr wanted{};
  if (inet_pton(AF_INET, std::string(address).c_str(), &wanted) != 1) return ports;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    // "  sl: LOCAL_HEX:PORT_HEX REMOTE_HEX:PORT_HEX STATE ..." (the address as the kernel's word).
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const size_t colon = local.find(':');
    if (colon != 8 || local.size() != 13) continue;
    uint32_t word = 0;
    uint16_t port = 0;
    const char* text = local.data();
    if (std::from_chars(text, text + 8, word, 16).ptr != text + 8 ||
        std::from_chars(text + 9, text + 13, port, 16).ptr != text + 13) {
      continue;
    }
    if (word != wanted.s_addr) continue;
    if (listening && state != "0A") continue;
    ports.push_back(port);
  }
  return ports;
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
