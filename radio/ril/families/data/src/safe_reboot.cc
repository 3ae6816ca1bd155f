/*
 * Restarts the modem on a worker thread when the critical error kModemGone comes. `pending_` lets
 * one reboot run at a time; Reboot resets the radio, queues a marker command and waits until its
 * completion sets the event or the time runs out. The mutex guards the event and the thread
 * object, which OnStop and Join also use.
 */
#include "radio/ril/families/data/safe_reboot.h"

#include "platform/kernel/kernel.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {


}  // namespace

SafeRebootFamily::~SafeRebootFamily() { Join(); }

// The thread is moved out under the lock but joined without it, because Reboot takes the same
// mutex before it ends; joining with it held would deadlock.
void SafeRebootFamily::Join() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void SafeRebootFamily::OnCriticalError(FamilyContext& context, uint32_t id) {
  if (id != kModemGone || stopping_) return;
  if (context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "DisableRILRestartRadio").value_or(0) != 0) {
    context.Trace("[RIL]SafeRebootRadio: DisableRILRestartRadio is set, no reboot\r\n");
    return;
  }
  if (pending_.exchange(true)) return;  // a reboot waits already
  Join();                               // the last reboot's worker has ended (pending was clear)
  std::lock_guard lock(mutex_);
  // Auto-reset and unset at first, and made before the worker starts, so Reboot finds it ready.
  end_event_.reset(CreateEvent(nullptr, FALSE, FALSE, u"EndSafeResetRadioEvent"));
  ++started_;
  worker_ = std::thread([this, &context] { Reboot(context); });
}

void SafeRebootFamily::Reboot(FamilyContext& context) {
  HANDLE end = nullptr;
  {
    std::lock_guard lock(mutex_);
    end = end_event_.get();
  }
  context.Trace("[RIL]SafeRebootRadio: restarting the modem\r\n");
  if (context.ResetRadio()) {
    context.RaiseCriticalError(kModemRestarted);
    // Behind the replay: a marker that completes without the modem and ends the wait.
    context.QueueInternal(kNoApiId, "AT\r", kOptNoOp | kOptUrgent, context.Timeout(CoreTimeout::kCmdInit),
                          [this](const std::string&, std::string&) {
                            std::lock_guard lock(mutex_);
                            if (end_event_) SetEvent(end_event_.get());
                            return 0u;
                          });
  }
  const DWORD waited = end ? WaitForSingleObject(end, kEndWaitMs) : WAIT_TIMEOUT;
  // OnStop sets the same event to cut the wait short, so a set event counts as a finished reboot
  // only while not stopping.
  if (waited == WAIT_OBJECT_0 && !stopping_) {
    ++ended_in_time_;
    context.Trace("[RIL]SafeRebootRadio: EndSafeResetRadioEvent came\r\n");
  } else {
    context.Trace("[RIL]SafeRebootRadio: EndSafeResetRadioEvent timed out\r\n");
  }
  std::lock_guard lock(mutex_);
  end_event_.reset();
  pending_ = false;
}

void SafeRebootFamily::OnStop(FamilyContext&) {
  stopping_ = true;
  {
    std::lock_guard lock(mutex_);
    if (end_event_) SetEvent(end_event_.get());
  }
  Join();
}

}  // namespace ril
