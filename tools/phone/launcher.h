// Pieces of the `phone` launcher that tests drive: the command line and the boot report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace phone {

struct Options {
  std::filesystem::path device;
  std::filesystem::path windows;
};

// `--device <folder> --windows <folder>`; nullopt with `error` set for anything else.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

// The deliverables built into \Windows (programs and modules), sorted: "NAME.exe", "NAME.dll".
std::vector<std::string> Deliverables(const std::filesystem::path& windows);

// The registry default files in \Windows (*.reg), sorted by name.
std::vector<std::filesystem::path> DefaultFiles(const std::filesystem::path& windows);

// One program the launcher starts at boot, in table order, if its image is in \Windows.
struct BootStep {
  const char* image;         // file name in \Windows
  const char16_t* command;   // its command line
  enum class Ready {
    kAtOnce,        // next step right away
    kComPortMade,   // the far end of a COM port is registered anew (Comm\SerialPorts\<port>)
    kSocket,        // a socket of the device folder appears (`socket`)
    kExited,        // a one-shot program: wait for it to end and report its exit code
  } ready;
  const char* socket;        // for kComPortMade the port's name, for kSocket the socket file
  bool stop_with_sigterm;    // let it run its own shutdown (drivers' Deinit) when the phone stops
};

// The boot order: the simulated modem before the device manager, whose RIL driver opens the
// modem's COM port when it loads; then the services host; then a client that brings the SIM up.
const std::vector<BootStep>& BootSteps();

// The steps whose image is present in `windows`, in boot order.
std::vector<BootStep> PresentSteps(const std::filesystem::path& windows);

// Reads whatever lines were appended to `log` since `*offset` and moves it on; a partial last
// line stays for the next call.
std::vector<std::string> NewLines(const std::filesystem::path& log, uint64_t* offset);

}  // namespace phone
