/*
 * Passes compressed frames and display descriptors to the KFM1: driver through message queues, and
 * hands the driver's reports to an application callback. The handles, the reader thread and the
 * callback sit in one process-wide state. InitVideoDecoder comes first: until it has opened the
 * device, the control requests return 1, and without their queues the frame functions do too.
 * DecodeVideoAndDisplay and DisplayFrameOut write to their own queues, while the reader thread
 * waits on the third and calls back on its own thread. DeInitVideoDecoder closes the device before
 * it ends the reader and closes the queues.
 */
#include "bsp/clipdec/clipdec.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace bsp::clipdec {
namespace {

struct ClipdecState {
  std::mutex mutex;  // the handles and the saved record between the application and the reader
  HANDLE device = INVALID_HANDLE_VALUE;
  HANDLE video = nullptr;    // read end
  HANDLE decode = nullptr;   // write end
  HANDLE display = nullptr;  // write end
  HANDLE done = nullptr;     // "VdecDecodeDone"
  HANDLE stop_event = nullptr;
  // Set along with stop_event. The event wakes a waiting reader; the flag ends the loop when the
  // callback itself shut things down and the event is already closed.
  std::atomic<uint32_t> stop{0};
  HANDLE reader = nullptr;
  // Lets the shutdown recognise that it runs on the reader thread, inside the callback.
  DWORD reader_id = 0;
  DecoderRecordWire saved{};
  PictureCallback callback = nullptr;
};

ClipdecState& State() {
  static ClipdecState state;
  return state;
}

void Trace(const char* line) { DebugPrint("%s\r\n", line); }

// A queue holds at most four messages, so a writer that finds four unread ones waits for room.
// MSGQUEUE_ALLOW_BROKEN lets a queue exist and take writes while its other end is not open.
HANDLE MakeQueue(uint32_t max_message, bool read) {
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 4, max_message,
                          read ? TRUE : FALSE};
  return CreateMsgQueue(nullptr, &options);
}

// Sends input only: no output buffer and no byte count. Without an open device it returns FALSE
// and the driver is not called.
BOOL Control(ClipdecState& s, uint32_t code, const void* in, DWORD in_length) {
  if (s.device == INVALID_HANDLE_VALUE) return FALSE;
  return DeviceIoControl(s.device, code, const_cast<void*>(in), in_length, nullptr, 0, nullptr,
                         nullptr);
}

// One control request between the entry's "+name" and "-name" lines: 1 without a device, a
// record when one is needed, or when the driver fails it.
uint32_t Request(const char* name, uint32_t code, const uint8_t* record, DWORD length) {
  DebugPrint("+%s\r\n", name);
  // A length of 0 marks a request without a record, so DestroyVideoDisplay may pass null; a null
  // record with length 24 stops here, before the driver.
  const bool ok = (length == 0 || record) && Control(State(), code, record, length);
  DebugPrint("-%s\r\n", name);
  return ok ? 0 : 1;
}

DWORD ReaderMain(LPVOID) {
  ClipdecState& s = State();
  Trace("+DecodedVideoThread");
  HANDLE video, stop_event;
  {
    std::lock_guard lock(s.mutex);
    video = s.video;
    stop_event = s.stop_event;
  }
  uint8_t message[kVideoMessageBytes];
  while (s.stop.load() == 0) {
    // The stop event comes first because the lowest signalled index is reported: with a report
    // also pending, the thread still ends.
    const HANDLE waits[2] = {stop_event, video};
    const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) break;
    DWORD read = 0, flags = 0;
    if (wait != WAIT_OBJECT_0 + 1 || !ReadMsgQueue(video, message, sizeof message, &read, 0, &flags)) {
      DebugPrint("DecodedVideoThread ReadMsgQueue checked %d\r\n", static_cast<int>(GetLastError()));
      break;
    }
    // A short report is filled up with zeros so that nothing from the previous one remains: after
    // a 16-byte read, bytes 16 to 27 are 0 and so is the value at offset 20.
    if (read < sizeof message) std::memset(message + read, 0, sizeof message - read);
    PictureCallback callback;
    {
      // The pointer is copied under the lock and called outside it, so the callback may call
      // functions that take the same mutex, such as DisplayFrameOut.
      std::lock_guard lock(s.mutex);
      callback = s.callback;
    }
    uint32_t value;
    std::memcpy(&value, message + 20, 4);
    if (callback) callback(message, value);
  }
  Trace("-DecodedVideoThread");
  return 0;
}

// Ends the reader (unless it is the caller) and closes the queues; false when one fails to close.
bool StopReaderAndCloseQueues(ClipdecState& s) {
  s.stop.store(1);
  if (s.stop_event) SetEvent(s.stop_event);
  if (s.reader) {
    // A thread waiting for its own end would never return, hence the check. The wait also comes
    // before the lock below, because the reader needs the mutex to fetch the callback.
    if (s.reader_id != GetCurrentThreadId()) WaitForSingleObject(s.reader, INFINITE);
    CloseHandle(s.reader);
    s.reader = nullptr;
  }
  std::lock_guard lock(s.mutex);
  for (HANDLE* queue : {&s.video, &s.decode, &s.display}) {
    if (!*queue) continue;
    // An early return leaves this queue, those after it and the stop event in the state; queues
    // already closed are null and are skipped next time.
    if (!CloseMsgQueue(*queue)) return false;
    *queue = nullptr;
  }
  if (s.stop_event) CloseHandle(s.stop_event);
  s.stop_event = nullptr;
  return true;
}

}  // namespace

// DeInitVideoDecoder goes last because it closes the device that the two destroy requests need.
void DetachProcess() {
  DestroyVideoDisplay();
  DestroyVideoDecoder();
  DeInitVideoDecoder();
}

}  // namespace bsp::clipdec

using namespace bsp::clipdec;

extern "C" {

uint32_t InitVideoDecoder() {
  ClipdecState& s = State();
  Trace("+InitVideoDecoder");
  StopReaderAndCloseQueues(s);  // a second call registers a new set of queues
  // Cleared after the old reader has been stopped and before the new one starts; a flag still at 1
  // would end the new reader at its first check.
  s.stop.store(0);
  // Auto-reset, so one signal releases one wait, and kept over repeated calls. The stop event
  // below is manual-reset and stays signalled once set.
  if (!s.done) s.done = CreateEvent(nullptr, FALSE, FALSE, u"VdecDecodeDone");
  s.stop_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard lock(s.mutex);
    s.video = MakeQueue(kVideoMessageBytes, true);
    if (!s.video) {
      Trace("+InitVideoDecoder Create MsgQueue.hVideoMsgQ failed");
      return 1;
    }
    s.decode = MakeQueue(kDecodeMessageBytes, false);
    if (!s.decode) {
      Trace("+InitVideoDecoder Create MsgQueue.hDecodeMsgQ failed");
      return 1;
    }
    s.display = MakeQueue(kDisplayMessageBytes, false);
    if (!s.display) {
      Trace("+InitVideoDecoder Create MsgQueue.hDisplayMsgQ failed");
      return 1;
    }
  }
  // A device left open by an earlier call is used again, and the new queues are registered on it.
  if (s.device == INVALID_HANDLE_VALUE) {
    s.device = CreateFile(u"KFM1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (s.device == INVALID_HANDLE_VALUE) return 1;
  }
  const QueueHandlesWire queues{reinterpret_cast<uint64_t>(s.video),
                                reinterpret_cast<uint64_t>(s.decode),
                                reinterpret_cast<uint64_t>(s.display)};
  if (!Control(s, kIoctlRegisterQueues, &queues, sizeof queues)) return 1;
  // Started after the driver has accepted the queues, and outside the lock, which the thread takes
  // first to copy its handles.
  s.reader = CreateThread(nullptr, 0, &ReaderMain, nullptr, 0, &s.reader_id);
  if (!s.reader) {
    Trace("+InitVideoDecoder Create hDecodedVideoThread failed");
    return 1;
  }
  CeSetThreadPriority(s.reader, kReaderPriority);
  Trace("-InitVideoDecoder");
  return 0;
}

uint32_t DeInitVideoDecoder() {
  ClipdecState& s = State();
  Trace("+DeInitVideoDecoder");
  s.stop.store(1);
  if (s.done) CloseHandle(s.done);
  s.done = nullptr;
  // Stays 1 when no device was open, even if the queues then close without error.
  uint32_t result = 1;
  if (s.device != INVALID_HANDLE_VALUE) {
    result = Control(s, kIoctlDeinit, nullptr, 0) ? 0 : 1;
    CloseHandle(s.device);
    s.device = INVALID_HANDLE_VALUE;
  }
  if (!StopReaderAndCloseQueues(s)) return 1;
  Trace("-DeInitVideoDecoder");
  return result;
}

uint32_t CreateVideoDecoder(const DecoderRecord* record) {
  ClipdecState& s = State();
  Trace("+CreateVideoDecoder");
  uint32_t result = 1;
  if (record && s.device != INVALID_HANDLE_VALUE) {
    DecoderRecordWire wire{};
    wire.buffer = reinterpret_cast<uint64_t>(record->buffer);
    std::memcpy(wire.words, record->words, sizeof wire.words);
    wire.callback = reinterpret_cast<uint64_t>(record->callback);
    {
      // The callback is stored before the request goes out, so a report that follows at once
      // already finds it. The reader calls this copy, not the address in the wire record.
      std::lock_guard lock(s.mutex);
      s.saved = wire;
      s.callback = record->callback;
    }
    result = Control(s, kIoctlCreateDecoder, &wire, sizeof wire) ? 0 : 1;
  }
  Trace("-CreateVideoDecoder");
  return result;
}

// Sends just the control request; the queues, the reader and the stored callback stay as they are.
uint32_t DestroyVideoDecoder() {
  ClipdecState& s = State();
  Trace("+DestroyVideoDecoder");
  uint32_t result = 1;
  if (s.device == INVALID_HANDLE_VALUE) {
    Trace("DestroyVideoDecoder failed");
  } else {
    result = Control(s, kIoctlDestroyDecoder, nullptr, 0) ? 0 : 1;
  }
  Trace("-DestroyVideoDecoder");
  return result;
}

uint32_t CreateVideoDisplay(const uint8_t* record) {
  return Request("CreateVideoDisplay", kIoctlCreateDisplay, record, kControlRecordBytes);
}

uint32_t DestroyVideoDisplay() {
  return Request("DestroyVideoDisplay", kIoctlDestroyDisplay, nullptr, 0);
}

uint32_t SetDisplayAttribute(const uint8_t* record) {
  return Request("SetDisplayAttribute", kIoctlSetDisplayAttribute, record, kControlRecordBytes);
}

uint32_t DecodeVideoAndDisplay(const FrameRecord* frame) {
  ClipdecState& s = State();
  // A length of 51200 passes and 51201 does not. An empty frame is accepted even with null data
  // and goes out as zeros with length 0.
  if (!frame || frame->length > kMaxFrameBytes || (frame->length && !frame->data)) {
    bsp::DebugPrint("DecodeVideoAndDisplay, frame refused, %u\r\n", frame ? frame->length : 0u);
    return 1;
  }
  std::vector<uint8_t> message(kDecodeMessageBytes, 0);
  if (frame->length) std::memcpy(message.data(), frame->data, frame->length);
  // The trailer has fixed offsets whatever the frame's length: length at 51200, word2 at 51204,
  // word3 at 51208, which makes 51212 bytes. A 1000-byte frame therefore still fills a whole
  // message, with zeros from byte 1000 up to the trailer.
  std::memcpy(message.data() + kMaxFrameBytes, &frame->length, 4);
  std::memcpy(message.data() + kMaxFrameBytes + 4, &frame->word2, 4);
  std::memcpy(message.data() + kMaxFrameBytes + 8, &frame->word3, 4);
  HANDLE decode, done;
  {
    // Only the copying is locked; holding the mutex through the waits below would block the reader
    // before its callback.
    std::lock_guard lock(s.mutex);
    decode = s.decode;
    done = s.done;
  }
  if (!decode) {
    bsp::DebugPrint("DecodeVideoAndDisplay, WriteMsgQueue Fail, %d\r\n", static_cast<int>(ERROR_INVALID_HANDLE));
    return 1;
  }
  // The write end is signalled while the queue has room, so this blocks as long as the queue is
  // full.
  WaitForSingleObject(decode, INFINITE);
  if (!WriteMsgQueue(decode, message.data(), kDecodeMessageBytes, 0, 0)) {
    bsp::DebugPrint("DecodeVideoAndDisplay, WriteMsgQueue Fail, %d\r\n", static_cast<int>(GetLastError()));
    return 1;
  }
  // The outcome is not examined: after a time-out the frame still counts as sent.
  if (done) WaitForSingleObject(done, kDecodeDoneWaitMs);
  return 0;
}

// Like DecodeVideoAndDisplay, it waits for room in the queue, but not for any completion signal
// from the driver. The descriptor takes bytes 0 to 19, a and b the words at 20 and 24.
uint32_t DisplayFrameOut(const uint8_t* descriptor, uint32_t a, uint32_t b) {
  ClipdecState& s = State();
  uint8_t message[kDisplayMessageBytes] = {};
  if (descriptor) std::memcpy(message, descriptor, 20);
  std::memcpy(message + 20, &a, 4);
  std::memcpy(message + 24, &b, 4);
  HANDLE display;
  {
    std::lock_guard lock(s.mutex);
    display = s.display;
  }
  if (!descriptor || !display) {
    bsp::DebugPrint("DisplayFrameOut, WriteMsgQueue Fail, %d\r\n", static_cast<int>(ERROR_INVALID_PARAMETER));
    return 1;
  }
  WaitForSingleObject(display, INFINITE);
  if (!WriteMsgQueue(display, message, sizeof message, 0, 0)) {
    bsp::DebugPrint("DisplayFrameOut, WriteMsgQueue Fail, %d\r\n", static_cast<int>(GetLastError()));
    return 1;
  }
  return 0;
}

uint32_t DecodeVideoFrame() { return 0; }

// Returns nothing, so a missing device shows up only in the trace and a failed request not at all.
void KeepUnattendedModeMoreTime() {
  Trace("+KeepUnattendedModeMoreTime");
  if (State().device == INVALID_HANDLE_VALUE) {
    Trace("KeepUnattendedModeMoreTime failed");
  } else {
    Control(State(), kIoctlKeepUnattended, nullptr, 0);
  }
  Trace("-KeepUnattendedModeMoreTime");
}

}  // extern "C"
