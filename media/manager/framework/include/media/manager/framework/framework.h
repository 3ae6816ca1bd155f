// Framework initialisation, the registries, IO agents and service slots.
//
// MFW_Init brings the framework up once per process: the platform layer (codec library, network
// layer, timers, log; reference-counted), the scheduler, the IO agents (message agent 7, socket
// agent 4, video-capture agent 14) and the configuration whose registries map component ids to
// constructors. The media-manager entry then runs MFW_MainThread with the context's address
// (its first word is the scheduler); MFW_Stop and MFW_Deinit take it down in reverse order.
//
// IO agents are the framework's drivers: five operations in a fixed order; their handles have
// the channel form, so a deferred call posted to a handle runs callback(context, payload,
// handle) on the main media thread.
//
// Threading: initialisation and deinitialisation run on the caller's thread before the main
// media thread starts and after it stopped. Agent callbacks run on the main media thread; other
// threads reach them only through MFW_MessageChannelPost and MFW_Post*Message.
#pragma once

#include <cstdint>

#include "media/manager/framework/component.h"
#include "media/manager/framework/config.h"
#include "media/manager/framework/scheduler.h"

struct MFW_IOAgent;

struct MFW_IOHandle {
  MFW_Channel head;  // owner = the agent
};

struct MFW_IOBinding {
  MFW_ChannelCallback callback;
  void* context;
};

inline constexpr int kMfwAgentHandles = 4;

struct MFW_IOAgent {
  int (*open)(MFW_IOAgent* agent, MFW_IOHandle** out, const MFW_IOBinding* binding);
  int (*set)(MFW_IOHandle* handle, MFW_ChannelCallback callback, void* context);
  int (*request)(MFW_IOHandle* handle, uint32_t code, uintptr_t a, uintptr_t b);
  int (*close)(MFW_IOHandle* handle);
  int (*destroy)(MFW_IOAgent* agent);
  uint32_t id;
  uint32_t handle_count;
  MFW_Scheduler* scheduler;
  MFW_IOHandle* handles[kMfwAgentHandles];
};

inline constexpr int kMfwAgentSlots = 10;

struct MFW_IOAgentManager {
  MFW_Scheduler* scheduler;
  MFW_Config* config;
  struct {
    uint32_t id;
    MFW_IOAgent* agent;
  } slots[kMfwAgentSlots];
};

// ---- services ---------------------------------------------------------------------------------
struct MFW_ServiceSlot;

// Service events to the slot's callback, as bits: 1 or 32 ready, 2 or 8 a buffer finished,
// 64 stopped. The service calls it from its own thread.
struct MFW_ServiceEvent {
  void* context;
  uint32_t events;
  void* buffer;
};
using MFW_ServiceCallback = void (*)(const MFW_ServiceEvent* event);

struct MFW_ServiceOps {
  void* (*open)(MFW_ServiceSlot* slot);  // the service handle, or null
  int (*close)(void* handle, uintptr_t a, uintptr_t b);
  int (*request)(void* handle, uint32_t code, uintptr_t argument);
};

struct MFW_ServiceSlot {
  uint8_t free;
  uint8_t in_use;
  void* owner;
  uint32_t key;
  const MFW_ServiceOps* ops;
  uint16_t index;
  MFW_ServiceCallback callback;
  void* callback_context;
  uint16_t request_state;
  void* handle;
  uintptr_t work[4];
};

inline constexpr int kMfwServiceSlots = 20;
inline constexpr uint32_t kMfwDecoderServiceKey = 16;
inline constexpr uint32_t kMfwDecoderServiceId = 0xA13;

struct MFW_ServiceTable {
  MFW_Config* config;
  MFW_ServiceSlot slots[kMfwServiceSlots];
};

// ---- the context ------------------------------------------------------------------------------
struct MFW_Context {
  MFW_Scheduler* scheduler;  // first: MFW_MainThread takes the context's address
  MFW_IOAgentManager* io_manager;
  MFW_ServiceTable* service_table;
  MFW_Config* config;
  MFW_IOAgent* message_agent;
  uint32_t state;  // 0 running, 1 stopped
};

// -1 when the platform layer fails or a step fails (all made is released); -2 without memory for
// the context.
int MFW_Init(MFW_Context** out);
// The same with the caller's registries (a media manager that links the real components in
// place of the stand-ins); `config` must outlive the context.
int MFW_InitWithConfig(MFW_Context** out, MFW_Config* config);
int MFW_Stop(MFW_Context* context);    // -1 when already stopped
int MFW_Deinit(MFW_Context* context);  // -1 unless stopped; an agent's failure ends it
int MFW_PlatformInit();
int MFW_PlatformDeinit();  // -1 when not initialised
// The codec context the platform layer made, or null.
void* MFW_PlatformCodec();

// The framework's registries (seven components with the end row, three agents, three services).
MFW_Config* MFW_DefaultConfig();

int MFW_IOAgentManagerCreate(MFW_IOAgentManager** out, MFW_Scheduler* scheduler, MFW_Config* config);
int MFW_IOAgentManagerDestroy(MFW_IOAgentManager* manager);
// The agent already made for `id`, or a new one from the registry. -1 for an unknown id or a
// full table; the create function's code when it fails; -9 null.
int MFW_GetIOAgent(MFW_IOAgentManager* manager, uint32_t id, MFW_IOAgent** out);
int MFW_OpenMessageChannel(MFW_Context* context, MFW_IOHandle** out, MFW_ChannelCallback callback);
int MFW_SetOnce(uint32_t* flag);  // 0 the first time, -1 after; -9 null

// Any thread: a deferred call to the handle with six words as payload.
int MFW_MessageChannelPost(MFW_IOHandle* handle, const uintptr_t words[6]);
int MFW_PostClass2Message(MFW_IOHandle* handle);  // {0x20000, handle}
int MFW_PostClass3Message(MFW_IOHandle* handle, uint32_t code, uintptr_t a, uintptr_t b);
int MFW_PostClass4Message(MFW_IOHandle* handle, uint32_t code, uintptr_t a, uintptr_t b);

int MFW_IOOpen(MFW_IOAgent* agent, MFW_IOHandle** out, const MFW_IOBinding* binding);
int MFW_IOSet(MFW_IOHandle* handle, MFW_ChannelCallback callback, void* context);
int MFW_IORequest(MFW_IOHandle* handle, uint32_t code, uintptr_t a, uintptr_t b);
int MFW_IOClose(MFW_IOHandle* handle);
int MFW_IOSetOption521(MFW_IOHandle* handle, uintptr_t value);
int MFW_IOSetOption520(MFW_IOHandle* handle);

// The message agent (id 7) and the stand-in agents of the socket (4) and video-capture (14)
// agents, which share its operations until their own land.
int MFW_MessageAgentCreate(MFW_IOAgent** out, MFW_Scheduler* scheduler);

int MFW_ServiceTableCreate(MFW_ServiceTable** out, MFW_Config* config);
int MFW_ServiceTableDestroy(MFW_ServiceTable* table);
// The registry row of a service id; -201 outside 0xA01..0xA13, -1 when no row has it.
int MFW_ServiceFind(const MFW_Config* config, uint32_t service_id, const MFW_ServiceRow** out);
// A slot bound to the video-decoder service, or null.
MFW_ServiceSlot* MFW_ServiceOpenDecoder(MFW_ServiceTable* table, MFW_ServiceCallback callback, void* context);
int MFW_ServiceRequest(MFW_ServiceSlot* slot, uint32_t code, uintptr_t argument);
int MFW_ServiceStart(MFW_ServiceSlot* slot, uintptr_t argument);
int MFW_ServiceClose(MFW_ServiceSlot* slot, uintptr_t a, uintptr_t b);
