// phone.exe --device <folder> --windows <build/Windows>
// phone.exe screenshot FILE [--device <folder>]
// phone.exe plug earphone|button|remote|pellan|none [--device <folder>]
// phone.exe battery PERCENT [--charging] [--ac] [--device <folder>]
//
// Boots the simulated phone: makes (or opens) the device folder, imports the registry defaults
// found in \Windows (*.reg), prints one status line per subsystem and deliverable built so far,
// starts the device's programs in boot order (simulated modem, device manager with the RIL
// driver, services host, a client that brings the SIM up), says in one line what is up, then
// shows the device's debug output, from every process, until Ctrl-C or SIGTERM, and stops the
// programs last started first. After the boot it writes the device's screen to screenshot.png in
// the device folder and says where; then, when Wifiprefs is built, it shows the WLAN settings once
// over the simulated adapter associated with an access point and keeps their status page as
// wifiprefs.png in the device folder, and it shows the voicemail viewer once and keeps its window
// as voicemail.png (a device whose store has no voicemail gets two samples in its Inbox first).
// `screenshot FILE` writes the screen of a running device;
// `battery` sets the battery its board reports. Every line it prints starts with "NAME[PID]: ", the program that
// wrote it (see tools/phone/report.h).
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bsp/bsplib/driver_globals.h"
#include "hardware/wlan/adapter/adapter.h"
#include "hardware/board/jack.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/power/power.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"
#include "tools/phone/console.h"
#include "tools/phone/launcher.h"
#include "tools/phone/network.h"
#include "tools/phone/report.h"
#include "tools/phone/samples.h"
#include "tools/phone/startup.h"
#include "tools/phone/supervisor.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

constexpr const char* kLauncher = "phone.exe";

// The launcher's own lines, "phone.exe[PID]: TEXT".
phone::Console* g_console = nullptr;

std::string Own(const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  return phone::Attributed(kLauncher, ::getpid(), text);
}

[[gnu::format(printf, 1, 2)]] void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_console->Say(Own(format, args));
  va_end(args);
}

// A failed boot, said on standard error; returns the launcher's exit code.
[[gnu::format(printf, 1, 2)]] int Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_console->Complain(Own(format, args));
  va_end(args);
  return 1;
}

// A program the launcher started and stops again.
struct Started {
  phone::BootStep step;
  PROCESS_INFORMATION info{};
  bool ended = false;
};

std::u16string ComPortPath(const std::string& port) {
  const std::u16string key = u"Comm\\SerialPorts\\" + platform::ToUtf16(port);
  return platform::reg::ReadString(HKEY_LOCAL_MACHINE, key.c_str(), u"Path", u"");
}

// Polls `ready` every 20 ms for up to `ms` milliseconds.
template <typename Ready>
bool WaitFor(Ready ready, DWORD ms) {
  for (DWORD waited = 0; waited < ms && !g_stop; waited += 20) {
    if (ready()) return true;
    Sleep(20);
  }
  return ready();
}

bool Boot(const phone::BootStep& step, const std::filesystem::path& folder, phone::ProcessNames& names,
          Started* started) {
  using Ready = phone::BootStep::Ready;
  std::u16string command = step.command;
  std::string port;
  if (step.ready == Ready::kComPortMade) {
    const auto named = phone::ModemPort(
        platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", u"ComPort", u""));
    if (!named) {
      Say("%s not started: no modem port (\"ComPort\" under Software\\Microsoft\\RIL)", step.image);
      return false;
    }
    port = *named;
    command = phone::ModemCommand(port, phone::ModemArguments(phone::SimulatedNetworkAddress(folder), step.command));
  }
  const std::u16string old_port =
      step.ready == Ready::kComPortMade ? ComPortPath(port) : std::u16string();
  if (step.ready == Ready::kSocket) {
    std::error_code ec;
    std::filesystem::remove(folder / step.socket, ec);  // left by an earlier run
  }
  const std::u16string image = platform::ToUtf16(step.image);
  DWORD error = 0;
  const pid_t pid = g_console->Spawn(step.image, [&]() -> pid_t {
    if (CreateProcess(image.c_str(), command.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      nullptr, &started->info)) {
      return static_cast<pid_t>(started->info.dwProcessId);
    }
    error = GetLastError();
    return 0;
  });
  if (pid <= 0) {
    Say("%s not started, error %u", step.image, error);
    return false;
  }
  started->step = step;
  names.Add(pid, step.image);
  Say("started %s", phone::Tag(step.image, pid).c_str());
  bool ready = true;
  switch (step.ready) {
    case Ready::kAtOnce:
      break;
    case Ready::kComPortMade:
      ready = WaitFor([&] {
        const auto now = ComPortPath(port);
        return !now.empty() && now != old_port;
      }, 5000);
      break;
    case Ready::kSocket:
      ready = WaitFor([&] { return std::filesystem::exists(folder / step.socket); }, 15000);
      break;
    case Ready::kExited: {
      ready = WaitForSingleObject(started->info.hProcess, 60000) == WAIT_OBJECT_0;
      DWORD code = 0;
      GetExitCodeProcess(started->info.hProcess, &code);
      Say("%s ended, exit code %u", phone::Tag(step.image, pid).c_str(), code);
      started->ended = true;
      break;
    }
  }
  if (!ready) Say("%s is not ready", step.image);
  return true;
}

// Reports a program that ended on its own while the phone runs; true when it just ended.
bool Watch(Started& started) {
  if (started.ended || WaitForSingleObject(started.info.hProcess, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(started.info.hProcess, &code);
  Say("%s ended, exit code %u",
      phone::Tag(started.step.image, static_cast<pid_t>(started.info.dwProcessId)).c_str(), code);
  started.ended = true;
  return true;
}

// Starts a service that died again while the policy allows it; false when the device must stop.
bool Restart(Started& one, const std::filesystem::path& folder, phone::ProcessNames& names,
             phone::RestartPolicy& policy) {
  const uint64_t now = platform::MonotonicMs();
  if (!policy.MayRestart(one.step.image, now)) {
    Say("%s ended %u times within a minute: stopping the device", one.step.image, policy.Limit() + 1);
    return false;
  }
  Say("restarting %s (%u of %u)", one.step.image, policy.RecentRestarts(one.step.image, now),
      policy.Limit());
  CloseHandle(one.info.hProcess);
  CloseHandle(one.info.hThread);
  one.info = {};
  Started again;
  if (!Boot(one.step, folder, names, &again)) return false;
  one = again;
  // A new modem or device manager has a SIM that asks for its PIN again: bring it up from the
  // device's kept PIN as at boot (rilstate without the test call).
  if (one.step.image == std::string_view("modemsim.exe") || one.step.image == std::string_view("devmgr.exe")) {
    for (const auto& step : phone::BootSteps()) {
      if (step.image != std::string_view("rilstate.exe")) continue;
      phone::BootStep unlock = step;
      unlock.command = u"";
      Started run;
      if (Boot(unlock, folder, names, &run)) {
        CloseHandle(run.info.hProcess);
        CloseHandle(run.info.hThread);
      }
    }
  }
  return true;
}

// The access point the simulated WLAN adapter is associated with on a booted device.
constexpr char kBootSsid[] = "Simulated WLAN";

// Ends a program the boot showed once: it has a few seconds to end by itself (its window was
// closed), then it is terminated; its exit code is said.
void EndShownProgram(Started& program, const std::string& tag) {
  if (WaitForSingleObject(program.info.hProcess, 5000) != WAIT_OBJECT_0) {
    TerminateProcess(program.info.hProcess, 1);
    WaitForSingleObject(program.info.hProcess, 5000);
  }
  DWORD code = 0;
  GetExitCodeProcess(program.info.hProcess, &code);
  Say("%s ended, exit code %u", tag.c_str(), code);
  CloseHandle(program.info.hProcess);
  CloseHandle(program.info.hThread);
}

// The WLAN settings once after the boot, when Wifiprefs is built: the simulated adapter associated,
// Wifiprefs started, its status page (the page it opens on) written through its probe as
// wifiprefs.png in the device folder once it shows the network, and the program closed again with
// its Cancel, so that the boot leaves the screen as it was.
void ShowWlanSettings(platform::Device& device, phone::ProcessNames& names) {
  if (!std::filesystem::is_regular_file(device.Windows() / "Wifiprefs.exe")) return;
  wlan_sim::UpdateAdapter([](wlan_sim::AdapterState& s) {
    s.powered = 1;
    s.radio_on = 1;
    s.association = wlan_sim::Associated(kBootSsid, -52);
  });
  Started program;
  if (!Boot({"Wifiprefs.exe", u"", phone::BootStep::Ready::kAtOnce, nullptr, false}, device.Folder(), names,
            &program)) {
    return;
  }
  const DWORD pid = program.info.dwProcessId;
  const std::string tag = phone::Tag("Wifiprefs.exe", static_cast<pid_t>(pid));
  std::string answer;
  const bool shown = WaitFor([&] {
    return platform::ui::Ask(pid, "tree", &answer) &&
           answer.find(std::string("text=\"") + kBootSsid + "\"") != std::string::npos;
  }, 20000);
  const std::string png = (device.Folder() / "wifiprefs.png").string();
  if (!shown) {
    Say("wlan: %s does not show the network \"%s\"; no status page written", tag.c_str(), kBootSsid);
  } else if (platform::ui::Ask(pid, "screenshot " + png, &answer)) {
    Say("wlan: %s shows the network \"%s\"; status page written to %s", tag.c_str(), kBootSsid, png.c_str());
  } else {
    Say("wlan: status page not written: %s", answer.c_str());
  }
  platform::ui::Ask(pid, "click 2", &answer);  // Cancel ends the sheet and the program
  EndShownProgram(program, tag);
}

// Runs a program of \Windows from the host with `args` (already quoted) on this device; its
// standard output, and its exit status in *status.
std::string RunTool(const std::filesystem::path& program, const std::string& args, int* status) {
  const std::string command = "'" + program.string() + "' " + args + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  *status = ::pclose(pipe);
  return output;
}

// The two sample voicemails, put in the Inbox with msgstore when no folder of the store holds a
// voicemail (a new device's store has none): the user's messages are never touched, and a store
// that already has voicemails gets no more.
void SeedVoicemails(platform::Device& device) {
  const auto tool = device.Windows() / "msgstore.exe";
  if (!std::filesystem::is_regular_file(tool) || !std::filesystem::is_regular_file(device.Windows() / "voicemail.exe")) {
    return;
  }
  int status = 0;
  for (const char* folder : {"Inbox", "Drafts", "Outbox", "'Sent Items'", "'Deleted Items'"}) {
    const std::string listed = RunTool(tool, std::string("list ") + folder, &status);
    if (status != 0) {
      Say("voicemail: no samples added: msgstore list %s: %s", folder, listed.c_str());
      return;
    }
    if (phone::ListsVoicemail(listed)) return;
  }
  const auto folder = device.Folder() / "samples";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  size_t added = 0;
  for (size_t i = 0; i < phone::SampleVoicemails().size(); ++i) {
    const auto& sample = phone::SampleVoicemails()[i];
    const auto amr = phone::ToneAmr(sample.frames, sample.tone_hz);
    if (amr.empty()) {
      Say("voicemail: no samples added: the AMR encoder cannot be made");
      return;
    }
    const auto body = folder / ("voicemail" + std::to_string(i + 1) + ".mms");
    std::ofstream(body, std::ios::binary) << phone::VoicemailBody(amr);
    const std::string out = RunTool(
        tool,
        std::string("add --folder Inbox --class ") + phone::kVoicemailClass + " --subject '" + sample.subject +
            "' --sender '" + sample.sender + "' --transport " + std::to_string(sample.transport) + " --body '" +
            body.string() + "'",
        &status);
    if (status != 0) {
      Say("voicemail: sample \"%s\" not added: %s", sample.subject, out.c_str());
      continue;
    }
    ++added;
  }
  std::filesystem::remove_all(folder, ec);  // msgstore copied each body into the store
  Say("voicemail: %zu sample voicemails added to the Inbox", added);
}

// The voicemail viewer once after the boot: started, its window written through its probe as
// voicemail.png in the device folder once its list shows every voicemail of the Inbox it knows
// of (the samples on a new device), and closed again, so that the boot leaves the screen as it was.
void ShowVoicemail(platform::Device& device, phone::ProcessNames& names) {
  if (!std::filesystem::is_regular_file(device.Windows() / "voicemail.exe")) return;
  Started program;
  if (!Boot({"voicemail.exe", u"", phone::BootStep::Ready::kAtOnce, nullptr, false}, device.Folder(), names,
            &program)) {
    return;
  }
  const DWORD pid = program.info.dwProcessId;
  const std::string tag = phone::Tag("voicemail.exe", static_cast<pid_t>(pid));
  std::string answer;
  // The list (control 41158) is up once the program has read the Inbox.
  const bool shown = WaitFor([&] {
    if (!platform::ui::Ask(pid, "tree", &answer) || answer.find("id=41158 ") == std::string::npos) return false;
    for (const auto& sample : phone::SampleVoicemails()) {
      if (answer.find(sample.subject) == std::string::npos) return false;
    }
    return true;
  }, 20000);
  const std::string png = (device.Folder() / "voicemail.png").string();
  if (!platform::ui::Ask(pid, "screenshot " + png, &answer)) {
    Say("voicemail: window not written: %s", answer.c_str());
  } else {
    Say("voicemail: %s shows %s; window written to %s", tag.c_str(),
        shown ? "the sample voicemails" : "its list", png.c_str());
  }
  // A viewer that was running already keeps its window: the one started here brought it forward
  // and ended.
  if (WaitForSingleObject(program.info.hProcess, 0) != WAIT_OBJECT_0) {
    if (HWND window = FindWindow(u"PLAY_SOUND_IN_VOICEMAIL", nullptr)) PostMessage(window, WM_CLOSE, 0, 0);
  }
  EndShownProgram(program, tag);
}

// Stops the programs last started first; those that run their own shutdown get SIGTERM and a
// few seconds for it.
void StopAll(std::vector<Started>& started) {
  for (auto it = started.rbegin(); it != started.rend(); ++it) {
    if (!it->ended) {
      if (it->step.stop_with_sigterm) ::kill(static_cast<pid_t>(it->info.dwProcessId), SIGTERM);
      if (!it->step.stop_with_sigterm ||
          WaitForSingleObject(it->info.hProcess, 5000) != WAIT_OBJECT_0) {
        TerminateProcess(it->info.hProcess, 1);
        WaitForSingleObject(it->info.hProcess, 5000);
      }
    }
    CloseHandle(it->info.hProcess);
    CloseHandle(it->info.hThread);
  }
  started.clear();
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The simulated network's servers beside the phone: the registrar (kamailio, the device's P-CSCF)
// and a DNS server (dnsmasq) that resolves the names the device asks to it, on the registrar's
// loopback address; the IMS service's "ServerIP" and "DnsServers" point at them. False when the
// registrar is not up.
bool StartNetwork(const std::filesystem::path& config, const std::filesystem::path& device,
                  const std::string& address, phone::BesideProcess& registrar, phone::BesideProcess& dns) {
  const auto kamailio = phone::FindProgram("kamailio");
  if (kamailio.empty()) {
    Say("network: no registrar beside the phone: kamailio is not installed");
    return false;
  }
  const auto folder = device / "network";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The registration event package needs presence's tables: a copy of Debian's db_text ones.
  const auto db = folder / "db";
  const bool reginfo = phone::ReginfoModulesInstalled() &&
                       (std::filesystem::copy("/usr/share/kamailio/dbtext/kamailio", db,
                                              std::filesystem::copy_options::recursive |
                                                  std::filesystem::copy_options::overwrite_existing,
                                              ec),
                        !ec);
  std::ofstream(folder / "kamailio.cfg") << phone::RegistrarConfig(ReadText(config), address, phone::kRegistrarPort,
                                                                   db.string());
  auto bound = [&address](uint16_t port) {
    const auto ports = phone::BoundPorts(ReadText("/proc/net/udp"), address, false);
    return std::find(ports.begin(), ports.end(), port) != ports.end();
  };
  auto registrar_command = phone::RegistrarCommand(folder / "kamailio.cfg", folder, reginfo);
  registrar_command.front() = kamailio.string();
  if (!registrar.Start(registrar_command, folder / "kamailio.log") ||
      !WaitFor([&] { return bound(phone::kRegistrarPort) || !registrar.Running(); }, 10000) ||
      !bound(phone::kRegistrarPort)) {
    Say("network: the registrar did not start (%s)", (folder / "kamailio.log").c_str());
    registrar.Stop();
    return false;
  }
  const std::u16string key = u"Software\\ZYL\\IMS";
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"ServerIP", platform::ToUtf16(address));
  std::string dns_text = "no DNS server (dnsmasq is not installed: host names do not resolve)";
  auto dns_command = phone::DnsCommand(address, phone::kDnsPort, address);
  dns_command.front() = phone::FindProgram("dnsmasq").string();
  if (!dns_command.front().empty() && dns.Start(dns_command, folder / "dnsmasq.log") &&
      WaitFor([&] { return bound(phone::kDnsPort) || !dns.Running(); }, 10000) && bound(phone::kDnsPort)) {
    const std::string server = address + ":" + std::to_string(phone::kDnsPort);
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"DnsServers", platform::ToUtf16(server));
    dns_text = "DNS server dnsmasq on udp " + server;
  } else {
    dns.Stop();
  }
  Say("network: registrar and P-CSCF kamailio on udp %s:%u (%s), %s; logs in %s", address.c_str(),
      phone::kRegistrarPort,
      reginfo ? "with the reg event package" : "no reg event: kamailio's presence modules are not installed",
      dns_text.c_str(), folder.c_str());
  return true;
}

// Registers the device's line 0 with the registrar beside it, as an application does: imsctl
// adds itself, activates the network and registers, on the engine's application socket (the
// port of Sigcore's UDP socket on 127.0.0.1); the last one stays as the application, which
// confirms the OPTIONS the device receives, until the phone stops.
void RegisterAtBoot(std::vector<Started>& started, const std::filesystem::path& folder,
                    phone::ProcessNames& names) {
  const auto engine = std::find_if(started.begin(), started.end(), [](const Started& s) {
    return !s.ended && std::string_view(s.step.image) == "Sigcore.exe";
  });
  if (engine == started.end()) return;
  const auto port = phone::PortOfSockets(ReadText("/proc/net/udp"), "127.0.0.1",
                                         phone::SocketInodes(static_cast<pid_t>(engine->info.dwProcessId)));
  if (!port) {
    Say("ims: not registered: no application socket of the engine");
    return;
  }
  Say("ims: registering line 0 with the registrar (imsctl on the engine's application port %u)", *port);
  const std::u16string engine_port = u" --engine-port " + platform::ToUtf16(std::to_string(*port));
  const std::u16string commands[] = {
      u"add --name boot --allow INVITE,MESSAGE,OPTIONS --streams video,audio" + engine_port,
      u"activate --app 1 --apn internet" + engine_port,
  };
  for (const std::u16string& command : commands) {
    if (g_stop) return;
    Started one;
    const phone::BootStep step{"imsctl.exe", command.c_str(), phone::BootStep::Ready::kExited, nullptr, false};
    if (!Boot(step, folder, names, &one)) return;
    CloseHandle(one.info.hProcess);
    CloseHandle(one.info.hThread);
  }
  const std::u16string serve = u"register --app 1 --expiry 600 --serve" + engine_port;
  Started application;
  if (g_stop || !Boot({"imsctl.exe", serve.c_str(), phone::BootStep::Ready::kAtOnce, nullptr, true}, folder, names,
                      &application)) {
    return;
  }
  // Not started again should it end: the registration is the boot's, once.
  application.step.ready = phone::BootStep::Ready::kExited;
  application.step.command = u"";
  started.push_back(application);
}

}  // namespace

// `phone screenshot FILE`: the device's screen as PNG.
int Screenshot(const std::vector<std::string>& args) {
  std::string file, device;
  if (auto code = phone::ParseScreenshotOptions(args, &file, &device)) return *code;
  std::error_code ec;
  if (!std::filesystem::is_directory(device, ec)) {
    std::fprintf(stderr, "phone.exe screenshot: no device at %s\n", device.c_str());
    return 1;
  }
  ::setenv("PHONE_DEVICE", std::filesystem::absolute(device).c_str(), 1);
  std::string error;
  if (!platform::ui::WriteDeviceScreenshot(file, &error)) {
    std::fprintf(stderr, "phone.exe screenshot: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", file.c_str());
  return 0;
}

// `phone battery PERCENT`: the battery of a running device, told to every process that asked
// for power information.
int Battery(const std::vector<std::string>& args) {
  phone::BatteryOptions options;
  if (auto code = phone::ParseBatteryOptions(args, &options)) return *code;
  std::error_code ec;
  if (!std::filesystem::is_directory(options.device, ec)) {
    std::fprintf(stderr, "phone.exe battery: no device at %s\n", options.device.c_str());
    return 1;
  }
  ::setenv("PHONE_DEVICE", std::filesystem::absolute(options.device).c_str(), 1);
  platform::power::Battery battery;
  battery.percent = static_cast<uint8_t>(options.percent);
  battery.charging = options.charging;
  battery.ac_online = options.ac;
  platform::power::SetBattery(battery);
  std::printf("battery: %d %%%s%s\n", options.percent, options.charging ? ", charging" : "",
              options.ac ? ", on AC" : ", on battery");
  return 0;
}

// `phone plug ACCESSORY`: the accessory in the running device's jack, then what the accessory
// driver made of it (its AccessoryType once it has settled, within 3 s).
int Plug(const std::vector<std::string>& args) {
  phone::PlugOptions options;
  if (auto code = phone::ParsePlugOptions(args, &options)) return *code;
  std::error_code ec;
  if (!std::filesystem::is_directory(options.device, ec)) {
    std::fprintf(stderr, "phone.exe plug: no device at %s\n", options.device.c_str());
    return 1;
  }
  ::setenv("PHONE_DEVICE", std::filesystem::absolute(options.device).c_str(), 1);
  const struct {
    const char* name;
    board::JackAccessory accessory;
    uint32_t type;
  } kinds[] = {{"none", board::JackAccessory::kNone, 0},       {"button", board::JackAccessory::kButtonEarphone, 1},
               {"earphone", board::JackAccessory::kEarphone, 2}, {"remote", board::JackAccessory::kRemote, 4},
               {"pellan", board::JackAccessory::kPellan, 5}};
  const auto* kind = &kinds[0];
  for (const auto& k : kinds) {
    if (options.accessory == k.name) kind = &k;
  }
  board::PlugJack(kind->accessory);
  const uint32_t& type = bsp::Globals().AccessoryType;
  uint32_t seen = bsp::Load(type);
  for (int i = 0; i < 60 && seen != kind->type; ++i) {
    platform::SleepMs(50);
    seen = bsp::Load(type);
  }
  static const char* const kTypeNames[] = {"nothing", "earphone with button", "plain earphone", "?",
                                           "remote control", "medical-data accessory"};
  std::printf("jack: %s plugged; Jackwatch detected %s (AccessoryType %u)\n", kind->name,
              seen < 6 ? kTypeNames[seen] : "?", seen);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "plug") return Plug(std::vector<std::string>(argv + 2, argv + argc));
  if (argc > 1 && std::string(argv[1]) == "screenshot") return Screenshot(std::vector<std::string>(argv + 2, argv + argc));
  if (argc > 1 && std::string(argv[1]) == "battery") return Battery(std::vector<std::string>(argv + 2, argv + argc));
  phone::Options options;
  if (auto code = phone::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options)) return *code;
  phone::Console console;
  g_console = &console;
  const auto steps = phone::PresentSteps(options.windows);
  if (steps.empty()) {
    return Fail("no programs of the device in %s: build the phone target into it first", options.windows.c_str());
  }
  std::error_code ec;
  std::filesystem::create_directories(options.device, ec);
  if (ec) {
    return Fail("cannot make the device folder %s: %s", options.device.c_str(), ec.message().c_str());
  }
  std::string error;
  auto device_lock = phone::PrepareDevice(options.device, &error);
  if (!device_lock) return Fail("%s", error.c_str());
  // The device of this process and of every program it starts.
  ::setenv("PHONE_DEVICE", std::filesystem::absolute(options.device).c_str(), 1);
  ::setenv("PHONE_WINDOWS", std::filesystem::absolute(options.windows).c_str(), 1);

  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  auto& device = platform::Device::Current();
  platform::MarkDeviceService();
  const bool first_boot = phone::MarkFirstBoot();
  const auto log = device.Folder() / "debug.log";
  uint64_t offset = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
  Say("kernel: ready, device %s%s", device.Folder().c_str(), first_boot ? " (first boot: cold-boot tag set)" : "");
  if (first_boot) {
    std::vector<std::string> skipped;
    const size_t copied = phone::CopyStartUpFolder(device.Windows() / "StartUp", device.StartUp(), &skipped);
    for (const auto& line : skipped) Say("startup: not copied %s", line.c_str());
    Say("startup: the device's StartUp folder made, %zu entries from the build's", copied);
  }

  const auto defaults = phone::DefaultFiles(device.Windows());
  size_t imported = 0;
  for (const auto& file : defaults) {
    platform::reg::ImportError where;
    if (platform::reg::ImportFile(file, &where) == ERROR_SUCCESS) {
      ++imported;
    } else {
      Say("registry: %s not imported: line %zu: %s", file.filename().c_str(), where.line,
          where.message.c_str());
    }
  }
  Say("registry: ready, %zu of %zu default files imported", imported, defaults.size());
  SeedVoicemails(device);
  const std::string network_address = phone::SimulatedNetworkAddress(device.Folder());
  Say("network: packet-data address %s (loopback, this device's own)", network_address.c_str());
  phone::BesideProcess registrar, dns;
  const bool registrar_up =
      !options.registrar.empty() &&
      StartNetwork(options.registrar, device.Folder(), phone::RegistrarAddress(network_address), registrar, dns);
  for (const auto& name : phone::Deliverables(device.Windows())) Say("built: %s", name.c_str());
  // Other processes of the device can wait for this to know that the launcher is up.
  platform::UniqueHandle booted(CreateEvent(nullptr, TRUE, TRUE, u"PhoneBooted"));
  // The start-up events exist before the drivers load (see startup.h).
  phone::StartUpEvents startup;

  phone::ProcessNames names;
  names.Add(::getpid(), kLauncher);
  std::optional<std::string> radio;
  auto show_log = [&] {
    for (const auto& line : phone::NewLines(log, &offset)) {
      if (const auto parsed = phone::ParseLogLine(line)) {
        if (auto report = phone::RadioReport(parsed->text)) radio = std::move(report);
      }
      console.Say(phone::ShowLogLine(line, names));
    }
  };
  std::vector<Started> started;
  // The StartUp folder's programs: each one's end is said once; those still running at the stop
  // are ended before the boot's programs they may be talking to.
  std::vector<phone::StartedProgram> startup_programs;
  std::vector<bool> startup_ended;
  auto watch_startup = [&] {
    for (size_t i = 0; i < startup_programs.size(); ++i) {
      if (startup_ended[i]) continue;
      if (const auto code = phone::Ended(startup_programs[i])) {
        startup_ended[i] = true;
        show_log();
        Say("startup: %s ended, exit code %u",
            phone::Tag(startup_programs[i].image, static_cast<pid_t>(startup_programs[i].pid)).c_str(), *code);
      }
    }
  };
  for (const auto& step : steps) {
    if (g_stop) break;
    Started one;
    if (Boot(step, device.Folder(), names, &one)) started.push_back(one);
    show_log();
  }
  if (!g_stop) {
    startup.ShellReady();
    Say("startup: shell API sets ready, SYSTEM/ShellAPIReady set");
    startup.AllAwake();
    Say("startup: All_Awake set");
    std::vector<std::string> skipped;
    const auto folder = device.MapPath(u"\\Windows\\StartUp");
    const auto entries = folder ? phone::StartUpEntries(*folder, &skipped) : std::vector<phone::StartUpEntry>{};
    for (const auto& line : skipped) Say("startup: skipped %s", line.c_str());
    startup_programs = phone::RunStartUp(entries);
    startup_ended.assign(startup_programs.size(), false);
    for (const auto& program : startup_programs) {
      names.Add(static_cast<pid_t>(program.pid), program.image);
      Say("startup: %s started", phone::Tag(program.image, static_cast<pid_t>(program.pid)).c_str());
    }
    Say("startup: %zu of %zu StartUp entries started", startup_programs.size(), entries.size());
  }
  {
    WCHAR name[32] = {};
    DWORD flags = 0;
    GetSystemPowerState(name, 32, &flags);
    Say("board: power state %s (0x%x)", platform::ToUtf8(name).c_str(), flags);
  }
  // A service that ended while the others booted is started again, as one that ends later is.
  phone::RestartPolicy restarts;
  auto watch_services = [&] {
    for (auto& one : started) {
      if (Watch(one) && one.step.ready != phone::BootStep::Ready::kExited &&
          !Restart(one, device.Folder(), names, restarts))
        g_stop = 1;
    }
  };
  watch_services();
  std::vector<phone::Running> up;
  for (const auto& one : started) {
    if (!one.ended) up.push_back({one.step.image, static_cast<pid_t>(one.info.dwProcessId)});
  }
  Say("%s", phone::BootSummary(up, radio, device.Folder(), log).c_str());
  {
    const std::string shot = (device.Folder() / "screenshot.png").string();
    std::string shot_error;
    if (platform::ui::WriteDeviceScreenshot(shot, &shot_error)) {
      Say("screen: written to %s", shot.c_str());
    } else {
      Say("screen: not written: %s", shot_error.c_str());
    }
  }
  if (!g_stop) ShowWlanSettings(device, names);
  if (!g_stop) ShowVoicemail(device, names);
  Say("running; Ctrl-C ends");

  // The IMS engine opens its SIP server on the packet-data address once its start-up activated
  // the context: one line when it shows up (then, with a registrar beside, the registration).
  bool listener_shown = false;
  uint32_t listener_checks = 0;
  auto show_listener = [&] {
    if (listener_shown || ++listener_checks % 10 != 0) return;
    std::string found;
    for (uint16_t port : phone::BoundPorts(ReadText("/proc/net/udp"), network_address, false)) {
      found += (found.empty() ? "" : ", ") + std::string("udp ") + network_address + ":" + std::to_string(port);
    }
    for (uint16_t port : phone::BoundPorts(ReadText("/proc/net/tcp"), network_address, true)) {
      found += (found.empty() ? "" : ", ") + std::string("tcp ") + network_address + ":" + std::to_string(port);
    }
    if (found.empty()) return;
    Say("ims: SIP server listening on %s", found.c_str());
    listener_shown = true;
    if (registrar_up) RegisterAtBoot(started, device.Folder(), names);
  };

  while (!g_stop) {
    show_log();
    watch_startup();
    show_listener();
    watch_services();
    Sleep(100);
  }
  watch_startup();
  for (size_t i = 0; i < startup_programs.size(); ++i) {
    if (!startup_ended[i] && phone::EndAtStop(startup_programs[i])) {
      Say("startup: %s still running at the stop: ended",
          phone::Tag(startup_programs[i].image, static_cast<pid_t>(startup_programs[i].pid)).c_str());
    }
  }
  startup_programs.clear();
  StopAll(started);
  dns.Stop();
  registrar.Stop();
  console.Stop();
  show_log();
  platform::reg::CloseStore();
  Say("stopped");
  return 0;
}
