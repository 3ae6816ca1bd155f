// Data mode of the modem port.
//
// Once a data connection is up (a CONNECT answer), the modem port carries the user data of that
// connection instead of AT text. The reader thread stops reading and waits for command mode; a
// data application reads and writes the port through the virtual data port (the COM entry points
// of Radiolink), one registered open at a time; the command thread sends commands only in short
// interruptions: "+++", the queued commands, "ATO" back to the connection.
//
// States: command mode -> data mode (EnterDataMode, on CONNECT) -> interrupted (the escape
// succeeded: SetCommandMode) -> data mode again (the next CONNECT) or command mode (LeaveDataMode:
// ATO failed, the carrier dropped, the driver stops). InDataMode stays true while interrupted;
// Online is data mode with the port not in command mode: only then does user data flow.
//
// The access gate keeps the driver's interruption and the users' I/O apart: any number of users
// are inside at once; Interrupt holds new users back and waits until the last one has left.
//
// Threads: the reader calls EnterDataMode, WaitForCommandMode and TakeReaderBytes; the command
// thread alone calls Interrupt/Resume, ReadEscapeAnswer, SetCommandMode and LeaveDataMode; users
// call UserEnter/UserLeave around Read, Write and Control. Every operation is thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "radio/ril/driver/modem_port.h"

namespace ril {

class DataPort {
 public:
  using Clock = std::function<uint32_t()>;  // milliseconds; the host's tick count when empty
  struct Config {
    uint32_t baud = 115200;       // BaudRate
    uint32_t quantum_ms = 500;    // DataModeInteruptionQuantum: statistics bucket and time slice
    uint32_t max_timeouts = 10;   // MaxTimeouts
  };
  enum class Direction { kRead = 0, kWrite = 1 };
  // Bytes the escape answer may collect before the escape counts as failed: a peer that keeps
  // sending must not grow the buffer without bound.
  static constexpr size_t kMaxEscapeBytes = 64 * 1024;

  DataPort(std::shared_ptr<ModemPort> port, Clock clock = {});
  void Configure(const Config& config);

  bool InDataMode() const;
  bool Online() const;
  // CONNECT: data mode, out of command mode; `user_data` (bytes that came after the CONNECT)
  // heads the received-data buffer.
  void EnterDataMode(std::string_view user_data);
  void SetCommandMode();
  // Data mode has ended; the reader goes on in command mode. A registered open stays registered
  // and reads what is still buffered, then fails.
  void LeaveDataMode();
  // Blocks the reader while the port is online, at most `timeout_ms` (so that a reader that must
  // see a lost modem or a stop looks again); false once the port is closing.
  bool WaitForCommandMode(uint32_t timeout_ms);
  // Bytes that followed the escape answer: the reader parses them first when it resumes.
  std::string TakeReaderBytes();

  // The one registered open of the virtual data port: only in data mode, one at a time.
  bool RegisterOpener(const void* open);
  void UnregisterOpener(const void* open);
  bool IsOpener(const void* open) const;

  bool UserEnter();
  void UserLeave();
  // Holds new users back; calls `end_waits` (which ends a user's pending comm-event wait) and
  // waits 500 ms for the users inside to leave, up to ten times. False on closing or when users
  // stay; then the gate is open again.
  bool Interrupt(const std::function<void()>& end_waits);
  void Resume();

  // User I/O, inside the gate. Read takes buffered bytes first, then what the port has at once;
  // -1 when the port fails or data mode has ended with nothing buffered.
  int32_t Read(char* buffer, uint32_t count);
  int32_t Write(const char* bytes, uint32_t count);
  bool Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size, uint32_t& actual);

  void AddReceived(std::string_view bytes);
  size_t Buffered() const;

  // Throughput: bits per quantum in ten buckets per direction, newest first.
  void Update(Direction direction, uint64_t bytes);
  // Bits per second, the newest quantum weighing most.
  uint32_t Rate(Direction direction);
  // The part of a quantum in ms that the current traffic leaves free.
  uint32_t Budget();

  // Counts an attempt in the timeout series; true when it reached the maximum (the caller raises
  // the critical error). Any attempt that did not time out ends the series.
  bool CountTimeout(bool timed_out);

  // After "+++": collects bytes until the numeric OK "0\r". Bytes before it are user data (to the
  // received-data buffer), bytes after it are the reader's. False when a wait of `wait_ms` passes
  // or the port fails; what was collected is then user data.
  bool ReadEscapeAnswer(uint32_t wait_ms);

  // The port's line state and time-outs are the driver's in command mode and the data
  // application's in data mode (it may change them through the virtual port). The command mode's
  // are kept when data mode begins and put back for an interruption (UseCommandSettings, which
  // keeps the application's) and when data mode ends; UseDataSettings restores the application's.
  void UseCommandSettings();
  void UseDataSettings();

  bool ModemStatus(uint32_t& status);
  // The port has failed a read or a write, or its modem status can no longer be read: the
  // connection is gone with it.
  bool Lost() const;
  ModemPort& port() { return *port_; }

  // Ends every wait and refuses users from now on; waits for the users inside to leave.
  void Close();

 private:
  // Raw line-state and time-outs records of the port (empty when it has none).
  struct PortSettings {
    std::string line_state;
    std::string timeouts;
  };
  PortSettings ReadSettings();
  void ApplySettings(const PortSettings& settings);
  uint32_t Now() const;
  void Age(int direction, uint32_t now);

  std::shared_ptr<ModemPort> port_;
  Clock clock_;

  mutable std::mutex mode_mutex_;  // data-mode flags, command mode, opener
  std::condition_variable mode_cv_;
  bool data_mode_ = false;
  bool command_mode_ = true;
  bool closing_ = false;
  const void* opener_ = nullptr;

  mutable std::mutex buffer_mutex_;
  std::string received_;
  std::string reader_bytes_;

  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  int users_ = 0;
  bool gate_held_ = false;
  bool gate_closed_ = false;

  std::mutex stats_mutex_;
  Config config_;
  uint64_t buckets_[2][10] = {};
  uint32_t last_update_[2] = {};

  std::mutex settings_mutex_;
  PortSettings command_settings_;
  PortSettings data_settings_;

  std::atomic<bool> lost_{false};
  std::atomic<bool> status_readable_{false};

  std::mutex timeout_mutex_;
  uint32_t timeout_series_ = 0;
};

}  // namespace ril
