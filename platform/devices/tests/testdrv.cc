// A stream driver for the device manager's tests. One module, two prefixes (TST and TSX), that
// journals every entry point to <device>/testdrv.log ("<name> <event>" lines) so that a test in
// another process sees what ran and in which order.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/devices/tests/testdrv.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace {

// One per successful Init, freed by Deinit. Open contexts point at it, so it has to outlive them;
// lock guards data between Read and Write on different handles.
struct DeviceContext {
  std::string name;
  std::mutex lock;
  // The device's whole content, shared by its open handles; Write replaces it rather than
  // appending.
  std::vector<uint8_t> data;
};

// One per Open, freed by Close. The device pointer is borrowed, while position belongs to this
// handle alone: Read advances it, Seek sets it and Write leaves it as it is.
struct OpenContext {
  DeviceContext* device;
  DWORD position = 0;
};

// Opens the log afresh for each line and hands line and newline to one append write, so that
// processes sharing the log add at its end instead of overwriting each other. A failed open or
// write is dropped, so journaling does not change the result of an entry point.
void Journal(const std::string& line) {
  std::string path = (platform::Device::Current().Folder() / "testdrv.log").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

// Returns the new device as the context value for the later calls, or 0 for failure. The journal
// line comes first, so an Init that then fails is still recorded; a name of TST1: and a null param
// give "TST1: Init 0".
DWORD_PTR Init(LPCWSTR active_key, LPCVOID param) {
  std::u16string name = platform::reg::ReadString(HKEY_LOCAL_MACHINE, active_key, u"Name", u"");
  auto utf8 = platform::ToUtf8(name);
  Journal(utf8 + " Init " + std::to_string(reinterpret_cast<uintptr_t>(param)));
  HKEY key = OpenDeviceKey(active_key);
  if (key == nullptr) return 0;
  DWORD fail = platform::reg::ReadDword(key, u"", u"FailInit", 0);
  // "DisableKey": a device key whose Flags this driver sets to do-not-load, as a board driver
  // that rewrites the load flags of later drivers does.
  std::u16string disable = platform::reg::ReadString(key, u"", u"DisableKey", u"");
  RegCloseKey(key);
  // Done before the FailInit check, so a driver told to fail still changes the other key.
  if (!disable.empty()) platform::reg::WriteDword(HKEY_LOCAL_MACHINE, disable, u"Flags", 0x4);
  // No device has been allocated yet, so this exit has nothing to free.
  if (fail != 0) return 0;
  auto* device = new DeviceContext;
  device->name = utf8;
  return reinterpret_cast<DWORD_PTR>(device);
}

// Context values are plain pointers in integer form. Deinit, Open, PowerUp and PowerDown receive a
// device and must use Dev; the calls on an open handle receive an OpenContext and must use File.
// Nothing checks the kind at run time.
DeviceContext* Dev(DWORD_PTR context) { return reinterpret_cast<DeviceContext*>(context); }
OpenContext* File(DWORD_PTR context) { return reinterpret_cast<OpenContext*>(context); }

// The unique_ptr takes the device back and frees it once the line is journaled. Handles must be
// closed first, because Close reads the name through the device.
BOOL Deinit(DWORD_PTR context) {
  std::unique_ptr<DeviceContext> device(Dev(context));
  Journal(device->name + " Deinit");
  return TRUE;
}

// The access and share arguments are ignored, and the new handle starts at position 0. The journal
// records the calling process rather than the one that hosts the driver.
DWORD_PTR Open(DWORD_PTR context, DWORD, DWORD) {
  Journal(Dev(context)->name + " Open " + std::to_string(GetCallerProcessId()));
  return reinterpret_cast<DWORD_PTR>(new OpenContext{Dev(context)});
}

BOOL Close(DWORD_PTR context) {
  std::unique_ptr<OpenContext> file(File(context));
  Journal(file->device->name + " Close " + std::to_string(GetCallerProcessId()));
  return TRUE;
}

// Returns the bytes copied, 0 at the end of the data, or 0xFFFFFFFF when the copy fails. With 10
// bytes stored and position 8, a request for 4 copies 2 and moves to 10; the next read returns 0.
DWORD Read(DWORD_PTR context, LPVOID buffer, DWORD length) {
  OpenContext* file = File(context);
  std::lock_guard guard(file->device->lock);
  const auto& data = file->device->data;
  // The position can lie past the end after a Seek or a shorter Write. It is compared before the
  // subtraction, which is unsigned and would otherwise wrap to a huge count.
  DWORD n = file->position >= data.size()
                ? 0
                : std::min<DWORD>(length, static_cast<DWORD>(data.size() - file->position));
  // A failed copy leaves the position alone, so the same bytes can be read again.
  if (!CeSafeCopyMemory(buffer, data.data() + file->position, n)) return 0xFFFFFFFFu;
  file->position += n;
  return n;
}

// Replaces the whole content whatever the handle's position, and a length of 0 empties it. A
// handle that has already read must Seek back to 0 to see the new data from its start.
DWORD Write(DWORD_PTR context, LPCVOID buffer, DWORD length) {
  OpenContext* file = File(context);
  std::lock_guard guard(file->device->lock);
  const auto* p = static_cast<const uint8_t*>(buffer);
  file->device->data.assign(p, p + length);
  return length;
}

// Accepts absolute, non-negative offsets only. An offset past the end is not refused; Read then
// returns 0 there.
DWORD Seek(DWORD_PTR context, LONG amount, DWORD method) {
  OpenContext* file = File(context);
  if (method != FILE_BEGIN || amount < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  file->position = static_cast<DWORD>(amount);
  return file->position;
}

// Failures return FALSE, and the argument checks set the last error before any output is written.
// *actual is set only by the branches that fill the output buffer; the others that succeed leave
// it untouched.
BOOL IOControl(DWORD_PTR context, DWORD code, PBYTE in, DWORD in_length, PBYTE out,
               DWORD out_length, PDWORD actual) {
  OpenContext* file = File(context);
  using namespace testdrv;
  switch (code) {
    case kEcho:
      if (in == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // An output larger than the input is fine and its tail stays as it was; 8 bytes in and room
      // for 4 copies nothing.
      if (out == nullptr || out_length < in_length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(out, in, in_length);
      *actual = in_length;
      return TRUE;
    case kFail: {
      DWORD error = 0;
      if (in == nullptr || in_length != 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // Copied bytewise because a byte buffer promises no alignment for a DWORD.
      std::memcpy(&error, in, 4);
      SetLastError(error);
      return FALSE;
    }
    case kAnswerInInput:
      if (in == nullptr || in_length < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // The reply travels in the input buffer, so a caller sees it only if changes to that buffer
      // come back to it.
      for (DWORD i = 0; i < 4; ++i) in[i] = static_cast<BYTE>(0xA0 + i);
      return TRUE;
    case kCaller: {
      if (out == nullptr || out_length < 4) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      DWORD pid = GetCallerProcessId();
      std::memcpy(out, &pid, 4);
      *actual = 4;
      return TRUE;
    }
    case kSizedOutput: {
      // The caller states in the output buffer's first word how much of it to fill.
      DWORD size = 0;
      if (out == nullptr || out_length < 4) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(&size, out, 4);
      // A size below 4 would wrap the unsigned size - 4 below. Exactly 4 is valid and fills
      // nothing; 16 in a 32-byte buffer fills bytes 4 to 15, reports 16 and leaves the rest alone.
      if (size < 4 || size > out_length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      std::memset(out + 4, 0x5A, size - 4);
      *actual = size;
      return TRUE;
    }
    case kCrash:
      // abort does not return, so control cannot run on into the next case.
      std::abort();
    case kMapOutside: {
      // A pointer that is not the caller's: the driver's own memory.
      static BYTE own[16];
      return MapCallerPtr(own, sizeof own) == nullptr ? TRUE : FALSE;
    }
    // The first DWORD of the record selects its layout. Sub-code 3026 has a length at offset 8 and
    // an 8-byte pointer at 12, hence at least 20 bytes; 4245 has three pointers and needs 28.
    // Other codes, and records too short for theirs, get ERROR_NOT_SUPPORTED.
    case kRilDevSpecific: {
      if (in == nullptr || in_length < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      DWORD sub = 0;
      std::memcpy(&sub, in, 4);
      std::string answer;
      if (sub == 3026 && in_length >= 20) {
        DWORD n = 0;
        CallerPtr p = 0;
        std::memcpy(&n, in + 8, 4);
        std::memcpy(&p, in + 12, 8);
        auto* bytes = static_cast<const char*>(MapCallerPtr(reinterpret_cast<void*>(p), n));
        if (bytes == nullptr) return FALSE;
        answer.assign(bytes, n);
      } else if (sub == 4245 && in_length >= 28) {
        // The pointers are packed without padding at 4, 12 and 20, so they are copied out rather
        // than read in place. Strings a, b and c come back as a|b|c|.
        for (uint32_t offset : {4u, 12u, 20u}) {
          CallerPtr p = 0;
          std::memcpy(&p, in + offset, 8);
          const auto* text = static_cast<const char*>(MapCallerPtr(reinterpret_cast<void*>(p), 1));
          if (text == nullptr) return FALSE;
          answer += std::string(text) + "|";
        }
      } else {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
      }
      // The answer is complete before its size is compared, so a short output buffer receives
      // nothing instead of a cut-off part.
      if (out_length < answer.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(out, answer.data(), answer.size());
      *actual = static_cast<DWORD>(answer.size());
      return TRUE;
    }
    case kGpsApiCall: {
      // Function 4: fill the caller's 332-byte GPS_DEVICE through the record's pointer.
      if (in == nullptr || in_length < 16) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      CallerPtr p = 0;
      std::memcpy(&p, in + 8, 8);
      auto* state = static_cast<BYTE*>(MapCallerPtr(reinterpret_cast<void*>(p), 332));
      if (state == nullptr) return FALSE;
      // Adding 1 makes the result depend on the bytes the caller supplied, so it shows both
      // reading and writing through the mapping. A byte of 0xFF wraps to 0.
      for (int i = 0; i < 332; ++i) state[i] = static_cast<BYTE>(state[i] + 1);
      return TRUE;
    }
    case IOCTL_PSL_NOTIFY: {
      DEVICE_PSL_NOTIFY notice{};
      // The length must match exactly and is tested first, so the copy never runs with a record of
      // another size.
      if (in_length != sizeof notice || !CeSafeCopyMemory(&notice, in, sizeof notice)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      Journal(file->device->name + " ProcessEnded " + std::to_string(notice.dwProcessId) +
              " flags " + std::to_string(notice.dwFlags));
      return TRUE;
    }
    case IOCTL_POWER_CAPABILITIES:
      if (out == nullptr || out_length < 48) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memset(out, 0, 48);
      // Bits 0 and 4 are set, 0x01 + 0x10; the other 47 bytes stay zero.
      out[0] = 0x11;  // DeviceDx: D0 and D4
      *actual = 48;
      return TRUE;
    default:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
}

void PowerUp(DWORD_PTR context) { Journal(Dev(context)->name + " PowerUp"); }
void PowerDown(DWORD_PTR context) { Journal(Dev(context)->name + " PowerDown"); }

}  // namespace

// Pastes the prefix onto each exported name and forwards to the shared functions above. Both
// prefixes therefore behave alike, and only the registry name tells their journal lines apart.
#define TESTDRV_EXPORTS(P)                                                                 \
  extern "C" DWORD_PTR P##_Init(LPCWSTR k, LPCVOID p) { return Init(k, p); }              \
  extern "C" BOOL P##_Deinit(DWORD_PTR c) { return Deinit(c); }                           \
  extern "C" DWORD_PTR P##_Open(DWORD_PTR c, DWORD a, DWORD s) { return Open(c, a, s); }  \
  extern "C" BOOL P##_Close(DWORD_PTR c) { return Close(c); }                             \
  extern "C" DWORD P##_Read(DWORD_PTR c, LPVOID b, DWORD n) { return Read(c, b, n); }     \
  extern "C" DWORD P##_Write(DWORD_PTR c, LPCVOID b, DWORD n) { return Write(c, b, n); }  \
  extern "C" DWORD P##_Seek(DWORD_PTR c, LONG a, DWORD m) { return Seek(c, a, m); }       \
  extern "C" BOOL P##_IOControl(DWORD_PTR c, DWORD code, PBYTE i, DWORD il, PBYTE o,      \
                                DWORD ol, PDWORD act) {                                   \
    return IOControl(c, code, i, il, o, ol, act);                                         \
  }                                                                                       \
  extern "C" void P##_PowerUp(DWORD_PTR c) { PowerUp(c); }                                \
  extern "C" void P##_PowerDown(DWORD_PTR c) { PowerDown(c); }

TESTDRV_EXPORTS(TST)
TESTDRV_EXPORTS(TSX)
