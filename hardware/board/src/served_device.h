// The pieces the board's in-process device servers share: a device file answered by IOCTLs only,
// and the provider that opens it on the server currently serving the device's name.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace board {

class ControlOnlyFile : public platform::devices::DeviceFile {
 public:
  BOOL Read(void*, DWORD, DWORD* read) override {
    if (read) *read = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  BOOL Write(const void*, DWORD, DWORD* written) override {
    if (written) *written = 0;
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  DWORD Seek(LONG, DWORD) override { return 0xFFFFFFFFu; }
};

// One server at a time serves `name` (either case of "XXX1:"): the last one made, until it goes.
template <typename State>
class ServedDevice {
 public:
  using Open = std::function<std::shared_ptr<platform::devices::DeviceFile>(std::shared_ptr<State>)>;

  ServedDevice(std::u16string_view upper, std::u16string_view lower, Open open) {
    platform::devices::RegisterDeviceProvider(
        [this, upper, lower, open = std::move(open)](
            std::u16string_view name, DWORD, DWORD,
            DWORD* error) -> std::shared_ptr<platform::devices::DeviceFile> {
          std::shared_ptr<State> state;
          if (name == upper || name == lower) {
            std::lock_guard lock(mutex_);
            state = current_.lock();
          }
          if (!state) {
            *error = ERROR_FILE_NOT_FOUND;
            return nullptr;
          }
          return open(std::move(state));
        });
  }
  void Serve(const std::shared_ptr<State>& state) {
    std::lock_guard lock(mutex_);
    current_ = state;
  }
  void Stop(const std::shared_ptr<State>& state) {
    std::lock_guard lock(mutex_);
    if (current_.lock() == state) current_.reset();
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<State> current_;
};

}  // namespace board
