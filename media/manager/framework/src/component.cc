/*
 * Drives a graph of sources, filters and sinks from one state to another. A state command is
 * copied into a pool record and posted to the graph's task, which picks a target state and walks
 * there in steps. Each step hands one shared notification to the children and counts their
 * acknowledgements; the last one posts a message that moves the graph on or completes the command
 * through the callback. One command can be current at a time. Children report acknowledgements,
 * ends of stream and time through MFW_ComponentChildEvent, and the clock starts only when the
 * running state is reached.
 */
#include "media/manager/framework/component.h"

#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/config.h"
#include "media/manager/framework/osal.h"

namespace {

// Row: current state; column: command code. Column 3 holds the row's own state, so that command
// ends where it began.
constexpr uint32_t kTargetState[3][5] = {
    {0, 1, 2, 0, 0},
    {0, 1, 2, 1, 0},
    {0, 1, 2, 2, 0},
};
// Row: current state; column: target; value: the next step. Stopped to running goes 0, 2, 1, and
// running to stopped goes 1, 3, 0. When running is both state and target, entry [1][1] is 3, so
// the way is 1, 3, 2, 1.
constexpr uint32_t kNextState[4][3] = {
    {0, 2, 2},
    {3, 3, 2},
    {3, 1, 3},
    {0, 2, 2},
};

enum class Order { kSourcesFirst, kSinksFirst };

int DeliverList(MFW_Component* c, MFW_Object** list, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    MFW_Object* child = list[i];
    MFW_PoolAddRef(c->notification);
    ++c->pending_acks;  // before the call, for a child that acknowledges inside it
    const int r = child->ops.deliver ? child->ops.deliver(child, c->notification) : mfw::kFail;
    if (r != 0) {
      // A refused delivery gets no acknowledgement, so its count and reference are taken back;
      // children served earlier keep theirs.
      --c->pending_acks;
      MFW_PoolRelease(c->notification);
      return r;
    }
  }
  return 0;
}

int DeliverAll(MFW_Component* c, Order order) {
  int r = 0;
  if (order == Order::kSourcesFirst) {
    if ((r = DeliverList(c, c->sources, c->source_count)) != 0) return r;
    if ((r = DeliverList(c, c->filters, c->filter_count)) != 0) return r;
    return DeliverList(c, c->sinks, c->sink_count);
  }
  if ((r = DeliverList(c, c->sinks, c->sink_count)) != 0) return r;
  if ((r = DeliverList(c, c->filters, c->filter_count)) != 0) return r;
  return DeliverList(c, c->sources, c->source_count);
}

void SetNotification(MFW_Component* c, uint16_t code) {
  MFW_Record* n = c->notification;
  const uint16_t keep_code = code;
  *n = MFW_Record{};
  n->code = keep_code;
}

// The steps, one per next state.
int StepStop(MFW_Component* c) {
  MFW_ClockSetRunning(c->clock, 0);
  SetNotification(c, kMfwNotifyStop);
  return DeliverAll(c, Order::kSourcesFirst);
}

// The clock is read but not started here; OnAllAcknowledged starts it once the children have
// answered.
int StepRun(MFW_Component* c) {
  SetNotification(c, kMfwNotifyRun);
  int32_t now = 0;
  MFW_ClockGetTime(c->clock, &now);
  c->notification->word[2] = static_cast<uint32_t>(now);
  return DeliverAll(c, Order::kSinksFirst);
}

int StepPause(MFW_Component* c) {
  MFW_ClockSetRunning(c->clock, 0);
  SetNotification(c, kMfwNotifyPause);
  // The children learn the run parameter and the position from this step, as the run step carries
  // only the time.
  c->notification->word[1] = c->run_parameter;
  c->notification->word[2] = c->position;
  return DeliverAll(c, Order::kSinksFirst);
}

int StepFlush(MFW_Component* c) {
  // Setting the time also drops any adjustment; stopping then freezes the clock at about this
  // position.
  if (MFW_ClockSetTime(c->clock, static_cast<int32_t>(c->position)) != 0) return mfw::kFail;
  MFW_ClockSetRunning(c->clock, 0);
  SetNotification(c, kMfwNotifyFlush);
  c->pending_eos = c->sink_count;
  return DeliverAll(c, Order::kSourcesFirst);
}

using StepHandler = int (*)(MFW_Component*);
constexpr StepHandler kSteps[4] = {StepStop, StepRun, StepPause, StepFlush};
constexpr const char* kStateNames[4] = {"stopped", "running", "paused", "flushing"};
static_assert(sizeof kSteps / sizeof kSteps[0] == 4);

// Only next_state changes here; state follows when the step is acknowledged.
void SetNextState(MFW_Component* c, uint32_t next, const char* why) {
  MFW_TRACE("graph %p from %s to %s on %s\n", static_cast<void*>(c), kStateNames[c->state],
            kStateNames[next], why);
  c->next_state = next;
}

void Complete(MFW_Component* c) {
  MFW_Record* command = c->current;
  const uint16_t code = command->code;
  command->word[4] = static_cast<uint32_t>(c->result);
  const int event = c->result == 0 ? 2 : 3;
  const uintptr_t position = code == kMfwSeek ? c->position : 0;
  // Cleared before the callback, so a callback that issues the next command is not turned away
  // with kBusy.
  c->current = nullptr;
  MFW_PoolRelease(command);
  if (c->callback) c->callback(c->callback_context, event, code, position);
}

// Runs the step of the next state. With no child to acknowledge it, the step is complete at
// once (bit 2 posted), so that an empty graph still reaches its target.
void PerformStep(MFW_Component* c) {
  c->pending_acks = 0;
  c->child_error = 0;
  const int r = kSteps[c->next_state](c);
  if (r != 0) {
    MFW_TRACE("graph %p step to %s failed with %d\n", static_cast<void*>(c),
              kStateNames[c->next_state], r);
    return;  // the command stays current
  }
  if (c->pending_acks == 0) MFW_TaskPostMessage(c->task, 2);
}

void OnCommand(MFW_Component* c) {
  MFW_Record* command = c->current;
  // kTargetState has three rows, so a graph in flushing (3) is treated as stopped.
  const uint32_t s = c->state > 2 ? 0 : c->state;
  c->result = 0;
  const uint16_t code = command->code;
  const uint32_t t = kTargetState[s][code];
  uint32_t row = s;
  switch (code) {
    case kMfwStop:
      c->run_parameter = 0;
      c->position = 0;
      [[fallthrough]];
    case kMfwPause:
      // A stop or pause that is already satisfied completes without telling the children.
      if (t == s) {
        c->target_state = t;
        Complete(c);
        return;
      }
      break;
    case kMfwRun: {
      const uint32_t run = static_cast<uint32_t>(command->word[1]);
      if (run == c->run_parameter && s == kMfwRunning) {
        Complete(c);
        return;
      }
      // A new run parameter while paused takes the running row: the next step is then 3 (flush)
      // instead of 1, and the way is 3, 2, 1.
      if (run != c->run_parameter && s == kMfwPaused) row = kMfwRunning;
      c->run_parameter = run;
      c->position = static_cast<uint32_t>(command->word[2]);
      break;
    }
    case kMfwSeek:
      c->position = static_cast<uint32_t>(command->word[2]);
      break;
    default:
      Complete(c);
      return;
  }
  c->target_state = t;
  SetNextState(c, kNextState[row][t], "command");
  PerformStep(c);
}

void OnAllAcknowledged(MFW_Component* c) {
  if (c->current == nullptr) return;
  if (c->child_error != 0) {
    // A child's error turns the command into a stop. If it comes in the pause step on the way from
    // stopped to running, the graph still enters 2, then goes through 3 to 0 and completes with
    // event 3 and code kMfwStop.
    c->result = c->child_error;
    c->current->code = kMfwStop;
    c->child_error = 0;
    c->target_state = kMfwStopped;
  }
  c->state = c->next_state;
  if (c->state == c->target_state) {
    if (c->state == kMfwRunning && MFW_ClockSetRunning(c->clock, 1) != 0) return;
    Complete(c);
    return;
  }
  SetNextState(c, kNextState[c->state][c->target_state], "acknowledgements");
  PerformStep(c);
}

void OnMessage(void* context, uint8_t bits) {
  auto* c = static_cast<MFW_Component*>(context);
  // Bit 1 is posted by MFW_StateCommandToComponent, bit 2 by the last acknowledgement or by a step
  // that has none to wait for.
  if (bits & 1) OnCommand(c);
  if (bits & 2) OnAllAcknowledged(c);
}

void OnEvent(void*, uint8_t) {}

}  // namespace

const char* MFW_GraphStateName(uint32_t state) { return state < 4 ? kStateNames[state] : "?"; }

int MFW_ComponentCreate(MFW_Component** out, MFW_IOAgentManager* io_manager,
                        MFW_Scheduler* scheduler, MFW_ServiceTable* service_table,
                        MFW_Config* config) {
  if (out == nullptr || scheduler == nullptr || service_table == nullptr || config == nullptr) {
    return mfw::kBadArg;
  }
  *out = nullptr;
  auto* c = new (std::nothrow) MFW_Component{};
  if (c == nullptr) return mfw::kFail;
  c->clock = new (std::nothrow) MFW_Clock{};
  int r = c->clock ? 0 : mfw::kFail;
  if (r == 0) r = MFW_TaskCreateOn(scheduler, &c->task, 4, OnEvent, OnMessage, c);
  if (r == 0) r = MFW_PoolCreate(&c->pool, kMfwCommandPoolCount, sizeof(MFW_Record), nullptr, nullptr, nullptr);
  if (r == 0) r = MFW_TaskAttach(scheduler, c->task);
  void* notification = nullptr;
  // The notification takes one block of the command pool for the life of the graph.
  if (r == 0) r = MFW_PoolAlloc(c->pool, &notification, nullptr);
  if (r != 0) {
    if (c->task) MFW_TaskDelete(c->task);
    if (c->pool) MFW_PoolDestroy(c->pool);
    delete c->clock;
    delete c;
    return r;
  }
  c->notification = static_cast<MFW_Record*>(notification);
  c->scheduler = scheduler;
  c->service_table = service_table;
  c->config = config;
  c->io_manager = io_manager;
  *out = c;
  return 0;
}

// Destroys the children first, since they still need the scheduler and release records to the
// pool. An error does not stop the work; the first one is returned at the end.
int MFW_ComponentDestroy(MFW_Component* c) {
  if (c == nullptr) return mfw::kBadArg;
  if (c->pool == nullptr || c->clock == nullptr) return mfw::kBadArg;
  int first = 0;
  auto destroy_list = [&first](MFW_Object** list, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      const int r = list[i]->ops.destroy ? list[i]->ops.destroy(list[i]) : 0;
      if (r != 0 && first == 0) first = r;
    }
  };
  destroy_list(c->sources, c->source_count);
  destroy_list(c->filters, c->filter_count);
  destroy_list(c->sinks, c->sink_count);
  MFW_TaskDelete(c->task);
  MFW_PoolDestroy(c->pool);
  delete c->clock;
  delete c;
  return first;
}

// Searches the configuration's table; rows without a constructor are skipped and the first match
// decides.
int MFW_ComponentCreateById(MFW_Object** out, uint32_t id, MFW_Component* container) {
  if (out == nullptr || container == nullptr) return mfw::kBadArg;
  const MFW_Config* config = container->config;
  if (config == nullptr || config->components == nullptr) return mfw::kFail;
  for (uint32_t i = 0; i < config->component_rows; ++i) {
    const MFW_ComponentRow& row = config->components[i];
    if (row.constructor != nullptr && row.id == id) return row.constructor(out, container);
  }
  return mfw::kFail;
}

// Files the child by the kind it reports. On success the graph owns it and MFW_ComponentDestroy
// destroys it; on failure it stays with the caller.
int MFW_ComponentAddChild(MFW_Component* c, MFW_Object* object) {
  if (c == nullptr || object == nullptr || object->ops.get_kind == nullptr) return mfw::kBadArg;
  uint32_t kind = 0;
  if (object->ops.get_kind(object, &kind) != 0) return mfw::kFail;
  MFW_Object** list = nullptr;
  uint16_t* count = nullptr;
  switch (kind) {
    case kMfwSource: list = c->sources; count = &c->source_count; break;
    case kMfwFilter: list = c->filters; count = &c->filter_count; break;
    case kMfwSink: list = c->sinks; count = &c->sink_count; break;
    default: return mfw::kFail;
  }
  if (*count >= kMfwMaxChildren) return mfw::kFail;
  list[(*count)++] = object;
  return 0;
}

// Joins two ends in a fixed order: the upstream format, the downstream connect, then the
// downstream's pool and requirement, which go to the upstream's set_allocator. The first two
// operations must exist; without get_requirement the upstream gets a null pool and a zeroed
// requirement.
int MFW_ComponentConnect(MFW_Object* downstream, MFW_Port* upstream) {
  if (downstream == nullptr || upstream == nullptr) return mfw::kBadArg;
  uint32_t format = 0;
  int r = upstream->ops.get_format ? upstream->ops.get_format(upstream, &format) : mfw::kFail;
  if (r != 0) return mfw::Low16(r);
  r = downstream->ops.connect ? downstream->ops.connect(downstream, upstream, format) : mfw::kFail;
  if (r != 0) return mfw::Low16(r);
  MFW_Pool* pool = nullptr;
  MFW_Requirement requirement{};
  r = downstream->ops.get_requirement ? downstream->ops.get_requirement(downstream, &pool, &requirement) : 0;
  if (r != 0) return mfw::Low16(r);
  r = upstream->ops.set_allocator ? upstream->ops.set_allocator(upstream, pool, &requirement) : 0;
  return mfw::Low16(r);
}

// Sinks are prepared before the filters and sources that feed them. The first failure ends the
// work, and event 1 goes to the callback only if all succeed.
int MFW_ComponentPrepare(MFW_Component* c) {
  if (c == nullptr) return mfw::kBadArg;
  c->pending_eos = c->sink_count;
  auto prepare_list = [](MFW_Object** list, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      const int r = list[i]->ops.prepare ? list[i]->ops.prepare(list[i]) : 0;
      if (r != 0) return r;
    }
    return 0;
  };
  int r = prepare_list(c->sinks, c->sink_count);
  if (r == 0) r = prepare_list(c->filters, c->filter_count);
  if (r == 0) r = prepare_list(c->sources, c->source_count);
  if (r != 0) return r;
  if (c->callback) c->callback(c->callback_context, 1, 0, 0);
  return 0;
}

// A return of 0 means the command was accepted; its outcome comes later through the callback. The
// record is copied, so the caller may reuse its own at once. While a command is current the answer
// is kBusy.
int MFW_StateCommandToComponent(MFW_Component* c, const MFW_Record* record) {
  if (c == nullptr || record == nullptr || record->code > kMfwNoOp) return mfw::kBadArg;
  MFW_Record* copy = nullptr;
  const int r = MFW_ComponentAllocRecord(c, &copy);
  if (r != 0) return r;
  *copy = *record;
  if (c->current != nullptr) {
    MFW_PoolRelease(copy);
    return mfw::kBusy;
  }
  c->current = copy;
  c->pending_acks = 0;
  MFW_TaskPostMessage(c->task, 1);
  return 0;
}

int MFW_CustomCommandToComponent(MFW_Object* object, const MFW_Record* record) {
  if (object == nullptr || record == nullptr) return mfw::kBadArg;
  if (object->owner == nullptr) return mfw::kFail;
  MFW_Record* copy = nullptr;
  if (MFW_ComponentAllocRecord(object->owner, &copy) != 0) return mfw::kFail;
  *copy = *record;
  const int r = MFW_ObjectCustomCommand(object, copy);
  // On success the object owns the copy and has to release it, as SinkCustom does.
  if (r != 0) MFW_PoolRelease(copy);
  return r;
}

int MFW_ComponentAllocRecord(MFW_Component* c, MFW_Record** out) {
  if (c == nullptr || out == nullptr) return mfw::kBadArg;
  void* block = nullptr;
  const int r = MFW_PoolAlloc(c->pool, &block, nullptr);
  if (r != 0) return r;
  *out = static_cast<MFW_Record*>(block);
  return 0;
}

int MFW_ComponentSetCallback(MFW_Component* c, MFW_ComponentCallback callback, void* context) {
  if (c == nullptr || callback == nullptr) return mfw::kBadArg;
  c->callback = callback;
  c->callback_context = context;
  return 0;
}

int MFW_ComponentChildEvent(MFW_Component* c, int code, uintptr_t a, uintptr_t b) {
  if (c == nullptr) return mfw::kBadArg;
  switch (code) {
    case kMfwEventEndOfStream:
      if (c->pending_eos > 0) --c->pending_eos;
      // With run_parameter 1 and two sinks, the first end takes pending_eos from 2 to 1 and is
      // held back; the second makes it 0 and is reported. With another value an end is reported at
      // once.
      if (c->pending_eos != 0 && c->run_parameter == 1) return 0;
      c->pending_eos = c->sink_count;
      if (c->callback) c->callback(c->callback_context, 0, a, b);
      return 0;
    case kMfwEventAck:
      if (static_cast<int>(a) != 0) c->child_error = static_cast<int>(a);
      // The check for zero keeps a surplus acknowledgement from taking the counter below zero.
      if (c->pending_acks > 0 && --c->pending_acks == 0) MFW_TaskPostMessage(c->task, 2);
      return 0;
    case kMfwEventTime:
      if (c->current) c->current->word[2] = b;
      // Later pause and flush steps work from this position.
      c->position = static_cast<uint32_t>(b);
      return MFW_ClockSetTime(c->clock, static_cast<int32_t>(b)) == 0 ? 0 : mfw::kFail;
    default:
      if (c->callback) c->callback(c->callback_context, code, a, b);
      return 0;
  }
}

int MFW_ComponentAck(MFW_Component* c, int error) {
  // Going through intptr_t keeps the sign, so -1 is -1 again when the event handler narrows it to
  // int.
  return MFW_ComponentChildEvent(c, kMfwEventAck, static_cast<uintptr_t>(static_cast<intptr_t>(error)), 0);
}

int MFW_ComponentClockGetTime(MFW_Component* c, int32_t* out) {
  return c ? MFW_ClockGetTime(c->clock, out) : mfw::kBadArg;
}

int MFW_ComponentClockSetTime(MFW_Component* c, int32_t ms) {
  return c ? MFW_ClockSetTime(c->clock, ms) : mfw::kBadArg;
}

int MFW_ComponentClockAdjust(MFW_Component* c, int32_t delta, uint32_t duration) {
  return c ? MFW_ClockAdjust(c->clock, delta, duration) : mfw::kBadArg;
}
