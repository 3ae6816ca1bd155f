/*
 * Carries sample frames from the Pellan accessory to the reader of the open device. PlugIn takes
 * the frame layout from the identify answer and starts data only if a reader is present; Open
 * marks the reader present and asks for a new detection, which leads back to PlugIn. Receive then
 * reads one frame per call from the bus into a bounded buffer that Read drains. In test mode the
 * samples are also checked as a running count. Failed reads start a delayed report on a separate
 * thread, which must be joined before its event is closed.
 */
#include "bsp/jackwatch/pellan.h"

#include <cstdarg>
#include <cstdio>

#include "bsp/bsplib/bsplib.h"
#include "bsp/drivers/jackwatch/src/trace.h"
#include "bsp/jackwatch/board_lines.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/jack.h"
#include "platform/kernel/device.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"

namespace bsp::jackwatch {

namespace {

constexpr DWORD kPpnApplicationButton = 6;

// A value of the driver's key; the default is written back when missing.
DWORD SettingWithDefault(const char16_t* name, DWORD fallback) {
  DWORD value = 0;
  if (RegGetDword(HKEY_LOCAL_MACHINE, kVqxRegistryKey, name, &value)) return value;
  RegSetDword(HKEY_LOCAL_MACHINE, kVqxRegistryKey, name, fallback);
  return fallback;
}

}  // namespace

// Expects each sample to be one above the last, with 1023 followed by 0. The expectation carries
// over between calls, so a gap between two frames shows up as well. A negative expected_ accepts
// any sample as the start.
bool PellanSequence::Check(std::span<const uint16_t> samples, int* bad_expected, int* bad_sample) {
  bool clean = true;
  for (const uint16_t sample : samples) {
    if (expected_ >= 0 && sample != expected_) {
      // Only the first mismatch of a call is reported.
      if (clean && bad_expected) *bad_expected = expected_;
      if (clean && bad_sample) *bad_sample = sample;
      clean = false;
    }
    // Picks up from the sample received, so one jump counts once: expecting 5 and getting 9 is an
    // error, but 10 is then correct.
    expected_ = (sample + 1) % 1024;
  }
  return clean;
}

size_t DecodeSamples(std::span<const uint8_t> frame, uint32_t block_bits, std::span<uint16_t> out) {
  if (block_bits == 0 || block_bits > 16) return 0;
  // Rounds up to whole bytes: 8 bits take one byte, 10 bits take (10 + 7) / 8 = 2. Two-byte
  // samples come low byte first, so 0x34 0x12 decodes to 0x1234. A leftover byte at the end is
  // ignored.
  const size_t width = (block_bits + 7) / 8;
  size_t count = 0;
  for (size_t at = 0; at + width <= frame.size() && count < out.size(); at += width) {
    uint16_t sample = frame[at];
    if (width == 2) sample = static_cast<uint16_t>(sample | (frame[at + 1] << 8));
    out[count++] = sample;
  }
  return count;
}

PellanLink::PellanLink(VqxBus& bus, VqxLines& lines, std::function<void()> redetect, std::u16string log_path)
    : bus_(bus), lines_(lines), redetect_(std::move(redetect)), log_path_(std::move(log_path)) {}

PellanLink::~PellanLink() {
  // Must come before the join: it is the condition that ends the reporter's wait early.
  plugged_ = false;
  JoinReporter();
  if (overflow_event_ != nullptr) CloseHandle(overflow_event_);
  if (error_event_ != nullptr) CloseHandle(error_event_);
}

uint32_t PellanLink::Speed() { return SettingWithDefault(u"PellanSpeed", kPellanDefaultSpeed); }

void PellanLink::Log(const char* format, ...) {
  if (log_ == nullptr) return;
  char line[160];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length <= 0) return;
  // vsnprintf returns the full length even when it cut the text, so the write is capped at the 159
  // characters that fit.
  std::fwrite(line, 1, std::min<size_t>(length, sizeof line - 1), log_.get());
  std::fflush(log_.get());
}

bool PellanLink::PlugIn(const VqxAccessoryInfo& info) {
  VQX_TRACE("PellanPlugIn+");
  if (overflow_event_ == nullptr) overflow_event_ = CreateEvent(nullptr, FALSE, FALSE, u"PellanBufferOverflow");
  if (overflow_event_ == nullptr) VQX_ALWAYS("PellanPlugIn : g_hBufferOverflowEvent CreateEvent fail");
  if (error_event_ == nullptr) error_event_ = CreateEvent(nullptr, FALSE, FALSE, u"PellanDataError");
  if (error_event_ == nullptr) VQX_ALWAYS("PellanPlugIn : g_hDataErrEvent CreateEvent fail");
  frame_.fill(0);
  // A new detection calls PlugIn again without a PlugOut, so the layout, registry values and
  // notification are handled only on the first call of a plug-in.
  if (!plugged_) {
    plugged_ = true;
    block_bits_ = info.block_bits;
    cycle_blocks_ = info.cycle_blocks;
    frame_bytes_ = MedicalFrameBytes(block_bits_, cycle_blocks_);
    RegSetDword(HKEY_LOCAL_MACHINE, kVqxRegistryKey, u"PellanCycleBlocks", cycle_blocks_);
    RegSetDword(HKEY_LOCAL_MACHINE, kVqxRegistryKey, u"PellanBlockBits", block_bits_);
    VQX_TRACE("s_dwDataBytes:%d", frame_bytes_);
    if (frame_bytes_ > kPellanFrameMax || frame_bytes_ == 0) {
      VQX_ALWAYS("s_dwDataBytes > BUFFER_MAX_SIZE");
      // A zero frame size makes ReadFrame refuse to touch the bus, which keeps an oversized layout
      // from overrunning frame_.
      frame_bytes_ = 0;
      return false;
    }
    RegSetDword(HKEY_LOCAL_MACHINE, kVqxRegistryKey, u"PellanIn", 1);
    PowerPolicyNotify(kPpnApplicationButton, 0);
  }
  log_level_ = SettingWithDefault(u"PellanTracesinkLevel", 0);
  if (log_level_ > 0 && log_ == nullptr) {
    const auto host = platform::Device::Current().MapPath(log_path_);
    if (host) log_.reset(std::fopen(host->c_str(), "w"));
    if (log_ == nullptr) VQX_ALWAYS("PellanPlugIn : fopen failed");
    Log("Speed : %u\r\n", bus_.bit_time());
  }
  // With a reader present the accessory is told to send, and test mode adds bit 0x20 to the
  // control byte. Without one the bus is powered down until Open triggers another detection.
  if (app_present_) {
    test_mode_ = SettingWithDefault(u"PellanTestMode", 0) != 0;
    bus_.Open(true);
    bus_.WriteByte(kVqxMedControl, test_mode_ ? 0x21 : 0x01);
    bus_.Close();
    lines_.SleepMs(100);
    data_enabled_ = true;
  } else {
    VqxPower(false);
    InterruptMask(board::kJackDataIrq, TRUE);
    data_enabled_ = false;
  }
  VQX_TRACE("PellanPlugIn-");
  return true;
}

// app_present_ is left as it is, so if the reader is still open when the accessory returns, PlugIn
// starts the data again.
void PellanLink::PlugOut() {
  VQX_TRACE("PellanPlugOut+");
  TcxoVote(kTcxoAccessory, FALSE);
  if (plugged_) {
    plugged_ = false;
    RegSetDword(HKEY_LOCAL_MACHINE, kVqxRegistryKey, u"PellanIn", 0);
    PowerPolicyNotify(kPpnApplicationButton, 0);
  }
  // Comes after plugged_ is cleared; otherwise the join would last until the report delay ran out.
  JoinReporter();
  log_.reset();
  data_enabled_ = false;
  VQX_TRACE("PellanPlugOut-");
}

void PellanLink::Open() {
  VQX_TRACE("PellanPDDHWOpen");
  TcxoVote(kTcxoAccessory, TRUE);
  frames_ = 0;
  bad_frames_ = 0;
  app_present_ = true;
  sequence_.Reset();
  {
    std::lock_guard lock(buffer_mutex_);
    buffer_.clear();
  }
  // Comes last, because the detection it triggers ends in PlugIn, which must already see
  // app_present_ set and the buffer empty.
  if (redetect_) redetect_();
}

void PellanLink::Close() {
  VQX_TRACE("PellanPDDHWClose");
  TcxoVote(kTcxoAccessory, FALSE);
  app_present_ = false;
  data_enabled_ = false;
  VqxPower(false);
  InterruptMask(board::kJackDataIrq, TRUE);
}

bool PellanLink::ReadFrame() {
  if (!app_present_) {
    VQX_TRACE("PellanReadData: App does not exist %d", lines_.TickMs());
    return false;
  }
  if (frame_bytes_ == 0) return false;
  ++frames_;
  if (log_level_ >= 2 && frames_ % 1000 == 0) Log("Data Cycle %llu\r\n", static_cast<unsigned long long>(frames_));
  frame_.fill(0);
  if (log_level_ > 2) Log("%08u: ", lines_.TickMs());
  bus_.Open(true);
  VQX_TRACE("Pellan Read Data+ %d", lines_.TickMs());
  const bool ok = bus_.ReadMedicalData(kVqxMedInData, std::span(frame_).first(frame_bytes_), block_bits_,
                                       cycle_blocks_);
  VQX_TRACE("Pellan Read Data- %d", lines_.TickMs());
  bus_.Close();
  if (log_level_ > 2) {
    if (test_mode_) {
      uint16_t samples[kPellanFrameMax];
      const size_t n = DecodeSamples(std::span(frame_).first(frame_bytes_), block_bits_, samples);
      for (size_t i = 0; i < n; ++i) Log("%04x ", samples[i]);
    } else {
      Log("%u bytes ", frame_bytes_);
    }
    Log(":%08u\r\n", lines_.TickMs());
  }
  return ok;
}

// Reads one frame and stores what fits. The buffer mutex is not held during the bus transfer, so
// Read can go on draining; that only adds to the room measured beforehand.
size_t PellanLink::Receive() {
  size_t room;
  {
    std::lock_guard lock(buffer_mutex_);
    room = kPellanReceiveBuffer - buffer_.size();
  }
  // Signals the reader early, while there may still be room. The frame is read regardless.
  if (room < kPellanOverflowRoom) {
    VQX_ALWAYS("PellanPDDRxIntrHandler: Buffer overflows !!!");
    if (overflow_event_ != nullptr) SetEvent(overflow_event_);
  }
  size_t stored = 0;
  size_t dropped = 0;
  if (ReadFrame()) {
    // Only the start of a frame that does not fit is kept: with room for 10 bytes and a 64-byte
    // frame, 10 are stored and 54 dropped.
    stored = std::min<size_t>(frame_bytes_, room);
    dropped = frame_bytes_ - stored;
    {
      std::lock_guard lock(buffer_mutex_);
      buffer_.insert(buffer_.end(), frame_.begin(), frame_.begin() + stored);
    }
    if (test_mode_) {
      uint16_t samples[kPellanFrameMax];
      // Checks the whole frame, including bytes dropped from the buffer, so an overflow is not
      // mistaken for a transfer error.
      const size_t n = DecodeSamples(std::span(frame_).first(frame_bytes_), block_bits_, samples);
      int expected = 0, got = 0;
      if (sequence_.Check(std::span(samples, n), &expected, &got)) {
        // The count is of bad frames in a row; one good frame clears it.
        bad_frames_ = 0;
      } else {
        ++bad_frames_;
        VQX_ALWAYS("!!!! Data error !!!!");
        VQX_ALWAYS("expected:%x data:%x", expected, got);
        Log("!!!! Data error !!!! expected:%x data:%x Data Cycle %llu\r\n", expected, got,
            static_cast<unsigned long long>(frames_));
      }
    }
  } else {
    VQX_ALWAYS("PellanPDDRxIntrHandler: Pellan data error!!!");
    StartErrorReport();
  }
  VQX_TRACE("PellanPDDRxIntrHandler: ulTargetRoom %d ulBytesRead %d ulBytesDropped %d", static_cast<int>(room),
            static_cast<int>(stored), static_cast<int>(dropped));
  return stored;
}

void PellanLink::StartErrorReport() {
  // One report at a time: errors during a pending report are folded into it.
  if (reporting_.exchange(true)) return;
  // A finished thread stays joinable, and assigning over a joinable std::thread would terminate
  // the process.
  if (reporter_.joinable()) reporter_.join();
  reporter_ = std::thread([this] {
    {
      std::unique_lock lock(reporter_mutex_);
      // Waits out the delay unless the accessory is unplugged first, in which case no error event
      // is raised.
      platform::WaitUntil(lock, reporter_wake_, platform::DeadlineAfterMs(kPellanErrorReportMs),
                          [this] { return !plugged_; });
    }
    if (plugged_) {
      if (error_event_ != nullptr) SetEvent(error_event_);
      ++errors_reported_;
    } else {
      VQX_TRACE("ReportErrorThread: Pellan is already plugged out");
    }
    reporting_ = false;
  });
}

void PellanLink::JoinReporter() {
  {
    // plugged_ is changed without this mutex. Taking it briefly means the reporter has either not
    // yet tested the condition or is already waiting, so the notification cannot fall between the
    // two.
    std::lock_guard lock(reporter_mutex_);
  }
  reporter_wake_.notify_all();
  if (reporter_.joinable()) reporter_.join();
}

// Does not wait for data: it hands over what is there, up to the size of out, and returns 0 when
// the buffer is empty.
size_t PellanLink::Read(std::span<uint8_t> out) {
  std::lock_guard lock(buffer_mutex_);
  const size_t n = std::min(out.size(), buffer_.size());
  std::copy_n(buffer_.begin(), n, out.begin());
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

size_t PellanLink::Available() {
  std::lock_guard lock(buffer_mutex_);
  return buffer_.size();
}

}  // namespace bsp::jackwatch
