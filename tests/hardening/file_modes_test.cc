// The device's files are its user's alone whatever the umask the processes run with: the
// registry (with its -wal and -shm files), the debug log, the IMS log and the window directory.
// The debug log stays within its bound by moving to debug.log.1.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ims/runtime/log.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/ui/probe/probe.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

namespace fs = std::filesystem;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// Clears the process's umask for a scope and puts the former one back. With a mask of 0 the mode
// given to open or mkdir lands on disk unchanged, so a 0600 seen by a test comes from the code
// that made the file. The tests declare it before the TestDevice, so it is in force while the
// device is set up and torn down.
class UmaskZero {
 public:
  UmaskZero() : old_(::umask(0)) {}
  ~UmaskZero() { ::umask(old_); }

 private:
  mode_t old_;
};

// A path that can't be read gives 07777, which the 0777 mask can never yield, so a missing file
// fails the comparison with 0600 or 0700.
mode_t ModeOf(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 0777;
}

TEST(FileModesTest, DeviceFilesAreOwnerOnlyUnderUmask000) {
  UmaskZero umask_zero;
  platform::testing::TestDevice device;
  const fs::path folder = device.Folder();
  // A file an older build left readable is set right as well.
  { std::ofstream(folder / "debug.log") << "1: old line\n"; }
  // Under umask 0 the stream creates the file as 0666; the explicit mode fixes the starting point
  // at 0644.
  ASSERT_EQ(::chmod((folder / "debug.log").c_str(), 0644), 0);

  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Modes", u"Value", 7),
            ERROR_SUCCESS);
  platform::DebugPrintf("a line");
  const fs::path ims_log = folder / "ims.log";
  ASSERT_EQ(ovx_port_log_open(ims_log.c_str()), OVX_SUCCESS);
  ovx_port_log_close();
  EXPECT_NE(RegisterWindowMessage(u"ModesMessage"), 0u);
  WNDCLASS wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = u"ModesClass";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND hwnd = CreateWindow(u"ModesClass", u"modes", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(hwnd, nullptr);

  // The modes are read before CloseStore, since SQLite removes the -wal and -shm files when the
  // last connection closes.
  std::vector<fs::path> files = {folder / "registry.db", folder / "registry.db-wal",
                                 folder / "registry.db-shm", folder / "debug.log", ims_log};
  for (const auto& entry : fs::directory_iterator(folder / "windows"))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Five paths are listed by name, so more than 6 means at least two regular files came from the
  // window directory.
  EXPECT_GT(files.size(), 6u) << "the window directory has files";
  for (const auto& file : files) EXPECT_EQ(ModeOf(file), 0600u) << file;

  // The window goes first: a class can't be unregistered while a window of it exists.
  DestroyWindow(hwnd);
  UnregisterClass(u"ModesClass", nullptr);
  platform::reg::CloseStore();
}

// The window directory's lasting files that an older build left readable are set right on use.
TEST(FileModesTest, OlderWindowFilesAreSetOwnerOnlyWhenUsed) {
  UmaskZero umask_zero;
  platform::testing::TestDevice device;
  const fs::path windows = device.Folder() / "windows";
  ASSERT_TRUE(fs::create_directories(windows));
  // Under umask 0 the new folder is 0777; this leaves only the two files with a wrong mode.
  ASSERT_EQ(::chmod(windows.c_str(), 0700), 0);
  for (const char* name : {"messages", "messageboxes.log"}) {
    { std::ofstream(windows / name) << ""; }
    ASSERT_EQ(::chmod((windows / name).c_str(), 0644), 0) << name;
  }
  EXPECT_NE(RegisterWindowMessage(u"ModesOlderMessage"), 0u);
  EXPECT_EQ(ModeOf(windows / "messages"), 0600u);
  EXPECT_EQ(MessageBox(nullptr, u"text", u"ModesOlderBox", MB_OK), IDOK);
  EXPECT_EQ(ModeOf(windows / "messageboxes.log"), 0600u);
  // The file began empty, so its first line is the one this MessageBox call wrote.
  std::ifstream log(windows / "messageboxes.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_NE(line.find("ModesOlderBox"), std::string::npos) << line;
  platform::reg::CloseStore();
}

// The folders a device makes as it goes, the serial line's socket and the screenshot.
TEST(FileModesTest, DeviceFoldersSocketAndScreenshotAreOwnerOnlyUnderUmask000) {
  UmaskZero umask_zero;
  platform::testing::TestDevice device;
  const fs::path folder = device.Folder();
  EXPECT_NE(RegisterWindowMessage(u"ModesFolders"), 0u);
  auto far_end = platform::serial::FarEnd::Create(u"COM9");
  ASSERT_NE(far_end, nullptr);
  std::string error;
  const fs::path shot = folder / "screenshot.png";
  ASSERT_TRUE(platform::ui::WriteDeviceScreenshot(shot.string(), &error)) << error;
  for (const char* sub : {"kernel", "fs", "windows", "serial"}) EXPECT_EQ(ModeOf(folder / sub), 0700u) << sub;
  EXPECT_EQ(ModeOf(folder / "serial" / "COM9.lines"), 0600u);
  EXPECT_EQ(ModeOf(shot), 0600u);
  // Released only after the checks, so the line's entry under serial is examined while its far end
  // is still open.
  far_end.reset();
  platform::reg::CloseStore();
}

TEST(FileModesTest, DebugLogMovesAsideAtItsBound) {
  platform::testing::TestDevice device;
  const fs::path log = device.Folder() / "debug.log";
  { std::ofstream(log) << "1: first\n"; }
  // Extends the 9 bytes with zeros to exactly the limit, so the next line written has to trigger
  // the move.
  fs::resize_file(log, platform::kDebugLogLimit);
  platform::DebugPrintf("after the bound");
  EXPECT_EQ(fs::file_size(device.Folder() / "debug.log.1"), platform::kDebugLogLimit);
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, std::to_string(::getpid()) + ": after the bound");
  // A single line in the new log shows that nothing was carried over from the old one.
  EXPECT_FALSE(std::getline(in, line));
}

}  // namespace
