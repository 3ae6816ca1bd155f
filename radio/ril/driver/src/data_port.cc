/*
 * Shares one modem port between the driver and the users of a data connection. EnterDataMode and
 * LeaveDataMode bracket the connection; in between, the driver closes the gate with Interrupt,
 * switches settings, reads the escape answer, runs its commands and reopens the gate with Resume.
 * Bytes taken off the port on the users' behalf wait in a buffer that Read empties before it turns
 * to the port. The traffic counted by Read and Write determines how much of a quantum Budget
 * leaves for commands. Mode, gate, buffer, settings, statistics and timeouts each have their own
 * mutex.
 */
#include "radio/ril/driver/data_port.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/clock.h"

namespace ril {
namespace {

// The driver's interruption waits this long for the users to leave, this many times.
constexpr uint32_t kGateWaitMs = 500;
constexpr int kGateAttempts = 10;
// The divisor 55 in Rate is the sum of the weights 10 down to 1, so it must change together with
// this count.
constexpr int kBuckets = 10;
// The serial records as the port's controls carry them.
constexpr size_t kLineStateSize = 28;
constexpr size_t kTimeoutsSize = 20;

}  // namespace

DataPort::DataPort(std::shared_ptr<ModemPort> port, Clock clock) : port_(std::move(port)), clock_(std::move(clock)) {
  last_update_[0] = last_update_[1] = Now();
}

uint32_t DataPort::Now() const {
  return clock_ ? clock_() : platform::TickCount();
}

void DataPort::Configure(const Config& config) {
  std::lock_guard lock(stats_mutex_);
  config_ = config;
  // The statistics divide by both values, so a zero from the registry is replaced here.
  if (config_.quantum_ms == 0) config_.quantum_ms = 500;
  if (config_.baud == 0) config_.baud = 115200;
}

// ---------------------------------------------------------------- modes

bool DataPort::InDataMode() const {
  std::lock_guard lock(mode_mutex_);
  return data_mode_;
}

bool DataPort::Online() const {
  std::lock_guard lock(mode_mutex_);
  return data_mode_ && !command_mode_;
}

void DataPort::EnterDataMode(std::string_view user_data) {
  {
    std::lock_guard lock(buffer_mutex_);
    // These bytes go in front of whatever is still buffered.
    received_.insert(0, user_data);
  }
  // Cleared before the status query below, because that query may set it again.
  lost_ = false;
  // Learns whether the port has a modem status: once it had one, losing it means a lost port.
  uint32_t status = 0;
  ModemStatus(status);
  // A CONNECT that answers "ATO" arrives while data mode is still on and keeps the command
  // settings saved when the connection began. InDataMode takes the mode mutex itself, so it is
  // asked before that mutex is locked below.
  if (!InDataMode()) {
    std::lock_guard lock(settings_mutex_);
    command_settings_ = ReadSettings();
  }
  std::lock_guard lock(mode_mutex_);
  data_mode_ = true;
  command_mode_ = false;
}

// Data mode stays on, so the connection still counts as present, but Online turns false and a
// thread in WaitForCommandMode wakes.
void DataPort::SetCommandMode() {
  std::lock_guard lock(mode_mutex_);
  command_mode_ = true;
  mode_cv_.notify_all();
}

// The command settings are back on the port before the waiting thread is woken, so it does not
// start reading with the connection's timeouts.
void DataPort::LeaveDataMode() {
  {
    std::lock_guard lock(settings_mutex_);
    ApplySettings(command_settings_);
  }
  std::lock_guard lock(mode_mutex_);
  data_mode_ = false;
  command_mode_ = true;
  mode_cv_.notify_all();
}

// False means only that the port is closing. True also follows a timeout, so the caller must check
// the mode itself.
bool DataPort::WaitForCommandMode(uint32_t timeout_ms) {
  std::unique_lock lock(mode_mutex_);
  mode_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return command_mode_ || closing_; });
  return !closing_;
}

std::string DataPort::TakeReaderBytes() {
  std::lock_guard lock(buffer_mutex_);
  std::string out;
  out.swap(reader_bytes_);
  return out;
}

// One opener at a time, and only during a connection; a second one is refused until the first
// unregisters or the port closes.
bool DataPort::RegisterOpener(const void* open) {
  std::lock_guard lock(mode_mutex_);
  if (!open || !data_mode_ || opener_ || closing_) return false;
  opener_ = open;
  return true;
}

void DataPort::UnregisterOpener(const void* open) {
  std::lock_guard lock(mode_mutex_);
  if (opener_ == open) opener_ = nullptr;
}

bool DataPort::IsOpener(const void* open) const {
  std::lock_guard lock(mode_mutex_);
  return open && opener_ == open;
}

// ---------------------------------------------------------------- gate

bool DataPort::UserEnter() {
  std::unique_lock lock(gate_mutex_);
  // No time limit: a user waits here until Resume, a failed Interrupt or Close wakes it.
  gate_cv_.wait(lock, [&] { return gate_closed_ || !gate_held_; });
  if (gate_closed_) return false;
  ++users_;
  return true;
}

void DataPort::UserLeave() {
  std::lock_guard lock(gate_mutex_);
  --users_;
  gate_cv_.notify_all();
}

// Stops new users at once, then waits up to ten times 500 ms, about five seconds, for those inside
// to leave. On true the gate stays held and the caller must call Resume; on false it is open again
// or closed for good.
bool DataPort::Interrupt(const std::function<void()>& end_waits) {
  std::unique_lock lock(gate_mutex_);
  if (gate_closed_) return false;
  gate_held_ = true;
  for (int i = 0; i < kGateAttempts; ++i) {
    if (users_ == 0) return true;
    // The callback does port I/O, so it runs without the mutex; users need that mutex to leave. It
    // is repeated each round because a user already inside may start another wait after the
    // previous call.
    lock.unlock();
    if (end_waits) end_waits();
    lock.lock();
    if (platform::WaitUntil(lock, gate_cv_, platform::DeadlineAfterMs(kGateWaitMs),
                            [&] { return users_ == 0 || gate_closed_; })) {
      break;
    }
  }
  if (users_ == 0 && !gate_closed_) return true;
  gate_held_ = false;
  gate_cv_.notify_all();
  return false;
}

void DataPort::Resume() {
  std::lock_guard lock(gate_mutex_);
  gate_held_ = false;
  gate_cv_.notify_all();
}

// ---------------------------------------------------------------- user I/O

int32_t DataPort::Read(char* buffer, uint32_t count) {
  if (count == 0) return 0;
  if (!buffer) return -1;
  count = std::min<uint32_t>(count, INT32_MAX);
  uint32_t done = 0;
  {
    std::lock_guard lock(buffer_mutex_);
    done = static_cast<uint32_t>(std::min<size_t>(count, received_.size()));
    std::memcpy(buffer, received_.data(), done);
    received_.erase(0, done);
  }
  // While the driver exchanges commands, Online is false and the port is left alone, so modem
  // answers do not end up in user data.
  if (done < count && Online()) {
    std::string arrived;
    if (!port_->Read(arrived, 0)) {
      lost_ = true;
      if (done == 0) return -1;
    } else {
      // With 100 bytes asked for, 30 buffered and 90 arriving, 70 are copied here and 20 go back
      // to the buffer.
      uint32_t take = static_cast<uint32_t>(std::min<size_t>(count - done, arrived.size()));
      std::memcpy(buffer + done, arrived.data(), take);
      done += take;
      // A port read may bring more than the caller asked for: the rest waits for the next read.
      if (take < arrived.size()) AddReceived(std::string_view(arrived).substr(take));
    }
  } else if (done == 0 && !InDataMode()) {
    return -1;
  }
  Update(Direction::kRead, done);
  return static_cast<int32_t>(done);
}

int32_t DataPort::Write(const char* bytes, uint32_t count) {
  if (count == 0) return 0;
  if (!bytes || count > INT32_MAX || !Online()) return -1;
  if (!port_->Write(std::string_view(bytes, count))) {
    lost_ = true;
    return -1;
  }
  Update(Direction::kWrite, count);
  return static_cast<int32_t>(count);
}

bool DataPort::Control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                       uint32_t& actual) {
  actual = 0;
  // Bytes already taken off the port wait in the buffer: a comm-event wait answers them at once.
  if (code == kSerialWaitOnMask && Buffered() > 0 && out && out_size >= 4) {
    uint32_t mask = kCommEventRxChar;
    std::memcpy(out, &mask, 4);
    actual = 4;
    return true;
  }
  return port_->IoControl(code, in, in_size, out, out_size, actual);
}

void DataPort::AddReceived(std::string_view bytes) {
  std::lock_guard lock(buffer_mutex_);
  received_.append(bytes);
}

size_t DataPort::Buffered() const {
  std::lock_guard lock(buffer_mutex_);
  return received_.size();
}

// ---------------------------------------------------------------- statistics

void DataPort::Age(int d, uint32_t now) {
  // Unsigned subtraction stays right when the tick counter wraps.
  uint32_t passed = (now - last_update_[d]) / config_.quantum_ms;
  if (passed == 0) return;
  uint32_t n = std::min<uint32_t>(passed, kBuckets);
  // Runs from the oldest bucket down, so each source is read before it is overwritten. With 500 ms
  // quanta and 1600 ms passed, the buckets move by three, the newest three become zero and 100 ms
  // carry over to the next call.
  for (int i = kBuckets - 1; i >= 0; --i) {
    buckets_[d][i] = i >= static_cast<int>(n) ? buckets_[d][i - n] : 0;
  }
  // Whole quanta only: updates that come more often than one quantum still age the buckets.
  last_update_[d] += passed * config_.quantum_ms;
}

void DataPort::Update(Direction direction, uint64_t bytes) {
  std::lock_guard lock(stats_mutex_);
  int d = static_cast<int>(direction);
  Age(d, Now());
  buckets_[d][0] += bytes * 8;
}

// A weighted mean in bits per second, the newest quantum counting 10/55 and the oldest 1/55. A
// steady 1100 bits in every 500 ms bucket gives a sum of 1100 and a rate of 2200.
uint32_t DataPort::Rate(Direction direction) {
  std::lock_guard lock(stats_mutex_);
  uint32_t now = Now();
  Age(0, now);
  Age(1, now);
  int d = static_cast<int>(direction);
  uint64_t sum = 0;
  for (int i = 0; i < kBuckets; ++i) sum += buckets_[d][i] * static_cast<uint64_t>(kBuckets - i) / 55;
  return static_cast<uint32_t>(std::min<uint64_t>(sum * 1000 / config_.quantum_ms, UINT32_MAX));
}

uint32_t DataPort::Budget() {
  // Rate locks the statistics mutex itself, so both calls must come before the lock below.
  uint64_t traffic = uint64_t{Rate(Direction::kRead)} + Rate(Direction::kWrite);
  std::lock_guard lock(stats_mutex_);
  // The line time, in milliseconds, that the traffic needs per quantum. At 57600 bit/s on a 115200
  // baud line, a 500 ms quantum carries 28800 bits, which take 250 ms and leave a budget of 250.
  uint64_t busy = traffic * config_.quantum_ms / 1000 * 1000 / config_.baud;
  // Traffic above the line rate leaves nothing, rather than wrapping round to a huge budget.
  return busy >= config_.quantum_ms ? 0 : config_.quantum_ms - static_cast<uint32_t>(busy);
}

bool DataPort::CountTimeout(bool timed_out) {
  uint32_t max;
  {
    std::lock_guard lock(stats_mutex_);
    max = config_.max_timeouts;
  }
  std::lock_guard lock(timeout_mutex_);
  if (!timed_out) {
    timeout_series_ = 0;
    return false;
  }
  // With a maximum of 3, the third timeout in a row returns true, and so does each later one until
  // a success resets the series.
  return ++timeout_series_ >= max;
}

// ---------------------------------------------------------------- escape

bool DataPort::ReadEscapeAnswer(uint32_t wait_ms) {
  std::string got;
  while (got.size() <= kMaxEscapeBytes) {
    size_t before = got.size();
    if (!port_->Read(got, wait_ms)) {
      lost_ = true;
      break;
    }
    if (got.size() == before) break;
    size_t at = got.find("0\r\r\n");
    // For "abc0\r\r\nxy" the answer is at 3 and the rest starts at 5: "abc" goes to the users,
    // "\r\nxy" to the reader.
    size_t after = at + 2;  // the CR LF after the answer belongs to the reader
    // The answer may come before its CR LF; at the very end of the bytes, "0\r" is enough.
    if (at == std::string::npos && got.size() >= 2 && got.compare(got.size() - 2, 2, "0\r") == 0) {
      at = got.size() - 2;
      after = got.size();
    }
    if (at == std::string::npos) continue;
    std::lock_guard lock(buffer_mutex_);
    received_.append(got, 0, at);
    reader_bytes_.append(got, after);
    return true;
  }
  AddReceived(got);
  return false;
}

DataPort::PortSettings DataPort::ReadSettings() {
  PortSettings settings;
  auto read = [&](uint32_t code, size_t size, std::string& out) {
    std::string record(size, '\0');
    uint32_t actual = 0;
    // A failed or short answer leaves the record empty, and ApplySettings then leaves that setting
    // alone.
    if (port_->IoControl(code, nullptr, 0, record.data(), static_cast<uint32_t>(size), actual) && actual == size) {
      out = std::move(record);
    }
  };
  read(kSerialGetLineState, kLineStateSize, settings.line_state);
  read(kSerialGetTimeouts, kTimeoutsSize, settings.timeouts);
  return settings;
}

void DataPort::ApplySettings(const PortSettings& settings) {
  uint32_t actual = 0;
  if (!settings.line_state.empty()) {
    port_->IoControl(kSerialSetLineState, settings.line_state.data(),
                     static_cast<uint32_t>(settings.line_state.size()), nullptr, 0, actual);
  }
  if (!settings.timeouts.empty()) {
    port_->IoControl(kSerialSetTimeouts, settings.timeouts.data(), static_cast<uint32_t>(settings.timeouts.size()),
                     nullptr, 0, actual);
  }
}

void DataPort::UseCommandSettings() {
  std::lock_guard lock(settings_mutex_);
  // Saved anew at each interruption, since the users may have changed the settings;
  // UseDataSettings puts this copy back.
  data_settings_ = ReadSettings();
  ApplySettings(command_settings_);
}

void DataPort::UseDataSettings() {
  std::lock_guard lock(settings_mutex_);
  ApplySettings(data_settings_);
}

bool DataPort::ModemStatus(uint32_t& status) {
  uint32_t actual = 0;
  status = 0;
  if (port_->IoControl(kSerialGetModemStatus, nullptr, 0, &status, 4, actual) && actual == 4) {
    status_readable_ = true;
    return true;
  }
  // A port that has never reported a status is not taken for lost; one that has, and now fails,
  // is.
  if (status_readable_) lost_ = true;
  return false;
}

bool DataPort::Lost() const { return lost_; }

// Wakes the thread waiting for command mode, turns away new users, then gives those inside up to
// about five seconds to leave. Clearing the wait mask each round ends their comm-event waits.
void DataPort::Close() {
  {
    std::lock_guard lock(mode_mutex_);
    closing_ = true;
    opener_ = nullptr;
    mode_cv_.notify_all();
  }
  std::unique_lock lock(gate_mutex_);
  gate_closed_ = true;
  gate_cv_.notify_all();
  for (int i = 0; i < kGateAttempts && users_ > 0; ++i) {
    lock.unlock();
    uint32_t none = 0, actual = 0;
    port_->IoControl(kSerialSetWaitMask, &none, 4, nullptr, 0, actual);
    lock.lock();
    platform::WaitUntil(lock, gate_cv_, platform::DeadlineAfterMs(kGateWaitMs), [&] { return users_ == 0; });
  }
}

}  // namespace ril
