/*
 * Runs fixed-size lists of timers, with the running ones chained in order of expiry. Each entry
 * stores only its distance in ticks from the one before, so an expiry check needs to look at the
 * head alone. Nothing fires by itself: callbacks run inside ovx_port_check_timer_expiry, which has
 * to be called regularly. Starting takes a slot from a free queue and links it in; stopping, or
 * expiry of a one-shot timer, unlinks it and queues it again. The functions that touch lists share
 * one recursive lock.
 */
#include "ims/runtime/timer.h"

#include <array>
#include <memory>
#include <mutex>
#include <new>

#include "ims/runtime/clock.h"

namespace {

constexpr ovx_u32 kNanosPerSecond = 1000000000u;
constexpr ovx_u32 kTickMs = 1;
constexpr ovx_u16 kNone = 0;  // entry ids are 1-based

// One slot, which is either waiting in the free queue or in use by a timer. All links are slot
// ids, not pointers, with kNone as the end mark.
struct Entry {
  // Slot allocator part.
  ovx_u16 next_free = kNone;
  void* user_data = nullptr;
  ovx_timer_cbk_t callback = nullptr;
  bool slot_used = false;
  // Delta-list part.
  bool running = false;
  // Ticks after the previous entry, or after the list's epoch for the head. Timers due at 5, 8 and
  // 8 ticks hold 5, 3 and 0.
  ovx_u32 delta = 0;
  ovx_u32 initial_ms = 0;
  bool periodic = false;
  ovx_u16 next = kNone;
  ovx_u16 prev = kNone;
};

struct TimerList {
  ovx_u32 argument = 0;
  ovx_u32 num_slots = 0;
  ovx_u16 free_head = kNone;
  ovx_u16 free_tail = kNone;
  std::unique_ptr<Entry[]> entries;
  ovx_u16 first = kNone;
  ovx_u16 last = kNone;
  // Sum of all deltas, which is the due time of the last entry counted from epoch.
  ovx_u32 total = 0;
  ovx_time_st epoch;
  ovx_u32 running = 0;

  // Callers must rule out kNone first, since id 0 would index in front of the array.
  Entry& at(ovx_u16 id) { return entries[id - 1]; }
};

struct Tables {
  // Recursive: expiry callbacks run under it and may start or stop timers.
  std::recursive_mutex lock;
  std::array<std::unique_ptr<TimerList>, OVX_MAX_TIMER_LISTS> lists;
};

Tables& tables() {
  static Tables t;
  return t;
}

// A handle is the array index plus one. Zero, a value past the end and a slot without a list all
// give null.
TimerList* list_at(Tables& t, ovx_timer_list_handle_t handle) {
  if (handle == 0 || handle > OVX_MAX_TIMER_LISTS) return nullptr;
  return t.lists[handle - 1].get();
}

ovx_u32 ms_between(const ovx_time_st& now, const ovx_time_st& then) {
  // A clock that has stepped back counts as no time passed, which also meets the precondition of
  // ovx_port_time_diff.
  if (ovx_port_time_compare(now, then) <= 0) return 0;
  const ovx_time_st d = ovx_port_time_diff(now, then);
  return d.seconds * 1000u + d.nanoseconds / 1000000u;
}

ovx_time_st add_ms(const ovx_time_st& t, ovx_u32 ms) {
  return ovx_port_time_add(t, ovx_time_st{ms / 1000u, (ms % 1000u) * 1000000u});
}

void insert(TimerList& l, ovx_u16 id, ovx_u32 duration_ms) {
  Entry& e = l.at(id);
  ovx_u32 ticks = duration_ms / kTickMs;
  // At least one tick, because a periodic timer of zero length could be relinked as already due
  // and keep the expiry loop running forever.
  if (ticks == 0) ticks = 1;
  const ovx_time_st now = ovx_port_timer_now();
  // Deltas count from epoch, not from now. If epoch is 30 ms ago, a 50 ms timer needs 80 ticks.
  if (l.running > 0) ticks += ms_between(now, l.epoch) / kTickMs;
  e.running = true;
  if (l.first == kNone) {
    e.delta = ticks;
    e.prev = e.next = kNone;
    l.first = l.last = id;
    l.total = ticks;
  } else if (ticks >= l.total) {
    // Due last or together with the current last entry: it goes behind that one, with delta 0 on a
    // tie.
    e.delta = ticks - l.total;
    e.prev = l.last;
    e.next = kNone;
    l.at(l.last).next = id;
    l.last = id;
    l.total = ticks;
  } else if (ticks <= l.at(l.first).delta) {
    // The old head now follows the new entry, so it gives up the ticks the new one covers; its own
    // due time stays the same.
    l.at(l.first).delta -= ticks;
    e.delta = ticks;
    e.prev = kNone;
    e.next = l.first;
    l.at(l.first).prev = id;
    l.first = id;
  } else {
    // Walks to the first entry due no earlier than the new one. With timers at 10 and 30 (deltas
    // 10 and 20), one at 25 gets 15 and the follower drops to 5, leaving the total at 30.
    ovx_u16 p = l.first;
    ovx_u32 remain = ticks - l.at(p).delta;
    while (l.at(p).next != kNone && l.at(l.at(p).next).delta < remain) {
      p = l.at(p).next;
      remain -= l.at(p).delta;
    }
    const ovx_u16 n = l.at(p).next;  // exists: ticks < total
    e.delta = remain;
    e.prev = p;
    e.next = n;
    l.at(p).next = id;
    l.at(n).prev = id;
    l.at(n).delta -= remain;
  }
  // Set only for the first timer; moving it later would shift the due time of those already
  // linked.
  if (l.running == 0) l.epoch = now;
  ++l.running;
}

void unlink(TimerList& l, ovx_u16 id) {
  Entry& e = l.at(id);
  if (e.next != kNone) {
    // The follower absorbs the removed ticks so that later timers keep their due time: taking the
    // middle out of 5, 3, 4 leaves 5, 7.
    l.at(e.next).delta += e.delta;
    l.at(e.next).prev = e.prev;
  } else {
    l.total -= e.delta;
    l.last = e.prev;
  }
  if (e.prev != kNone) {
    l.at(e.prev).next = e.next;
  } else {
    l.first = e.next;
  }
  if (l.first == kNone) l.total = 0;
  e.running = false;
  e.next = e.prev = kNone;
  e.delta = 0;
  --l.running;
  if (l.running == 0) l.epoch = ovx_time_st{};
}

void free_slot(TimerList& l, ovx_u16 id) {
  Entry& e = l.at(id);
  e.slot_used = false;
  e.user_data = nullptr;
  e.callback = nullptr;
  e.next_free = kNone;
  // Freed slots join at the tail, so an id is reused only after those already waiting. That delays
  // the moment when an old handle matches a new timer.
  if (l.free_tail == kNone) {
    l.free_head = id;
  } else {
    l.at(l.free_tail).next_free = id;
  }
  l.free_tail = id;
}

void check_list(TimerList& l) {
  if (l.running == 0) return;
  ovx_u32 elapsed = ms_between(ovx_port_timer_now(), l.epoch) / kTickMs;
  while (elapsed > 0 && l.first != kNone) {
    Entry& first = l.at(l.first);
    // Takes time off in steps no longer than the head's delta, moving epoch along so that due
    // times hold. With one-shot timers at 10 and 30 and 15 ms elapsed, the first step of 10 fires
    // the head and the second takes 5 from the next, leaving 15.
    const ovx_u32 step = elapsed < first.delta ? elapsed : first.delta;
    first.delta -= step;
    l.total -= step;
    elapsed -= step;
    l.epoch = add_ms(l.epoch, step * kTickMs);
    if (l.at(l.first).delta > 0) break;
    // Fires everything due at the same moment. The head is read afresh each round because a
    // callback may have started or stopped timers.
    while (l.first != kNone && l.at(l.first).delta == 0) {
      const ovx_u16 id = l.first;
      Entry& e = l.at(id);
      unlink(l, id);
      // Copied out now, as free_slot clears both fields.
      ovx_timer_cbk_t cb = e.callback;
      void* data = e.user_data;
      if (e.periodic) {
        insert(l, id, e.initial_ms);
      } else {
        free_slot(l, id);
      }
      // Runs last, when the slot is already relinked or free again, so a periodic callback can
      // stop its own timer and a one-shot callback can start a new one.
      if (cb != nullptr) cb(data);
    }
  }
}

}  // namespace

int ovx_port_time_compare(const ovx_time_st& a, const ovx_time_st& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  if (a.nanoseconds != b.nanoseconds) return a.nanoseconds < b.nanoseconds ? -1 : 1;
  return 0;
}

// Expects a not to be earlier than b. For 5 s 200 ms minus 3 s 900 ms a second is borrowed, giving
// 1 s 300 ms.
ovx_time_st ovx_port_time_diff(const ovx_time_st& a, const ovx_time_st& b) {
  ovx_time_st r;
  if (a.nanoseconds >= b.nanoseconds) {
    r.nanoseconds = a.nanoseconds - b.nanoseconds;
    r.seconds = a.seconds - b.seconds;
  } else {
    r.nanoseconds = a.nanoseconds + kNanosPerSecond - b.nanoseconds;
    r.seconds = a.seconds - b.seconds - 1;
  }
  return r;
}

ovx_time_st ovx_port_time_add(const ovx_time_st& a, const ovx_time_st& b) {
  ovx_time_st r{a.seconds + b.seconds, a.nanoseconds + b.nanoseconds};
  // One carry is enough as long as both inputs hold less than a full second of nanoseconds.
  if (r.nanoseconds >= kNanosPerSecond) {
    r.nanoseconds -= kNanosPerSecond;
    ++r.seconds;
  }
  return r;
}

ovx_time_st ovx_port_timer_now() {
  const std::int64_t ms = ovx_port_clock_local_ms();
  // Splits milliseconds into the pair: 12345 becomes 12 s and 345000000 ns.
  return ovx_time_st{static_cast<ovx_u32>(ms / 1000), static_cast<ovx_u32>(ms % 1000) * 1000000u};
}

void ovx_port_init_timer_tables() {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  // Drops running timers as well, without calling their callbacks; existing handles no longer
  // refer to a list.
  for (auto& l : t.lists) l.reset();
}

ovx_return_t ovx_port_create_timer_list(ovx_u32 argument, ovx_u32 num_timers,
                                        ovx_timer_list_handle_t* handle, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  // The upper limit keeps the 1-based ids within 16 bits.
  if (handle == nullptr || num_timers == 0 || num_timers >= 0xFFFF) {
    ovx_set_ecode(ecode, OVX_TIMER_ERR_NO_RESOURCE);
    return OVX_FAILURE;
  }
  for (ovx_u16 i = 0; i < OVX_MAX_TIMER_LISTS; ++i) {
    if (t.lists[i]) continue;
    auto l = std::make_unique<TimerList>();
    l->entries.reset(new (std::nothrow) Entry[num_timers]);
    if (!l->entries) break;
    l->argument = argument;
    l->num_slots = num_timers;
    for (ovx_u32 s = 1; s <= num_timers; ++s) {
      // Chains the slots into the free queue: three timers give 1, 2, 3 and then kNone.
      l->at(static_cast<ovx_u16>(s)).next_free = s == num_timers ? kNone : static_cast<ovx_u16>(s + 1);
    }
    l->free_head = 1;
    l->free_tail = static_cast<ovx_u16>(num_timers);
    t.lists[i] = std::move(l);
    *handle = static_cast<ovx_timer_list_handle_t>(i + 1);
    return OVX_SUCCESS;
  }
  ovx_set_ecode(ecode, OVX_TIMER_ERR_NO_RESOURCE);
  return OVX_FAILURE;
}

ovx_return_t ovx_port_delete_timer_list(ovx_timer_list_handle_t handle, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  TimerList* l = list_at(t, handle);
  if (l == nullptr) {
    ovx_set_ecode(ecode, OVX_TIMER_ERR_NO_RESOURCE);
    return OVX_FAILURE;
  }
  // Each timer must be stopped or have expired before its list can go.
  if (l->running > 0) {
    ovx_set_ecode(ecode, OVX_TIMER_ERR_TIMERS_RUNNING);
    return OVX_FAILURE;
  }
  t.lists[handle - 1].reset();
  return OVX_SUCCESS;
}

ovx_return_t ovx_port_timer_start(ovx_timer_list_handle_t list, ovx_u32 duration_ms,
                                  ovx_timer_cbk_t callback, void* user_data, bool periodic,
                                  ovx_timer_handle_t* timer, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  TimerList* l = list_at(t, list);
  if (l == nullptr || timer == nullptr || l->free_head == kNone) {
    ovx_set_ecode(ecode, OVX_TIMER_ERR_NO_RESOURCE);
    return OVX_FAILURE;
  }
  const ovx_u16 id = l->free_head;
  Entry& e = l->at(id);
  l->free_head = e.next_free;
  // The tail has to be cleared with the head; otherwise free_slot would append to a slot that is
  // in use and leave the queue without a head.
  if (l->free_head == kNone) l->free_tail = kNone;
  e.next_free = kNone;
  e.slot_used = true;
  e.callback = callback;
  e.user_data = user_data;
  e.initial_ms = duration_ms;
  e.periodic = periodic;
  insert(*l, id, duration_ms);
  *timer = id;
  return OVX_SUCCESS;
}

ovx_return_t ovx_port_timer_stop(ovx_timer_list_handle_t list, ovx_timer_handle_t timer,
                                 void** user_data, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  TimerList* l = list_at(t, list);
  // The range tests must precede at(). A one-shot timer that has already expired also ends here,
  // as its slot is free again.
  if (l == nullptr || timer == kNone || timer > l->num_slots || !l->at(timer).slot_used) {
    ovx_set_ecode(ecode, OVX_TIMER_ERR_SLOT_NOT_IN_USE);
    return OVX_FAILURE;
  }
  Entry& e = l->at(timer);
  if (!e.running) {
    ovx_set_ecode(ecode, OVX_TIMER_ERR_NOT_RUNNING);
    return OVX_FAILURE;
  }
  // Hands the pointer back so the caller can dispose of what it refers to; this has to happen
  // before free_slot clears it.
  if (user_data != nullptr) *user_data = e.user_data;
  unlink(*l, timer);
  free_slot(*l, timer);
  return OVX_SUCCESS;
}

void ovx_port_check_timer_expiry(ovx_timer_list_handle_t list) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  // A handle of 0 means every list; an unknown handle is ignored.
  if (list != 0) {
    if (TimerList* l = list_at(t, list)) check_list(*l);
    return;
  }
  for (auto& l : t.lists) {
    if (l && l->running > 0) check_list(*l);
  }
}

ovx_u32 ovx_port_timer_count(ovx_timer_list_handle_t list) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  const TimerList* l = list_at(t, list);
  return l == nullptr ? 0 : l->running;
}
