#include "radio/ril/host/serial_port.h"

#include <chrono>
#include <thread>

#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/serial/serial.h"

namespace ril {
namespace {

// A read whose far end has gone returns at once with nothing; this many in a row mean the port
// is lost (a silent modem makes reads last their whole time instead).
constexpr int kEmptyReadsForLoss = 3;
// A gap this long after a byte ends a read, so answers reach the splitter without delay.
constexpr DWORD kReadIntervalMs = 2;

}  // namespace

void* SerialModemPort::OpenOnce(const std::u16string& name, uint32_t baud) {
  HANDLE port = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return port;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(port, &dcb)) {
    dcb.BaudRate = baud ? baud : CBR_115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    SetCommState(port, &dcb);
  }
  COMMTIMEOUTS write_limit{MAXDWORD, 0, 0, 0, 5000};
  SetCommTimeouts(port, &write_limit);
  EscapeCommFunction(port, SETDTR);
  // Character received, carrier change, break and error: what a data application waiting for a
  // comm event on the virtual data port hears of.
  SetCommMask(port, EV_RXCHAR | EV_RLSD | EV_BREAK | EV_ERR);
  return port;
}

std::unique_ptr<SerialModemPort> SerialModemPort::Open(const std::u16string& name, uint32_t baud, uint32_t attempts,
                                                       uint32_t retry_ms) {
  platform::serial::InstallPorts();
  HANDLE port = INVALID_HANDLE_VALUE;
  for (uint32_t i = 0; i < attempts && port == INVALID_HANDLE_VALUE; ++i) {
    if (i) platform::SleepMs(retry_ms);
    port = OpenOnce(name, baud);
  }
  if (port == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<SerialModemPort>(new SerialModemPort(port, name, baud));
}

bool SerialModemPort::Reopen() {
  std::unique_lock lock(handle_mutex_);
  if (interrupted_) return false;
  if (handle_ != INVALID_HANDLE_VALUE) DeviceCloseHandle(handle_);
  handle_ = OpenOnce(name_, baud_);
  early_empty_reads_ = 0;
  return handle_ != INVALID_HANDLE_VALUE;
}

SerialModemPort::~SerialModemPort() {
  if (handle_ != INVALID_HANDLE_VALUE) DeviceCloseHandle(handle_);
}

bool SerialModemPort::Write(std::string_view bytes) {
  std::shared_lock lock(handle_mutex_);
  if (interrupted_ || handle_ == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

bool SerialModemPort::Read(std::string& out, uint32_t timeout_ms) {
  std::shared_lock lock(handle_mutex_);
  if (interrupted_) return true;
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  COMMTIMEOUTS t{kReadIntervalMs, 0, timeout_ms ? timeout_ms : 1, 0, 5000};
  if (!SetCommTimeouts(handle_, &t)) return false;
  char buffer[1024];
  DWORD got = 0;
  const uint64_t start_ms = platform::MonotonicMs();
  if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) return interrupted_.load();
  if (got > 0) {
    early_empty_reads_ = 0;
    out.append(buffer, got);
    return true;
  }
  const uint64_t elapsed_ms = platform::MonotonicMs() - start_ms;
  if (!interrupted_ && timeout_ms >= 20 && elapsed_ms < timeout_ms / 4) {
    if (++early_empty_reads_ >= kEmptyReadsForLoss) return false;
  } else {
    early_empty_reads_ = 0;
  }
  return true;
}

bool SerialModemPort::IoControl(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                                uint32_t& actual) {
  std::shared_lock lock(handle_mutex_);
  DWORD got = 0;
  bool ok = DeviceIoControl(handle_, code, const_cast<void*>(in), in_size, out, out_size, &got, nullptr);
  actual = got;
  return ok;
}

void SerialModemPort::Interrupt() {
  interrupted_ = true;
  std::shared_lock lock(handle_mutex_);
  PurgeComm(handle_, PURGE_RXABORT | PURGE_TXABORT);
}

}  // namespace ril
