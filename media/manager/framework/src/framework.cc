/*
 * Builds and tears down a framework context on top of a per-process platform layer that is counted
 * by reference. MFW_Init takes a platform reference, then makes a scheduler, an I/O agent manager
 * and a service table; MFW_Stop must come before MFW_Deinit gives them back. Agents own I/O
 * handles, and a post on a handle becomes a deferred call handed to the agent's scheduler.
 * Services live in fixed slots whose operations come from the configuration's rows. The
 * configuration is held by pointer throughout, so it has to outlive the context.
 */
#include "media/manager/framework/framework.h"

#include <mutex>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/decoder_sink.h"
#include "media/manager/framework/nal.h"
#include "media/manager/framework/osal.h"
#include "media/manager/framework/rings.h"
#include "media/manager/framework/stand_ins.h"
#include "media/manager/framework/vt_api.h"

namespace {

// The platform layer is per process: one count, one codec context, one network layer, one timer
// table (initialised once per process).
struct Platform {
  std::mutex mutex;
  uint8_t count = 0;
  void** codec_holder = nullptr;
  NAL_Context* nal = nullptr;
  MFW_SoftTimers timers{};
  // Kept apart from count because a failed start leaves the timers up, and the next try must not
  // initialise them twice.
  bool timers_ready = false;
};

Platform& ThePlatform() {
  static Platform platform;
  return platform;
}

int SocketAgentCreate(MFW_IOAgent** out, MFW_Scheduler* scheduler) {
  const int r = MFW_MessageAgentCreate(out, scheduler);
  if (r == 0) (*out)->id = 4;
  return r;
}

int CaptureAgentCreate(MFW_IOAgent** out, MFW_Scheduler* scheduler) {
  const int r = MFW_MessageAgentCreate(out, scheduler);
  if (r == 0) (*out)->id = 14;
  return r;
}

const MFW_ComponentRow kComponents[] = {
    {1, 0x301, MFW_StandInSourceCreate},  // file source
    {3, 0, MFW_StandInSourceCreate},      // network source
    {45, 0, MFW_DecoderSinkCreate},
    {17, 0x301, MFW_StandInSinkCreate},   // writer
    {5, 0x301, MFW_StandInSinkCreate},    // RTP streamer
    {46, 0x206, MFW_StandInSourceCreate}, // video captor
    {0, 0, nullptr},
};

const MFW_AgentRow kAgents[] = {
    {0, 7, MFW_MessageAgentCreate},
    {0, 4, SocketAgentCreate},
    {0, 14, CaptureAgentCreate},
};

// MFW_ServiceFind refuses id 0xA00 by its range check, so the last two rows cannot be found by id.
const MFW_ServiceRow kServices[] = {
    {kMfwDecoderServiceKey, kMfwDecoderServiceId, 1, 0, 2, &kMfwStandInDecoderService},
    {0, 0xA00, 1, 0, 0, nullptr},
    {0, 0xA00, 1, 0, 0, nullptr},
};

// ---- message agent ----
int AgentOpen(MFW_IOAgent* agent, MFW_IOHandle** out, const MFW_IOBinding* binding) {
  if (agent == nullptr || out == nullptr) return mfw::kBadArg;
  if (agent->handle_count >= kMfwAgentHandles) return mfw::kFail;
  auto* handle = new (std::nothrow) MFW_IOHandle{};
  if (handle == nullptr) return mfw::kNoMemory;
  // The owner link is what AgentClose, Post and the MFW_IO wrappers use to get from a bare handle
  // back to its agent.
  handle->head.owner = agent;
  if (binding) {
    handle->head.callback = binding->callback;
    handle->head.context = binding->context;
  }
  agent->handles[agent->handle_count++] = handle;
  *out = handle;
  return 0;
}

int AgentSet(MFW_IOHandle* handle, MFW_ChannelCallback callback, void* context) {
  if (handle == nullptr) return mfw::kBadArg;
  // A null callback keeps the present one, while the context is replaced in either case, so pass
  // the old context to change the callback alone.
  if (callback) handle->head.callback = callback;
  handle->head.context = context;
  return 0;
}

int AgentRequest(MFW_IOHandle*, uint32_t, uintptr_t, uintptr_t) { return 0; }

int AgentClose(MFW_IOHandle* handle) {
  if (handle == nullptr) return mfw::kBadArg;
  auto* agent = static_cast<MFW_IOAgent*>(handle->head.owner);
  for (uint32_t i = 0; i < agent->handle_count; ++i) {
    if (agent->handles[i] != handle) continue;
    // Deferred calls made by Post point at this head, so they are purged before the handle is
    // freed; otherwise the scheduler could run one against released memory.
    MFW_PurgeDeferred(agent->scheduler, &handle->head);
    delete handle;
    // The last handle fills the gap: closing A in [A, B, C] leaves [C, B] with a count of 2.
    // AgentDestroy relies on this when it keeps closing handle 0.
    agent->handles[i] = agent->handles[--agent->handle_count];
    agent->handles[agent->handle_count] = nullptr;
    return 0;
  }
  return mfw::kFail;
}

int AgentDestroy(MFW_IOAgent* agent) {
  if (agent == nullptr) return mfw::kBadArg;
  while (agent->handle_count > 0) AgentClose(agent->handles[0]);
  delete agent;
  return 0;
}

// Wraps the words in a deferred call aimed at the handle's head. Words beyond count stay zero, and
// count must not exceed the payload array, as the copy has no bound of its own.
int Post(MFW_IOHandle* handle, const uintptr_t* words, int count) {
  if (handle == nullptr) return mfw::kBadArg;
  auto* agent = static_cast<MFW_IOAgent*>(handle->head.owner);
  if (agent == nullptr) return mfw::kBadArg;
  MFW_Deferred call{&handle->head, {}};
  for (int i = 0; i < count; ++i) call.payload[i] = words[i];
  return MFW_PostDeferred(agent->scheduler, &call);
}

}  // namespace

MFW_Config* MFW_DefaultConfig() {
  static MFW_Config config{7, 3, 3, kComponents, kAgents, kServices};
  return &config;
}

// The first call brings up timers, camera library, codec and network layer in that order; later
// calls just add to the count. A failing step undoes the earlier ones, except the timers, and
// leaves the count at 0, so the call can be repeated.
int MFW_PlatformInit() {
  Platform& p = ThePlatform();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.count > 0) {
    // One more would wrap the 8-bit count from 255 to 0, and the layer would look unused while its
    // users still held it.
    if (p.count == 0xFF) return mfw::kFail;
    ++p.count;
    return 0;
  }
  if (!p.timers_ready) {
    if (MFW_TimersInit(&p.timers) != 0) return mfw::kFail;
    p.timers_ready = true;
  }
  MFW_LogSettings();
  if (VT_LoadCameraLib() != VT_SUCCESS) return mfw::kFail;
  p.codec_holder = new (std::nothrow) void*{nullptr};
  if (p.codec_holder == nullptr || VT_InitCodec(p.codec_holder) != VT_SUCCESS) {
    delete p.codec_holder;
    p.codec_holder = nullptr;
    VT_ReleaseCameraLib();
    return mfw::kFail;
  }
  p.nal = NAL_Create();
  if (p.nal == nullptr) {
    VT_DeinitCodec(*p.codec_holder);
    delete p.codec_holder;
    p.codec_holder = nullptr;
    VT_ReleaseCameraLib();
    return mfw::kFail;
  }
  p.count = 1;
  return 0;
}

// Each successful init needs one deinit; the call that brings the count to 0 takes the layer down,
// and a call at 0 fails instead of wrapping to 255.
int MFW_PlatformDeinit() {
  Platform& p = ThePlatform();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.count == 0) return mfw::kFail;
  if (--p.count > 0) return 0;
  VT_DeinitCodec(*p.codec_holder);
  delete p.codec_holder;
  p.codec_holder = nullptr;
  VT_ReleaseCameraLib();
  NAL_Destroy(p.nal);
  p.nal = nullptr;
  MFW_TimersDeinit(&p.timers);
  p.timers_ready = false;
  MFW_LogClose();
  return 0;
}

void* MFW_PlatformCodec() {
  Platform& p = ThePlatform();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.codec_holder ? *p.codec_holder : nullptr;
}

int MFW_Init(MFW_Context** out) { return MFW_InitWithConfig(out, MFW_DefaultConfig()); }

int MFW_InitWithConfig(MFW_Context** out, MFW_Config* config) {
  if (out == nullptr || config == nullptr) return mfw::kBadArg;
  *out = nullptr;
  if (MFW_PlatformInit() != 0) return mfw::kFail;
  auto* c = new (std::nothrow) MFW_Context{};
  if (c == nullptr) {
    MFW_PlatformDeinit();
    return mfw::kNoMemory;
  }
  c->config = config;
  // The chain stops at the first failure, and the parts not reached stay null, which is what the
  // clean-up below tests. The scheduler goes last there because the agents refer to it when
  // closing handles.
  bool ok = MFW_SchedulerCreate(&c->scheduler) == 0 &&
            MFW_IOAgentManagerCreate(&c->io_manager, c->scheduler, c->config) == 0 &&
            MFW_ServiceTableCreate(&c->service_table, c->config) == 0 &&
            MFW_GetIOAgent(c->io_manager, 7, &c->message_agent) == 0;
  if (!ok) {
    if (c->service_table) MFW_ServiceTableDestroy(c->service_table);
    if (c->io_manager) MFW_IOAgentManagerDestroy(c->io_manager);
    if (c->scheduler) MFW_SchedulerDestroy(c->scheduler);
    delete c;
    MFW_PlatformDeinit();
    return mfw::kFail;
  }
  c->state = 0;
  *out = c;
  return 0;
}

// State 1 means stopped. MFW_Deinit insists on it, so MFW_SchedulerStop has been called before the
// scheduler's users are taken apart.
int MFW_Stop(MFW_Context* c) {
  if (c == nullptr) return mfw::kBadArg;
  if (c->state == 1) return mfw::kFail;
  MFW_SchedulerStop(c->scheduler);
  c->state = 1;
  return 0;
}

int MFW_Deinit(MFW_Context* c) {
  if (c == nullptr) return mfw::kBadArg;
  if (c->state != 1) return mfw::kFail;
  MFW_ServiceTableDestroy(c->service_table);
  // Cleared so that a repeated call, after the agent manager failed to go, does not free the table
  // twice.
  c->service_table = nullptr;
  const int r = MFW_IOAgentManagerDestroy(c->io_manager);
  if (r != 0) return r;
  // Agents purge their handles through the scheduler when destroyed, so it has to outlive the
  // manager.
  MFW_SchedulerDestroy(c->scheduler);
  delete c;
  MFW_PlatformDeinit();
  return 0;
}

int MFW_IOAgentManagerCreate(MFW_IOAgentManager** out, MFW_Scheduler* scheduler, MFW_Config* config) {
  if (out == nullptr || scheduler == nullptr || config == nullptr) return mfw::kBadArg;
  auto* m = new (std::nothrow) MFW_IOAgentManager{};
  if (m == nullptr) return mfw::kNoMemory;
  m->scheduler = scheduler;
  m->config = config;
  MFW_IOAgent* agent = nullptr;
  // These agents are made up front, so a configuration whose agent table lacks 14, 7 or 4 cannot
  // produce a manager.
  for (uint32_t id : {14u, 7u, 4u}) {
    if (MFW_GetIOAgent(m, id, &agent) != 0) {
      MFW_IOAgentManagerDestroy(m);
      return mfw::kFail;
    }
  }
  *out = m;
  return 0;
}

int MFW_IOAgentManagerDestroy(MFW_IOAgentManager* m) {
  if (m == nullptr) return mfw::kBadArg;
  for (auto& slot : m->slots) {
    if (slot.agent == nullptr) continue;
    const int r = slot.agent->destroy(slot.agent);
    if (r != 0) return r;
    // Each destroyed agent leaves its slot at once: if a later one fails, the manager survives and
    // another call resumes with the rest.
    slot.agent = nullptr;
  }
  delete m;
  return 0;
}

// Finds the agent by id, or creates it from its configuration row in the first empty slot. The
// manager keeps ownership. Fails for an id with no row and when every slot is taken; a failed
// create leaves the slot empty for another try.
int MFW_GetIOAgent(MFW_IOAgentManager* m, uint32_t id, MFW_IOAgent** out) {
  if (m == nullptr || out == nullptr) return mfw::kBadArg;
  for (auto& slot : m->slots) {
    if (slot.agent && slot.id == id) {
      *out = slot.agent;
      return 0;
    }
  }
  for (auto& slot : m->slots) {
    if (slot.agent != nullptr) continue;
    const MFW_Config* config = m->config;
    if (config->agents == nullptr || config->agent_rows == 0) return mfw::kFail;
    for (uint32_t i = 0; i < config->agent_rows; ++i) {
      if (config->agents[i].id != id) continue;
      MFW_IOAgent* agent = nullptr;
      const int r = config->agents[i].create(&agent, m->scheduler);
      if (r != 0) return r;
      slot.id = id;
      slot.agent = agent;
      *out = agent;
      return 0;
    }
    return mfw::kFail;
  }
  return mfw::kFail;
}

int MFW_OpenMessageChannel(MFW_Context* c, MFW_IOHandle** out, MFW_ChannelCallback callback) {
  if (c == nullptr || out == nullptr || c->message_agent == nullptr) return mfw::kBadArg;
  MFW_IOBinding binding{callback, c};
  return c->message_agent->open(c->message_agent, out, &binding);
}

// A one-shot latch: the first call turns 0 into 1 and succeeds, later ones fail. The test and the
// write are separate plain accesses, so threads sharing a flag need a lock of their own.
int MFW_SetOnce(uint32_t* flag) {
  if (flag == nullptr) return mfw::kBadArg;
  if (*flag) return mfw::kFail;
  *flag = 1;
  return 0;
}

int MFW_MessageChannelPost(MFW_IOHandle* handle, const uintptr_t words[6]) {
  if (words == nullptr) return mfw::kBadArg;
  return Post(handle, words, 6);
}

int MFW_PostClass2Message(MFW_IOHandle* handle) {
  const uintptr_t words[2] = {0x20000, reinterpret_cast<uintptr_t>(handle)};
  return Post(handle, words, 2);
}

int MFW_PostClass3Message(MFW_IOHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) {
  // The class is ORed onto the code: code 5 gives 0x30005. Codes must stay below 0x10000, or they
  // alter the class bits.
  const uintptr_t words[3] = {0x30000u | code, a, b};
  return Post(handle, words, 3);
}

int MFW_PostClass4Message(MFW_IOHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) {
  const uintptr_t words[3] = {0x40000u | code, a, b};
  return Post(handle, words, 3);
}

int MFW_IOOpen(MFW_IOAgent* agent, MFW_IOHandle** out, const MFW_IOBinding* binding) {
  if (agent == nullptr || out == nullptr) return mfw::kBadArg;
  return agent->open(agent, out, binding);
}

int MFW_IOSet(MFW_IOHandle* handle, MFW_ChannelCallback callback, void* context) {
  if (handle == nullptr || handle->head.owner == nullptr) return mfw::kBadArg;
  return static_cast<MFW_IOAgent*>(handle->head.owner)->set(handle, callback, context);
}

int MFW_IORequest(MFW_IOHandle* handle, uint32_t code, uintptr_t a, uintptr_t b) {
  if (handle == nullptr || handle->head.owner == nullptr) return mfw::kBadArg;
  return static_cast<MFW_IOAgent*>(handle->head.owner)->request(handle, code, a, b);
}

int MFW_IOClose(MFW_IOHandle* handle) {
  if (handle == nullptr || handle->head.owner == nullptr) return mfw::kBadArg;
  return static_cast<MFW_IOAgent*>(handle->head.owner)->close(handle);
}

int MFW_IOSetOption521(MFW_IOHandle* handle, uintptr_t value) { return MFW_IORequest(handle, 521, value, 0); }
int MFW_IOSetOption520(MFW_IOHandle* handle) { return MFW_IORequest(handle, 520, 1, 0); }

int MFW_MessageAgentCreate(MFW_IOAgent** out, MFW_Scheduler* scheduler) {
  if (out == nullptr) return mfw::kBadArg;
  auto* agent = new (std::nothrow) MFW_IOAgent{AgentOpen, AgentSet, AgentRequest, AgentClose, AgentDestroy, 7, 0, scheduler, {}};
  if (agent == nullptr) return mfw::kNoMemory;
  *out = agent;
  return 0;
}

int MFW_ServiceTableCreate(MFW_ServiceTable** out, MFW_Config* config) {
  if (out == nullptr) return mfw::kBadArg;
  auto* t = new (std::nothrow) MFW_ServiceTable{};
  if (t == nullptr) return mfw::kNoMemory;
  t->config = config;
  for (uint16_t i = 0; i < kMfwServiceSlots; ++i) {
    t->slots[i].free = 1;
    t->slots[i].index = i;
  }
  *out = t;
  return 0;
}

int MFW_ServiceTableDestroy(MFW_ServiceTable* t) {
  if (t == nullptr) return mfw::kBadArg;
  delete t;
  return 0;
}

int MFW_ServiceFind(const MFW_Config* config, uint32_t service_id, const MFW_ServiceRow** out) {
  if (config == nullptr || out == nullptr) return mfw::kBadArg;
  // Out of range gives kBadService, while an id in range with no row gives kFail, so callers can
  // tell the two apart.
  if (service_id < 0xA01 || service_id > 0xA13) return mfw::kBadService;
  for (uint32_t i = 0; i < config->service_rows; ++i) {
    if (config->services[i].service_id == service_id) {
      *out = &config->services[i];
      return 0;
    }
  }
  return mfw::kFail;
}

// Takes the first free slot and the row whose key is the decoder's; with several such rows the
// last one wins, as the search does not stop at a match. Returns null when no slot is free, no
// usable row exists or the service's open fails.
MFW_ServiceSlot* MFW_ServiceOpenDecoder(MFW_ServiceTable* t, MFW_ServiceCallback callback, void* context) {
  if (t == nullptr || t->config == nullptr) return nullptr;
  MFW_ServiceSlot* slot = nullptr;
  for (auto& s : t->slots) {
    if (s.free) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  const MFW_ServiceRow* row = nullptr;
  for (uint32_t i = 0; i < t->config->service_rows; ++i) {
    if (t->config->services[i].key == kMfwDecoderServiceKey) row = &t->config->services[i];
  }
  if (row == nullptr || row->ops == nullptr) return nullptr;
  const uint16_t index = slot->index;
  *slot = MFW_ServiceSlot{};
  slot->index = index;
  slot->in_use = 1;
  slot->owner = t;
  slot->key = row->key;
  slot->ops = row->ops;
  slot->callback = callback;
  slot->callback_context = context;
  // The slot is filled in before open, because open receives it and may already need the owner,
  // key or callback.
  slot->handle = row->ops->open(slot);
  if (slot->handle == nullptr) {
    *slot = MFW_ServiceSlot{};
    slot->free = 1;
    slot->index = index;
    return nullptr;
  }
  return slot;
}

int MFW_ServiceRequest(MFW_ServiceSlot* slot, uint32_t code, uintptr_t argument) {
  if (slot == nullptr || slot->ops == nullptr) return mfw::kBadArg;
  slot->request_state = 4;
  return slot->ops->request(slot->handle, code, argument);
}

// Sends code 1 with the state at 1 while the request runs and at 2 once it succeeded. A failed
// start stays at 1, from which it may be tried again, since 3 alone is refused.
int MFW_ServiceStart(MFW_ServiceSlot* slot, uintptr_t argument) {
  if (slot == nullptr || slot->ops == nullptr) return mfw::kBadArg;
  if (slot->request_state == 3) return mfw::kFail;
  slot->request_state = 1;
  if (slot->ops->request(slot->handle, 1, argument) != 0) return mfw::kFail;
  slot->request_state = 2;
  return 0;
}

int MFW_ServiceClose(MFW_ServiceSlot* slot, uintptr_t a, uintptr_t b) {
  if (slot == nullptr || slot->ops == nullptr) return mfw::kBadArg;
  // The slot is freed whatever close returns, so the caller must drop the pointer even when an
  // error comes back.
  const int r = slot->ops->close(slot->handle, a, b);
  const uint16_t index = slot->index;
  *slot = MFW_ServiceSlot{};
  slot->free = 1;
  slot->index = index;
  return r;
}
