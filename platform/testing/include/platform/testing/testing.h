// Helpers for tests of any subsystem: a fresh device in a temporary folder, in-process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/types.h"

namespace platform::testing {

// The build's \Windows folder (programs and libraries of the phone).
std::filesystem::path WindowsFolder();

// Returns once thread `thread_id` of this process is blocked (sleeping in the kernel), so that a
// test can advance a ManualClock knowing that the thread's wait has taken its deadline; false
// after 10 s of real time, and at once when the thread has ended.
bool WaitUntilBlocked(DWORD thread_id);

// Runs `command` through the shell and returns what it wrote to standard output (append " 2>&1"
// for its errors too); `status`, when given, takes the wait status (-1 when it could not start).
std::string RunCommand(const std::string& command, int* status = nullptr);

// Makes a new device in a fresh temporary folder and installs it as the process's device; on
// destruction uninstalls it and removes the folder. Processes started with CreateProcess while
// it lives share its named objects.
class TestDevice {
 public:
  TestDevice();
  ~TestDevice();
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  Device& device() { return *device_; }
  const std::filesystem::path& Folder() const { return device_->Folder(); }

 private:
  std::unique_ptr<Device> device_;
};

// A program started as another process of the device in `device` (PHONE_DEVICE and PHONE_WINDOWS
// point it there; the rest of the environment is kept), with `args` behind its name. Killed and
// reaped on destruction if it is still there.
class DeviceProcess {
 public:
  DeviceProcess(const std::filesystem::path& device, const std::string& program,
                const std::vector<std::string>& args = {});
  ~DeviceProcess();
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;

  // The host process id; -1 when the program did not start.
  int pid() const { return pid_; }
  // Waits for the end of the process and returns its wait status.
  int Wait();

 private:
  int pid_ = -1;
  bool reaped_ = false;
};

}  // namespace platform::testing
