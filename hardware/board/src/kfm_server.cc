/*
 * Serves a simulated device as KFM1: and records what its client does. Controls pass from KfmFile
 * to the state's Control; registering queues opens their other ends and starts a worker, which
 * stores decode and display messages, answers decoded frames with a report while a decoder exists,
 * and signals the done event. Records and settings are shared between threads under the state's
 * mutex, and new controls, frames and displays wake the waiting functions. Open files share the
 * state, so it can outlive the server.
 */
#include "hardware/board/kfm_server.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "served_device.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace board {
namespace {

constexpr DWORD kRegisterQueues = 0x90002444;
constexpr DWORD kDeinit = 0x90002448;
constexpr DWORD kCreateDecoder = 0x9000244C;
constexpr DWORD kDestroyDecoder = 0x90002450;
constexpr uint32_t kFrameField = 51200;
// The frame field of 51200 bytes plus three 32-bit words.
constexpr uint32_t kDecodeMessage = 51212;
constexpr uint32_t kReport = 28;

HANDLE OpenOtherEnd(uint64_t handle, uint32_t max_message, bool read) {
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 4, max_message,
                          read ? TRUE : FALSE};
  return OpenMsgQueue(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle), &options);
}

uint32_t KfmWord(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

struct KfmServer::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool signal_done = true;
  uint32_t failing_code = 0;
  bool decoder = false;
  std::vector<KfmControl> controls;
  std::vector<KfmFrame> frames;
  std::vector<std::vector<uint8_t>> displays;
  size_t registrations = 0;
  // The served ends of the registered queues and their thread.
  HANDLE video = nullptr;    // write end
  HANDLE decode = nullptr;   // read end
  HANDLE display = nullptr;  // read end
  HANDLE stop = nullptr;
  HANDLE done = nullptr;
  std::thread worker;

  State() { done = CreateEvent(nullptr, FALSE, FALSE, u"VdecDecodeDone"); }
  ~State() {
    StopQueues();
    if (done) CloseHandle(done);
  }

  void StopQueues() {
    // Joins before closing, as the worker waits on these handles. Repeated calls do nothing more.
    // It must run without the mutex and not on the worker, which would then wait for itself.
    if (worker.joinable()) {
      SetEvent(stop);
      worker.join();
    }
    for (HANDLE* h : {&video, &decode, &display}) {
      if (*h) CloseMsgQueue(*h);
      *h = nullptr;
    }
    if (stop) CloseHandle(stop);
    stop = nullptr;
  }

  bool Register(const uint8_t* in, DWORD in_length) {
    if (!in || in_length != 24) return false;
    // The old queues go before the new ones open, so a failed open leaves none registered; a wrong
    // length returns earlier and keeps the old ones.
    StopQueues();
    // Each handle is 64 bits in two words, low word first: words 0x10 and 0x1 give 0x100000010.
    HANDLE v = OpenOtherEnd(KfmWord(in) | uint64_t{KfmWord(in + 4)} << 32, kReport, false);
    HANDLE d = OpenOtherEnd(KfmWord(in + 8) | uint64_t{KfmWord(in + 12)} << 32, kDecodeMessage, true);
    HANDLE s = OpenOtherEnd(KfmWord(in + 16) | uint64_t{KfmWord(in + 20)} << 32, kReport, true);
    if (!v || !d || !s) {
      for (HANDLE h : {v, d, s}) {
        if (h) CloseMsgQueue(h);
      }
      return false;
    }
    video = v;
    decode = d;
    display = s;
    stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    {
      std::lock_guard lock(mutex);
      ++registrations;
    }
    worker = std::thread([this] { Serve(); });
    return true;
  }

  void Serve() {
    std::vector<uint8_t> message(kDecodeMessage);
    for (;;) {
      // stop comes first because the lowest signaled index is reported, which ends the loop even
      // with messages waiting.
      const HANDLE waits[3] = {stop, decode, display};
      const DWORD wait = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
      if (wait == WAIT_OBJECT_0 + 1) {
        DWORD read = 0, flags = 0;
        if (!ReadMsgQueue(decode, message.data(), kDecodeMessage, &read, 0, &flags)) continue;
        Decoded(message.data(), read);
      } else if (wait == WAIT_OBJECT_0 + 2) {
        DWORD read = 0, flags = 0;
        if (!ReadMsgQueue(display, message.data(), kReport, &read, 0, &flags)) continue;
        std::lock_guard lock(mutex);
        displays.emplace_back(message.begin(), message.begin() + read);
        changed.notify_all();
      } else {
        return;
      }
    }
  }

  void Decoded(const uint8_t* message, DWORD bytes) {
    KfmFrame frame;
    frame.message_bytes = bytes;
    if (bytes == kDecodeMessage) {
      frame.length = KfmWord(message + kFrameField);
      frame.word2 = KfmWord(message + kFrameField + 4);
      frame.word3 = KfmWord(message + kFrameField + 8);
      // A length of 60000 stays as sent in the frame, but only 51200 bytes are copied.
      frame.data.assign(message, message + std::min(frame.length, kFrameField));
    }
    bool report, signal;
    uint32_t number;
    {
      // The flags are copied here so that the queue write and the event happen without the mutex.
      // WaitFrames can therefore return before the report is out.
      std::lock_guard lock(mutex);
      frames.push_back(frame);
      number = static_cast<uint32_t>(frames.size());
      report = decoder;
      signal = signal_done;
      changed.notify_all();
    }
    if (report) {
      // The report is 28 bytes: frame number from 1 at 0, word2 at 4, word3 at 8, length at 20,
      // zeros elsewhere.
      uint8_t picture[kReport] = {};
      std::memcpy(picture, &number, 4);
      std::memcpy(picture + 4, &frame.word2, 4);
      std::memcpy(picture + 8, &frame.word3, 4);
      std::memcpy(picture + 20, &frame.length, 4);
      WriteMsgQueue(video, picture, sizeof picture, 0, 0);
    }
    if (signal) SetEvent(done);
  }

  // ready runs with the mutex held, so it reads the records directly and must not lock again.
  template <typename Ready>
  bool WaitFor(uint32_t timeout_ms, Ready ready) const {
    std::unique_lock lock(mutex);
    return platform::WaitUntil(lock, changed, platform::DeadlineAfterMs(timeout_ms), ready);
  }

  BOOL Control(DWORD code, const uint8_t* in, DWORD in_length) {
    {
      std::lock_guard lock(mutex);
      KfmControl c;
      c.code = code;
      if (in) c.input.assign(in, in + in_length);
      controls.push_back(std::move(c));
      changed.notify_all();
      // Checked after recording but before any effect: a failing create is listed in Controls yet
      // leaves decoder unchanged. The default 0 matches no accepted code.
      if (code == failing_code) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
      }
      if (code == kCreateDecoder) decoder = true;
      if (code == kDestroyDecoder) decoder = false;
    }
    if (code == kRegisterQueues) {
      // Outside the mutex: Register joins the old worker, which may need the mutex to finish its
      // message.
      if (Register(in, in_length)) return TRUE;
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (code == kDeinit) StopQueues();
    // Multiples of 4 from 0x90002444 to 0x90002460, eight codes; those without a step above simply
    // succeed.
    if (code >= kRegisterQueues && code <= 0x90002460 && (code & 3) == 0) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
};

namespace {

class KfmFile : public ControlOnlyFile {
 public:
  explicit KfmFile(std::shared_ptr<KfmServer::State> state) : state_(std::move(state)) {}
  BOOL IoControl(DWORD code, void* in, DWORD in_length, void*, DWORD, DWORD* returned) override {
    if (returned) *returned = 0;
    return state_->Control(code, static_cast<const uint8_t*>(in), in_length);
  }

 private:
  // Keeps the state alive while a file is open, even after KfmServer is gone.
  std::shared_ptr<KfmServer::State> state_;
};

ServedDevice<KfmServer::State>& Kfm() {
  static auto* served = new ServedDevice<KfmServer::State>(
      u"KFM1:", u"kfm1:", [](std::shared_ptr<KfmServer::State> state) {
        return std::make_shared<KfmFile>(std::move(state));
      });
  return *served;
}

}  // namespace

KfmServer::KfmServer() : state_(std::make_shared<State>()) { Kfm().Serve(state_); }

// The queues and the worker end in ~State, when the last owner lets go, not necessarily here.
KfmServer::~KfmServer() { Kfm().Stop(state_); }

void KfmServer::set_signal_done(bool signal) {
  std::lock_guard lock(state_->mutex);
  state_->signal_done = signal;
}

void KfmServer::set_failing_code(uint32_t code) {
  std::lock_guard lock(state_->mutex);
  state_->failing_code = code;
}

std::vector<KfmControl> KfmServer::Controls() const {
  std::lock_guard lock(state_->mutex);
  return state_->controls;
}

std::vector<KfmFrame> KfmServer::Frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

std::vector<std::vector<uint8_t>> KfmServer::Displays() const {
  std::lock_guard lock(state_->mutex);
  return state_->displays;
}

size_t KfmServer::Registrations() const {
  std::lock_guard lock(state_->mutex);
  return state_->registrations;
}

bool KfmServer::WaitFrames(size_t count, uint32_t timeout_ms) const {
  return state_->WaitFor(timeout_ms, [&] { return state_->frames.size() >= count; });
}

bool KfmServer::WaitDisplays(size_t count, uint32_t timeout_ms) const {
  return state_->WaitFor(timeout_ms, [&] { return state_->displays.size() >= count; });
}

bool KfmServer::SendReport(std::span<const uint8_t> report) {
  // False without registered queues; a write that cannot happen at once fails too, as the timeout
  // is 0.
  if (!state_->video) return false;
  return WriteMsgQueue(state_->video, const_cast<uint8_t*>(report.data()),
                       static_cast<DWORD>(report.size()), 0, 0) != FALSE;
}

}  // namespace board
