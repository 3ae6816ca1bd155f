// The packet-context limit: a lowering of the wanted count below the active contexts gives the
// applications a grace period ("DeactPDPTimeout") to close contexts themselves; then, with the
// activation order kept ("DeactPDPwithOrder"), the youngest contexts are deactivated until the
// count fits, sparing the one "PDPInUse" names. The limit is published in "NetworkContexts".
#include <cstdio>

#include "platform/kernel/clock.h"
#include "radio/ril/families/network/network.h"

namespace ril {
namespace {

const std::string kKeyContexts = "Comm\\Cellular\\Ril";
constexpr uint32_t kSettleAfterGoneMs = 3000;
constexpr uint32_t kDeactivationWaitMs = 60000;

}  // namespace

void NetworkFamily::LimitContexts(FamilyContext& c, uint32_t wanted, uint32_t setting) {
  ContextLimit* limit = c.ContextLimiter();
  uint32_t active = 0;
  if (limit) {
    std::lock_guard lock(limit->mutex);
    if (limit->lowering && wanted >= limit->target && wanted >= limit->active) {
      limit->lowering = false;
      limit->target = wanted;
      limit->cancel = true;
      limit->changed.notify_all();
    }
    active = limit->active;
  }
  if (wanted == setting) return;
  if (!limit || wanted >= setting || wanted >= active) {
    c.SetDword(Hive::kLocalMachine, kKeyContexts, "NetworkContexts", wanted);
    return;
  }
  std::lock_guard lock(limit->mutex);
  limit->target = wanted;
  // One worker at a time: a second lowering only moves the target.
  if (limit->lowering || context_running_ || context_stop_) return;
  std::lock_guard worker(context_worker_mutex_);
  if (context_worker_.joinable()) context_worker_.join();  // it has let go of the lock for good
  context_limit_ = limit;
  context_running_ = true;
  limit->lowering = true;
  limit->context_gone = limit->cancel = limit->deactivated = false;
  // The grace period counts from this answer.
  uint64_t grace_end = platform::DeadlineAfterMs(deactivate_timeout_ms_);
  context_worker_ = std::thread([this, &c, limit, grace_end] { ContextWorker(&c, limit, grace_end); });
}

void NetworkFamily::ContextWorker(FamilyContext* c, ContextLimit* limit, uint64_t grace_end) {
  std::unique_lock lock(limit->mutex);
  struct Running {
    NetworkFamily& f;
    ContextLimit& limit;
    ~Running() {
      limit.lowering = false;
      f.context_running_ = false;
    }
  } running{*this, *limit};
  // Waits for an event (or the stop) until `deadline`, then takes the event.
  auto wait_for = [&](bool& event, uint64_t deadline) {
    platform::WaitUntil(lock, limit->changed, deadline, [&] { return event || context_stop_; });
    event = false;
  };
  bool signalled = platform::WaitUntil(lock, limit->changed, grace_end,
                                       [&] { return limit->context_gone || limit->cancel || context_stop_; });
  if (context_stop_) return;
  if (signalled && limit->context_gone) {
    limit->context_gone = false;
    // The application closed a context itself: the count settles before the limit is published.
    uint64_t settled = platform::DeadlineAfterMs(kSettleAfterGoneMs);
    c->Trace("[RIL]Context limit: a context ended, the limit follows in 3000 ms\r\n");
    bool never = false;
    wait_for(never, settled);
  } else if (signalled) {
    limit->cancel = false;
  } else if (deactivate_by_order_) {
    limit->lowering = false;
    while (!context_stop_ && limit->active > limit->target) {
      lock.unlock();
      auto in_use = c->GetDword(Hive::kLocalMachine, "Software\\OEM\\RIL", "PDPInUse");
      lock.lock();
      if (in_use) limit->in_use = *in_use;
      uint32_t remove = 1;
      if (limit->in_use >= 1 && limit->in_use <= 3 && limit->order[limit->in_use - 1] == 1) remove = 2;
      uint32_t id = 0;
      for (uint32_t i = 1; i <= 3 && !id; ++i) {
        if (limit->order[i - 1] == remove) id = i;
      }
      if (!id) break;
      char text[32];
      std::snprintf(text, sizeof text, "AT+cgact=0,%u\r", id);
      limit->deactivated = false;
      uint64_t given_up = platform::DeadlineAfterMs(kDeactivationWaitMs);
      lock.unlock();
      // Marked as a context deactivation (0x2000000): the core moves the context to "deactivation
      // sent" and waits for its end.
      if (!c->QueueInternalDataModeCmd(kNoApiId, text, 0x2000000, c->Timeout(CoreTimeout::kApiDefault), id)) {
        c->Trace("[RIL]Context limit: deactivation not queued\r\n");
      }
      lock.lock();
      wait_for(limit->deactivated, given_up);
    }
  }
  if (context_stop_) return;
  uint32_t target = limit->target;
  lock.unlock();
  c->SetDword(Hive::kLocalMachine, kKeyContexts, "NetworkContexts", target);
  char line[64];
  std::snprintf(line, sizeof line, "[RIL]Context limit published: %u\r\n", target);
  c->Trace(line);
  lock.lock();
}

void NetworkFamily::StopContextWorker() {
  // The worker waits on the limit's lock; the stop mark is set under it, before the worker's own
  // lock is taken (the order LimitContexts takes them in).
  if (ContextLimit* limit = context_limit_.load()) {
    std::lock_guard lock(limit->mutex);
    context_stop_ = true;
    limit->changed.notify_all();
  }
  std::lock_guard worker(context_worker_mutex_);
  if (context_worker_.joinable()) context_worker_.join();
  // The limit is the driver's: once stopped, the family no longer looks at it.
  context_limit_ = nullptr;
}

}  // namespace ril
