// The control panel's stand-in lists Panelhost's and Speakdial's applets and opens one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// Builds a shell command line. PHONE_DEVICE hands the child process this test's device folder, so
// that it works on the registry entries the test wrote. The folders are in single quotes because
// they may hold spaces, while `args` stays bare so that the shell splits it into words.
std::string RunCplhost(const platform::testing::TestDevice& device, const std::string& args, int* status) {
  const std::string command = "PHONE_DEVICE='" + device.Folder().string() + "' PHONE_WINDOWS='" +
                              platform::testing::WindowsFolder().string() + "' '" +
                              (platform::testing::WindowsFolder() / "cplhost.exe").string() + "' " + args + " 2>&1";
  return platform::testing::RunCommand(command, status);
}

TEST(Cplhost, ListsTheAppletsOfEachLibraryAndOpensOne) {
  platform::testing::TestDevice device;
  // Only slot 3 is filled, yet the applet is listed and opened as 0: the index counts the applets
  // found, not the registry slots.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Panelhost\\Applet3", u"Name", u"Probe");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Panelhost\\Applet3", u"Title", u"Probe settings");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Panelhost\\Applet3", u"Path",
                             u"\\Windows\\panelhost_probe.exe");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Panelhost\\Applet3", u"CmdLine", u"from cplhost");
  // cplhost.exe is another process, so the entries must be in the store before it starts.
  platform::reg::CloseStore();
  int status = -1;
  const std::string out = RunCplhost(device, "--open Panelhost.dll:0", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("cplhost: Panelhost.dll: 1 applet(s)\n"
                     "cplhost: Panelhost.dll 0 \"Probe settings\" \"Probe settings\" data 100 id Probe icon\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("cplhost: Speakdial.dll: not shown"), std::string::npos) << out;
  // The probe is a separate program and may write its value after cplhost has returned, so the
  // value is polled for up to 2000 * 10 ms = 20 s.
  std::u16string seen;
  for (int i = 0; i < 2000 && seen.empty(); ++i) {
    seen = platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"Software\\Test\\Panelhost", u"CmdLine", u"");
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, u"from cplhost");

  EXPECT_NE(RunCplhost(device, "NoSuch.dll", &status).find("NoSuch.dll: not an applet library"), std::string::npos);
  EXPECT_NE(status, 0);
}

}  // namespace
