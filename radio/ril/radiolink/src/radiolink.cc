// Radiolink: the stream driver the device manager loads from Drivers\BuiltIn\RIL, with the RIL
// entry points (one driver object, one client handle per open) and the COM entry points of the
// virtual data port. Settings come from the device's registry; the modem is the COM port named
// by "ComPort" under Software\Microsoft\RIL, whose default is in Radiolink.reg (without it the
// driver does not start). "CPINPollInterval", "IndicationSettleTime" and "PhonebookPollInterval"
// (milliseconds, same key) override the SIM-ready thread's pauses. A modem port that cannot be
// opened yet (its simulated modem not started, or restarting) is tried again every
// "OpenRetryInterval" milliseconds (2000) on the host clock; RIL1: exists meanwhile and its opens
// fail with ERROR_NOT_READY until the driver runs.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ossvcs/ossvcs.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/host/registry_settings.h"
#include "radio/ril/host/serial_port.h"

namespace {

// A named kernel event that other processes open by name: a handle's notification queue, which a
// client waits on, and the events the driver publishes for the phone's other programs.
class NamedEvent {
 public:
  NamedEvent(const char16_t* name, bool manual_reset) : handle_(CreateEvent(nullptr, manual_reset, FALSE, name)) {}
  ~NamedEvent() {
    if (handle_) CloseHandle(handle_);
  }
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  explicit operator bool() const { return handle_ != nullptr; }
  void Set() { SetEvent(handle_); }
  void Reset() { ResetEvent(handle_); }

 private:
  HANDLE handle_;
};

struct RilDevice {
  std::shared_ptr<ril::RegistrySettings> settings;
  std::string com;
  std::mutex mutex;  // guards `driver` while the port is being tried again
  std::unique_ptr<ril::RilDriver> driver;
  HANDLE retry = nullptr;
  std::atomic<bool> stopping{false};
  // Set while the driver runs; other programs wait on it to learn that the radio driver is up.
  NamedEvent present{u"RILDrv_Present", true};
  std::unique_ptr<NamedEvent> eons_refresh;
  std::unique_ptr<NamedEvent> forwarding_update;
  // The OS-services library whose API entry check (ordinal 144) runs before every IOCTL.
  HMODULE ossvcs = nullptr;
};

// Event-report entries of the driver's life.
constexpr uint32_t kEventInitDone = 0x4003;
constexpr uint32_t kEventInitFailed = 0x8005;
constexpr uint32_t kEventDeinit = 0x4004;

struct RilOpen {
  RilDevice* device;
  std::shared_ptr<ril::ClientHandle> handle;
};

// The virtual data port serves the data side of this module's modem port: the driver object's
// port carries the user data once a CONNECT has put it into data mode. The module holds one driver
// object; its data side is published here for the COM entry points, which bind to it at open.
struct ModuleDataPort {
  std::mutex mutex;
  std::weak_ptr<ril::DataPort> port;
};

ModuleDataPort& DataPortOfModule() {
  static ModuleDataPort module;
  return module;
}

struct ComDevice {};

struct ComOpen {
  std::shared_ptr<ril::DataPort> port;
};

// The open's data side when it is the registered open, else null.
ril::DataPort* RegisteredPort(DWORD_PTR open) {
  if (!open) return nullptr;
  auto* o = reinterpret_cast<ComOpen*>(open);
  return o->port->IsOpener(o) ? o->port.get() : nullptr;
}

// A user of the port inside the access gate for one call.
class GateUser {
 public:
  explicit GateUser(ril::DataPort& port) : port_(port), entered_(port.UserEnter()) {}
  ~GateUser() {
    if (entered_) port_.UserLeave();
  }
  GateUser(const GateUser&) = delete;
  GateUser& operator=(const GateUser&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  ril::DataPort& port_;
  bool entered_;
};

constexpr DWORD kIoctlInitNotifications = 0x03000010;

uint32_t Setting(const RilDevice& device, const char* name, uint32_t fallback) {
  return device.settings->GetDword(ril::Root::kLocalMachine, ril::kKeyRil, name).value_or(fallback);
}

std::unique_ptr<ril::SerialModemPort> OpenModemPort(const RilDevice& device) {
  return ril::SerialModemPort::Open(platform::ToUtf16(device.com), Setting(device, "BaudRate", 115200),
                                    Setting(device, "MaxOpenAttempts", 3), Setting(device, "OpenTimeout", 1000));
}

// The driver over an open modem port, started and published; false when it cannot start.
bool StartDriver(RilDevice* device, std::unique_ptr<ril::SerialModemPort> port) {
  // The SIM-ready thread's pauses; a value that is absent keeps the driver's default. A test
  // device shortens them so that the SIM-ready sequence does not wait out the polls.
  ril::Timing timing;
  timing.cpin_poll_ms = Setting(*device, "CPINPollInterval", timing.cpin_poll_ms);
  timing.indication_settle_ms = Setting(*device, "IndicationSettleTime", timing.indication_settle_ms);
  timing.indication_poll_ms = Setting(*device, "IndicationPollInterval", timing.indication_poll_ms);
  timing.phonebook_poll_ms = Setting(*device, "PhonebookPollInterval", timing.phonebook_poll_ms);
  auto driver_object = std::make_unique<ril::RilDriver>(device->settings, std::move(port), timing);
  ril::RilDriver* driver = driver_object.get();
  driver->SetBoard(ril::HostBoardServices());
  driver->OnTrace([](std::string_view line) { platform::DebugWrite(line); });
  if (!device->ossvcs) device->ossvcs = LoadLibrary(u"ossvcs.dll");
  if (auto check = device->ossvcs ? reinterpret_cast<platform::ossvcs::ApiEntryCheckFn>(GetProcAddress(
                                        device->ossvcs, MAKEINTRESOURCEA(platform::ossvcs::kApiEntryCheckOrdinal)))
                                  : nullptr) {
    driver->OnEntryCheck([check] { return check("RIL", "RIL_IOControl", 0); });
  }
  driver->OnReadyState([driver](uint32_t ready) {
    constexpr uint32_t kSimReady = ril::kReadyInitialised | ril::kReadySimAnswered | ril::kReadyUnlocked |
                                   ril::kReadyIndications | ril::kReadyPhonebook;
    if ((ready & kSimReady) == kSimReady) {
      platform::DebugPrintf("Radiolink: SIM ready, ready state 0x%02x, driver state 0x%02x", ready, driver->State());
    } else {
      platform::DebugPrintf("Radiolink: ready state 0x%02x", ready);
    }
  });
  if (!driver->StartInit()) {
    driver->Events().Report(0x80000000u, kEventInitFailed);
    return false;
  }
  device->eons_refresh = std::make_unique<NamedEvent>(u"OTA_EONS_FALSH", true);
  device->forwarding_update = std::make_unique<NamedEvent>(u"RIL_CFU_UPDATE_EVENT", false);
  {
    std::lock_guard lock(DataPortOfModule().mutex);
    DataPortOfModule().port = driver->GetDataPort();
  }
  {
    std::lock_guard lock(device->mutex);
    device->driver = std::move(driver_object);
  }
  device->present.Set();
  driver->Events().Report(2, kEventInitDone);
  platform::DebugPrintf("Radiolink: ready on %s", device->com.c_str());
  return true;
}

// Tries the modem port again on the host clock until it opens or the driver is unloaded.
DWORD RetryModemPort(LPVOID context) {
  auto* device = static_cast<RilDevice*>(context);
  const uint32_t interval = Setting(*device, "OpenRetryInterval", 2000);
  while (!device->stopping) {
    Sleep(interval);
    if (device->stopping) break;
    auto port = OpenModemPort(*device);
    if (!port) continue;
    if (!StartDriver(device, std::move(port))) platform::DebugPrintf("Radiolink: the driver did not start on %s", device->com.c_str());
    break;
  }
  return 0;
}

}  // namespace

extern "C" {

DWORD_PTR RIL_Init(LPCWSTR, LPCVOID) {
  platform::DebugPrintf("+RIL_Init\r\n");
  auto device = std::make_unique<RilDevice>();
  if (!device->present) return 0;
  device->settings = std::make_shared<ril::RegistrySettings>();
  device->com = device->settings->GetString(ril::Root::kLocalMachine, ril::kKeyRil, "ComPort").value_or("");
  if (device->com.empty()) {
    platform::DebugPrintf("Radiolink: no modem port: \"ComPort\" under Software\\Microsoft\\RIL is not set");
    return 0;
  }
  if (auto port = OpenModemPort(*device)) {
    if (!StartDriver(device.get(), std::move(port))) return 0;
  } else {
    platform::DebugPrintf("Radiolink: cannot open the modem port %s, trying again every %u ms", device->com.c_str(),
                          static_cast<unsigned>(Setting(*device, "OpenRetryInterval", 2000)));
    device->retry = CreateThread(nullptr, 0, RetryModemPort, device.get(), 0, nullptr);
    if (device->retry == nullptr) return 0;
  }
  platform::DebugPrintf("-RIL_Init\r\n");
  return reinterpret_cast<DWORD_PTR>(device.release());
}

BOOL RIL_Deinit(DWORD_PTR context) {
  if (!context) return 0;
  std::unique_ptr<RilDevice> device(reinterpret_cast<RilDevice*>(context));
  if (device->retry != nullptr) {
    device->stopping = true;
    WaitForSingleObject(device->retry, INFINITE);
    CloseHandle(device->retry);
  }
  device->present.Reset();
  if (!device->driver) {
    if (device->ossvcs) FreeLibrary(device->ossvcs);
    return 1;
  }
  device->driver->Events().Report(2, kEventDeinit);
  {
    std::lock_guard lock(DataPortOfModule().mutex);
    DataPortOfModule().port.reset();
  }
  device->driver->Stop();
  device->driver.reset();
  if (device->ossvcs) FreeLibrary(device->ossvcs);
  return 1;
}

DWORD_PTR RIL_Open(DWORD_PTR context, DWORD, DWORD) {
  if (!context) return 0;
  auto* device = reinterpret_cast<RilDevice*>(context);
  ril::RilDriver* driver = nullptr;
  {
    std::lock_guard lock(device->mutex);
    driver = device->driver.get();
  }
  if (driver == nullptr) {
    SetLastError(ERROR_NOT_READY);
    return 0;
  }
  auto handle = driver->Open();
  if (!handle) return 0;
  return reinterpret_cast<DWORD_PTR>(new RilOpen{device, std::move(handle)});
}

BOOL RIL_Close(DWORD_PTR open) {
  if (!open) return 0;
  std::unique_ptr<RilOpen> o(reinterpret_cast<RilOpen*>(open));
  o->device->driver->Close(o->handle);
  return 1;
}

BOOL RIL_IOControl(DWORD_PTR open, DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                   PDWORD actual) {
  if (!open) return FALSE;
  auto* o = reinterpret_cast<RilOpen*>(open);
  if (code == IOCTL_PSL_NOTIFY) {
    DEVICE_PSL_NOTIFY notice{};
    if (in && in_size >= sizeof notice) std::memcpy(&notice, in, sizeof notice);
    platform::DebugPrintf("Radiolink: client process %u ended", static_cast<unsigned>(notice.dwProcessId));
  }
  ril::IoctlResult r = o->device->driver->IoControl(o->handle, code, in, in_size, out, out_size);
  if (r.ok && code == kIoctlInitNotifications) {
    std::u16string name(reinterpret_cast<const char16_t*>(out), r.actual / 2);
    name = name.substr(0, name.find(u'\0'));
    auto event = std::make_shared<NamedEvent>(name.c_str(), false);
    if (!*event) return FALSE;
    o->handle->SetQueueSignal([event] { event->Set(); });
    if (o->handle->QueuedRecords() > 0) event->Set();
  }
  if (actual && (r.ok || r.actual == 0)) *actual = r.actual;
  return r.ok ? TRUE : FALSE;
}

DWORD RIL_Read(DWORD_PTR, void*, DWORD) { return 0; }
DWORD RIL_Write(DWORD_PTR, const void*, DWORD) { return 0; }
DWORD RIL_Seek(DWORD_PTR, int32_t, DWORD) { return 0xFFFFFFFF; }
void RIL_PowerUp(DWORD_PTR) {}
void RIL_PowerDown(DWORD_PTR) {}

DWORD_PTR COM_Init(const char16_t*, const void*) { return reinterpret_cast<DWORD_PTR>(new ComDevice); }

BOOL COM_Deinit(DWORD_PTR context) {
  if (!context) return 0;
  delete reinterpret_cast<ComDevice*>(context);
  return 1;
}

// Registered, and returned, only while the modem port is in data mode and no other open is.
DWORD_PTR COM_Open(DWORD_PTR context, DWORD, DWORD) {
  if (!context) return 0;
  std::shared_ptr<ril::DataPort> port;
  {
    std::lock_guard lock(DataPortOfModule().mutex);
    port = DataPortOfModule().port.lock();
  }
  if (!port) return 0;
  auto open = std::make_unique<ComOpen>(ComOpen{port});
  if (!port->RegisterOpener(open.get())) return 0;
  return reinterpret_cast<DWORD_PTR>(open.release());
}

BOOL COM_Close(DWORD_PTR open) {
  if (!open) return 0;
  std::unique_ptr<ComOpen> o(reinterpret_cast<ComOpen*>(open));
  o->port->UnregisterOpener(o.get());
  return 1;
}

DWORD COM_Read(DWORD_PTR open, void* buffer, DWORD count) {
  ril::DataPort* port = RegisteredPort(open);
  if (!port) return 0;
  GateUser user(*port);
  if (!user) return 0xFFFFFFFF;
  return static_cast<DWORD>(port->Read(static_cast<char*>(buffer), count));
}

DWORD COM_Write(DWORD_PTR open, const void* bytes, DWORD count) {
  ril::DataPort* port = RegisteredPort(open);
  if (!port) return 0;
  GateUser user(*port);
  if (!user) return 0xFFFFFFFF;
  return static_cast<DWORD>(port->Write(static_cast<const char*>(bytes), count));
}

DWORD COM_Seek(DWORD_PTR, int32_t, DWORD) { return 0xFFFFFFFF; }

BOOL COM_IOControl(DWORD_PTR open, DWORD code, uint8_t* in, DWORD in_size, uint8_t* out, DWORD out_size,
                   DWORD* actual) {
  ril::DataPort* port = RegisteredPort(open);
  if (!port) return 0;
  GateUser user(*port);
  if (!user) return 0;
  // Set and clear DTR succeed without effect: the data application must not drop the modem's DTR.
  if (code == ril::kSerialSetDtr || code == ril::kSerialClearDtr) return 1;
  if (!in) in_size = 0;
  if (!out) out_size = 0;
  uint32_t written = 0;
  if (!port->Control(code, in, in_size, out, out_size, written)) return 0;
  DWORD count = written;
  if (actual) CeSafeCopyMemory(actual, &count, sizeof count);
  return 1;
}

// The maker's mode query of the radio library: the one mode this driver has.
DWORD RILExt_GetCurrentMode(DWORD* mode) {
  if (mode) *mode = 1;
  return 0;
}

}  // extern "C"
