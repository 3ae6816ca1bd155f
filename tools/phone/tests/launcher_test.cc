// The launcher's command line, its view of \Windows, the modem port it takes from the registry and
// the following of the debug log.
#include "tools/phone/launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

TEST(LauncherTest, OptionsTable) {
  platform::testing::TestDevice device;
  const std::string w = (device.Folder() / "Windows").string();
  std::filesystem::create_directories(w);
  struct Row {
    std::vector<std::string> args;
    std::optional<int> exit;  // nullopt: boots
    const char* err;          // a part of standard error
  };
  const Row rows[] = {
      {{"--device", "d", "--windows", w}, std::nullopt, ""},
      {{"--windows", w, "--device", "d"}, std::nullopt, ""},
      {{"--help"}, 0, ""},
      {{"--device", "d"}, 2, "phone.exe: --windows is required"},
      {{"--device"}, 2, "phone.exe: --device: 1 required"},
      {{"--device", "d", "--windows", w, "extra"}, 2, "not expected: extra"},
      {{"--device", "d", "--windows", w + "/missing"}, 2, "Directory does not exist"},
      {{}, 2, "is required"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    phone::Options options;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto exit = phone::ParseOptions(row.args, &options);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, row.exit);
    EXPECT_NE(err.find(row.err), std::string::npos) << err;
    if (!row.exit) {
      EXPECT_EQ(options.device, "d");
      EXPECT_EQ(options.windows, w);
    }
    if (row.exit == 0) {
      EXPECT_NE(out.find("--device"), std::string::npos) << out;
    }
  }
}

TEST(LauncherTest, BatteryOptionsTable) {
  struct Row {
    std::vector<std::string> args;
    std::optional<int> exit;
    int percent;
    bool charging, ac;
    const char* err;
  };
  const Row rows[] = {
      {{"15", "--device", "d"}, std::nullopt, 15, false, false, ""},
      {{"0", "--ac", "--device", "d"}, std::nullopt, 0, false, true, ""},
      {{"100", "--charging", "--device", "d"}, std::nullopt, 100, true, true, ""},  // charging is on AC
      {{"101", "--device", "d"}, 2, 0, false, false, "not in range"},
      {{"-1", "--device", "d"}, 2, 0, false, false, ""},
      {{"--device", "d"}, 2, 0, false, false, "percent is required"},
      {{"many", "--device", "d"}, 2, 0, false, false, "percent"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    phone::BatteryOptions options;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto exit = phone::ParseBatteryOptions(row.args, &options);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, row.exit);
    EXPECT_NE(err.find(row.err), std::string::npos) << err;
    if (!row.exit) {
      EXPECT_EQ(options.percent, row.percent);
      EXPECT_EQ(options.charging, row.charging);
      EXPECT_EQ(options.ac, row.ac);
      EXPECT_EQ(options.device, "d");
    }
  }
}

TEST(LauncherTest, PlugOptions) {
  const struct {
    std::vector<std::string> args;
    std::optional<int> exit;
    const char* accessory;
  } rows[] = {
      {{"remote", "--device", "d"}, std::nullopt, "remote"},
      {{"none", "--device", "d"}, std::nullopt, "none"},
      {{"headphones", "--device", "d"}, 2, ""},
      {{"--device", "d"}, 2, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    phone::PlugOptions options;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto exit = phone::ParsePlugOptions(row.args, &options);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit, row.exit);
    if (!row.exit) {
      EXPECT_EQ(options.accessory, row.accessory);
      EXPECT_EQ(options.device, "d");
    }
  }
}

TEST(LauncherTest, DeliverablesAndDefaultsFromWindows) {
  platform::testing::TestDevice device;
  const auto w = device.Folder() / "Windows";
  std::filesystem::create_directories(w / "sub.dll");
  for (const char* name : {"Sigcore.exe", "Radiolink.dll", "Radiolink.reg", "a.reg", "notes.txt"}) {
    std::ofstream(w / name) << "x";
  }
  EXPECT_EQ(phone::Deliverables(w), (std::vector<std::string>{"Radiolink.dll", "Sigcore.exe"}));
  EXPECT_EQ(phone::DefaultFiles(w),
            (std::vector<std::filesystem::path>{w / "Radiolink.reg", w / "a.reg"}));
}

TEST(LauncherTest, TheManifestNamesTheDeliverables) {
  platform::testing::TestDevice device;
  const auto w = device.Folder() / "Windows";
  std::filesystem::create_directories(w);
  for (const char* name : {"Sigcore.exe", "Radiolink.dll", "sipdump", "devclient.exe", "helper.dll"}) {
    std::ofstream(w / name) << "x";
  }
  // Named but not built yet (gone.exe), and a fixture that is built but not named (devclient.exe).
  std::ofstream(w / phone::kManifest) << "Sigcore.exe\nsipdump\nRadiolink.dll\ngone.exe\n\n";
  EXPECT_EQ(phone::Deliverables(w), (std::vector<std::string>{"Radiolink.dll", "Sigcore.exe", "sipdump"}));
}

TEST(LauncherTest, BootsOnlyWhatIsBuiltInBootOrder) {
  platform::testing::TestDevice device;
  const auto w = device.Folder() / "Windows";
  std::filesystem::create_directories(w);
  for (const char* name : {"rilstate.exe", "devmgr.exe"}) std::ofstream(w / name) << "x";
  std::vector<std::string> images;
  for (const auto& step : phone::PresentSteps(w)) images.emplace_back(step.image);
  EXPECT_EQ(images, (std::vector<std::string>{"devmgr.exe", "rilstate.exe"}));
  // The modem must be up before the device manager whose RIL driver opens its port.
  const auto& all = phone::BootSteps();
  auto at = [&](const char* image) {
    return std::find_if(all.begin(), all.end(),
                        [&](const phone::BootStep& s) { return std::string(s.image) == image; });
  };
  EXPECT_LT(at("modemsim.exe"), at("devmgr.exe"));
  EXPECT_LT(at("boardsim.exe"), at("devmgr.exe"));
  // The display driver's board devices (key light, backlight) are the device manager's.
  EXPECT_LT(at("devmgr.exe"), at("displayhost.exe"));
  // The IMS service reads the ISIM through the RIL once the SIM is up.
  EXPECT_LT(at("rilstate.exe"), at("Sigcore.exe"));
  // The Today screen comes last, once the services its items read are up.
  EXPECT_EQ(at("todayhost.exe"), all.end() - 1);
}

TEST(LauncherTest, ModemPortFromTheRegistryValue) {
  const std::pair<std::u16string, std::optional<std::string>> rows[] = {
      {u"COM6:", "COM6"}, {u"COM6", "COM6"},   {u"COM12:", "COM12"}, {u"COM:", std::nullopt},
      {u"", std::nullopt}, {u"com6:", std::nullopt}, {u"COM6x:", std::nullopt},
      {u"COM6::", std::nullopt}, {u"COM 6:", std::nullopt}, {u"COM12345:", std::nullopt},
  };
  for (const auto& [value, port] : rows) {
    SCOPED_TRACE(std::string(value.begin(), value.end()));
    EXPECT_EQ(phone::ModemPort(value), port);
  }
  EXPECT_EQ(phone::ModemCommand("COM6", u"--sim pin"), u"--com COM6 --sim pin");
  EXPECT_EQ(phone::ModemCommand("COM3", u""), u"--com COM3");
}

// The simulated modem serves the port the RIL driver opens: both read the driver's default.
TEST(LauncherTest, ModemServesThePortOfTheDriversRegistryDefault) {
  platform::testing::TestDevice device;
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
  const auto value =
      platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", u"ComPort", u"");
  EXPECT_EQ(phone::ModemPort(value), "COM6");
  const auto& all = phone::BootSteps();
  const auto modem = std::find_if(all.begin(), all.end(), [](const phone::BootStep& s) {
    return s.ready == phone::BootStep::Ready::kComPortMade;
  });
  ASSERT_NE(modem, all.end());
  EXPECT_EQ(std::u16string_view(modem->command).find(u"COM"), std::u16string_view::npos)
      << "the port is not written in the boot table";
  platform::reg::CloseStore();
}

// The driver escapes data mode only after "DataModeCmdDelay" of quiet; the simulated modem takes
// "+++" for an escape only after its guard time of silence. The device's delay must outlast the
// guard the launcher gives the modem, or every escape is user data and times out.
TEST(LauncherTest, DataModeDelayOutlastsTheModemsEscapeGuard) {
  platform::testing::TestDevice device;
  platform::reg::ImportError error;
  ASSERT_EQ(platform::reg::ImportFile(RADIOLINK_REG, &error), ERROR_SUCCESS) << error.message;
  const DWORD delay = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\RIL", u"DataModeCmdDelay", 0);
  platform::reg::CloseStore();
  const auto& all = phone::BootSteps();
  const auto modem = std::find_if(all.begin(), all.end(), [](const phone::BootStep& s) {
    return s.ready == phone::BootStep::Ready::kComPortMade;
  });
  ASSERT_NE(modem, all.end());
  const std::u16string command = modem->command;
  const std::u16string option = u"--escape-guard-ms ";
  const size_t at = command.find(option);
  ASSERT_NE(at, std::u16string::npos) << "the modem's guard time is given";
  uint32_t guard = 0;
  for (size_t i = at + option.size(); i < command.size() && command[i] >= u'0' && command[i] <= u'9'; ++i) {
    guard = guard * 10 + static_cast<uint32_t>(command[i] - u'0');
  }
  EXPECT_GT(guard, 0u);
  EXPECT_GT(delay, guard);
  // The network sends its time after SIM ready: the boot shows it applied.
  EXPECT_NE(command.find(u"--nitz-after-ready"), std::u16string::npos);
  // And short enough that a command waits well under the IMS service's 10 s for its answer.
  EXPECT_LE(delay + guard, 1000u);
}

TEST(LauncherTest, FollowsWholeLinesOfTheLog) {
  platform::testing::TestDevice device;
  const auto log = device.Folder() / "debug.log";
  uint64_t offset = 0;
  EXPECT_TRUE(phone::NewLines(log, &offset).empty()) << "no log yet";
  std::ofstream(log, std::ios::app) << "1: one\n2: tw";
  EXPECT_EQ(phone::NewLines(log, &offset), std::vector<std::string>{"1: one"});
  std::ofstream(log, std::ios::app) << "o\n";
  EXPECT_EQ(phone::NewLines(log, &offset), std::vector<std::string>{"2: two"});
  EXPECT_TRUE(phone::NewLines(log, &offset).empty());
}

// The simulated network hands each device folder a loopback address of its own that the host can
// bind: the same one on every boot of a folder, others for other folders, never 127.0.0.1.
TEST(LauncherTest, SimulatedNetworkAddressIsTheDevicesOwnLoopbackAddress) {
  const std::string first = phone::SimulatedNetworkAddress("/tmp/phone-a/device");
  EXPECT_EQ(phone::SimulatedNetworkAddress("/tmp/phone-a/./device"), first);
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string address = phone::SimulatedNetworkAddress("/tmp/phone-" + std::to_string(i));
    SCOPED_TRACE(address);
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    ASSERT_EQ(std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail), 4);
    EXPECT_EQ(a, 127u);
    EXPECT_TRUE(b < 256 && c < 256 && d >= 1 && d <= 254);
    EXPECT_NE(address, "127.0.0.1");
    seen.insert(address);
  }
  EXPECT_GT(seen.size(), 60u) << "folders share addresses";
  EXPECT_EQ(phone::ModemArguments("127.1.2.3", u"--sim pin"), u"--pdp-address 127.1.2.3 --sim pin");
  EXPECT_EQ(phone::ModemArguments("127.1.2.3", u""), u"--pdp-address 127.1.2.3");
}

// Ports bound on one address, read from the kernel's socket tables (addresses in the kernel's
// word: 127.51.23.72 is 4817337F on a little-endian host).
TEST(LauncherTest, BoundPortsOfAnAddressFromTheSocketTables) {
  const std::string udp =
      "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "  1: 4817337F:13C4 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 1 2 0 0\n"
      "  2: 0100007F:13C4 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 2 2 0 0\n"
      "  3: 4817337F:4718 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 3 2 0 0\n"
      "  4: garbage\n"
      "  5: 4817337:13C4 00000000:0000 07\n"
      "  6: 4817337Z:13C4 00000000:0000 07\n";
  EXPECT_EQ(phone::BoundPorts(udp, "127.51.23.72", false), (std::vector<uint16_t>{5060, 18200}));
  EXPECT_EQ(phone::BoundPorts(udp, "127.0.0.1", false), (std::vector<uint16_t>{5060}));
  EXPECT_TRUE(phone::BoundPorts(udp, "127.0.0.2", false).empty());
  EXPECT_TRUE(phone::BoundPorts(udp, "not an address", false).empty());
  const std::string tcp =
      "  sl  local_address rem_address   st\n"
      "   0: 4817337F:13C4 00000000:0000 0A 00000000:00000000\n"
      "   1: 4817337F:A001 0100007F:13C4 01 00000000:00000000\n";
  EXPECT_EQ(phone::BoundPorts(tcp, "127.51.23.72", true), (std::vector<uint16_t>{5060}));
  EXPECT_EQ(phone::BoundPorts(tcp, "127.51.23.72", false), (std::vector<uint16_t>{5060, 40961}));
}

}  // namespace
