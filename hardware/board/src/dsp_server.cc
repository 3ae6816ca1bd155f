/*
 * Serves the PCM output device DSP1: as a recorder. An open file passes its control codes to
 * State::Control, which counts opens and closes, collects the samples and signals the matching
 * named event. The server and each open file share ownership of the state, so a file still open
 * when the server goes away keeps valid memory. The mutex guards the recorded data, and the
 * getters return copies.
 */
#include "hardware/board/dsp_server.h"

#include <cstdio>
#include <mutex>

#include "served_device.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/media/wav_file.h"

namespace board {
namespace {

constexpr DWORD kOpen = 3300;
constexpr DWORD kWrite = 3301;
constexpr DWORD kClose = 3302;

}  // namespace

struct DspServer::State {
  mutable std::mutex mutex;
  bool open_fails = false;
  std::vector<uint8_t> pcm;
  std::vector<DspWrite> writes;
  uint32_t opens = 0;
  uint32_t closes = 0;
  uint64_t close_at_ms = 0;
  HANDLE first_open = nullptr;
  HANDLE underflow = nullptr;
  HANDLE written = nullptr;
  HANDLE opened = nullptr;
  HANDLE closed = nullptr;
  HANDLE disabled = nullptr;

  State() {
    // Manual-reset and signalled from the start, so a wait on it passes at once. The other events
    // are auto-reset and start clear: one signal releases one waiter.
    first_open = CreateEvent(nullptr, TRUE, TRUE, u"FirstPCMOpenEvent");
    underflow = CreateEvent(nullptr, FALSE, FALSE, u"PCMUFEvent");
    written = CreateEvent(nullptr, FALSE, FALSE, u"PCMWriteEvent");
    opened = CreateEvent(nullptr, FALSE, FALSE, u"PCMOpenEvent");
    closed = CreateEvent(nullptr, FALSE, FALSE, u"PCMCloseEvent");
    disabled = CreateEvent(nullptr, FALSE, FALSE, u"AUPDisableEvent");
  }
  ~State() {
    for (HANDLE h : {first_open, underflow, written, opened, closed, disabled}) {
      if (h) CloseHandle(h);
    }
  }

  // Success returns from inside the switch; each break leads to ERROR_INVALID_PARAMETER with
  // nothing recorded or signalled.
  BOOL Control(DWORD code, const uint8_t* in, DWORD in_length) {
    std::lock_guard lock(mutex);
    switch (code) {
      case kOpen:
        // Only the input's length is checked, not its content.
        if (open_fails || in_length != 4) break;
        ++opens;
        SetEvent(opened);
        return TRUE;
      case kWrite:
        if (!in || in_length == 0) break;
        // Samples are joined in arrival order with one size and time entry per write, so writes of
        // 320 and 160 bytes leave 480 bytes and two entries. No earlier open is required.
        pcm.insert(pcm.end(), in, in + in_length);
        writes.push_back({in_length, platform::MonotonicMs()});
        SetEvent(written);
        return TRUE;
      case kClose:
        ++closes;
        // A later close overwrites the time, so CloseAtMs() gives the latest one, or 0 before the
        // first.
        close_at_ms = platform::MonotonicMs();
        SetEvent(closed);
        return TRUE;
      default:
        break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
};

namespace {

class DspFile : public ControlOnlyFile {
 public:
  explicit DspFile(std::shared_ptr<DspServer::State> state) : state_(std::move(state)) {}
  BOOL IoControl(DWORD code, void* in, DWORD in_length, void*, DWORD, DWORD* returned) override {
    // No control code returns output, so the count is 0 on success and failure alike.
    if (returned) *returned = 0;
    return state_->Control(code, static_cast<const uint8_t*>(in), in_length);
  }

 private:
  std::shared_ptr<DspServer::State> state_;
};

ServedDevice<DspServer::State>& Dsp() {
  // Allocated once and never deleted, so it stays usable during static destruction at process
  // exit.
  static auto* served = new ServedDevice<DspServer::State>(
      u"DSP1:", u"dsp1:", [](std::shared_ptr<DspServer::State> state) { return std::make_shared<DspFile>(std::move(state)); });
  return *served;
}

}  // namespace

DspServer::DspServer() : state_(std::make_shared<State>()) { Dsp().Serve(state_); }

DspServer::~DspServer() { Dsp().Stop(state_); }

void DspServer::set_open_fails(bool fails) {
  std::lock_guard lock(state_->mutex);
  state_->open_fails = fails;
}

std::vector<uint8_t> DspServer::Pcm() const {
  std::lock_guard lock(state_->mutex);
  return state_->pcm;
}

std::vector<DspWrite> DspServer::Writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->writes;
}

uint32_t DspServer::Opens() const {
  std::lock_guard lock(state_->mutex);
  return state_->opens;
}

uint32_t DspServer::Closes() const {
  std::lock_guard lock(state_->mutex);
  return state_->closes;
}

uint64_t DspServer::CloseAtMs() const {
  std::lock_guard lock(state_->mutex);
  return state_->close_at_ms;
}

bool DspServer::SaveWav(const std::filesystem::path& path) const {
  // Works on a copy, so the device can go on recording while the file is written.
  const std::vector<uint8_t> pcm = Pcm();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const auto header = platform::media::WavHeader(8000, 1, static_cast<uint32_t>(pcm.size()));
  bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
  // With nothing recorded the file holds just the header.
  if (!pcm.empty()) ok = ok && std::fwrite(pcm.data(), 1, pcm.size(), file) == pcm.size();
  // fclose stands first so that the file is closed even after a failed write; an error while
  // flushing also makes the result false.
  return std::fclose(file) == 0 && ok;
}

}  // namespace board
