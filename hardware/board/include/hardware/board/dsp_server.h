// The audio DSP driver DSP1: of the simulated board: the least of it the boot sound player uses.
// It makes the driver's named events ("FirstPCMOpenEvent" set, manual; "PCMUFEvent",
// "PCMWriteEvent", "PCMOpenEvent", "PCMCloseEvent", "AUPDisableEvent" auto) and answers
// IOCTL 3300 (open the PCM channel: "PCMOpenEvent"), 3301 (one buffer, kept: "PCMWriteEvent")
// and 3302 (close: "PCMCloseEvent"). The PCM written is kept for the tests and can be saved as
// an 8 kHz mono WAV file. DSP1: is a provider of device files in the creating process; one
// server serves it at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace board {

struct DspWrite {
  uint32_t bytes = 0;
  uint64_t at_ms = 0;  // host clock
};

class DspServer {
 public:
  DspServer();
  ~DspServer();
  DspServer(const DspServer&) = delete;
  DspServer& operator=(const DspServer&) = delete;

  void set_open_fails(bool fails);  // IOCTL 3300 answers FALSE
  std::vector<uint8_t> Pcm() const;
  std::vector<DspWrite> Writes() const;
  uint32_t Opens() const;
  uint32_t Closes() const;
  uint64_t CloseAtMs() const;  // host clock of the last close, 0 before one
  bool SaveWav(const std::filesystem::path& path) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace board
