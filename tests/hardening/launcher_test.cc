// The launcher against bad luck: a device manager killed with SIGKILL is started again (its
// clients learn at once that their calls are lost, and reach the new one), a second launcher on
// the same device is refused, and the services end with a launcher killed with SIGKILL (taking
// their sockets with them). Then the pieces: the restart bound, the device lock, and the SIM PIN
// in a file of the device instead of a command line.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices/devices.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/proc_stat.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "tools/phone/launcher.h"
#include "tools/phone/tests/launcher_process.h"
#include "tools/phone/supervisor.h"
#include "tools/rilstate/device_pin.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPolls = 1000;  // of 20 ms: the bound on a wait for a process or a socket

// Gone, or a zombie nobody has reaped yet.
bool Ended(pid_t pid) {
  const auto stat = platform::ReadProcStat(pid);
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

// The live child of `parent` named `name`, other than `not_this`.
pid_t ChildNamed(pid_t parent, const std::string& name, pid_t not_this = 0) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string file = entry.path().filename().string();
    if (file.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(file.c_str()));
    const auto stat = platform::ReadProcStat(pid);
    if (stat && stat->parent == parent && stat->name == name && pid != not_this &&
        !Ended(pid))
      return pid;
  }
  return 0;
}

template <typename Ready>
bool WaitFor(Ready ready) {
  for (int i = 0; i < kPolls; ++i) {
    if (ready()) return true;
    Sleep(20);
  }
  return ready();
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A launcher process with its output in a file.
class Launcher : public phone::testing::LauncherProcess {
 public:
  Launcher(const fs::path& device, const fs::path& windows, const fs::path& output)
      : LauncherProcess(PHONE_LAUNCHER, device, windows, output) {}
  void Kill() { Stop(SIGKILL); }
};

HANDLE OpenTest() {
  return CreateFile(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = device_.Folder().parent_path() / (device_.Folder().filename().string() + "-win");
    fs::create_directories(windows_);
    const fs::path built = platform::testing::WindowsFolder();
    for (const char* file : {"devmgr.exe", "Testdrv.dll"})
      fs::create_symlink(built / file, windows_ / file);
    fs::copy_file(DEVICES_FIXTURE, windows_ / "devices.reg");
    // A rilstate that notes each start and its arguments.
    const fs::path rilstate = windows_ / "rilstate.exe";
    std::ofstream(rilstate) << "#!/bin/sh\necho run \"$@\" >> \"$PHONE_DEVICE/rilstate-runs\"\n";
    fs::permissions(rilstate, fs::perms::owner_all);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(windows_, ignored);
  }
  fs::path Socket() const { return device_.Folder() / "devmgr.sock"; }
  // Waits for the launcher's devmgr, its socket and its test device, opened into `h`.
  void Boot(const Launcher& launcher, const fs::path& output, pid_t* devmgr, HANDLE* h) {
    ASSERT_GT(launcher.pid(), 0);
    ASSERT_TRUE(WaitFor([&] {
      *devmgr = ChildNamed(launcher.pid(), "devmgr.exe");
      return *devmgr != 0 && fs::exists(Socket());
    })) << ReadAll(output);
    ASSERT_TRUE(WaitFor([&] { return (*h = OpenTest()) != INVALID_HANDLE_VALUE; }));
  }

  platform::testing::TestDevice device_;
  fs::path windows_;
};

TEST_F(LauncherTest, RestartsAKilledServiceRefusesASecondLauncherEndsWithItsServices) {
  const fs::path output = windows_ / "first.out";
  Launcher first(device_.Folder(), windows_, output);
  pid_t devmgr = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
  ASSERT_NO_FATAL_FAILURE(Boot(first, output, &devmgr, &h));

  // A second launcher on the same device is refused and leaves the first one's services alone.
  const fs::path second_output = windows_ / "second.out";
  Launcher second(device_.Folder(), windows_, second_output);
  const int status = second.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadAll(second_output).find("another launcher (process " +
                                        std::to_string(first.pid()) + ")"),
            std::string::npos)
      << ReadAll(second_output);
  EXPECT_TRUE(fs::exists(Socket()));
  EXPECT_FALSE(Ended(devmgr));
  uint8_t word[4] = {1, 2, 3, 4}, back[4] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(h, 0x00220100, word, 4, back, 4, &returned, nullptr));

  // devmgr killed: the client's call fails at once, the launcher starts a new devmgr.
  ASSERT_EQ(::kill(devmgr, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return Ended(devmgr); }));
  EXPECT_FALSE(DeviceIoControl(h, 0x00220100, word, 4, back, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  DeviceCloseHandle(h);
  pid_t again = 0;
  ASSERT_TRUE(WaitFor([&] {
    again = ChildNamed(first.pid(), "devmgr.exe", devmgr);
    return again != 0;
  })) << ReadAll(output);
  ASSERT_TRUE(WaitFor([&] { return (h = OpenTest()) != INVALID_HANDLE_VALUE; }));
  EXPECT_TRUE(DeviceIoControl(h, 0x00220100, word, 4, back, 4, &returned, nullptr));
  DeviceCloseHandle(h);
  EXPECT_NE(ReadAll(output).find("restarting devmgr.exe (1 of 3)"), std::string::npos)
      << ReadAll(output);
  // After the new device manager, the SIM is brought up again from the kept PIN: rilstate runs a
  // second time, without the boot's test call.
  ASSERT_TRUE(WaitFor([&] { return ReadAll(device_.Folder() / "rilstate-runs") == "run --test-call 0123456789\nrun\n"; }))
      << ReadAll(device_.Folder() / "rilstate-runs");

  // The launcher killed: its device manager ends too, and removes its own socket.
  first.Kill();
  EXPECT_TRUE(WaitFor([&] { return Ended(again); }));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Socket()); }));
}

// A device manager started by hand on a live device is refused before it loads anything: the
// live one's drivers keep their Drivers\Active keys and their socket.
TEST_F(LauncherTest, ASecondDeviceManagerIsRefusedAndChangesNothing) {
  const fs::path output = windows_ / "first.out";
  Launcher first(device_.Folder(), windows_, output);
  pid_t devmgr = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
  ASSERT_NO_FATAL_FAILURE(Boot(first, output, &devmgr, &h));
  std::string before, after;
  ASSERT_EQ(platform::reg::ExportText(HKEY_LOCAL_MACHINE, u"Drivers\\Active", &before), ERROR_SUCCESS);
  ASSERT_NE(before.find("TST1:"), std::string::npos) << before;

  const fs::path second_output = windows_ / "second.out";
  const std::string command = "PHONE_DEVICE='" + device_.Folder().string() + "' PHONE_WINDOWS='" + windows_.string() +
                              "' '" + (windows_ / "devmgr.exe").string() + "' > '" + second_output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadAll(second_output).find("devmgr: another copy (process " + std::to_string(devmgr) + ")"),
            std::string::npos)
      << ReadAll(second_output);
  ASSERT_EQ(platform::reg::ExportText(HKEY_LOCAL_MACHINE, u"Drivers\\Active", &after), ERROR_SUCCESS);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::exists(Socket()));
  EXPECT_FALSE(Ended(devmgr));
  uint8_t word[4] = {1, 2, 3, 4}, back[4] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(h, 0x00220100, word, 4, back, 4, &returned, nullptr));
  DeviceCloseHandle(h);
}

TEST(ServiceLockTest, ASecondCopyOfAServiceSeesTheHolder) {
  platform::testing::TestDevice device;
  auto lock = platform::TakeServiceLock("boardsim");
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(fs::status(device.Folder() / "boardsim.lock").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::TakeServiceLock("boardsim").has_value());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("boardsim: another copy (process " + std::to_string(::getpid()) + ") runs on the device"),
            std::string::npos)
      << said;
  EXPECT_TRUE(platform::TakeServiceLock("modemsim-COM6").has_value()) << "each service has its own lock";
  lock.reset();
  EXPECT_TRUE(platform::TakeServiceLock("boardsim").has_value());
}

TEST(RestartPolicyTest, BoundsRestartsWithinTheWindow) {
  phone::RestartPolicy policy(3, 60000);
  EXPECT_TRUE(policy.MayRestart("devmgr.exe", 1000));
  EXPECT_TRUE(policy.MayRestart("devmgr.exe", 2000));
  EXPECT_TRUE(policy.MayRestart("modemsim.exe", 2500)) << "each service counts alone";
  EXPECT_TRUE(policy.MayRestart("devmgr.exe", 3000));
  EXPECT_EQ(policy.RecentRestarts("devmgr.exe", 3000), 3u);
  EXPECT_FALSE(policy.MayRestart("devmgr.exe", 4000));
  // Once the first restart is a window old, one more is allowed.
  EXPECT_TRUE(policy.MayRestart("devmgr.exe", 61000));
  EXPECT_FALSE(policy.MayRestart("devmgr.exe", 61500));
}

TEST(DeviceLockTest, OneHolderAtATime) {
  platform::testing::TestDevice device;
  std::string error;
  auto lock = phone::DeviceLock::Take(device.Folder(), &error);
  ASSERT_TRUE(lock.has_value()) << error;
  // flock locks belong to the open file: a second open in this process is refused as well.
  EXPECT_FALSE(phone::DeviceLock::Take(device.Folder(), &error).has_value());
  EXPECT_NE(error.find("process " + std::to_string(::getpid())), std::string::npos) << error;
  lock.reset();
  EXPECT_TRUE(phone::DeviceLock::Take(device.Folder(), &error).has_value()) << error;
}

TEST(SimPinTest, NeverOnACommandLineAndOnlyFromAnOwnerOnlyFile) {
  for (const auto& step : phone::BootSteps()) {
    EXPECT_EQ(std::u16string_view(step.command).find(u"pin "), std::u16string_view::npos)
        << step.image;
    // The card's PIN as a word of its own (a dialled number may hold the same digits).
    std::u16string words = u" " + std::u16string(step.command) + u" ";
    EXPECT_EQ(words.find(u" 1234 "), std::u16string::npos) << step.image;
  }
  platform::testing::TestDevice device;
  const mode_t old = ::umask(0);
  EXPECT_TRUE(phone::ProvideSimPin(device.Folder(), "1234"));
  ::umask(old);
  const fs::path file = device.Folder() / phone::kSimPinFile;
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A PIN the user wrote stays.
  { std::ofstream(file) << "4321\nrest\n"; }
  EXPECT_TRUE(phone::ProvideSimPin(device.Folder(), "1234"));
  std::string error;
  EXPECT_EQ(rilstate::ReadPinFile(file, &error), "4321") << error;
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  EXPECT_FALSE(rilstate::ReadPinFile(file, &error).has_value());
  EXPECT_NE(error.find("0600"), std::string::npos) << error;
  EXPECT_FALSE(rilstate::ReadPinFile(device.Folder() / "absent.pin", &error).has_value());
}

}  // namespace
