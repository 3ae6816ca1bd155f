// Smdport.dll: SMD7: of the simulated modem.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "hardware/modem/smd_port.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/types.h"

namespace {

// Implements a serial-style port as one in-memory byte queue: writers append at the end and the
// single reader takes from the front. SMD_Open hands out a context that tells the two sides apart,
// and reads and writes check it. The entry points that touch the shared Port hold its mutex for
// the whole call. SMD_IOControl answers the usual serial port queries, mostly with fixed records,
// and can also make reads fail or report how many were tried.
constexpr DWORD kGetWaitMask = 0x1B0024;
constexpr DWORD kGetCommStatus = 0x1B0030;
constexpr DWORD kGetModemStatus = 0x1B0034;
constexpr DWORD kGetProperties = 0x1B0038;
constexpr DWORD kGetTimeouts = 0x1B0040;
constexpr DWORD kGetDcb = 0x1B0050;
// The contexts must not be 0, which SMD_Open returns for failure.
constexpr DWORD kReaderContext = 1;
constexpr DWORD kWriterContext = 2;

struct Port {
  std::mutex lock;
  std::deque<uint8_t> bytes;
  bool reader_open = false;
  bool fail_reads = false;
  uint32_t reads = 0;
};

// The static is built on first use, and all contexts share this one port.
Port& ThePort() {
  static Port port;
  return port;
}

// Copies the whole record or nothing; on failure the returned count is left untouched.
BOOL Answer(PBYTE out, DWORD out_size, PDWORD returned, const void* record, DWORD size) {
  if (out == nullptr || out_size < size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(out, record, size);
  if (returned != nullptr) *returned = size;
  return TRUE;
}

}  // namespace

extern "C" {

DWORD_PTR SMD_Init(LPCWSTR, LPCVOID) { return 1; }

// Only the queued bytes go; the reader flag, the forced failure and the read count remain.
BOOL SMD_Deinit(DWORD_PTR) {
  Port& p = ThePort();
  std::lock_guard guard(p.lock);
  p.bytes.clear();
  return TRUE;
}

DWORD_PTR SMD_Open(DWORD_PTR, DWORD access, DWORD) {
  Port& p = ThePort();
  std::lock_guard guard(p.lock);
  // Write access is tested first, so an open for both reading and writing becomes a writer.
  // Writers are not limited, readers to one at a time.
  if ((access & GENERIC_WRITE) != 0) return kWriterContext;
  if (p.reader_open) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return 0;
  }
  p.reader_open = true;
  return kReaderContext;
}

BOOL SMD_Close(DWORD_PTR context) {
  Port& p = ThePort();
  std::lock_guard guard(p.lock);
  // Only the reader's close frees the reading side for the next open.
  if (context == kReaderContext) p.reader_open = false;
  return TRUE;
}

DWORD SMD_Read(DWORD_PTR context, LPVOID buffer, DWORD length) {
  Port& p = ThePort();
  std::lock_guard guard(p.lock);
  // Counted before the checks, so refused reads are included.
  ++p.reads;
  if (context != kReaderContext || p.fail_reads || (buffer == nullptr && length != 0)) {
    SetLastError(ERROR_GEN_FAILURE);
    return static_cast<DWORD>(-1);
  }
  // Never waits: asking for 10 bytes with 4 queued returns 4, and an empty queue returns 0.
  const size_t n = std::min<size_t>(length, p.bytes.size());
  std::copy_n(p.bytes.begin(), n, static_cast<uint8_t*>(buffer));
  p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<DWORD>(n);
}

DWORD SMD_Write(DWORD_PTR context, LPCVOID buffer, DWORD length) {
  Port& p = ThePort();
  std::lock_guard guard(p.lock);
  if (context != kWriterContext || (buffer == nullptr && length != 0)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  p.bytes.insert(p.bytes.end(), bytes, bytes + length);
  // Past the capacity the oldest bytes are dropped, yet the writer is still told that its full
  // length was written.
  if (p.bytes.size() > modem::kSmdPortCapacity)
    p.bytes.erase(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(p.bytes.size() - modem::kSmdPortCapacity));
  return length;
}

BOOL SMD_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                   PDWORD returned) {
  Port& p = ThePort();
  std::lock_guard guard(p.lock);
  switch (code) {
    case kGetWaitMask:
    case kGetModemStatus: {
      const DWORD zero = 0;
      return Answer(out, out_size, returned, &zero, 4);
    }
    case kGetCommStatus: {
      // The third field is the number of bytes waiting to be read.
      const DWORD status[4] = {0, 0, static_cast<DWORD>(p.bytes.size()), 0};
      return Answer(out, out_size, returned, status, sizeof status);
    }
    case kGetProperties: {
      uint8_t props[modem::kSmdPropertiesBytes] = {};
      const uint16_t packet = modem::kSmdPropertiesBytes, version = 2;
      const DWORD max_baud = 0x10000000, provider = 0x00000021, queue = modem::kSmdPortCapacity;
      std::memcpy(props, &packet, 2);
      std::memcpy(props + 2, &version, 2);
      std::memcpy(props + 12, &max_baud, 4);
      std::memcpy(props + 16, &provider, 4);
      std::memcpy(props + 40, &queue, 4);
      return Answer(out, out_size, returned, props, sizeof props);
    }
    case kGetTimeouts: {
      // In COMMTIMEOUTS a maximum read interval with zero totals means that reads return at once,
      // which matches SMD_Read.
      const DWORD timeouts[5] = {0xFFFFFFFF, 0, 0, 0, 0};
      return Answer(out, out_size, returned, timeouts, sizeof timeouts);
    }
    case kGetDcb: {
      uint8_t dcb[28] = {};
      const DWORD length = sizeof dcb, baud = 115200, flags = 1;
      std::memcpy(dcb, &length, 4);
      std::memcpy(dcb + 4, &baud, 4);
      std::memcpy(dcb + 8, &flags, 4);
      dcb[18] = 8;
      return Answer(out, out_size, returned, dcb, sizeof dcb);
    }
    case modem::IOCTL_SMD_FAIL_READS: {
      if (in == nullptr || in_size != 4) return FALSE;
      DWORD on;
      std::memcpy(&on, in, 4);
      // Stays in force until a zero is sent.
      p.fail_reads = on != 0;
      return TRUE;
    }
    case modem::IOCTL_SMD_READ_COUNT:
      return Answer(out, out_size, returned, &p.reads, 4);
    default:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
}

}  // extern "C"
