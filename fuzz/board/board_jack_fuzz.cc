// The two-wire bus's read-back decoding and the medical block reader over any sequence of
// data-line bits: the first byte picks the block size and count, the rest are the bits the
// phone samples, one per read (then zeros). Register reads, the identification and a medical
// frame must end, stay inside their buffers and give only what the bus allows.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "bsp/jackwatch/pellan.h"
#include "bsp/jackwatch/vqx_bus.h"

namespace {

class ScriptedLines : public bsp::jackwatch::VqxLines {
 public:
  explicit ScriptedLines(std::span<const uint8_t> bits) : bits_(bits) {}
  void SetClock(bool) override {}
  void SetData(bool) override {}
  void DriveData(bool) override {}
  void SetBusMode(bool) override {}
  bool DataIn() override {
    const size_t at = read_++;
    return at / 8 < bits_.size() && ((bits_[at / 8] >> (at % 8)) & 1);
  }
  bool ClockIn() override { return false; }
  void MaskInterrupts(bool) override {}
  void WaitUs(uint32_t us) override { waited_us_ += us; }
  void SleepMs(uint32_t ms) override { tick_ += ms; }
  uint32_t TickMs() override { return tick_ + static_cast<uint32_t>(waited_us_ / 1000); }

 private:
  std::span<const uint8_t> bits_;
  size_t read_ = 0;
  uint64_t waited_us_ = 0;
  uint32_t tick_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bsp::jackwatch;
  if (size < 1) return 0;
  const bsp::jackwatch::MedicalFormat format = DecodeMedicalFormat(data[0]);
  ScriptedLines lines(std::span(data + 1, size - 1));
  VqxBus bus(lines);
  bus.Open(true);
  const int value = bus.ReadByte(kVqxSystem);
  if (value < -1 || value > 255) __builtin_trap();
  bus.Close();
  VqxAccessoryInfo info;
  if (bus.Identify(info, 4)) {
    if (info.maxgp > 31 || (info.block_bits != 0 && info.block_bits != 8 && info.block_bits != 10)) __builtin_trap();
  }
  std::array<uint8_t, kPellanFrameMax + 1> frame{};
  frame.back() = 0xA5;
  const uint32_t bytes = MedicalFrameBytes(format.block_bits, format.cycle_blocks);
  bus.Open(true);
  const bool read = bus.ReadMedicalData(kVqxMedInData, std::span(frame).first(kPellanFrameMax), format.block_bits,
                                        format.cycle_blocks);
  bus.Close();
  if (frame.back() != 0xA5 || bytes > kPellanFrameMax) __builtin_trap();
  if (bus.last_medical_attempts() > kMedicalAttempts) __builtin_trap();
  if (read) {
    uint16_t samples[kPellanFrameMax];
    const size_t n = DecodeSamples(std::span(frame).first(bytes), format.block_bits, samples);
    if (n != format.cycle_blocks) __builtin_trap();
    for (size_t i = 0; i < n; ++i) {
      if (samples[i] >> format.block_bits) __builtin_trap();
    }
    PellanSequence sequence;
    sequence.Check(std::span(samples, n));
  }
  return 0;
}
