/*
 * Feeds GPS data from a serial port or from replayed files behind the CGPSDriver interface, and
 * picks the driver to use. AllocGPSDriver reads `InterfaceType` from the current driver key and
 * builds the driver, whose constructor reads its settings; one that ends up uninitialized is
 * dropped. StartDriver then opens the source, ReadData delivers bytes, and DeInitDriver closes it.
 * In both drivers a lock guards the file or port but is not held while a read sleeps or blocks on
 * the port, so DeInitDriver can get in meanwhile.
 */
#include "gps/fixmux/drivers.h"
#include "gps/fixmux/poll_driver.h"

#include <algorithm>

#include "gps/fixmux/fixmux.h"
#include "gps/fixmux/settings.h"
#include "gps/fixmux/src/log.h"
#include "platform/com/unknown.h"
#include "platform/devices/devices.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace gps::fixmux {
namespace {

constexpr DWORD kErrorDevNotExist = 55;
constexpr DWORD kErrorCallNotImplemented = 120;

// {5D425811-8668-47BB-9037-BFBAB6DF40B4}
constexpr GUID kGpsClassGuid = {0x5D425811, 0x8668, 0x47BB, {0x90, 0x37, 0xBF, 0xBA, 0xB6, 0xDF, 0x40, 0xB4}};

// A null key yields the fallback, so a driver built without a registry key runs on the defaults.
DWORD KeyDword(HKEY key, std::u16string_view name, DWORD fallback) {
  return key == nullptr ? fallback : platform::reg::ReadDword(key, u"", name, fallback);
}

std::u16string KeyString(HKEY key, std::u16string_view name, size_t max_chars) {
  return key == nullptr ? std::u16string() : platform::reg::ReadString(key, u"", name, u"", max_chars);
}

// Changes only a to z, which is enough to match `Comm` or `comm` against the type names in
// AllocGPSDriver.
std::u16string Upper(std::u16string text) {
  for (auto& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return text;
}

}  // namespace

// ---- base ---------------------------------------------------------------------------------------

void CGPSDriverBase::Configure(HKEY driver_key) {
  // Buffer sizes and waits come from the common Drivers key; only the friendly name belongs to the
  // individual driver.
  input_buffer_size_ = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kDriversKey, u"InputBufferSize", 4096);
  output_buffer_size_ = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kDriversKey, u"OutputBufferSize", 4096);
  retry_wait_on_error_ = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kDriversKey, u"RetryWaitOnError", 10000);
  sleep_on_no_data_ = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kDriversKey, u"SleepOnNoData", 100);
  friendly_name_ = KeyString(driver_key, u"FriendlyName", 64);
}

// ---- file replay ----------------------------------------------------------------------------------

CGPSFileDriver::CGPSFileDriver(HKEY driver_key) { Configure(driver_key); }

CGPSFileDriver::~CGPSFileDriver() {
  if (key_ != nullptr) RegCloseKey(key_);
}

void CGPSFileDriver::Configure(HKEY driver_key) {
  CGPSDriverBase::Configure(driver_key);
  min_read_size_ = KeyDword(driver_key, u"MinReadSize", 120);
  max_read_size_ = KeyDword(driver_key, u"MaxReadSize", 120);
  iterations_ = KeyDword(driver_key, u"Iterations", 1);
  read_interval_ = KeyDword(driver_key, u"ReadInterval", 1000);
  // The file list is read at each switch of file: keep a key of our own.
  if (key_ != nullptr) RegCloseKey(key_);
  key_ = nullptr;
  // AllocGPSDriver closes its own handle once the driver is built, so `key_` must be a separate
  // one; the destructor closes it.
  if (driver_key != nullptr) RegOpenKeyEx(driver_key, u"", 0, KEY_READ, &key_);
  initialized_ = true;
}

// Moves on to the next of `File1`, `File2` and so on. The first missing name ends a pass, and a
// file that cannot be opened is skipped. With two files and `Iterations` 2 the order is File1,
// File2, File1, File2, and the next call returns false with no file open. With `first_open` a
// single name is tried, so a start succeeds only if File1 opens. `Iterations` 0 never opens a
// file. The caller holds the lock.
bool CGPSFileDriver::OpenNextFile(bool first_open) {
  file_.reset();
  while (iteration_ != iterations_) {
    ++file_number_;
    const std::u16string name = u"File" + platform::ToUtf16(std::to_string(file_number_));
    const std::u16string path = KeyString(key_, name, 259);
    if (path.empty()) {
      file_number_ = 0;
      ++iteration_;
    } else if (auto host = platform::Device::Current().MapPath(path)) {
      file_.reset(std::fopen(host->c_str(), "rb"));
      if (file_) return true;
    }
    if (first_open) break;
  }
  return false;
}

DWORD CGPSFileDriver::StartDriver() {
  std::lock_guard guard(lock_);
  // Both counters restart, so a second start replays from File1 again.
  iteration_ = 0;
  file_number_ = 0;
  return OpenNextFile(true) ? 0 : kErrorDevNotExist;
}

void CGPSFileDriver::DeInitDriver() {
  std::lock_guard guard(lock_);
  file_.reset();
}

BOOL CGPSFileDriver::ReadData(void* buffer, DWORD size, DWORD* read) {
  if (read != nullptr) *read = 0;
  {
    std::lock_guard guard(lock_);
    // Checked before the sleep too, so a stopped or finished replay fails at once instead of after
    // the read interval.
    if (!file_) {
      SetLastError(kErrorDevNotExist);
      return FALSE;
    }
  }
  // Paces the replay like a live receiver. The lock is free during the sleep, so DeInitDriver need
  // not wait, and the file has to be checked again afterwards.
  Sleep(read_interval_);
  DWORD want = min_read_size_;
  // Varies the read size between the two limits, both included: with 120 and 200 the tick count
  // modulo 81 adds 0 to 80. Equal limits give a fixed size.
  if (max_read_size_ > min_read_size_) want += GetTickCount() % (max_read_size_ - min_read_size_ + 1);
  want = std::min(want, size);
  std::lock_guard guard(lock_);
  if (!file_) {
    SetLastError(kErrorDevNotExist);
    return FALSE;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t got = std::fread(bytes, 1, want, file_.get());
  // A read may span two files: with 120 bytes wanted and 50 left, the other 70 come from the next
  // one. After the last file the 50 are still returned, and the following call fails.
  if (got < want && OpenNextFile(false)) got += std::fread(bytes + got, 1, want - got, file_.get());
  if (read != nullptr) *read = static_cast<DWORD>(got);
  // Zero bytes count as an error only when no file is open any more; an empty next file gives a
  // successful read of nothing.
  if (got == 0 && !file_) {
    SetLastError(kErrorDevNotExist);
    return FALSE;
  }
  return TRUE;
}

BOOL CGPSFileDriver::Control(DWORD, const void*, DWORD, void*, DWORD, DWORD*) {
  SetLastError(kErrorCallNotImplemented);
  return FALSE;
}

DWORD CGPSFileDriver::WriteData(const void*, DWORD, DWORD* written) {
  if (written != nullptr) *written = 0;
  return kErrorCallNotImplemented;
}

// ---- serial receiver ------------------------------------------------------------------------------

CGPSCommDriver::CGPSCommDriver(HKEY driver_key, bool allow_plug_and_play)
    : allow_plug_and_play_(allow_plug_and_play) {
  Configure(driver_key);
}

CGPSCommDriver::~CGPSCommDriver() { DeInitDriver(); }

void CGPSCommDriver::Configure(HKEY driver_key) {
  CGPSDriverBase::Configure(driver_key);
  // Without a key there is no port to name, so StartDriver goes straight to the search by device
  // class.
  if (driver_key == nullptr) {
    plug_and_play_ = true;
    initialized_ = true;
    return;
  }
  plug_and_play_ = false;
  port_name_ = KeyString(driver_key, u"CommPort", 15);
  // A key without `CommPort` leaves the driver uninitialized, and AllocGPSDriver then returns
  // none, even where plug and play is allowed.
  initialized_ = !port_name_.empty();
  if (!initialized_) return;
  dcb_ = DCB{};
  dcb_.DCBlength = sizeof(DCB);
  dcb_.BaudRate = KeyDword(driver_key, u"Baud", 4800);
  dcb_.ByteSize = static_cast<BYTE>(KeyDword(driver_key, u"ByteSize", 8));
  dcb_.Parity = static_cast<BYTE>(KeyDword(driver_key, u"Parity", NOPARITY));
  dcb_.StopBits = static_cast<BYTE>(KeyDword(driver_key, u"StopBits", ONESTOPBIT));
  // The masks cut each value to the width of its DCB bit field: one bit for the flags, two for the
  // DTR and RTS control modes.
  dcb_.fInX = KeyDword(driver_key, u"fInX", 0) & 1;
  dcb_.fOutX = KeyDword(driver_key, u"fOutX", 0) & 1;
  dcb_.fOutxDsrFlow = KeyDword(driver_key, u"fOutxDsrFlow", 0) & 1;
  dcb_.fOutxCtsFlow = KeyDword(driver_key, u"fOutxCtsFlow", 0) & 1;
  dcb_.fDtrControl = KeyDword(driver_key, u"fDtrControl", DTR_CONTROL_ENABLE) & 3;
  dcb_.fRtsControl = KeyDword(driver_key, u"fRtsControl", RTS_CONTROL_ENABLE) & 3;
  dcb_.fBinary = KeyDword(driver_key, u"fBinary", 1) & 1;
  dcb_.fParity = KeyDword(driver_key, u"fParity", 0) & 1;
  // With the defaults a read returns once 50 ms pass between two bytes, or after 500 ms in total,
  // so a silent receiver does not hold the reader for long.
  timeouts_.ReadIntervalTimeout = KeyDword(driver_key, u"ReadIntervalTimeout", 50);
  timeouts_.ReadTotalTimeoutMultiplier = KeyDword(driver_key, u"ReadTotalTimeoutMultiplier", 0);
  timeouts_.ReadTotalTimeoutConstant = KeyDword(driver_key, u"ReadTotalTimeoutConstant", 500);
  timeouts_.WriteTotalTimeoutMultiplier = KeyDword(driver_key, u"WriteTotalTimeoutMultiplier", 0);
  timeouts_.WriteTotalTimeoutConstant = KeyDword(driver_key, u"WriteTotalTimeoutConstant", 1000);
}

// Hands out a copy of the handle so that callers do their I/O without the lock; a blocked read
// would otherwise keep DeInitDriver from closing the port.
HANDLE CGPSCommDriver::Port() {
  std::lock_guard guard(lock_);
  return port_;
}

DWORD CGPSCommDriver::OpenByClass() {
  DEVMGR_DEVICE_INFORMATION info{};
  info.dwSize = sizeof info;
  HANDLE search = FindFirstDevice(DeviceSearchByGuid, &kGpsClassGuid, &info);
  if (search == INVALID_HANDLE_VALUE) return kErrorDevNotExist;
  // Only the first match is used, and its name is already in `info`, so the search can end here.
  CloseHandle(search);
  // Opened for reading only, and `dcb_` is not applied: the line settings from the registry affect
  // just a port opened by name.
  HANDLE port = CreateFile(info.szDeviceName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return GetLastError();
  // The stream wants what has come within the read time-outs, not a full buffer.
  SetCommTimeouts(port, &timeouts_);
  std::lock_guard guard(lock_);
  port_ = port;
  return 0;
}

DWORD CGPSCommDriver::StartDriver() {
  // Closes a port left from an earlier start, so its handle is not lost when `port_` is
  // overwritten.
  DeInitDriver();
  platform::serial::InstallPorts();
  if (!plug_and_play_) {
    HANDLE port = CreateFile(port_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port != INVALID_HANDLE_VALUE) {
      SetupComm(port, InputBufferSize(), OutputBufferSize());
      SetCommTimeouts(port, &timeouts_);
      SetCommState(port, &dcb_);
      std::lock_guard guard(lock_);
      port_ = port;
      return 0;
    }
    const DWORD error = GetLastError();
    // The class search is a fallback for a configured port only if plug and play is allowed;
    // otherwise the caller gets the open error.
    if (!allow_plug_and_play_) return error;
  }
  return OpenByClass();
}

void CGPSCommDriver::DeInitDriver() {
  HANDLE port;
  {
    // Taking the handle and clearing `port_` in one locked step means that two concurrent calls
    // cannot both close it.
    std::lock_guard guard(lock_);
    port = port_;
    port_ = nullptr;
  }
  // Closing ends a read that blocks on the port.
  if (port != nullptr) CloseHandle(port);
}

BOOL CGPSCommDriver::ReadData(void* buffer, DWORD size, DWORD* read) {
  DWORD got = 0;
  if (read != nullptr) *read = 0;
  HANDLE port = Port();
  // A missing port and a failed read report the same error, so the caller need not tell them
  // apart.
  if (port == nullptr || !ReadFile(port, buffer, size, &got, nullptr)) {
    SetLastError(kErrorDevNotExist);
    return FALSE;
  }
  if (read != nullptr) *read = got;
  return TRUE;
}

DWORD CGPSCommDriver::WriteData(const void* bytes, DWORD size, DWORD* written) {
  HANDLE port = Port();
  if (port == nullptr) return kErrorDevNotExist;
  // Returns an error code, 0 for success, unlike ReadData and Control, which return a BOOL and set
  // the last error.
  return WriteFile(port, bytes, size, written, nullptr) ? 0 : GetLastError();
}

BOOL CGPSCommDriver::Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                             DWORD* returned) {
  HANDLE port = Port();
  if (port == nullptr) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  return DeviceIoControl(port, code, const_cast<void*>(in), in_size, out, out_size, returned, nullptr);
}

std::u16string CGPSCommDriver::GetDriverName() const {
  std::lock_guard guard(lock_);
  // This is the configured port name; a port found by device class does not change it, and without
  // a driver key it is empty.
  return port_name_;
}

// ---- selection ------------------------------------------------------------------------------------

std::unique_ptr<CGPSDriver> AllocGPSDriver(bool allow_plug_and_play) {
  HKEY key = nullptr;
  const std::u16string path = CurrentDriverKey();
  if (!path.empty() && RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    key = nullptr;
  // A missing or unreadable key gives an empty type, which is handled like an unknown one: plug
  // and play if allowed, otherwise no driver.
  const std::u16string type = Upper(KeyString(key, u"InterfaceType", 64));
  std::unique_ptr<CGPSDriverBase> driver;
  if (type == u"COMM") {
    Log("GPS: [AllocGPSDriver] Accessing GPS via COMM Driver\r\n");
    driver = std::make_unique<CGPSCommDriver>(key, allow_plug_and_play);
  } else if (type == u"FILE") {
    Log("GPS: [AllocGPSDriver] Accessing fake GPS via static file\r\n");
    driver = std::make_unique<CGPSFileDriver>(key);
  } else if (type == u"POLL") {
    Log("GPS: [AllocGPSDriver] Accessing GPS via Poll - VMO Interface\r\n");
    driver = std::make_unique<CGPSPollDriver>(key);
  } else if (allow_plug_and_play) {
    driver = std::make_unique<CGPSCommDriver>(nullptr, true);
  } else {
    Log("GPS: [AllocGPSDriver] Cannot allocate driver because no driver is configured and Plug&Play is not enabled\r\n");
  }
  if (key != nullptr) RegCloseKey(key);
  if (driver && !driver->Initialized()) {
    Log("GPS: [AllocGPSDriver] FAILED... not initialized.\r\n");
    driver.reset();
  }
  return driver;
}

}  // namespace gps::fixmux
