#include "radio/ril/driver/sync_command.h"

#include <chrono>
#include <memory>

#include "radio/ril/driver/driver.h"

namespace ril {
namespace {

// Shared by the waiting caller and the queued command. When the last copy of the command's
// parser goes without having run, its destructor ends the wait.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  uint32_t result = kErrCancelled;

  void Finish(uint32_t value) {
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    result = value;
    cv.notify_all();
  }
};

struct DropGuard {
  explicit DropGuard(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
  DropGuard(const DropGuard&) = delete;
  DropGuard& operator=(const DropGuard&) = delete;
  ~DropGuard() { completion->Finish(kErrCancelled); }
  std::shared_ptr<Completion> completion;
};

}  // namespace

uint32_t SyncCommandContext::Execute(RilDriver& driver, const std::string& text,
                                     const std::function<bool()>& give_up) {
  if (text.empty()) return kHrInvalidArg;
  {
    std::lock_guard lock(mutex_);
    if (busy_) return kHrFail;
    busy_ = true;
  }
  auto completion = std::make_shared<Completion>();
  auto guard = std::make_shared<DropGuard>(completion);
  bool queued = driver.QueueInternalCmd(
      kNoApiId, text, kOptParseAlways, 20000,
      [this, guard](const std::string& response, std::string& blob) {
        blob.clear();
        Completion& c = *guard->completion;
        std::lock_guard lock(c.mutex);
        if (c.done) return 0u;
        c.result = Parse(response);
        c.done = true;
        c.cv.notify_all();
        return 0u;
      },
      std::nullopt, 0, 0, 0);
  guard.reset();
  uint32_t result = kHrFail;
  if (queued) {
    std::unique_lock lock(completion->mutex);
    while (!completion->done) {
      if (give_up && give_up()) {
        // The command may still run; marked done, it no longer touches this caller.
        completion->done = true;
        break;
      }
      completion->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    result = completion->result;
  }
  std::lock_guard lock(mutex_);
  busy_ = false;
  return result;
}

}  // namespace ril
