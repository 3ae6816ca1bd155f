// Serial ports of the radio tools: `BB_CComm`, a blocking port with open, close, read and write,
// and `BB_CCommRx`, the same port with a read thread that hands every chunk received to
// `OnReceive`.
//
// Threading: `OnReceive` runs on the port's read thread. Writes may come from any thread while
// the port is open. `ClosePort` may be called from any thread, the read thread's own
// `OnReceive` included: from another thread it wakes the reader and waits for it to end, so the
// handle is never closed under a read; from the read thread the reader ends when `OnReceive`
// returns.
//
// Writes that the driver takes no bytes of are retried every retry pause, but not without end:
// a write that makes no progress for `kStallLimitMs` on the host clock, or whose port is being
// closed, ends with failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/serial/serial.h"

namespace radio::tools {

class BB_CComm {
 public:
  static constexpr int32_t kUnlimitedRetries = 0x7FFFFFFF;
  static constexpr DWORD kRetryPauseMs = 10;
  static constexpr DWORD kStallLimitMs = 5000;

  BB_CComm();
  virtual ~BB_CComm();
  BB_CComm(const BB_CComm&) = delete;
  BB_CComm& operator=(const BB_CComm&) = delete;

  // Opens `name` ("COM1:"; a name shorter than 3 characters or null reopens the stored one) at
  // `baud` with the settings and time-outs held, raises DTR and RTS and waits for received
  // characters. Returns the handle, or null when a step failed (each failure on the debug output).
  virtual HANDLE OpenPort(const char16_t* name, DWORD baud);
  virtual void ClosePort();
  virtual bool IsOpen() const;
  // One read of at most `size` bytes (the time-outs decide how long it waits).
  virtual bool ReadBlock(void* buffer, DWORD size, DWORD* read);
  // Writes all `length` bytes; `written` (when given) receives how many went out.
  virtual bool WriteBlock(const void* bytes, DWORD length, DWORD* written);

  DCB& Settings() { return dcb_; }
  COMMTIMEOUTS& Timeouts() { return timeouts_; }
  const std::u16string& PortName() const { return name_; }
  // 0 disables writing.
  void SetRetryLimit(int32_t limit) { retry_limit_ = limit; }

 protected:
  HANDLE Handle() const { return handle_.load(); }
  // Closes the handle (no reader involved).
  void CloseHandleNow();
  // Set while a close is in progress: pending writes stop retrying, the reader stops.
  std::atomic<bool> closing_{false};

 private:
  std::atomic<HANDLE> handle_{nullptr};
  // Reads and writes hold it shared, closing holds it exclusively.
  mutable std::shared_mutex io_;
  std::u16string name_ = u"COM1:";
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  std::atomic<int32_t> retry_limit_{kUnlimitedRetries};
};

// A derived class that overrides `OnReceive` calls `ClosePort` in its own destructor, so that
// the reader has ended before the derived part is gone.
class BB_CCommRx : public BB_CComm {
 public:
  BB_CCommRx();
  ~BB_CCommRx() override;

  // Closes, opens, then starts the read thread (also when the open failed: it ends at once).
  HANDLE OpenPort(const char16_t* name, DWORD baud) override;
  void ClosePort() override;
  // Replaces the receive buffer (size + 2 zeroed bytes); 0 leaves none. Returns the size. Only
  // while the port is closed.
  virtual DWORD SetReadBufferSize(DWORD size);
  DWORD ReadBufferSize() const { return static_cast<DWORD>(buffer_size_); }

 protected:
  // Runs on the read thread for every chunk received.
  virtual void OnReceive(const uint8_t* bytes, DWORD length);
  // Priority of the read thread on the 0..255 scale; negative keeps the normal one.
  void SetReaderPriority(int priority) { reader_priority_ = priority; }

 private:
  static DWORD ReadThread(void* self);
  DWORD ReadLoop();
  void JoinReader();

  std::mutex thread_lock_;
  HANDLE thread_ = nullptr;
  std::atomic<DWORD> reader_id_{0};
  // Changed by every close: a reader of an earlier opening ends.
  std::atomic<uint64_t> generation_{0};
  std::vector<uint8_t> buffer_;
  size_t buffer_size_ = 0;
  int reader_priority_ = -1;
};

}  // namespace radio::tools
