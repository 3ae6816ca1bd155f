// Pieces of the `phone` launcher that tests drive: the command line and the boot report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

struct Options {
  std::filesystem::path device;
  std::filesystem::path windows;
  // The registrar's kamailio configuration (empty: no registrar beside the phone).
  std::filesystem::path registrar;
};

// `--device <folder> --windows <folder>` (both required) and `--registrar <file>` into `options`; nullopt to boot, else
// the exit code to end with, usage or error already printed (0 after --help, 2 for a bad line).
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options* options);

// `screenshot FILE [--device <folder>]` (the device from PHONE_DEVICE without it) into `file`
// and `device`; nullopt to go on, else the exit code to end with.
std::optional<int> ParseScreenshotOptions(const std::vector<std::string>& args, std::string* file, std::string* device);

// `battery PERCENT [--charging] [--ac] [--device <folder>]` (the device from PHONE_DEVICE without
// it): the battery the running device's board reports; charging means on AC.
struct BatteryOptions {
  int percent = 100;
  bool charging = false;
  bool ac = false;
  std::string device;
};
std::optional<int> ParseBatteryOptions(const std::vector<std::string>& args, BatteryOptions* options);

// `plug earphone|button|remote|pellan|none [--device <folder>]` (the device from PHONE_DEVICE
// without it): the accessory in the running device's headset jack.
struct PlugOptions {
  std::string accessory;
  std::string device;
};
std::optional<int> ParsePlugOptions(const std::vector<std::string>& args, PlugOptions* options);

// The file in \Windows that names the device's own programs and modules, one file name a line,
// written by the build; the test fixtures built beside them are not in it.
inline constexpr const char* kManifest = "phone.manifest";

// The deliverables built into \Windows, sorted: the files the manifest names that are there
// ("NAME.exe", "NAME.dll", tools without a suffix); without a manifest every .exe and .dll.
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
  const char* socket;        // for kSocket the socket file (kComPortMade: the port is ModemPort's)
  bool stop_with_sigterm;    // let it run its own shutdown (drivers' Deinit) when the phone stops
};

// The boot order: the simulated modem and the board's modem side before the device manager,
// whose RIL driver opens the modem's COM port and whose board drivers talk to the board when
// they load; then the services host; then a client that brings the SIM up.
const std::vector<BootStep>& BootSteps();

// The COM port that the simulated modem serves, as its `--com` and the port's registry entry name
// it ("COM6"), from the RIL driver's "ComPort" value ("COM6:"): the registry default is the one
// place the port is named. nullopt unless the value is "COM", digits and an optional colon.
std::optional<std::string> ModemPort(std::u16string_view com_port);

// The command line of the step that serves the modem port: "--com PORT", then its own arguments.
std::u16string ModemCommand(const std::string& port, std::u16string_view arguments);

// The address the simulated network gives the device's active packet-data context: a loopback
// address of the device's own, 127.A.B.C from the device folder's absolute path (never 127.0.0.1,
// nor a last number of 0 or 255). The host can bind it, so the IMS engine opens its SIP server on
// what the network handed out, and phones of two device folders on one host do not share one
// address and port.
std::string SimulatedNetworkAddress(const std::filesystem::path& device);

// The modem step's arguments with the simulated network's address: "--pdp-address ADDRESS", then
// the step's own.
std::u16string ModemArguments(std::string_view network_address, std::u16string_view arguments);

// The local ports bound on `address` (dotted IPv4) in the text of /proc/net/udp or /proc/net/tcp,
// in table order; with `listening` only sockets in the listen state (tcp). Lines that do not
// parse are skipped.
std::vector<uint16_t> BoundPorts(std::string_view table, std::string_view address, bool listening);

// The steps whose image is present in `windows`, in boot order.
std::vector<BootStep> PresentSteps(const std::filesystem::path& windows);

// Reads whatever lines were appended to `log` since `*offset` and moves it on; a partial last
// line stays for the next call.
std::vector<std::string> NewLines(const std::filesystem::path& log, uint64_t* offset);

}  // namespace phone
