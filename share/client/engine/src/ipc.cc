/*
 * Moves fixed-size records over two message queues, one for each direction. The constructor opens
 * the inbound queue and starts a reader thread, which waits on the queue and a stop event and
 * hands what it reads to Deliver, which calls the callback. Close signals the event, waits for the
 * thread and then releases the handles. Write needs no object: it opens the outbound queue, sends
 * one record and closes it again.
 */
#include "share/client/engine/src/ipc.h"

#include <cstring>
#include <vector>

#include "platform/window/window.h"
#include "share/client/engine/src/services.h"

namespace share::engine {
namespace {

MSGQUEUEOPTIONS Options(bool read) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  // Lets one end open and use its queue while the other end is absent.
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = 1;
  options.cbMaxMessage = sizeof(QueueRecord);
  options.bReadAccess = read ? TRUE : FALSE;
  return options;
}

}  // namespace

IPCHandler::IPCHandler() {
  MSGQUEUEOPTIONS options = Options(true);
  queue_ = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kVxbrQueue), &options);
  stop_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (stop_ == nullptr) {
    VXBR_LOG("Fail! %d", static_cast<int>(GetLastError()));
  } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
    VXBR_LOG("Warning! The named event object existed!!");
  }
  // The thread starts last because the reader copies queue_ and stop_ once at entry and ends at
  // once if either is null.
  thread_ = CreateThread(nullptr, 0, &IPCHandler::ReaderThread, this, 0, nullptr);
}

IPCHandler::~IPCHandler() { Close(); }

void IPCHandler::SetCallback(void* context, Callback callback) {
  // The context goes in first, so on the first registration a reader that sees the callback also
  // sees its context.
  context_ = context;
  callback_ = callback;
}

void IPCHandler::Close() {
  if (thread_) {
    if (stop_) SetEvent(stop_);
    // Close must not be called from the callback: that runs on the reader thread, which would then
    // wait for itself.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  // The queue closes after the reader ended, so the reader never waits on a closed handle.
  if (queue_) CloseMsgQueue(queue_);
  queue_ = nullptr;
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
}

void IPCHandler::Deliver(const void* bytes, DWORD size) {
  if (size != sizeof(QueueRecord)) return;
  QueueRecord record;
  std::memcpy(&record, bytes, sizeof record);
  // The sender may fill all 260 bytes, so index 259 is forced to zero before the text is used as a
  // C string.
  record.text[sizeof record.text - 1] = 0;
  Callback callback = callback_;
  if (callback) {
    VXBR_LOG("[VXBR] IPC - Message received in queue...");
    callback(context_, record.id, record.param, record.text);
  } else {
    VXBR_LOG("[VXBR] IPC - No callback specified, no action taken");
  }
}

DWORD IPCHandler::ReaderThread(LPVOID param) {
  auto* self = static_cast<IPCHandler*>(param);
  const HANDLE handles[2] = {self->queue_, self->stop_};
  if (handles[0] == nullptr || handles[1] == nullptr) return 0;
  for (;;) {
    // When both handles are signalled the lower index wins, so a queued record is read before the
    // stop is seen.
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0) return 0;
    uint8_t buffer[sizeof(QueueRecord)] = {};
    DWORD bytes = 0, flags = 0;
    if (ReadMsgQueue(self->queue_, buffer, sizeof buffer, &bytes, 0, &flags)) {
      self->Deliver(buffer, bytes);
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      // Left in place, the record would keep the queue signalled and this loop would spin.
      self->DropLongRecord();
    }
  }
}

void IPCHandler::DropLongRecord() {
  // A queue made by another side with larger records: a record longer than ours stays queued
  // until it is read whole, so it is read into a buffer of its size and dropped.
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  if (!GetMsgQueueInfo(queue_, &info) || info.cbMaxMessage == 0) return;
  std::vector<uint8_t> record(info.cbMaxMessage);
  DWORD bytes = 0, flags = 0;
  ReadMsgQueue(queue_, record.data(), static_cast<DWORD>(record.size()), &bytes, 0, &flags);
}

HRESULT IPCHandler::Write(uint32_t id, uint32_t param) {
  MSGQUEUEOPTIONS options = Options(false);
  HANDLE queue = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kImsQueue), &options);
  if (queue == nullptr) {
    MessageBox(nullptr, u"fail", u"Queue", 0);
    return kFail;
  }
  QueueRecord record{};
  record.id = id;
  record.param = param;
  // INFINITE makes the caller wait for as long as the one-record queue is full.
  const BOOL written = WriteMsgQueue(queue, &record, sizeof record, INFINITE, 0);
  CloseMsgQueue(queue);
  return written ? kOk : kFail;
}

}  // namespace share::engine
