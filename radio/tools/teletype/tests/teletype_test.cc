// Teletype as a second process of the device, with devmgr serving WAV1: as a third: the mode it
// shows and what OK, Cancel and a refused change do to the driver's mode; a second start leaves
// the first window alone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/probe/tree_line.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/window/window.h"
#include "platform/testing/eventually.h"

namespace {

// Runs the program against a separate driver process and checks what reaches the driver.
// StartDevice must come first: it stores the driver's starting mode and whether it refuses
// changes, then starts devmgr and opens the wave device. StartProgram follows and waits for the
// checkbox. The tests act through the probe and posted commands, wait in Ends for the program to
// exit, and then read the driver's mode or message log through the handle kept in wave_.
constexpr char16_t kWaveKey[] = u"Drivers\\BuiltIn\\WaveDev";

// Serves both as the request that Mode sends and as the record read back from the log, so its five
// DWORDs, 20 bytes, must match the driver's layout.
struct WaveMessage {
  DWORD device, message, user, parameter1, parameter2;
};

using platform::testing::Eventually;

using platform::ui::TreeLineOf;

class TeletypeTest : public ::testing::Test {
 protected:
  void StartDevice(DWORD tty_mode, bool refuse) {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(WAVEDEV_REG, &error), ERROR_SUCCESS) << error.message;
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kWaveKey, u"TtyMode", tty_mode);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kWaveKey, u"RefuseTtyMode", refuse ? 1 : 0);
    // The values have to be stored before devmgr starts, since the driver takes its starting mode
    // from them.
    platform::reg::CloseStore();
    devmgr_ = std::make_unique<platform::testing::DeviceProcess>(
        device_.Folder(), (platform::testing::WindowsFolder() / "devmgr.exe").string());
    // devmgr needs time to bring the device up, so opening is retried until it works.
    ASSERT_TRUE(Eventually([&] {
      wave_ = CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
      return wave_ != INVALID_HANDLE_VALUE;
    }));
  }
  void StartProgram() {
    program_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), TELETYPE);
    ASSERT_GT(program_->pid(), 0);
    ASSERT_TRUE(Eventually([&] { return !TreeLineOf(Tree(), 1001).empty(); })) << Tree();
  }
  void TearDown() override {
    // The handle is still invalid if StartDevice failed before opening it.
    if (wave_ != INVALID_HANDLE_VALUE) CloseHandle(wave_);
    program_.reset();
    devmgr_.reset();
  }
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(program_->pid()), request, &answer);
    return answer;
  }
  std::string Tree() { return Ask("tree"); }
  // The shell's done button (OK) and the Cancel command: WM_COMMAND to the dialog, as they send it.
  void Command(WPARAM command) {
    unsigned long long handle = 0;
    // The tree line begins with the checkbox's window handle in hexadecimal; the parent of that
    // window is the dialog that must get the command.
    std::sscanf(TreeLineOf(Tree(), 1001).c_str(), " %llx", &handle);
    HWND dialog = GetParent(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(PostMessage(dialog, WM_COMMAND, command, 0));
  }
  int Ends() {
    const int status = program_->Wait();
    // -1 marks a program that did not exit normally, and it matches no expected code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::vector<WaveMessage> WaveMessages() {
    std::vector<WaveMessage> records(32);
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(wave_, 0x001D0010, nullptr, 0, records.data(),
                                static_cast<DWORD>(records.size() * sizeof(WaveMessage)), &returned, nullptr));
    // The call returns a byte count; dividing it cuts the list from the 32 records provided to
    // those filled in.
    records.resize(returned / sizeof(WaveMessage));
    return records;
  }
  DWORD Mode() {
    WaveMessage get{0, 136, 0, 0, 0};
    // Starts at a value no test expects, so a call that leaves it unwritten is noticed. The
    // request itself is a message 136, so read the log before calling this when messages are
    // counted.
    DWORD mode = 99, returned = 0;
    EXPECT_TRUE(DeviceIoControl(wave_, 0x001D000C, &get, sizeof get, &mode, sizeof mode, &returned, nullptr));
    return mode;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::testing::DeviceProcess> devmgr_;
  std::unique_ptr<platform::testing::DeviceProcess> program_;
  HANDLE wave_ = INVALID_HANDLE_VALUE;
};

TEST_F(TeletypeTest, ModeTwoShowsOffAndOkSetsOff) {
  StartDevice(2, false);
  StartProgram();
  const std::string tree = Tree();
  EXPECT_NE(TreeLineOf(tree, 1001).find("checked=0"), std::string::npos) << tree;
  EXPECT_NE(TreeLineOf(tree, 1001).find("text=\"Enable TTY support\""), std::string::npos) << tree;
  EXPECT_NE(TreeLineOf(tree, 1000).find("text=\"TTY\""), std::string::npos) << tree;
  // The box is clear, and 0 differs from the starting mode 2, so OK writes even though nothing was
  // clicked.
  Command(IDOK);
  EXPECT_EQ(Ends(), 0);
  const auto messages = WaveMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message, 136u);
  EXPECT_EQ(messages[1].message, 135u);
  EXPECT_EQ(messages[1].parameter1, 0u);
  EXPECT_EQ(Mode(), 0u);
}

TEST_F(TeletypeTest, CancelNeverWritesTheMode) {
  StartDevice(0, false);
  StartProgram();
  // The box must differ from the driver's mode here, or the absence of a write would prove
  // nothing.
  ASSERT_EQ(Ask("check 1001 1"), "ok");
  Command(IDCANCEL);
  EXPECT_EQ(Ends(), 0);
  const auto messages = WaveMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, 136u);
}

TEST_F(TeletypeTest, OkWithTheBoxCheckedSwitchesTtyOn) {
  StartDevice(0, false);
  StartProgram();
  ASSERT_EQ(Ask("check 1001 1"), "ok");
  Command(IDOK);
  EXPECT_EQ(Ends(), 0);
  EXPECT_EQ(Mode(), 1u);
}

TEST_F(TeletypeTest, ARefusedChangeShowsItsMessageAndTheProgramEnds) {
  StartDevice(0, true);
  StartProgram();
  ASSERT_EQ(Ask("check 1001 1"), "ok");
  Command(IDOK);
  // The refusal is reported only by the message box; the exit code stays 0.
  EXPECT_EQ(Ends(), 0);
  EXPECT_EQ(Mode(), 0u);
  std::ifstream log(platform::MessageBoxLogPath());
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("TTY\tUnable to change TTY mode, Please try again."), std::string::npos) << text.str();
}

TEST_F(TeletypeTest, ASecondStartLeavesTheFirstWindowAndExits) {
  StartDevice(0, false);
  StartProgram();
  platform::testing::DeviceProcess second(device_.Folder(), TELETYPE);
  const int status = second.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The first instance must still answer the probe with its checkbox after the second has gone.
  EXPECT_FALSE(TreeLineOf(Tree(), 1001).empty());
  Command(IDCANCEL);
  EXPECT_EQ(Ends(), 0);
}

}  // namespace
