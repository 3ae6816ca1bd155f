/*
 * Moves bytes over a serial port, with blocking calls and optionally with a reader thread. Opening
 * configures a fresh handle and publishes it in handle_ only when every step has succeeded; the
 * reading class then starts a thread that waits for received characters and passes each chunk to
 * OnReceive. Reads and writes share the lock io_, and closing takes it exclusively, so a handle is
 * not closed under a transfer. A close first raises closing_ and changes generation_, then wakes
 * the reader, so that a woken thread finds a reason to stop.
 */
#include "radio/tools/common/comm.h"

#include <cstring>

#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace radio::tools {

BB_CComm::BB_CComm() {
  dcb_.DCBlength = sizeof(DCB);
  dcb_.BaudRate = CBR_115200;
  dcb_.fBinary = 1;
  dcb_.fParity = 1;
  dcb_.fDtrControl = DTR_CONTROL_ENABLE;
  dcb_.fTXContinueOnXoff = 1;
  dcb_.fRtsControl = RTS_CONTROL_ENABLE;
  dcb_.ByteSize = 8;
  dcb_.Parity = NOPARITY;
  dcb_.StopBits = ONESTOPBIT;
  // MAXDWORD here with both total read time-outs at zero makes ReadFile return at once with
  // whatever has already arrived, possibly nothing.
  timeouts_.ReadIntervalTimeout = MAXDWORD;
  // A write gives up after 100 ms and may then have taken only part of the bytes, or none;
  // WriteBlock carries on from there.
  timeouts_.WriteTotalTimeoutConstant = 100;
}

BB_CComm::~BB_CComm() { CloseHandleNow(); }

// ClosePort is virtual, so on a reading port this also stops the reader. It leaves closing_ set,
// and only a fully successful open clears it again.
HANDLE BB_CComm::OpenPort(const char16_t* name, DWORD baud) {
  ClosePort();
  // A usable name replaces the stored one, cut to 31 characters, and is kept even if the open then
  // fails.
  if (name != nullptr && platform::WideLength(name) >= 3) name_ = std::u16string(platform::WideView(name).substr(0, 31));
  HANDLE h = CreateFile(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  dcb_.BaudRate = baud;
  const char* failed = nullptr;
  if (!SetCommState(h, &dcb_)) {
    failed = "\r\n BB_CComm::OpenPort(), SetCommState() Fail! LastError=0x%x.";
  } else if (!EscapeCommFunction(h, SETDTR)) {
    failed = "\r\n BB_CComm::OpenPort(), EscapeCommFunction(SETDTR) Fail! LastError=0x%x.";
  } else if (!EscapeCommFunction(h, SETRTS)) {
    failed = "\r\n BB_CComm::OpenPort(), EscapeCommFunction(SETRTS) Fail! LastError=0x%x.";
  } else if (!SetCommTimeouts(h, &timeouts_)) {
    failed = "\r\n BB_CComm::OpenPort(), SetCommTimeouts() Fail! LastError=0x%x.";
  } else if (!SetCommMask(h, EV_RXCHAR)) {
    failed = "\r\n BB_CComm::OpenPort(), SetCommMask(EV_RXCHAR) Fail! LastError=0x%x.";
  }
  if (failed != nullptr) {
    // Saved first, because the calls that follow may change the last error.
    DWORD error = GetLastError();
    platform::DebugPrintf(failed, static_cast<unsigned>(error));
    CloseHandle(h);
    return nullptr;
  }
  // Cleared before the handle is published; otherwise a writer could see the new handle and still
  // fail as if the port were closing.
  closing_ = false;
  handle_ = h;
  return h;
}

// The exclusive lock waits for a ReadFile or WriteFile in progress. The exchange hands the handle
// to one caller only, so repeated closes are harmless.
void BB_CComm::CloseHandleNow() {
  std::unique_lock lock(io_);
  HANDLE h = handle_.exchange(nullptr);
  if (h != nullptr) CloseHandle(h);
}

void BB_CComm::ClosePort() {
  // Raised before waiting for the lock, so a writer between retries gives up instead of trying
  // again.
  closing_ = true;
  CloseHandleNow();
}

bool BB_CComm::IsOpen() const {
  HANDLE h = handle_.load();
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// Success with 0 bytes is possible when nothing has arrived, so callers must check the count as
// well. A failed read reports 0.
bool BB_CComm::ReadBlock(void* buffer, DWORD size, DWORD* read) {
  DWORD got = 0;
  BOOL ok = FALSE;
  {
    std::shared_lock lock(io_);
    HANDLE h = handle_.load();
    if (h != nullptr) {
      ok = ReadFile(h, buffer, size, &got, nullptr);
    } else {
      SetLastError(ERROR_INVALID_HANDLE);
    }
  }
  if (!ok) {
    got = 0;
    platform::DebugPrintf("\r\n BB_CComm::ReadBlock(), PortName=\"%s\", ReadFile(), LastErr=0x%x.",
                          platform::ToUtf8(name_).c_str(), static_cast<unsigned>(GetLastError()));
  }
  if (read != nullptr) *read = got;
  return ok;
}

// Loops until everything is taken: of 10 bytes the driver may take 6, then none, then 4, using
// three attempts. Attempts that make progress count towards the retry limit too. A length of 0
// succeeds without touching the port, unless writing is disabled.
bool BB_CComm::WriteBlock(const void* bytes, DWORD length, DWORD* written) {
  if (written != nullptr) *written = 0;
  int32_t limit = retry_limit_;
  if (limit <= 0) return false;
  const auto* p = static_cast<const uint8_t*>(bytes);
  DWORD done = 0;
  BOOL ok = TRUE;
  uint64_t last_progress = platform::MonotonicMs();
  for (int32_t attempt = 0; attempt < limit && done < length; ++attempt) {
    DWORD took = 0;
    {
      // Held for one attempt only and released before the sleep, so a close can get in between
      // retries.
      std::shared_lock lock(io_);
      HANDLE h = handle_.load();
      if (h == nullptr || closing_) {
        SetLastError(ERROR_INVALID_HANDLE);
        ok = FALSE;
      } else {
        ok = WriteFile(h, p + done, length - done, &took, nullptr);
      }
    }
    if (!ok) {
      platform::DebugPrintf("\r\n BB_CComm::WriteBlock() Error!!! PortName=\"%s\", LastErr=0x%x.",
                            platform::ToUtf8(name_).c_str(), static_cast<unsigned>(GetLastError()));
      break;
    }
    if (took > 0) {
      done += took;
      last_progress = platform::MonotonicMs();
      continue;
    }
    // Measured from the last byte taken, not from the start, so a slow but moving write may last
    // longer than the limit.
    if (platform::MonotonicMs() - last_progress >= kStallLimitMs) {
      platform::DebugPrintf("\r\n BB_CComm::WriteBlock() PortName=\"%s\" takes no bytes, %u of %u written.",
                            platform::ToUtf8(name_).c_str(), static_cast<unsigned>(done),
                            static_cast<unsigned>(length));
      ok = FALSE;
      break;
    }
    Sleep(kRetryPauseMs);
  }
  // Set on failure as well, so the caller learns how much went out before the error.
  if (written != nullptr) *written = done;
  return ok && done == length;
}

BB_CCommRx::BB_CCommRx() { SetReadBufferSize(2048); }

BB_CCommRx::~BB_CCommRx() { ClosePort(); }

DWORD BB_CCommRx::SetReadBufferSize(DWORD size) {
  buffer_.clear();
  buffer_.shrink_to_fit();
  buffer_size_ = 0;
  if (size == 0) return 0;
  // The extra bytes leave room for the zero that ReadLoop writes after the data: with size 2048 a
  // full read puts it at index 2048.
  buffer_.assign(static_cast<size_t>(size) + 2, 0);
  buffer_size_ = size;
  return size;
}

HANDLE BB_CCommRx::OpenPort(const char16_t* name, DWORD baud) {
  ClosePort();
  HANDLE h = BB_CComm::OpenPort(name, baud);
  std::lock_guard lock(thread_lock_);
  if (thread_ != nullptr) {
    // Reopened from the read thread itself: that reader ends on the generation change.
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  DWORD id = 0;
  // Created suspended so that reader_id_ and the priority are in place before OnReceive can run.
  // Without the id, a ClosePort from OnReceive would wait for its own thread.
  thread_ = CreateThread(nullptr, 0, &BB_CCommRx::ReadThread, this, CREATE_SUSPENDED, &id);
  if (thread_ == nullptr) {
    platform::DebugPrintf("\r\n BB_CCommRx::OpenPort(), hReadThread=0x%x, LastErr=0x%x.", 0u,
                          static_cast<unsigned>(GetLastError()));
    CloseHandleNow();
    return nullptr;
  }
  reader_id_ = id;
  if (reader_priority_ >= 0) CeSetThreadPriority(thread_, reader_priority_);
  ResumeThread(thread_);
  return h;
}

// Both stop signals are set before the reader is woken, so it cannot go back to waiting on the
// strength of the old state.
void BB_CCommRx::ClosePort() {
  closing_ = true;
  ++generation_;
  {
    HANDLE h = Handle();
    // An empty mask ends the reader's wait; closing the handle ends one that begins after it.
    if (h != nullptr) SetCommMask(h, 0);
  }
  // Joining here would make the thread wait for itself forever.
  if (GetCurrentThreadId() == reader_id_) {
    // On the read thread: the loop sees the close when OnReceive returns.
    CloseHandleNow();
    return;
  }
  CloseHandleNow();
  JoinReader();
}

// The lock is held through the wait, so of two closing threads the second finds no thread left.
// Resetting the id matters because the system may give it to another thread later.
void BB_CCommRx::JoinReader() {
  std::lock_guard lock(thread_lock_);
  if (thread_ == nullptr) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  reader_id_ = 0;
}

void BB_CCommRx::OnReceive(const uint8_t*, DWORD) {}

DWORD BB_CCommRx::ReadThread(void* self) { return static_cast<BB_CCommRx*>(self)->ReadLoop(); }

DWORD BB_CCommRx::ReadLoop() {
  const uint64_t generation = generation_;
  // The generation catches a port reopened from within OnReceive, where the handle is valid and
  // closing_ is false again. OpenPort closes twice, here and in the base class, so a reader
  // started at 2 then sees 4 and ends.
  auto current = [&] { return IsOpen() && !closing_ && generation_ == generation; };
  while (current()) {
    HANDLE h = Handle();
    DWORD events = 0;
    // Clearing the mask ends the wait with no events. The state is checked again because the wait
    // may have lasted through a close.
    if (h == nullptr || !WaitCommEvent(h, &events, nullptr) || events == 0 || !current()) break;
    // Without a buffer the loop keeps waiting and reads nothing.
    if ((events & EV_RXCHAR) == 0 || buffer_size_ == 0) continue;
    DWORD got = 0;
    if (ReadBlock(buffer_.data(), static_cast<DWORD>(buffer_size_), &got) && got > 0) {
      // Ends the chunk with a zero so that OnReceive can treat it as a string; the length passed
      // does not count it.
      buffer_[got] = 0;
      OnReceive(buffer_.data(), got);
    }
  }
  return 1;
}

}  // namespace radio::tools
