// Fastdata as a second process of the device: without a radio it reports that the settings could
// not be opened and ends; while another instance holds the program's mutex it brings that
// instance's window forward and ends at once.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

std::string Log() {
  // A log that does not exist reads as an empty string, which suits the test that expects no
  // message.
  std::ifstream in(platform::MessageBoxLogPath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// No radio is started on this device, so the opening query fails, the error box is logged as
// caption, tab and text, and the program still exits with 0.
TEST(FastdataProgram, WithoutARadioTheSettingsCannotBeOpened) {
  platform::testing::TestDevice device;
  platform::testing::DeviceProcess program(device.Folder(), FASTDATA_PROGRAM);
  const int status = program.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = Log();
  EXPECT_NE(log.find("Error\tThe settings could not be opened."), std::string::npos) << log;
}

TEST(FastdataProgram, ASecondStartBringsTheFirstForward) {
  platform::testing::TestDevice device;
  // The test plays the first instance, so the mutex name and the window class below must match the
  // program's exactly.
  HANDLE mutex = CreateMutex(nullptr, FALSE, u"Fastdata_{44846B0E-D353-420b-9D3B-5AF0EFC1755F}");
  ASSERT_NE(mutex, nullptr);
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = u"Fastdata";
  RegisterClass(&wc);
  HWND first = CreateWindow(u"Fastdata", u"HSDPA", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  WNDCLASS other_class{};
  other_class.lpfnWndProc = DefWindowProc;
  other_class.lpszClassName = u"FastdataTestOther";
  RegisterClass(&other_class);
  HWND other = CreateWindow(u"FastdataTestOther", u"other", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // Another window takes the foreground first; otherwise the final check would pass even if the
  // program did nothing.
  SetForegroundWindow(other);
  ASSERT_EQ(GetForegroundWindow(), other);
  platform::testing::DeviceProcess program(device.Folder(), FASTDATA_PROGRAM);
  const int status = program.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // No error box means that the program ended before its dialog queried the radio.
  EXPECT_EQ(Log().find("could not be opened"), std::string::npos);
  EXPECT_EQ(GetForegroundWindow(), first);
  // Windows go before their classes, since a class with a living window cannot be unregistered.
  DestroyWindow(other);
  UnregisterClass(u"FastdataTestOther", nullptr);
  DestroyWindow(first);
  UnregisterClass(u"Fastdata", nullptr);
  CloseHandle(mutex);
}

}  // namespace
