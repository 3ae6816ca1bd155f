// The driver's event-report channel: the numbered entries that the driver writes for its start,
// its stop, critical errors and command outcomes ({level, event id, data}). The channel keeps the
// latest entries in memory for whoever reads the driver's diagnostics (tests, a device's log
// reader); it never holds a secret: commands that carry one are reported by their API id only.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ril {

// Entry types and levels of the channel.
enum EventId : uint32_t {
  kEventCommandText = 0,         // a command sent, as printable text
  kEventCommandApi = 21,         // a command sent that carries a secret: its API id
  kEventCommandOk = 0x13,        // a command without parser answered OK
  kEventCommandFailed = 0x14,    // ... answered E_FAIL
  kEventInitOk = 0x4003,
  kEventDeinit = 0x4004,
  kEventCommandThreadEnd = 0x400B,
  kEventUnexpectedAnswer = 0x4011,  // an answer while no command waits, as printable text
  kEventLoggedResponse = 0x4012,    // a response that is only logged, as printable text
  kEventParsedText = 1,             // a command's parser succeeded: the command's text
  kEventParsedApi = 22,             // ... for a command that carries a secret: its API id
  kEventParseFailedText = 0x6002,   // a command's parser failed: the text and the HRESULT
  kEventParseFailedApi = 0x6017,    // ... for a command that carries a secret: its API id
  kEventInitFailed = 0x8005,
  kEventTimeoutText = 0x600F,
  kEventTimeoutApi = 0x6010,
};
constexpr uint32_t kLevelCritical = 0x80000000;

struct EventEntry {
  uint32_t level = 0;
  uint32_t id = 0;
  std::string data;
};

class EventReport {
 public:
  // Entries beyond this push the oldest out.
  static constexpr size_t kKept = 256;

  void Report(uint32_t level, uint32_t id, std::string_view data = {}) {
    std::lock_guard lock(mutex_);
    if (entries_.size() == kKept) entries_.pop_front();
    entries_.push_back({level, id, std::string(data)});
  }
  std::vector<EventEntry> Entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<EventEntry> entries_;
};

}  // namespace ril
