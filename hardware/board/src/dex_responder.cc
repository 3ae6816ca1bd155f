/*
 * Plays the modem's end of the data exchange. Its thread sleeps until the IPI event is signalled,
 * reads the posted command from the modem page, records it and answers by the rule set for that
 * command or the default. Rules and the posted history are guarded by the mutex; the exchange
 * words are reached through atomic area loads and stores.
 */
#include "hardware/board/dex_responder.h"

#include "hardware/board/areas.h"
#include "hardware/board/bus.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace board {
namespace {

constexpr uint32_t kExchange = kModemPageAddress + kModemExchangeBlock;
constexpr uint32_t kPostedWord = kExchange + 0x00;
constexpr uint32_t kStatusWord = kExchange + 0x04;
constexpr uint32_t kRequestCounter = kExchange + 0x08;
constexpr uint32_t kCompletionCounter = kExchange + 0x0C;
constexpr uint32_t kArgumentWord = kExchange + 0x20;
constexpr uint32_t kResponseWord = kExchange + 0x24;
constexpr uint32_t kVoltageWord = kExchange + 0x30;
constexpr uint32_t kRestartState = kDriverGlobalsAddress + 0x248;

// The application side writes state 2 right after the restart command completes; the modem
// reports ready only after that, or its state 3 would be overwritten.
void WaitRestartAccepted() {
  // The poll is bounded: after 100 million rounds it gives up and the caller goes on without
  // having seen state 2.
  for (uint64_t i = 0; i < 100000000 && LoadAreaWord(kRestartState) != 2; ++i) {
    platform::SleepMs(0);
  }
}

}  // namespace

DexResponder::DexResponder() {
  ipi_ = CreateEvent(nullptr, FALSE, FALSE, kIpiEventName);
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Taken before the thread starts, so a request already on the page is not answered as new.
  answered_counter_ = LoadAreaWord(kRequestCounter);
  thread_ = std::thread([this] { Run(); });
}

DexResponder::~DexResponder() {
  SetEvent(stop_);
  // The thread waits on both handles, so it must end before they are closed. An answer in
  // progress, delays included, is finished first.
  thread_.join();
  CloseHandle(ipi_);
  CloseHandle(stop_);
}

void DexResponder::SetDefault(DexRule rule) {
  std::lock_guard lock(mutex_);
  default_rule_ = rule;
}

void DexResponder::SetRule(uint8_t command, DexRule rule) {
  std::lock_guard lock(mutex_);
  rules_[command] = rule;
}

void DexResponder::SetRestartReadyDelay(std::optional<uint32_t> ms) {
  std::lock_guard lock(mutex_);
  // An empty value means no ready report after a restart; 0 means a report without extra delay.
  restart_delay_ms_ = ms;
}

void DexResponder::ReportModemReady() {
  WaitRestartAccepted();
  // The state is stored before the interrupt is raised, so its handler already finds 3.
  StoreAreaWord(kRestartState, 3);
  SetInterruptEvent(kSysIntrDataExchanger);
}

std::vector<DexPosted> DexResponder::Posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

bool DexResponder::WaitPosted(size_t count) const {
  std::unique_lock lock(mutex_);
  // Counts every command since construction, not since the call, and gives up after 10 s.
  return platform::WaitUntil(lock, posted_changed_, platform::DeadlineAfterMs(10000),
                             [&] { return posted_.size() >= count; });
}

void DexResponder::Run() {
  const HANDLE handles[] = {stop_, ipi_};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    // Index 1 is the IPI. The stop event comes first in the array, so it wins when both are set; a
    // failed wait ends the thread too.
    if (result != WAIT_OBJECT_0 + 1) return;
    Answer();
  }
}

void DexResponder::Answer() {
  const uint32_t request = LoadAreaWord(kRequestCounter);
  // An IPI without a new request leaves the counter unchanged and is ignored.
  if (request == answered_counter_) return;
  answered_counter_ = request;
  const DexPosted posted{LoadAreaWord(kPostedWord), LoadAreaWord(kArgumentWord),
                         LoadAreaWord(kVoltageWord)};
  const auto command = static_cast<uint8_t>(posted.command_word & 0xFF);
  DexRule rule;
  std::optional<uint32_t> restart_delay;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the delay and the silent case, so WaitPosted also sees commands that get no
    // answer. The lock is dropped before sleeping, which keeps the setters usable meanwhile.
    posted_.push_back(posted);
    posted_changed_.notify_all();
    auto it = rules_.find(command);
    rule = it != rules_.end() ? it->second : default_rule_;
    restart_delay = restart_delay_ms_;
  }
  if (rule.delay_ms > 0) platform::SleepMs(rule.delay_ms);
  if (rule.answer == DexAnswer::kSilent) return;
  uint32_t status = 0;
  if (rule.answer == DexAnswer::kRefused) {
    status = kDexStatusRefused;
  } else if (rule.with_response) {
    status = kDexStatusResponse;
  }
  StoreAreaWord(kStatusWord, status);
  StoreAreaWord(kResponseWord, rule.with_response ? rule.response : 0);
  // Stored last: whoever sees this counter reach the request's number also finds its status and
  // response in place.
  StoreAreaWord(kCompletionCounter, request);
  if (command == kDexRestartCommand && rule.answer == DexAnswer::kDone && restart_delay) {
    // Waiting here makes the delay run from the accepted restart rather than from the answer.
    WaitRestartAccepted();
    if (*restart_delay > 0) platform::SleepMs(*restart_delay);
    ReportModemReady();
  }
}

}  // namespace board
