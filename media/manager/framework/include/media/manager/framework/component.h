// The component container: a media graph's children (up to 20 sources, 20 filters, 20 sinks),
// its state machine (stopped, running, paused, flushing) and its media clock.
//
// A state command moves the graph step by step to its target state. Each step delivers the
// container's notification record to every child (a reference each) and the next step begins
// only when every child has acknowledged (child event 2). A child's error turns the command into
// a stop, completed with event 3. One command at a time.
//
//   target state by (state, command)            next state by (state, target)
//            stop run pause seek noop                    to 0  to 1  to 2
//   stopped   0    1    2    0    0          stopped     0     2     2
//   running   0    1    2    1    0          running     3     3     2
//   paused    0    1    2    2    0          paused      3     1     3
//                                            flushing    0     2     2
//
//   step to 0: stop the clock, code 0, to sources, filters, sinks
//   step to 1: code 1 with the clock's time, to sinks, filters, sources
//   step to 2: stop the clock, code 2 with run parameter and position, sinks, filters, sources
//   step to 3: clock time = position, stop the clock, code 6, sources, filters, sinks
//
// Completion reports (context, 2 on success or 3, the command code, the position for a seek)
// to the event callback.
//
// Threading: all of it on the main media thread.
#pragma once

#include <cstdint>

#include "media/manager/framework/clock.h"
#include "media/manager/framework/object.h"
#include "media/manager/framework/pool.h"
#include "media/manager/framework/scheduler.h"

struct MFW_Config;
struct MFW_IOAgentManager;
struct MFW_ServiceTable;

inline constexpr int kMfwMaxChildren = 20;
inline constexpr uint32_t kMfwCommandPoolCount = 128;

enum MFW_GraphState : uint32_t { kMfwStopped = 0, kMfwRunning = 1, kMfwPaused = 2, kMfwFlushing = 3 };

// (context, event, a, b): 1 prepared; 2 or 3 command complete (code, position); 0 end of
// stream; others as children report them.
using MFW_ComponentCallback = void (*)(void* context, int event, uintptr_t a, uintptr_t b);

struct MFW_Component {
  MFW_Scheduler* scheduler;
  MFW_ServiceTable* service_table;
  MFW_Task* task;
  uint16_t source_count, sink_count, filter_count;
  MFW_Object* sources[kMfwMaxChildren];
  MFW_Object* sinks[kMfwMaxChildren];
  MFW_Object* filters[kMfwMaxChildren];
  uint32_t state;
  uint32_t next_state;
  uint32_t target_state;
  uint32_t run_parameter;
  uint32_t position;
  MFW_Record* current;
  MFW_Record* notification;
  int child_error;
  int result;
  uint16_t pending_acks;
  uint16_t pending_eos;
  MFW_Pool* pool;
  MFW_Clock* clock;
  MFW_Config* config;
  MFW_ComponentCallback callback;
  void* callback_context;
  MFW_IOAgentManager* io_manager;
};

// Out, scheduler, service table and configuration are required (-9); -1 without memory.
int MFW_ComponentCreate(MFW_Component** out, MFW_IOAgentManager* io_manager,
                        MFW_Scheduler* scheduler, MFW_ServiceTable* service_table,
                        MFW_Config* config);
// Destroys every source, filter and sink (the first nonzero code is returned), then the
// container. -9 when pool or clock is missing.
int MFW_ComponentDestroy(MFW_Component* container);
// -1 for an id absent from the component registry; -9 null.
int MFW_ComponentCreateById(MFW_Object** out, uint32_t id, MFW_Component* container);
// -1 when the list of the object's kind holds 20 or the kind is unknown.
int MFW_ComponentAddChild(MFW_Component* container, MFW_Object* object);
// GetFormat on the port, Connect, GetRequirement, SetAllocator; the first failure (low 16 bits).
int MFW_ComponentConnect(MFW_Object* downstream, MFW_Port* upstream);
int MFW_ComponentPrepare(MFW_Component* container);
// -9 for a code outside 0..4; -8 while a command is current; the pool's code when it is empty.
int MFW_StateCommandToComponent(MFW_Component* container, const MFW_Record* record);
// The object owns the copy when it answers 0; -1 when the owner's pool is empty.
int MFW_CustomCommandToComponent(MFW_Object* object, const MFW_Record* record);
int MFW_ComponentAllocRecord(MFW_Component* container, MFW_Record** out);
int MFW_ComponentSetCallback(MFW_Component* container, MFW_ComponentCallback callback, void* context);
int MFW_ComponentChildEvent(MFW_Component* container, int code, uintptr_t a, uintptr_t b);
// Acknowledges the current step (child event 2) with an error value (0 for success).
int MFW_ComponentAck(MFW_Component* container, int error);

int MFW_ComponentClockGetTime(MFW_Component* container, int32_t* out_ms);
int MFW_ComponentClockSetTime(MFW_Component* container, int32_t ms);
int MFW_ComponentClockAdjust(MFW_Component* container, int32_t delta, uint32_t duration);

// Names for traces.
const char* MFW_GraphStateName(uint32_t state);
