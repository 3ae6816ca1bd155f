/*
 * Implements two bounded blocking queues, one for commands ordered by priority class and one for
 * responses in arrival order. Producers wait on space_ while a queue is full, consumers wait on
 * items_ while it is empty, and mutex_ guards the state. Cancel ends these waits but leaves the
 * contents in place, so leftover commands have to be collected with TakeAll. The head methods look
 * at or take just the front command.
 */
#include "radio/ril/core/command.h"

#include <algorithm>

#include "platform/kernel/clock.h"

namespace ril {

// The caller must hold mutex_. Lower classes sit nearer the front. With classes 1, 2, 2, 3 queued,
// a class 2 command goes just before the 3 when it comes from Put, but before the first 2 when it
// comes from PutBack.
void CommandQueue::InsertLocked(CommandPtr& command, bool ahead_of_its_class) {
  const int cls = command->PriorityClass();
  auto it = std::find_if(queue_.begin(), queue_.end(), [&](const CommandPtr& queued) {
    return ahead_of_its_class ? queued->PriorityClass() >= cls : queued->PriorityClass() > cls;
  });
  queue_.insert(it, std::move(command));
  // Get and WaitForHead wait here for different conditions, so waking a single thread could pick
  // one that cannot proceed.
  items_.notify_all();
}

QueueStatus CommandQueue::Put(CommandPtr& command) {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return cancelled_ || queue_.size() < kCapacity; });
  if (cancelled_) return QueueStatus::kCancelled;
  InsertLocked(command, false);
  return QueueStatus::kOk;
}

// Does not wait for space, so the queue can grow beyond kCapacity. On kCancelled the command has
// not been moved from and stays with the caller.
QueueStatus CommandQueue::PutBack(CommandPtr& command) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return QueueStatus::kCancelled;
  InsertLocked(command, true);
  return QueueStatus::kOk;
}

QueueStatus CommandQueue::Get(CommandPtr& out, std::optional<uint32_t> timeout_ms) {
  std::unique_lock lock(mutex_);
  auto ready = [&] { return cancelled_ || !queue_.empty(); };
  if (timeout_ms) {
    if (!platform::WaitUntil(lock, items_, platform::DeadlineAfterMs(*timeout_ms), ready)) return QueueStatus::kTimeout;
  } else {
    items_.wait(lock, ready);
  }
  // Cancellation wins over queued commands: they are not handed out any more, even if the queue is
  // not empty.
  if (cancelled_) return QueueStatus::kCancelled;
  out = std::move(queue_.front());
  queue_.pop_front();
  space_.notify_all();
  return QueueStatus::kOk;
}

// All the given bits must be set, whereas TakeHeadWithAny accepts any one of them.
bool CommandQueue::HeadHasOptions(uint32_t options) const {
  std::lock_guard lock(mutex_);
  return !queue_.empty() && (queue_.front()->options & options) == options;
}

CommandPtr CommandQueue::TakeHeadWithAny(uint32_t options) {
  std::lock_guard lock(mutex_);
  if (queue_.empty() || !(queue_.front()->options & options)) return nullptr;
  CommandPtr head = std::move(queue_.front());
  queue_.pop_front();
  space_.notify_all();
  return head;
}

bool CommandQueue::HeadHasApi(uint32_t api_id) const {
  std::lock_guard lock(mutex_);
  return !queue_.empty() && queue_.front()->api_id == api_id;
}

// A refusal halves the stored estimate, so repeated calls let a long command through in the end.
// With 1000 ms and a budget of 300, the calls see 1000, 500 and then 250, which fits.
bool CommandQueue::HeadFits(uint32_t budget_ms) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return false;
  uint32_t& estimate = queue_.front()->execution_ms;
  if (estimate <= budget_ms) return true;
  estimate /= 2;
  return false;
}

bool CommandQueue::Empty() const {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}

size_t CommandQueue::Size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::deque<CommandPtr> CommandQueue::TakeAll() {
  std::lock_guard lock(mutex_);
  std::deque<CommandPtr> all;
  all.swap(queue_);
  space_.notify_all();
  return all;
}

// Returns no reason, so the caller must find out what ended the wait. stop() runs with mutex_
// held, and a change in what it reads is noticed only after a notification such as Wake().
void CommandQueue::WaitForHead(uint32_t options, const std::function<bool()>& stop) {
  std::unique_lock lock(mutex_);
  items_.wait(lock, [&] {
    return cancelled_ || (!queue_.empty() && (queue_.front()->options & options) == options) || stop();
  });
}

void CommandQueue::Wake() {
  std::lock_guard lock(mutex_);
  items_.notify_all();
}

void CommandQueue::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  items_.notify_all();
  space_.notify_all();
}

bool CommandQueue::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// Takes the response by value, so on kCancelled it is discarded.
QueueStatus ResponseQueue::Put(Response response) {
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return cancelled_ || queue_.size() < kCapacity; });
  if (cancelled_) return QueueStatus::kCancelled;
  queue_.push_back(std::move(response));
  items_.notify_all();
  return QueueStatus::kOk;
}

QueueStatus ResponseQueue::Get(Response& out, uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  if (!platform::WaitUntil(lock, items_, platform::DeadlineAfterMs(timeout_ms),
                           [&] { return cancelled_ || !queue_.empty(); })) {
    return QueueStatus::kTimeout;
  }
  if (cancelled_) return QueueStatus::kCancelled;
  out = std::move(queue_.front());
  queue_.pop_front();
  space_.notify_all();
  return QueueStatus::kOk;
}

void ResponseQueue::Clear() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  space_.notify_all();
}

void ResponseQueue::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  items_.notify_all();
  space_.notify_all();
}

}  // namespace ril
