/*
 * Carries the driver's requests to the device: LED, wave and reset requests go to stream devices,
 * and the rest to the process, window, power, push and board calls. The board object has no
 * fields. Its device requests open the device, send one control code and close the handle on
 * return. Power notifications are the exception, since they need a watch object with its own queue
 * and thread, which lives until its owner drops it. Requests with an error parameter return false
 * and leave the reason there.
 */
#include <atomic>
#include <thread>

#include "bsp/bsplib/bsplib.h"
#include "platform/devices/devices.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/push/push_router.h"
#include "platform/window/window.h"
#include "radio/ril/driver/board.h"

namespace ril {
namespace {

constexpr uint32_t kErrorNotSupported = 50;

// The power manager's notifications on a queue of this process, read by the watch's thread.
class HostPowerWatch : public BoardServices::PowerWatch {
 public:
  // Builds the watch in the order queue, registration, object, thread, and returns null if the
  // queue or the registration fails. The thread comes last because it reads the queue through the
  // finished object.
  static std::unique_ptr<HostPowerWatch> Start(std::function<void(uint32_t, uint32_t)> on_broadcast) {
    // At most 3 records of 216 bytes.
    MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 3, 216, TRUE};
    platform::UniqueHandle queue(CreateMsgQueue(nullptr, &options));
    if (!queue) return nullptr;
    HANDLE registration = RequestPowerNotifications(queue.get(), PBT_TRANSITION | PBT_RESUME | PBT_POWERINFOCHANGE);
    if (!registration) return nullptr;
    auto watch = std::unique_ptr<HostPowerWatch>(new HostPowerWatch(std::move(queue), registration));
    // The thread holds a plain pointer to the watch. This stays valid when the unique_ptr moves,
    // and the destructor joins the thread before the members go.
    watch->thread_ = std::thread([w = watch.get(), f = std::move(on_broadcast)] { w->Read(f); });
    return watch;
  }
  // Joins before the registration and the queue go, so the reader never uses a closed queue. The
  // wait can last one slice plus a callback in progress. The watch must not be destroyed from
  // inside on_broadcast, because a thread cannot join itself.
  ~HostPowerWatch() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    StopPowerNotifications(registration_);
  }

 private:
  HostPowerWatch(platform::UniqueHandle queue, HANDLE registration)
      : queue_(std::move(queue)), registration_(registration) {}
  // Calls on_broadcast on the watch's own thread, so the callback must guard whatever it shares
  // with other threads.
  void Read(const std::function<void(uint32_t, uint32_t)>& on_broadcast) {
    // Read in slices so that the destructor ends the thread.
    constexpr DWORD kSliceMs = 100;
    // Room for three full records, 3 * 216 = 648 bytes, aligned for the 32-bit fields read through
    // the cast below.
    alignas(4) uint8_t buffer[648];
    while (!stop_) {
      DWORD read = 0, flags = 0;
      // A timeout and a failed read are treated alike: the loop goes back to test stop_.
      if (!ReadMsgQueue(queue_.get(), buffer, sizeof buffer, &read, kSliceMs, &flags)) continue;
      // Records under 16 bytes are dropped before their fields are read.
      if (read < 16) continue;
      const auto* record = reinterpret_cast<const POWER_BROADCAST*>(buffer);
      on_broadcast(record->Message, record->Flags);
    }
  }

  platform::UniqueHandle queue_;
  HANDLE registration_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The SIM-door switch: 0 while the door is open.
constexpr uint32_t kSimDoorGpio = 92;

class HostBoard : public BoardServices {
 public:
  bool SendLedRequest(const LedRequest& request, uint32_t& error) override {
    // The code is translated before the device is opened, so an unknown one fails with
    // ERROR_INVALID_PARAMETER and never reaches LED1:.
    std::optional<uint32_t> ioctl = IndicatorIoctl(request.code);
    if (!ioctl) {
      error = ERROR_INVALID_PARAMETER;
      return false;
    }
    platform::UniqueHandle led(CreateFile(u"LED1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!led) {
      error = GetLastError();
      return false;
    }
    // The control call takes a non-const pointer, so it gets a copy and the caller's request stays
    // as it was.
    LedRequest in = request;
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(led.get(), *ioctl, &in, sizeof in, nullptr, 0, &returned, nullptr);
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
    // Share mode 0 asks for the device exclusively, unlike the LED and wave requests.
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
    // If the state cannot be read, the system counts as on.
    if (GetSystemPowerState(name, 260, &flags) != ERROR_SUCCESS) return true;
    return (flags & POWER_STATE_ON) != 0;
  }

  uint32_t SubmitPush(const std::string& header, const std::string& body, const std::u16string& source) override {
    platform::push::PushMessage message;
    message.size = platform::push::kPushMessageSize;
    // The message borrows the callers' buffers, so its pointers are good only while the three
    // strings live. Header and body carry explicit sizes, while the source relies on its ending
    // NUL.
    message.header = reinterpret_cast<const BYTE*>(header.data());
    message.header_size = static_cast<DWORD>(header.size());
    message.body = reinterpret_cast<const BYTE*>(body.data());
    message.body_size = static_cast<DWORD>(body.size());
    message.source = source.c_str();
    return static_cast<uint32_t>(platform::push::SubmitPush(&message));
  }

  std::unique_ptr<PowerWatch> WatchPower(std::function<void(uint32_t message, uint32_t flags)> on_broadcast) override {
    return HostPowerWatch::Start(std::move(on_broadcast));
  }

  // The host's configuration manager (platform/shell) has no COM object for the Sync settings:
  // ProcessConfigDocument keeps its default, and the power states leave push mail alone.

  // The host layer has no keyboard-event injection yet.
  bool SimDoorOpen() override {
    BOOL high = FALSE;
    // A low level means open. A failed read gives false, so an unreadable switch counts as a
    // closed door.
    return bsp::GpioGetLevel(kSimDoorGpio, &high) && !high;
  }
  bool SetSimDoorDetection(bool on) override { return bsp::CpldGroup2Bit0(on ? TRUE : FALSE); }
  // Ready only when the window manager, shell and graphics API sets have all registered.
  bool ShellReady() override { return IsAPIReady(SH_WMGR) && IsAPIReady(SH_SHELL) && IsAPIReady(SH_GDI); }
  bool SendKey(uint8_t, bool, uint32_t& error) override {
    error = kErrorNotSupported;
    return false;
  }
};

}  // namespace

// Each call makes a new board, but since boards hold no state, they all behave alike.
std::shared_ptr<BoardServices> HostBoardServices() { return std::make_shared<HostBoard>(); }

}  // namespace ril
