/*
 * Prepares the USB and infrared links over which a computer reaches the tethering program, and
 * posts notices to the window that holds the port. The USB side reads its COM port from the
 * registry and asks the USB function controller which client driver is active, or has it switch
 * drivers. The infrared side stops the OBEX service in Prepare and starts it again in Release,
 * with a flag remembering whether there is anything to undo. Device handles are opened for one
 * operation and closed after it.
 */
#include "radio/tools/tetherd/transports.h"

#include <cstdio>
#include <cstring>

#include "platform/com/unknown.h"
#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace tetherd {

namespace {

constexpr char16_t kUsbSerialKey[] = u"Drivers\\USB\\FunctionDrivers\\USBSER_Class";
constexpr char16_t kIrComKey[] = u"Drivers\\BuiltIn\\IrCOMM";
constexpr char16_t kObexKey[] = u"Software\\Microsoft\\Obex";
constexpr char16_t kObexDevice[] = u"OBX0:";
constexpr DWORD kObexOff = 0, kObexOn = 1, kObexUninitialised = 5;

// Index 7 gives "COM7:"; the colon is part of the device name.
std::u16string ComName(DWORD index) { return u"COM" + platform::ToUtf16(std::to_string(index)) + u":"; }

// CreateFile reports failure with INVALID_HANDLE_VALUE, while an unset handle is null; both count
// as closed.
bool IsOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The USB function controller, found by its device class; closed after each use.
class UsbFnController {
 public:
  UsbFnController() {
    GUID guid{};
    // The %x conversions write whole unsigned integers, so the parts are read into these and then
    // narrowed into the smaller fields of the GUID.
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    std::sscanf(kUsbFnClassGuid, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", &d1, &d2, &d3, &b[0], &b[1],
                &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
    guid.Data1 = d1;
    guid.Data2 = static_cast<WORD>(d2);
    guid.Data3 = static_cast<WORD>(d3);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(b[i]);
    DEVMGR_DEVICE_INFORMATION info{};
    info.dwSize = sizeof info;
    HANDLE search = FindFirstDevice(DeviceSearchByGuid, &guid, &info);
    if (search != INVALID_HANDLE_VALUE && search != nullptr) {
      CloseHandle(search);
      // The bus name where the device manager gives one, else the name it was advertised under.
      const char16_t* name = info.szBusName[0] != 0 ? info.szBusName : info.szDeviceName;
      handle_ = CreateFile(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (!IsOpen(handle_)) {
      // Failure is reduced to null, so that the destructor and the users of handle() have one
      // value to test.
      handle_ = nullptr;
      platform::DebugPrintf("No available UsbFn controller!");
    }
  }
  ~UsbFnController() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  UsbFnController(const UsbFnController&) = delete;
  UsbFnController& operator=(const UsbFnController&) = delete;
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// The OBEX service's state: 0 off, 1 on, 5 uninitialised; nullopt when it gives none of them
// within the tries.
std::optional<DWORD> ReadObexState(HANDLE obex) {
  for (int i = 0; i < kObexStateTries; ++i) {
    // The starting value is none of the accepted states, so a call that succeeds without filling
    // it in is tried again.
    DWORD state = 0xFFFFFFFF, got = 0;
    if (DeviceIoControl(obex, IOCTL_SERVICE_STATUS, nullptr, 0, &state, sizeof state, &got, nullptr) &&
        (state == kObexOff || state == kObexOn || state == kObexUninitialised)) {
      return state;
    }
    Sleep(kObexStatePauseMs);
  }
  return std::nullopt;
}

}  // namespace

void TellPortHolder(WPARAM value) {
  // The message is posted, not sent, so closing a port doesn't wait for the window to handle it.
  // Without such a window nothing happens.
  if (HWND holder = FindWindow(kPortHolderClass, nullptr)) PostMessage(holder, kPortHolderMessage, value, 0);
}

// ---- USB ----------------------------------------------------------------------------------------

CUsbSerialLink::CUsbSerialLink() {
  HKEY key = nullptr;
  // This open only tests that the driver's key exists. Without the key, port_ is left unset; with
  // the key but no Index value, the port becomes COM0:.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUsbSerialKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  RegCloseKey(key);
  port_ = ComName(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kUsbSerialKey, u"Index", 0));
}

// Asks the controller for the active client driver and remembers it. On a failed request, an empty
// name or a name not listed below, the last known client is returned unchanged.
uint32_t CUsbSerialLink::FindCurrentClient() {
  UsbFnController controller;
  if (controller.handle() == nullptr) return current_client_;
  uint8_t info[kUsbFnClientInfoSize] = {};
  DWORD got = 0;
  if (!DeviceIoControl(controller.handle(), kIoctlUsbFnCurrentClient, nullptr, 0, info, sizeof info, &got, nullptr)) {
    platform::DebugPrintf("Tetherd FindCurrrentClient(): IOCall fail");
    return current_client_;
  }
  std::u16string name;
  // The name is UTF-16 with the low byte first; it ends at a zero character or at the end of its
  // field.
  for (size_t i = 0; i + 1 < kUsbFnClientNameSize; i += 2) {
    char16_t c = static_cast<char16_t>(info[i] | info[i + 1] << 8);
    if (c == 0) break;
    name.push_back(c);
  }
  if (name.empty()) {
    platform::DebugPrintf("Tetherd FindCurrrentClient(): There is now no current client");
    return current_client_;
  }
  platform::DebugPrintf("Tetherd FindCurrrentClient(): Currrent client driver = \"%s\"", platform::ToUtf8(name).c_str());
  if (platform::EqualsIgnoreCase(name, u"RNDIS")) current_client_ = kUsbClientRndis;
  else if (platform::EqualsIgnoreCase(name, u"USBSer_Class")) current_client_ = kUsbClientModem;
  else if (platform::EqualsIgnoreCase(name, u"Serial_Class")) current_client_ = kUsbClientSerialSync;
  return current_client_;
}

bool CUsbSerialLink::SwitchClient(bool to_modem) {
  const char16_t* client = to_modem ? u"USBSer_Class" : return_to_serial ? u"Serial_Class" : u"RNDIS";
  // The wish to go back to the serial client holds for one switch and is cleared whether or not
  // that switch succeeds.
  if (!to_modem) return_to_serial = false;
  uint8_t name[kUsbFnClientNameSize] = {};
  std::u16string_view text(client);
  for (size_t i = 0; i < text.size(); ++i) {
    // Written low byte first, so 'U' becomes 0x55 0x00. The rest of the zeroed buffer ends the
    // name.
    name[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    name[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  UsbFnController controller;
  bool ok = controller.handle() != nullptr &&
            DeviceIoControl(controller.handle(), kIoctlUsbFnChangeClient, name, sizeof name, nullptr, 0, nullptr,
                            nullptr) != FALSE;
  platform::DebugPrintf("%s", to_modem ? (ok ? "Change to Modem success" : "Change to Modem fail")
                                       : (ok ? "Change to ActiveSync success" : "Change to ActiveSync fail"));
  if (ok && to_modem) current_client_ = kUsbClientModem;
  return ok;
}

// ---- IrDA ---------------------------------------------------------------------------------------

CIrComLink::CIrComLink() : index_(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kIrComKey, u"Index", 3)) {}

CIrComLink::~CIrComLink() { Release(); }

std::u16string CIrComLink::PortName() const { return ComName(index_); }

bool CIrComLink::IsObexEnabled() const {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kObexKey, u"IsEnabled", 0) != 0;
}

// Returns true when the port may be used, which includes the case of OBEX being disabled already.
// The flag is set only after a stop made here, so Release doesn't start a service that was off
// before. A second call finds IsEnabled at 0 and leaves the flag as it is.
bool CIrComLink::Prepare() {
  if (!IsObexEnabled()) return true;
  if (!SetObexService(false)) return false;
  obex_stopped_ = true;
  return true;
}

void CIrComLink::Release() {
  if (!obex_stopped_) return;
  // Cleared before the restart, so a further Release, such as the destructor's, does nothing.
  obex_stopped_ = false;
  SetObexService(true);
}

// Brings the service to the wanted state and succeeds without a request if it is there already. An
// uninitialised service can't be enabled but counts as disabled, and a state that can't be read is
// a failure.
bool CIrComLink::SetObexService(bool enable) {
  HANDLE obex = CreateFile(kObexDevice, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (!IsOpen(obex)) return false;
  bool ok = true;
  std::optional<DWORD> state = ReadObexState(obex);
  if (!state) {
    ok = false;
  } else if (enable) {
    if (*state == kObexUninitialised) ok = false;
    else if (*state == kObexOff) ok = DeviceIoControl(obex, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0, nullptr, nullptr) != FALSE;
  } else if (*state == kObexOn) {
    // The result of the stop request is not used; the state read afterwards decides whether it
    // worked.
    DeviceIoControl(obex, IOCTL_SERVICE_STOP, nullptr, 0, nullptr, 0, nullptr, nullptr);
    std::optional<DWORD> after = ReadObexState(obex);
    ok = after && *after != kObexOn;
  }
  // Written only on success, so a failed change leaves the setting that IsObexEnabled reads as it
  // was.
  if (ok) platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kObexKey, u"IsEnabled", enable ? 1 : 0);
  CloseHandle(obex);
  return ok;
}

}  // namespace tetherd
