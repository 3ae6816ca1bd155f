#include "platform/devices/devices.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/push/push_router.h"
#include "platform/window/window.h"
#include "radio/ril/driver/board.h"

namespace ril {
namespace {

constexpr uint32_t kErrorNotSupported = 50;

class HostBoard : public BoardServices {
 public:
  bool SendLedRequest(const LedRequest& request, uint32_t& error) override {
    platform::UniqueHandle led(
        CreateFile(u"LED1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!led) {
      error = GetLastError();
      return false;
    }
    LedRequest in = request;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(led.get(), kIoctlLedRequest, &in, sizeof in, nullptr, 0, &returned, nullptr);
    error = ok ? 0 : GetLastError();
    return ok;
  }

  bool StartProgram(const std::u16string& program, const std::u16string& arguments, uint32_t& error) override {
    PROCESS_INFORMATION info{};
    if (!CreateProcess(program.c_str(), arguments.empty() ? nullptr : arguments.c_str(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, nullptr, &info)) {
      error = GetLastError();
      return false;
    }
    // The driver does not follow the program.
    platform::UniqueHandle process(info.hProcess), thread(info.hThread);
    error = 0;
    return true;
  }

  void ShowMessageBox(const std::u16string& text, const std::u16string& caption) override {
    MessageBox(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
  }

  bool ResetRadio(uint32_t& error) override {
    // KSR1:'s radio reset: the board restarts the modem processor.
    constexpr DWORD kIoctlRadioReset = 0x00222004;
    platform::UniqueHandle ksr(CreateFile(u"KSR1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!ksr) {
      error = GetLastError();
      return false;
    }
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(ksr.get(), kIoctlRadioReset, nullptr, 0, nullptr, 0, &returned, nullptr);
    error = ok ? 0 : GetLastError();
    return ok;
  }

  bool SendWaveMessage(WaveMessage& message, uint32_t& error) override {
    platform::UniqueHandle wave(CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!wave) {
      error = GetLastError();
      return false;
    }
    WaveMessage out = message;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(wave.get(), kIoctlWaveMessage, &message, sizeof message, &out, sizeof out, &returned,
                              nullptr);
    error = ok ? 0 : GetLastError();
    return ok;
  }

  const void* MapCallerMemory(const void* pointer, uint32_t length) override {
    return MapCallerPtr(const_cast<void*>(pointer), length);
  }

  void NotifyPowerPolicy(uint32_t message, uint32_t data) override { PowerPolicyNotify(message, data); }
  void ResetIdleTimer() override { SystemIdleTimerReset(); }

  bool SystemPowerOn() override {
    WCHAR name[260] = {};
    DWORD flags = 0;
    if (GetSystemPowerState(name, 260, &flags) != ERROR_SUCCESS) return true;
    return (flags & POWER_STATE_ON) != 0;
  }

  uint32_t SubmitPush(const std::string& header, const std::string& body, const std::u16string& source) override {
    platform::push::PushMessage message;
    message.size = platform::push::kPushMessageSize;
    message.header = reinterpret_cast<const BYTE*>(header.data());
    message.header_size = static_cast<DWORD>(header.size());
    message.body = reinterpret_cast<const BYTE*>(body.data());
    message.body_size = static_cast<DWORD>(body.size());
    message.source = source.c_str();
    return static_cast<uint32_t>(platform::push::SubmitPush(&message));
  }

  // The host layer has no keyboard-event injection yet.
  bool SendKey(uint8_t, bool, uint32_t& error) override {
    error = kErrorNotSupported;
    return false;
  }
};

}  // namespace

std::shared_ptr<BoardServices> HostBoardServices() { return std::make_shared<HostBoard>(); }

}  // namespace ril
