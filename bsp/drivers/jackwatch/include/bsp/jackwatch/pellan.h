// The medical-data accessory's data path: plug-in and plug-out, the serial port's open and
// close, and the receive handler that reads one frame of samples over the bus into the port's
// receive buffer, with the test-pattern check and the optional log file "\Pellan_Log.txt".
//
// The log never holds medical samples: outside the test pattern it records each frame's tick
// and size only (samples of the test pattern are synthetic and are logged at level 3).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "bsp/jackwatch/vqx_bus.h"
#include "platform/kernel/types.h"

namespace bsp::jackwatch {

inline constexpr char16_t kVqxRegistryKey[] = u"Software\\ZYL\\VQX";
inline constexpr uint32_t kPellanDefaultSpeed = 4;
inline constexpr uint32_t kPellanFrameMax = 64;
inline constexpr size_t kPellanReceiveBuffer = 8192;
inline constexpr size_t kPellanOverflowRoom = 32;
inline constexpr uint32_t kPellanErrorReportMs = 500;

// Checks that each sample is the one before plus 1, modulo 1024 (the test pattern).
class PellanSequence {
 public:
  void Reset() { expected_ = -1; }
  // True when every sample of the frame followed on; a mismatch resynchronises on the sample.
  bool Check(std::span<const uint16_t> samples, int* bad_expected = nullptr, int* bad_sample = nullptr);

 private:
  int expected_ = -1;
};

// Decodes a frame of `block_bits`-bit samples stored little-endian in ceil(bits / 8) bytes.
size_t DecodeSamples(std::span<const uint8_t> frame, uint32_t block_bits, std::span<uint16_t> out);

class PellanLink {
 public:
  // `redetect` sets the main thread's detect event; `sleep` is the thread sleep.
  PellanLink(VqxBus& bus, VqxLines& lines, std::function<void()> redetect,
             std::u16string log_path = u"\\Pellan_Log.txt");
  ~PellanLink();
  PellanLink(const PellanLink&) = delete;
  PellanLink& operator=(const PellanLink&) = delete;

  // The bit time from "PellanSpeed" (its default written back when missing).
  static uint32_t Speed();

  // After an identification with 6 function groups. False when the frame would not fit.
  bool PlugIn(const VqxAccessoryInfo& info);
  void PlugOut();
  // The serial port opened and closed by an application.
  void Open();
  void Close();
  // The receive handler: one frame into the receive buffer. Returns the bytes stored.
  size_t Receive();
  // The application's read from the receive buffer.
  size_t Read(std::span<uint8_t> out);
  size_t Available();

  bool plugged() const { return plugged_; }
  bool port_open() const { return app_present_; }
  bool data_enabled() const { return data_enabled_; }
  uint32_t frame_bytes() const { return frame_bytes_; }
  uint32_t bad_frames() const { return bad_frames_; }
  uint64_t frames() const { return frames_; }
  // Frames that could not be read and the "PellanDataError" reports made for them.
  uint64_t errors_reported() const { return errors_reported_; }

 private:
  bool ReadFrame();
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void StartErrorReport();
  void JoinReporter();

  VqxBus& bus_;
  VqxLines& lines_;
  std::function<void()> redetect_;
  std::u16string log_path_;
  HANDLE overflow_event_ = nullptr;
  HANDLE error_event_ = nullptr;
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, FileCloser> log_;
  uint32_t log_level_ = 0;
  bool test_mode_ = false;
  std::atomic<bool> plugged_{false};
  std::atomic<bool> app_present_{false};
  std::atomic<bool> data_enabled_{false};
  uint32_t block_bits_ = 0;
  uint32_t cycle_blocks_ = 0;
  uint32_t frame_bytes_ = 0;
  std::array<uint8_t, kPellanFrameMax> frame_{};
  uint64_t frames_ = 0;
  uint32_t bad_frames_ = 0;
  std::atomic<uint64_t> errors_reported_{0};
  PellanSequence sequence_;
  std::mutex buffer_mutex_;
  std::deque<uint8_t> buffer_;
  std::mutex reporter_mutex_;
  std::condition_variable reporter_wake_;
  std::thread reporter_;
  std::atomic<bool> reporting_{false};
};

}  // namespace bsp::jackwatch
