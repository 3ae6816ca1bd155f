// The multiplexer's port: reader opens, blocking reads, trusted writes, and the run-time
// activation of the port's device instance from the registry value DriverInterface.
#include <algorithm>
#include <cstring>
#include <string>

#include "gps/fixmux/src/internal.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace gps::fixmux {
namespace {

// The result is 0xFFFFFFFF, which keeps failure apart from the 0 that Read returns for an idle
// reader.
DWORD ReturnError(DWORD error) {
  SetLastError(error);
  return static_cast<DWORD>(-1);
}

// Folds ASCII letters only, so the result does not depend on a locale.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// DriverInterface: "COM" or "GPD" (any case), 1 to 10 decimal digits and a ':'. "GPD0:" names
// the GPS device itself and activates nothing.
bool ParseDriverInterface(std::u16string_view text, std::u16string* prefix, DWORD* index) {
  // Five characters is the shortest valid form, such as "COM1:".
  if (text.size() < 5 || EqualsNoCase(text.substr(0, 5), u"GPD0:")) return false;
  const std::u16string_view head = text.substr(0, 3);
  if (!EqualsNoCase(head, u"GPD") && !EqualsNoCase(head, u"COM")) return false;
  size_t i = 3;
  uint64_t value = 0;
  // Stopping after ten digits keeps the value far inside 64 bits, so the range check below sees
  // the true number: 4294967296 is rejected, not wrapped to 0. An eleventh digit fails the ':'
  // test.
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - 3 < 10) {
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    ++i;
  }
  const size_t digits = i - 3;
  if (digits == 0 || i >= text.size() || text[i] != u':' || value > 0xFFFFFFFF) return false;
  // The outputs are written only once the text has passed, so "com7:" yields "COM" and 7, while a
  // rejected text leaves them untouched.
  prefix->assign(head);
  for (auto& c : *prefix)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  *index = static_cast<DWORD>(value);
  return true;
}

// Returns the new reader's handle, or 0 on failure. The reader starts at the current write
// position, so it sees only data added after the open.
DWORD_PTR Fixmux::MuxOpen(DWORD_PTR context) {
  if (context != MUX_INSTANCE_CONTEXT) return 0;
  std::lock_guard guard(driver_lock_);
  NmeaReader* reader = clients_.CreateReader(mux_.WriteOffset(), GetCallerProcessId());
  if (reader == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  const DWORD handle = reader->handle;
  if (const DWORD error = StartWorkerThreadIfNeeded(); error != 0) {
    // Undoes the open by looking the handle up again, so a reader that is already gone is skipped.
    if (NmeaReader* again = clients_.FindReader(handle)) clients_.RemoveReader(again);
    SetLastError(error);
    return 0;
  }
  return handle;
}

BOOL Fixmux::MuxClose(DWORD_PTR open_context) {
  std::lock_guard guard(driver_lock_);
  NmeaReader* reader = clients_.FindReader(static_cast<DWORD>(open_context));
  // The lookup above used just the low 32 bits, so a larger context must be refused even if those
  // bits match a reader.
  if (open_context > 0xFFFFFFFF || reader == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Wakes a Read blocked on this handle. That Read needs driver_lock_, held here, to go on; by
  // then the handle is gone and it returns ERROR_NO_DATA.
  if (reader->waiting != 0) SetEvent(reader->event);
  clients_.RemoveReader(reader);
  StopWorkerThreadIfPossible();
  return TRUE;
}

// Returns the byte count, 0 once after the reader was marked idle, or -1 with the last error set.
// It blocks only when the reader has no unread data and the engine is active.
DWORD Fixmux::Read(DWORD_PTR open_context, LPVOID buffer, DWORD length) {
  if (buffer == nullptr) return ReturnError(ERROR_INVALID_PARAMETER);
  std::unique_lock lock(driver_lock_);
  const DWORD handle = static_cast<DWORD>(open_context);
  NmeaReader* reader = open_context > 0xFFFFFFFF ? nullptr : clients_.FindReader(handle);
  if (reader == nullptr) return ReturnError(ERROR_INVALID_PARAMETER);
  // One blocked Read per handle: both would share the same event and waiting flag.
  if (reader->waiting != 0) return ReturnError(ERROR_BUSY);
  if (reader->idle != 0) {
    reader->idle = 0;
    return 0;
  }
  if (reader->read_offset == mux_.WriteOffset()) {
    // With the engine off no data is awaited, so the caller gets the fixed no-fix sentences at
    // once, cut to its buffer. The ring and the read position stay as they are.
    if (engine_active_ == 0) {
      const DWORD count = std::min<DWORD>(length, kNoFixBlockSize);
      if (!CeSafeCopyMemory(buffer, kNoFixBlock, count)) return ReturnError(ERROR_INVALID_PARAMETER);
      return count;
    }
    // The event is reset and waiting set while the lock is still held. AddData needs the same
    // lock, so its signal cannot fall between the position check and the wait and be lost.
    ResetEvent(reader->event);
    reader->waiting = 1;
    HANDLE event = reader->event;
    {
      Unlock unlocked(driver_lock_);
      WaitForSingleObject(event, INFINITE);
    }
    // The reader may have been closed during the unlocked wait, so the old pointer must not be
    // used before this lookup.
    reader = clients_.FindReader(handle);
    if (reader == nullptr) return ReturnError(ERROR_NO_DATA);
    reader->waiting = 0;
    // AddData clears idle, so if data arrives after the idle mark but before this thread gets the
    // lock, the data is returned instead of 0.
    if (reader->idle != 0) {
      reader->idle = 0;
      return 0;
    }
  }
  // Checked before CopyOut, which advances the read position, so a bad buffer does not cost the
  // reader its unread bytes.
  if (MapCallerPtr(buffer, length) == nullptr) return ReturnError(ERROR_INVALID_PARAMETER);
  return mux_.CopyOut(*reader, static_cast<uint8_t*>(buffer), length);
}

// Hands the bytes to driver_ and not to the ring, so other readers do not see them through this
// call. The lock stays held throughout WriteData.
DWORD Fixmux::Write(DWORD_PTR open_context, LPCVOID buffer, DWORD length) {
  if (!IsCallerTrusted()) return ReturnError(ERROR_ACCESS_DENIED);
  if (buffer == nullptr) return ReturnError(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(driver_lock_);
  if (open_context > 0xFFFFFFFF || clients_.FindReader(static_cast<DWORD>(open_context)) == nullptr)
    return ReturnError(ERROR_INVALID_PARAMETER);
  if (!driver_) {
    Log("GPS: [CGPSMultiplexer::WriteData] g_pGPSDriver is NULL\r\n");
    return ReturnError(ERROR_NOT_READY);
  }
  DWORD written = 0;
  const DWORD result = driver_->WriteData(buffer, length, &written);
  if (result != 0) return ReturnError(result);
  return written;
}

// FALSE means the ring could not be allocated; with no reader open the result is TRUE.
BOOL Fixmux::AddData(const uint8_t* bytes, DWORD count) {
  std::lock_guard guard(driver_lock_);
  return mux_.AddData(clients_.Readers(), bytes, count) ? TRUE : FALSE;
}

void Fixmux::MarkIdleReaders() {
  std::lock_guard guard(driver_lock_);
  mux_.MarkIdleReaders(clients_.Readers());
}

// Must be entered with driver_lock_ held, because it releases the lock around the registry writes
// and the activation. A missing or malformed value leaves the port inactive.
void Fixmux::MuxInit() {
  mux_prefix_.clear();
  const std::u16string text =
      platform::reg::ReadString(HKEY_LOCAL_MACHINE, kMultiplexerKey, u"DriverInterface", u"", 15);
  std::u16string prefix;
  DWORD index = 0;
  if (text.empty() || !ParseDriverInterface(text, &prefix, &index)) return;
  HANDLE device = nullptr;
  {
    Unlock unlocked(driver_lock_);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kActiveDeviceKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
      return;
    // Prefix and Index have to be stored before activate is called with this same key. The size
    // counts the terminating zero in bytes: "COM" takes (3 + 1) * 2 = 8.
    RegSetValueEx(key, u"Prefix", 0, REG_SZ, reinterpret_cast<const BYTE*>(prefix.c_str()),
                  static_cast<DWORD>((prefix.size() + 1) * 2));
    RegSetValueEx(key, u"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), 4);
    RegCloseKey(key);
    device = activation_.activate(kActiveDeviceKey, MUX_ACTIVATION_PARAM);
  }
  mux_device_ = device;
  if (device != nullptr) {
    // Holds the whole registry text, such as "COM7:", and is set only on success, so a refresh
    // after a failed activation does not match it and tries again.
    mux_prefix_ = text;
    std::string name(text.begin(), text.end());
    Log("GPS: [MuxInit] multiplexer port %s active\r\n", name.c_str());
  }
}

// A refresh restarts the port only if DriverInterface differs from the active text; other codes
// shut it down without starting it again. Like MuxInit, it expects driver_lock_ to be held.
void Fixmux::MuxReset(DWORD code) {
  if (code == IOCTL_SERVICE_REFRESH) {
    const std::u16string text =
        platform::reg::ReadString(HKEY_LOCAL_MACHINE, kMultiplexerKey, u"DriverInterface", u"", 15);
    // An unchanged value leaves the port, its readers and their unread data alone.
    if (!text.empty() && text == mux_prefix_) return;
  }
  if (mux_device_ != nullptr) {
    HANDLE device = mux_device_;
    {
      Unlock unlocked(driver_lock_);
      activation_.deactivate(device);
    }
    mux_device_ = nullptr;
  }
  MuxDeinit();
  if (code == IOCTL_SERVICE_REFRESH) MuxInit();
}

// Readers go together with the ring: Reset sets the write position to 0, so an offset kept by a
// surviving reader would make Available report bytes that do not exist.
void Fixmux::MuxDeinit() {
  clients_.RemoveAllReaders();
  mux_.Reset();
}

}  // namespace gps::fixmux
