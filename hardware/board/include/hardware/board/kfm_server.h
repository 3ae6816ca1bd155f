// The chip's video decoder KFM1: of the simulated board: the least of it the video decoder
// client uses. IOCTL 0x90002444 hands it the client's three queues (24 bytes: the video, decode
// and display queue handles of this process); it opens their other ends and serves them on a
// thread: each decode message (51,212 bytes) is kept, answered on the video queue by a 28-byte
// decoded-picture report (u32 0 the frame's number from 1, u32 4 and 8 the message's two words,
// u32 20 its length) once a decoder exists, and "VdecDecodeDone" is set; display messages (28
// bytes) are kept. The other IOCTLs (0x90002448..0x90002460) are kept and answered TRUE.
//
// KFM1: is a provider of device files in the creating process (the queue handles are this
// process's); one server serves it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace board {

struct KfmControl {
  uint32_t code = 0;
  std::vector<uint8_t> input;
};

struct KfmFrame {
  uint32_t length = 0;  // the message's length word
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  uint32_t message_bytes = 0;  // what the queue delivered
  std::vector<uint8_t> data;   // the first min(length, 51,200) bytes
};

class KfmServer {
 public:
  KfmServer();
  ~KfmServer();
  KfmServer(const KfmServer&) = delete;
  KfmServer& operator=(const KfmServer&) = delete;

  // Decode messages set "VdecDecodeDone" (default) or not.
  void set_signal_done(bool signal);
  // This IOCTL code answers FALSE (0: none).
  void set_failing_code(uint32_t code);

  std::vector<KfmControl> Controls() const;
  std::vector<KfmFrame> Frames() const;
  std::vector<std::vector<uint8_t>> Displays() const;
  size_t Registrations() const;
  // Waits (host clock) for `count` decode or display messages; false after timeout_ms.
  bool WaitFrames(size_t count, uint32_t timeout_ms) const;
  bool WaitDisplays(size_t count, uint32_t timeout_ms) const;
  // A report of any content on the video queue; false without registered queues.
  bool SendReport(std::span<const uint8_t> report);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace board
