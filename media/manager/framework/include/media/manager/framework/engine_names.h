// The framework under the names its session, transport, capture and recording components use.
// Each is a thin wrapper over the framework's own entry; docs/media.md lists the map and where
// meanings differ (argument order, a -9 for null where the framework's entry has none).
#pragma once

#include <cstdint>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/component.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/jitter.h"
#include "media/manager/framework/nal.h"
#include "media/manager/framework/osal.h"
#include "media/manager/framework/pal.h"
#include "media/manager/framework/pool.h"
#include "media/manager/framework/queue.h"
#include "media/manager/framework/rings.h"
#include "media/manager/framework/scheduler.h"
#include "media/manager/framework/stream_info.h"

using MFW_Engine = MFW_Context;
using WaitSlot = MFW_EventHandle;
using MFW_MediaFormat = MFW_StreamInfo;

// ---- engine ----
inline int MFW_EngineCreate(MFW_Engine** out) { return MFW_Init(out); }
// The null test comes first because e->scheduler is read in the wrapper itself, before any
// framework code could reject a null engine.
inline int MFW_EngineRun(MFW_Engine* e) { return e ? MFW_SchedulerRun(e->scheduler) : mfw::kBadArg; }
// No null test is needed to form this call, since e is handed on without being dereferenced here;
// the answer for null is whatever MFW_Stop gives.
inline int MFW_EngineStop(MFW_Engine* e) { return MFW_Stop(e); }
inline int MFW_EngineDestroy(MFW_Engine* e) { return MFW_Deinit(e); }
inline int MFW_OpenIOAgent(MFW_Engine* e, MFW_IOHandle** out, MFW_ChannelCallback callback) {
  // Only out is tested here; the engine and the callback go on as given.
  return out ? MFW_OpenMessageChannel(e, out, callback) : mfw::kBadArg;
}
// The unnamed last int is accepted and dropped, so no value passed there changes the result.
inline int MFW_SetIOAgentCallback(MFW_IOHandle* h, MFW_ChannelCallback callback, void* argument, int) {
  return MFW_IOSet(h, callback, argument);
}
inline int MFW_PostToIOAgent(MFW_IOHandle* h, const uintptr_t words[6]) { return MFW_MessageChannelPost(h, words); }
inline int MFW_IOAgentGet(MFW_IOAgentManager* m, uint32_t id, MFW_IOAgent** out) { return MFW_GetIOAgent(m, id, out); }
inline int MFW_GetIOAgents(MFW_Engine* e, MFW_IOAgentManager** out) {
  // Both pointers are tested before either is used, so on -9 nothing has been written to *out.
  if (e == nullptr || out == nullptr) return mfw::kBadArg;
  *out = e->io_manager;
  // The caller receives the engine's own pointer; no reference is taken here, so it must not
  // outlive the engine's use of that manager.
  return 0;
}
inline int MFW_IOSessionOpen(MFW_IOAgent* a, MFW_IOHandle** out, const MFW_IOBinding* parameter) {
  return MFW_IOOpen(a, out, parameter);
}
// mode and argument have the same type, so the compiler will not notice if a caller swaps them.
inline int MFW_IOSessionRequest(MFW_IOHandle* h, uint32_t command, uintptr_t mode, uintptr_t argument) {
  return MFW_IORequest(h, command, mode, argument);
}
inline int MFW_IOSessionClose(MFW_IOHandle* h) { return MFW_IOClose(h); }

// ---- tasks and messages ----
inline int MFW_TaskGetSlot(MFW_Task* t, uint8_t bit, WaitSlot* out) {
  // The condition groups as (t && out), so either null gives -9 and the task is never asked.
  return t && out ? MFW_TaskGetEvent(t, bit, out) : mfw::kBadArg;
}
// This one takes a mask, while the slot and post calls take a bit. All are uint8_t, so a mix-up
// between the two compiles silently.
inline int MFW_TaskRearm(MFW_Task* t, uint8_t mask) { return MFW_TaskWaitEvents(t, mask); }
inline int MFW_TaskPostCommand(MFW_Task* t, uint8_t bit) { return MFW_TaskPostMessage(t, bit); }
inline int MFW_SignalSlot(WaitSlot slot, uint8_t status) { return MFW_EventSignalStatus(slot, status); }
inline int MFW_PurgeMessages(MFW_Scheduler* s, const MFW_Channel* session) { return MFW_PurgeDeferred(s, session); }
// A record of ten words whose second is the target channel and whose third on are the payload.
inline int MFW_PostMessage(MFW_Scheduler* s, const uintptr_t record[10]) {
  // Word 1 is tested because it becomes the target channel pointer below. Word 0 is never read, so
  // its content does not matter.
  if (s == nullptr || record == nullptr || record[1] == 0) return mfw::kBadArg;
  // The cast checks nothing: any nonzero word is taken as a channel, so the caller must supply a
  // genuine MFW_Channel address. The empty braces zero the payload before the loop fills it.
  MFW_Deferred call{reinterpret_cast<MFW_Channel*>(record[1]), {}};
  // Copies words 2 to 9: i = 0 takes record[2] and i = 7 takes record[9], the last of the ten. The
  // [10] in the parameter is only a pointer to the compiler, so a shorter array would be read past
  // its end.
  for (int i = 0; i < 8; ++i) call.payload[i] = record[2 + i];
  // The call lives on this stack frame and ends on return, so MFW_PostDeferred must not keep its
  // address.
  return MFW_PostDeferred(s, &call);
}
inline int MFW_DeferredCallCreate(MFW_ChannelRecord** out, MFW_ChannelCallback f, void* context, MFW_Scheduler* s) {
  return MFW_ChannelCreate(out, f, context, s);
}
inline int MFW_DeferredCallDelete(MFW_ChannelRecord* call) { return MFW_ChannelDestroyLater(call); }

// ---- records, pools, rings ----
inline int MFW_MsgQueueCreate(MFW_MsgRing** out, uint32_t entries) { return MFW_MsgRingCreate(out, entries); }
inline int MFW_MsgQueuePut(MFW_MsgRing* r, const MFW_MsgRecord* record) { return MFW_MsgRingPut(r, record); }
inline int MFW_MsgQueuePeek(MFW_MsgRing* r, MFW_MsgRecord** out) { return MFW_MsgRingPeek(r, out); }
// Returns only a code, not the record, so a caller that wants the contents has to peek and use
// them before popping.
inline int MFW_MsgQueuePop(MFW_MsgRing* r) { return MFW_MsgRingDrop(r); }
// The unnamed int is ignored, and the framework's third argument is always null through this name.
inline int MFW_MsgQueuePurge(MFW_MsgRing* r, uintptr_t owner, int) { return MFW_MsgRingPurge(r, owner, nullptr); }
inline int MFW_MsgQueueDelete(MFW_MsgRing* r) { return MFW_MsgRingDestroy(r); }
// An overload of the framework's own MFW_PoolCreate, told apart by argument count: five arguments
// land here, and the six passed below select the framework's function, so this does not call
// itself. The fourth argument there is fixed to null.
inline int MFW_PoolCreate(MFW_Pool** out, uint32_t count, uint32_t size, MFW_PoolHook release, void* context) {
  return MFW_PoolCreate(out, count, size, nullptr, release, context);
}
// Besides 0, expect kPending (4) when the request was recorded against the slot and kPoolEmpty
// (-11) when the pool is empty and no event was given. Treating every nonzero code as failure
// would misread the 4.
inline int MFW_PoolGetBuffer(MFW_Pool* p, void** out, WaitSlot slot) { return MFW_PoolAlloc(p, out, slot); }
inline int MFW_BufferRelease(void* b) { return MFW_PoolRelease(b); }
inline int MFW_BufferAddRef(void* b) { return MFW_PoolAddRef(b); }
inline int MFW_PoolDelete(MFW_Pool* p) { return MFW_PoolDestroy(p); }
inline int MFW_PoolCancel(MFW_Pool* p) { return MFW_PoolCancelWait(p); }
inline int MFW_RingCreate(MFW_ChunkRing** out, uint32_t size, uint32_t largest) { return MFW_ChunkRingCreate(out, size, largest); }
// size goes by pointer, unlike the plain length of the commit, so the caller needs a variable that
// holds the request.
inline int MFW_RingAlloc(MFW_ChunkRing* r, uint32_t* size, uint8_t** out) { return MFW_ChunkRingReserve(r, size, out); }
inline int MFW_RingCommit(MFW_ChunkRing* r, uint32_t length) { return MFW_ChunkRingCommit(r, length); }
inline int MFW_RingGet(MFW_ChunkRing* r, uint8_t** out, uint32_t* length) { return MFW_ChunkRingRead(r, out, length); }
// Takes the block alone, without its ring, so pass the pointer obtained from the ring and not one
// moved into the data.
inline int MFW_RingFree(uint8_t* b) { return MFW_ChunkRingRelease(b); }
inline int MFW_RingReset(MFW_ChunkRing* r) { return MFW_ChunkRingReset(r); }
inline int MFW_RingFillPercent(const MFW_ChunkRing* r) { return MFW_ChunkRingFill(r); }

// ---- components and clock ----
inline int MFW_ComponentInit(MFW_Object* o, MFW_Component* owner, uint32_t kind) { return MFW_ObjectInit(o, owner, kind); }
// code and data arrive as a and b of the child event. The owner test follows the object test, so
// an object without a container gets -9 instead of a null dereference.
inline int MFW_NotifyOwner(MFW_Object* o, int event, uintptr_t code, uintptr_t data) {
  return o && o->owner ? MFW_ComponentChildEvent(o->owner, event, code, data) : mfw::kBadArg;
}
// A nonzero status turns the container's command into a stop, and the next step waits for every
// child, so a child that skips this call holds the whole graph.
inline int MFW_CommandDone(MFW_Object* o, int status) {
  return o && o->owner ? MFW_ComponentAck(o->owner, status) : mfw::kBadArg;
}
inline int MFW_GetEngineQueue(MFW_Object* o, MFW_Scheduler** out) {
  // The order of the tests matters: o->owner may be read only once o is known to be non-null.
  if (o == nullptr || out == nullptr || o->owner == nullptr) return mfw::kBadArg;
  *out = o->owner->scheduler;
  return 0;
}
inline int MFW_MediaClockGet(MFW_Component* c, int32_t* out) { return out ? MFW_ComponentClockGetTime(c, out) : mfw::kBadArg; }
// By the rule in clock.h a negative delta may not exceed the duration: -40 over 40 ms is accepted
// and holds the clock still, while -50 over 40 ms would run it backwards and gives -9.
inline int MFW_MediaClockSlew(MFW_Component* c, int32_t delta, uint32_t duration) { return MFW_ComponentClockAdjust(c, delta, duration); }
inline int MFW_MediaClockSet(MFW_Component* c, int32_t ms) { return MFW_ComponentClockSetTime(c, ms); }

// ---- jitter buffer ----
inline int MFW_JitterBufferCreate(MFW_JitterBuffer** out, uint16_t streams, uint32_t window, uint32_t age,
                                  uint32_t playout, uint32_t maximum) {
  return MFW_JitterCreate(out, streams, window, age, playout, maximum);
}
// The result is that of MFW_JitterIsFull, passed on without inversion, so read it by that
// function's meaning.
inline int MFW_JitterBufferCanAccept(MFW_JitterBuffer* jb, uint16_t stream, uint32_t now) { return MFW_JitterIsFull(jb, stream, now); }
inline int MFW_JitterBufferInsert(MFW_JitterBuffer* jb, uint16_t stream, MFW_MediaBuffer* p, uint32_t arrival) {
  return MFW_JitterInsert(jb, stream, p, arrival);
}
inline int MFW_JitterBufferGet(MFW_JitterBuffer* jb, uint16_t stream, MFW_MediaBuffer** out, uint32_t now) {
  return MFW_JitterPop(jb, stream, out, now);
}
inline int MFW_JitterBufferAdjust(MFW_JitterBuffer* jb, int32_t delta) { return MFW_JitterAdjustDelay(jb, delta); }
inline int MFW_JitterBufferFlush(MFW_JitterBuffer* jb, uint16_t stream) { return MFW_JitterFlush(jb, stream); }
inline int MFW_JitterBufferDelete(MFW_JitterBuffer* jb) { return MFW_JitterDestroy(jb); }
// The two counters in this order: too old, then late.
inline int MFW_JitterBufferStats(const MFW_JitterBuffer* jb, uint32_t* too_old, uint32_t* late) {
  // The framework's entry takes late first, hence the swap. Both are uint32_t pointers, so putting
  // them in matching order would compile and silently exchange the counters.
  return MFW_JitterStats(jb, late, too_old);
}

// ---- network layer ----
inline int NAL_ReleasePort(NAL_Context* c, uint16_t port) { return NAL_CloseReserved(c, port); }
inline int NAL_UdpOpen(NAL_Context* c, uint32_t address, uint16_t port, void* session, uint32_t slot_size,
                       uint16_t mode, uint16_t header_room, SOCKET* out, NAL_Provider* ring, NAL_Callback receive) {
  return NAL_AddUdp(c, address, port, session, slot_size, mode, header_room, out, ring, receive);
}
inline int NAL_Close(NAL_Context* c, SOCKET s, NAL_Callback completion) { return NAL_RemoveUdp(c, s, completion); }
inline int NAL_Resume(NAL_Context* c, SOCKET s) { return NAL_Select(c, s); }

// ---- operating-system layer ----
inline int OSAL_GetTimeMs(uint32_t* out) {
  // Null gives -1 here, not the -9 that the other null tests in this header return.
  if (out == nullptr) return mfw::kFail;
  *out = OSAL_Milliseconds();
  // A 32-bit millisecond count spans 2^32 ms, about 49.7 days, so compare two readings by unsigned
  // subtraction rather than by size.
  return 0;
}
inline void* OSAL_Malloc(uint32_t unused, size_t size) { return OSAL_Alloc(unused, size); }
inline int OSAL_CloseEvent(HANDLE h) { return OSAL_CloseHandle(h); }
// Events and threads close through the same call. On Windows, closing a thread's handle neither
// ends the thread nor waits for it.
inline int OSAL_CloseThread(HANDLE h) { return OSAL_CloseHandle(h); }
// Two answers come back: the return value is the call's code, and the outcome of the wait goes
// through result.
inline int OSAL_WaitEvent(HANDLE h, uint32_t timeout, uint32_t* result) { return OSAL_Wait(h, timeout, result); }
inline int OSAL_CheckFreeSpace(uint64_t needed, const char* name) { return OSAL_FreeSpace(needed, name); }

// ---- codec-library wrappers ----
inline int PAL_CreateDisplay(void** out, int mode, unsigned long flags, void* parent) {
  return PAL_CreateVideoDisplay(out, mode, flags, parent);
}
inline int PAL_DestroyDisplay(void* d) { return PAL_DestroyVideoDisplay(d); }
// No handle is passed, so a caller cannot direct the size at one particular display.
inline int PAL_SetSourceAttributes(int width, int height) { return PAL_SetSourceSize(width, height); }
inline int PAL_DeinitCamera() { return PAL_DeInitCamera(); }
inline int PAL_OpenEncoder(void** out, int rate, int bit_rate, int codec, int setting, void* display) {
  return PAL_OpenVideoEncoder(out, rate, bit_rate, codec, setting, display);
}
// Encoder, decoder and display are all void*, so the compiler cannot catch one being passed for
// another in these wrappers.
inline int PAL_StartEncoder(void* e) { return PAL_StartVideoEncoder(e); }
inline int PAL_StopEncoder(void* e) { return PAL_StopVideoEncoder(e); }
inline int PAL_CloseEncoder(void* e) { return PAL_CloseVideoEncoder(e); }
inline int PAL_OpenDecoder(void** out, int codec, int width, int height, void* display) {
  return PAL_OpenVideoDecoder(out, codec, width, height, display);
}
inline int PAL_StartDecoder(void* d) { return PAL_StartVideoDecoder(d); }
inline int PAL_StopDecoder(void* d) { return PAL_StopVideoDecoder(d); }
inline int PAL_CloseDecoder(void* d) { return PAL_CloseVideoDecoder(d); }
inline int PAL_DecodePacket(void* d, uint8_t* data, int length, int* type, int* produced) {
  return PAL_DecodeVideoPacket(d, data, length, type, produced);
}
inline int PAL_SetMirror(void* d, int value) { return PAL_SetMirrorDisplay(d, value); }
// char16_t is a type of its own in C++, so a wchar_t string does not convert to it without a cast,
// even where both are 16 bits wide.
inline int PAL_SetMute(void* d, int mute, const char16_t* image) { return PAL_SetMuteVideo(d, mute, image); }
inline int PAL_SwitchCamera(void* display, int width, int height, int camera) {
  return PAL_RestartCamera(display, width, height, camera);
}
inline int PAL_ShowIcon(void* d, uint8_t** image, uint8_t** mask) { return PAL_SetShareIcon(d, image, mask); }
// Takes the two pointers themselves, where showing the icon takes their addresses, so the caller
// keeps both variables between the two calls.
inline int PAL_RemoveIcon(void* d, uint8_t* image, uint8_t* mask) { return PAL_ClearShareIcon(d, image, mask); }
