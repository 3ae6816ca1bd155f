#include "ims/runtime/shell/ipc.h"

#include <cstring>

#include "ims/runtime/shell/log.h"
#include "platform/window/window.h"

namespace ims::shell {

MSGQUEUEOPTIONS QueueOptions(bool read_access) {
  return MSGQUEUEOPTIONS{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 1,
                         sizeof(ovx_vxbr_mq_msg_st), read_access ? TRUE : FALSE};
}

IPCHandler::IPCHandler(const char16_t* read_queue) {
  MSGQUEUEOPTIONS options = QueueOptions(true);
  queue_ = CreateMsgQueue(reinterpret_cast<LPCWSTR>(read_queue), &options);
  stop_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &IPCHandler::ReaderThread, this, 0, nullptr);
}

IPCHandler::~IPCHandler() {
  if (stop_) SetEvent(stop_);
  if (thread_) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (queue_) CloseMsgQueue(queue_);
  if (stop_) CloseHandle(stop_);
}

void IPCHandler::SetCallback(void* owner, IpcCallback callback) {
  owner_.store(owner);
  callback_.store(callback);
}

DWORD IPCHandler::ReaderThread(LPVOID self) {
  static_cast<IPCHandler*>(self)->ReadLoop();
  return 0;
}

void IPCHandler::ReadLoop() {
  for (;;) {
    const HANDLE waits[2] = {queue_, stop_};
    // A missing queue makes the wait fail at once, which ends the thread.
    if (!queue_ || WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
    ovx_vxbr_mq_msg_st record{};
    DWORD bytes = 0;
    DWORD flags = 0;
    // The record is read at its full size; a shorter one is consumed and skipped.
    if (!ReadMsgQueue(queue_, &record, sizeof record, &bytes, INFINITE, &flags) ||
        bytes != sizeof record) {
      continue;
    }
    if (IpcCallback callback = callback_.load()) {
      SIGCORE_LOG("[Sigcore] IPC - Message received in queue...");
      callback(owner_.load(), record.id, record.param);
    } else {
      SIGCORE_LOG("[Sigcore] IPC - No callback specified, no action taken");
    }
  }
}

HANDLE IPCHandler::OpenWriteQueue(const char16_t* write_queue) {
  MSGQUEUEOPTIONS options = QueueOptions(false);
  HANDLE queue = CreateMsgQueue(reinterpret_cast<LPCWSTR>(write_queue), &options);
  if (!queue) MessageBox(nullptr, u"fail", u"Queue", MB_OK);
  return queue;
}

HRESULT IPCHandler::Send(uint32_t id, uint32_t param, const char* text,
                         const char16_t* write_queue) {
  HANDLE queue = OpenWriteQueue(write_queue);
  if (!queue) return E_FAIL;
  ovx_vxbr_mq_msg_st record{};
  record.id = id;
  record.param = param;
  if (text) std::strncpy(record.text, text, kMqTextSize - 1);
  const BOOL written = WriteMsgQueue(queue, &record, sizeof record, INFINITE, 0);
  CloseMsgQueue(queue);
  // The caller learns whether the record went out (a write to a queue without a reader is
  // dropped by the platform).
  return written ? S_OK : E_FAIL;
}

}  // namespace ims::shell
