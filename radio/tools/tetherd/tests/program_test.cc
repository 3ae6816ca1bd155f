// \Windows\Tetherd.exe as a second process of a device without a radio, driven only through its
// command line, the computer's side of its USB serial port (a pty, `Index` 5) and the probe: the
// switches that run it, the launched instance answering on the port and ended by /STOP, the main
// dialog's list and description, the options dialog's preset access point, Start and Stop from
// the menu, and the single instance. The answers that need no radio come from the program
// itself and the board (\Windows\BoardOal.dll's version block).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hardware/board/kernel_io.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"

namespace {

using platform::serial::FarEnd;
using platform::testing::DeviceProcess;
using platform::testing::Eventually;

constexpr char16_t kKey[] = u"Software\\OEM\\Tetherd";
constexpr DWORD kWait = 20000;

bool Exited0(DeviceProcess& program) {
  const int status = program.Wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TetherdProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\USBSER_Class", u"Index", 5);
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, kKey, u"Model", u"Tetherphone");
    computer_ = FarEnd::Create(u"COM5");
    ASSERT_NE(computer_, nullptr);
  }
  void TearDown() override {
    if (program_ != nullptr && program_->pid() > 0 && Ask("tree").rfind("ok", 0) == 0) {
      Ask("softkey 0");  // Done
      EXPECT_TRUE(Exited0(*program_));
    }
    program_.reset();
    computer_.reset();
    platform::reg::CloseStore();
  }
  void Launch(const std::vector<std::string>& args) {
    program_ = std::make_unique<DeviceProcess>(device_.Folder(), TETHERD_PROGRAM, args);
    ASSERT_GT(program_->pid(), 0);
  }
  // Starts the program with its window and waits for the main dialog.
  void Open() {
    Launch({"/LAUNCH"});
    ASSERT_TRUE(Shows("Connection Type:")) << Tree();
  }
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(program_->pid()), request, &answer);
    return answer;
  }
  std::string Tree() { return Ask("tree"); }
  bool Shows(const std::string& text) {
    return Eventually([&] { return Tree().find(text) != std::string::npos; });
  }
  void Choose(int key, int command) {
    ASSERT_TRUE(Eventually([&] { return Ask("softkey " + std::to_string(key)) == "ok"; })) << Tree();
    ASSERT_TRUE(Eventually([&] { return Ask("menu " + std::to_string(command)).rfind("ok", 0) == 0; })) << Tree();
  }
  std::string Exchange(const std::string& line, const std::string& until) {
    EXPECT_TRUE(computer_->Write(line));
    std::string got;
    while (got.find(until) == std::string::npos) {
      std::string more = computer_->Read(kWait);
      if (more.empty()) break;
      got += more;
    }
    return got;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<FarEnd> computer_;
  std::unique_ptr<DeviceProcess> program_;
};

TEST_F(TetherdProgramTest, WithoutOneOfItsSwitchesItEndsAtOnce) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"/launch"}, {"/stop"}, {"/HELP"}, {"/STOP"}}) {
    DeviceProcess program(device_.Folder(), TETHERD_PROGRAM, args);
    EXPECT_TRUE(Exited0(program)) << (args.empty() ? "" : args[0]);
  }
  EXPECT_EQ(FindWindow(u"TETHERD", nullptr), nullptr);
  EXPECT_FALSE(computer_->Dtr());
}

TEST_F(TetherdProgramTest, LaunchedItAnswersOnTheUsbPortUntilStopEndsIt) {
  Launch({"/START"});
  ASSERT_TRUE(computer_->WaitForDtr(true, kWait));
  EXPECT_EQ(Exchange("AT\r", "\r\nOK\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(Exchange("AT+GMI\r", "OK\r\n"), "ZYL\r\nOK\r\n");
  EXPECT_EQ(Exchange("AT+GMM\r", "OK\r\n"), "Tetherphone\r\nOK\r\n");
  EXPECT_EQ(Exchange("AT+GMR\r", "OK\r\n"), platform::ToUtf8(board::kBoardVersionText) + "\r\nOK\r\n");
  // The exchange since the start is in the service's log.
  std::ifstream log(*platform::Device::Current().MapPath(u"\\Windows\\TetherdLog.txt"), std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(logged.find("AT+GMI\rZYL\r\nOK\r\n"), std::string::npos) << logged;
  // Its frame is the hidden one of a launched instance, titled with a blank.
  EXPECT_NE(FindWindow(u"TETHERD", u" "), nullptr);
  EXPECT_EQ(FindWindow(u"TETHERD", u"Tetherd"), nullptr);
  DeviceProcess stop(device_.Folder(), TETHERD_PROGRAM, {"/STOP"});
  EXPECT_TRUE(Exited0(stop));
  EXPECT_TRUE(Exited0(*program_));
  program_.reset();
  EXPECT_TRUE(computer_->WaitForDtr(false, kWait));
}

TEST_F(TetherdProgramTest, TheDescriptionAndListFollowTheHiddenTypes) {
  struct Row {
    bool hide_usb, hide_bluetooth, hide_irda;
    std::string description;
    std::vector<std::string> shown, hidden;
  };
  const std::vector<Row> rows = {
      {false, false, false, "by USB, Bluetooth or IrDA", {"\"USB\"", "\"Bluetooth\"", "\"IrDA\""}, {}},
      {true, false, false, "by USB, Bluetooth or IrDA", {"\"Bluetooth\"", "\"IrDA\""}, {"\"USB\""}},
      {false, false, true, "by USB or Bluetooth", {"\"USB\"", "\"Bluetooth\""}, {"\"IrDA\""}},
      {false, true, true, "by USB and start", {"\"USB\""}, {"\"Bluetooth\"", "\"IrDA\""}},
  };
  for (const Row& row : rows) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"Hide USB", row.hide_usb);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"Hide Bluetooth", row.hide_bluetooth);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"Hide IrDA", row.hide_irda);
    Open();
    const std::string tree = Tree();
    SCOPED_TRACE(tree);
    EXPECT_NE(tree.find(row.description), std::string::npos);
    for (const std::string& type : row.shown) EXPECT_NE(tree.find(type), std::string::npos) << type;
    for (const std::string& type : row.hidden) EXPECT_EQ(tree.find(type), std::string::npos) << type;
    Ask("softkey 0");
    EXPECT_TRUE(Exited0(*program_));
    program_.reset();
  }
}

TEST_F(TetherdProgramTest, TheOptionsDialogStoresThePresetAccessPoint) {
  Open();
  Choose(1, 40010);
  ASSERT_TRUE(Shows("Preset GPRS connections")) << Tree();
  EXPECT_NE(Tree().find("\"internet\""), std::string::npos) << Tree();
  ASSERT_EQ(Ask("settext 1025 apn.example"), "ok");
  ASSERT_EQ(Ask("softkey 0"), "ok");  // the options' Done
  ASSERT_TRUE(Eventually([] {
    return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kKey, u"Preset GPRS APN", u"") == u"apn.example";
  }));
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"Preset GPRS", 9), 1u);
  // Unchecked, presets are off and the name stays as it was stored.
  Choose(1, 40010);
  ASSERT_TRUE(Shows("\"apn.example\"")) << Tree();
  ASSERT_EQ(Ask("check 1023 0"), "ok");
  ASSERT_EQ(Ask("softkey 0"), "ok");
  ASSERT_TRUE(Eventually([] { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"Preset GPRS", 9) == 0; }));
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, kKey, u"Preset GPRS APN", u""), u"apn.example");
}

TEST_F(TetherdProgramTest, StartAndStopFromTheMenuOpenAndCloseThePort) {
  Open();
  EXPECT_FALSE(computer_->Dtr());
  Choose(1, 40008);
  ASSERT_TRUE(computer_->WaitForDtr(true, kWait)) << Tree();
  EXPECT_EQ(Exchange("ATZ\r", "\r\nOK\r\n"), "\r\nOK\r\n");
  Choose(1, 40009);
  EXPECT_TRUE(computer_->WaitForDtr(false, kWait));
  EXPECT_TRUE(Shows("Service Stopped")) << Tree();
  // Started again, Done stops it and ends the program.
  Choose(1, 40008);
  ASSERT_TRUE(computer_->WaitForDtr(true, kWait));
  ASSERT_EQ(Ask("softkey 0"), "ok");
  EXPECT_TRUE(Exited0(*program_));
  program_.reset();
  EXPECT_TRUE(computer_->WaitForDtr(false, kWait));
}

// The connection indicator follows the phone's data-call bit of `System\State\Phone` `Status`
// (the main window's watch), as the probe's picture of the control shows.
TEST_F(TetherdProgramTest, TheConnectionIndicatorFollowsThePhonesDataCall) {
  Open();
  const std::filesystem::path folder = device_.Folder();
  auto picture = [&](const std::string& name) {
    const std::string path = (folder / name).string();
    EXPECT_EQ(Ask("window 1009 " + path), "ok");
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string off = picture("off.png");
  ASSERT_FALSE(off.empty());
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"Status", 0x1000);
  EXPECT_TRUE(Eventually([&] { return picture("now.png") != off; }));
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"Status", 0);
  EXPECT_TRUE(Eventually([&] { return picture("now.png") == off; }));
}

TEST_F(TetherdProgramTest, ASecondStartBringsTheFirstForward) {
  Open();
  DeviceProcess second(device_.Folder(), TETHERD_PROGRAM, {"/LAUNCH"});
  EXPECT_TRUE(Exited0(second));
  HWND first = FindWindow(u"TETHERD", u"Tetherd");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetForegroundWindow(), first);
}

}  // namespace
