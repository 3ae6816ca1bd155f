// The modem processor's side of the data-exchange protocol, as the simulated board plays it.
//
// The responder waits for the inter-processor interrupt; each time the request counter of the
// exchange block has moved past the last command it answered, it reads the posted command word,
// argument and voltage word and answers by its script: done (with or without a response word),
// refused (status bit 0x200), silent (no answer; the application side times out) and after a
// delay on the host clock. The restart command (34) is answered done; then, after the restart
// delay (or when the test calls ReportModemReady), the responder writes state 3 to the restart
// handshake of the driver-globals block and raises interrupt 28.
//
// One responder per device at a time. The thread starts in the constructor and ends in the
// destructor. Script changes take effect for the next command.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kernel/types.h"

namespace board {

enum class DexAnswer { kDone, kRefused, kSilent };

struct DexRule {
  DexAnswer answer = DexAnswer::kDone;
  bool with_response = false;
  uint32_t response = 0;
  uint32_t delay_ms = 0;
};

// A command the responder saw posted.
struct DexPosted {
  uint32_t command_word;
  uint32_t argument;
  uint32_t voltage;
};

inline constexpr uint32_t kDexStatusResponse = 0x100;
inline constexpr uint32_t kDexStatusRefused = 0x200;
inline constexpr uint8_t kDexRestartCommand = 34;

class DexResponder {
 public:
  DexResponder();
  ~DexResponder();
  DexResponder(const DexResponder&) = delete;
  DexResponder& operator=(const DexResponder&) = delete;

  void SetDefault(DexRule rule);
  void SetRule(uint8_t command, DexRule rule);
  // After the restart command: report ready after `ms` on the host clock; nullopt waits for
  // ReportModemReady (the default).
  void SetRestartReadyDelay(std::optional<uint32_t> ms);
  // The restarted modem is ready: state 3, then interrupt 28.
  void ReportModemReady();

  std::vector<DexPosted> Posted() const;
  // Blocks until `count` commands have been posted (false after 10 s on the host clock).
  bool WaitPosted(size_t count) const;

 private:
  void Run();
  void Answer();

  mutable std::mutex mutex_;
  mutable std::condition_variable posted_changed_;
  DexRule default_rule_;
  std::map<uint8_t, DexRule> rules_;
  std::optional<uint32_t> restart_delay_ms_;
  std::vector<DexPosted> posted_;
  uint32_t answered_counter_ = 0;
  HANDLE ipi_ = nullptr;
  HANDLE stop_ = nullptr;
  std::thread thread_;
};

}  // namespace board
