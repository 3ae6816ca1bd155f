// Command records and the queues between the driver's threads.
//
// Every request to the modem is a Command. Client handlers, the driver's start-up code and the
// reader put commands into the one command queue, ordered by a three-level priority class
// (arrival order within a class); only the command thread takes them. Answers come back to the
// command thread through the small FIFO response queue. Both queues are bounded: a put on a
// full queue blocks until a slot frees or the queue is cancelled (driver shutdown).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "radio/ril/core/response.h"

namespace ril {

class ClientHandle;

enum CommandOptions : uint32_t {
  kOptInternal = 0x1,
  kOptUrgent = 0x2,
  kOptPriority8 = 0x8,
  kOptDataCall = 0x10,
  kOptAnswerCall = 0x20,
  kOptChain = 0x40,
  kOptIndications = 0x80,
  kOptNoOp = 0x100,
  kOptExpectConnect = 0x200,
  kOptChainEnd = 0x400,
  kOptRadioOff = 0x1000,
  // Switches the radio on (the equipment state's full function): the SIM-ready pass starts.
  kOptRadioOn = 0x2000,
  kOptSecret = 0x20000,
  kOptPin = 0x100000,
  kOptTwoPart = 0x400000,
  // A fax phase command: a CONNECT from the modem neither completes it nor enters data mode.
  kOptFaxPhase = 0x4000000,
  kOptSimState = 0x4000,
  kOptParseAlways = 0x80000000,
};

constexpr uint32_t kNoApiId = 0xFFFFFFFF;

// Turns an answer's text into the RIL result structure; returns an HRESULT (0 success).
using ResponseParser = std::function<uint32_t(const std::string& text, std::string& blob)>;

// The notification a command broadcasts when it succeeds.
struct NotificationData {
  uint32_t code = 0;
  std::string data;
  bool from_result = false;  // the data is the command's parsed result
};

struct Command {
  std::weak_ptr<ClientHandle> owner;
  bool has_owner = false;
  std::string text;
  std::string second_part;
  uint32_t id = 0;
  uint32_t options = 0;
  uint32_t timeout_ms = 0;
  uint32_t execution_ms = 25;
  std::optional<NotificationData> notification;
  ResponseParser parse;
  int extra_attempts = 0;
  int retries = 0;
  uint32_t retry_delay_ms = 0;
  uint32_t api_id = kNoApiId;
  // The packet-data context a data-mode command is for (data call, activation, deactivation); 0 none.
  uint32_t context_id = 0;

  int PriorityClass() const {
    if (api_id == 48 || api_id == 138) return 1;
    if (options & kOptUrgent) return 0;
    if (options & (kOptDataCall | kOptPriority8)) return 1;
    return 2;
  }
};

using CommandPtr = std::unique_ptr<Command>;

enum class QueueStatus { kOk, kCancelled, kTimeout };

class CommandQueue {
 public:
  static constexpr size_t kCapacity = 40;

  // Inserts by priority class; blocks while the queue is full. Fails (and gives the command
  // back) once the queue is cancelled.
  QueueStatus Put(CommandPtr& command);
  // A command taken but not sent goes back ahead of the others of its priority class. Never
  // blocks: the one thread that takes commands puts them back, and the queue may then hold one
  // more than its capacity.
  QueueStatus PutBack(CommandPtr& command);
  QueueStatus Get(CommandPtr& out, std::optional<uint32_t> timeout_ms);
  // True when the head command has every bit of `options`.
  bool HeadHasOptions(uint32_t options) const;
  bool HeadHasApi(uint32_t api_id) const;
  // Removes and returns the head command when it has any bit of `options`; null otherwise.
  CommandPtr TakeHeadWithAny(uint32_t options);
  // Data-mode interruptions: true when the head command's execution time fits into `budget_ms`;
  // otherwise its estimate is halved, so that it goes at a quieter moment, and false.
  bool HeadFits(uint32_t budget_ms);
  bool Empty() const;
  size_t Size() const;
  // Removes and returns every queued command (emergency mode, modem restart, shutdown).
  std::deque<CommandPtr> TakeAll();
  // Waits until the head command has every bit of `options`, the queue is cancelled or `stop`
  // returns true (checked again at every Put and Wake). The head is looked at under the lock the
  // wait sleeps on, so a command queued at any moment ends the wait. Used before initialisation
  // ends, when only urgent commands may go.
  void WaitForHead(uint32_t options, const std::function<bool()>& stop);
  void Wake();
  void Cancel();
  bool Cancelled() const;

 private:
  // Behind the commands of higher priority classes, and behind (or ahead of) those of its own.
  void InsertLocked(CommandPtr& command, bool ahead_of_its_class);

  mutable std::mutex mutex_;
  std::condition_variable space_;
  std::condition_variable items_;
  std::deque<CommandPtr> queue_;
  bool cancelled_ = false;
};

class ResponseQueue {
 public:
  static constexpr size_t kCapacity = 10;

  QueueStatus Put(Response response);
  QueueStatus Get(Response& out, uint32_t timeout_ms);
  void Clear();
  void Cancel();

 private:
  std::mutex mutex_;
  std::condition_variable space_;
  std::condition_variable items_;
  std::deque<Response> queue_;
  bool cancelled_ = false;
};

}  // namespace ril
