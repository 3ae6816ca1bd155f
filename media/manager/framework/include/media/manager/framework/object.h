// Media objects and ports: the header every component of a media graph starts with, its ten
// operation slots, and the records the container sends them.
//
// Threading: every operation runs on the main media thread.
#pragma once

#include <cstdint>

#include "media/manager/framework/pool.h"
#include "media/manager/framework/scheduler.h"

struct MFW_Component;
struct MFW_Port;

// The records of state commands, notifications and custom commands, taken from the container's
// pool. word[1] is the run parameter, word[2] the position, word[4] the result; custom commands
// use word[1..] as each component defines (a word may carry an address).
struct MFW_Record {
  uint16_t code;
  uintptr_t word[11];
};

// State command codes.
inline constexpr uint16_t kMfwStop = 0, kMfwRun = 1, kMfwPause = 2, kMfwSeek = 3, kMfwNoOp = 4;
// Notification codes.
inline constexpr uint16_t kMfwNotifyStop = 0, kMfwNotifyRun = 1, kMfwNotifyPause = 2,
                          kMfwNotifyFlush = 6;
// Object kinds.
inline constexpr uint32_t kMfwSource = 0, kMfwFilter = 1, kMfwSink = 2;
// Child events.
inline constexpr int kMfwEventEndOfStream = 0, kMfwEventAck = 2, kMfwEventTime = 10,
                     kMfwEventError = 14;

// What a downstream object asks of the buffers it is given.
struct MFW_Requirement {
  uint32_t count;
  uint32_t size;
  uint32_t alignment;
};

struct MFW_Object;

struct MFW_ObjectOps {
  int (*destroy)(MFW_Object* self);
  int (*prepare)(MFW_Object* self);
  int (*get_requirement)(MFW_Object* self, MFW_Pool** pool, MFW_Requirement* requirement);
  int (*custom_command)(MFW_Object* self, MFW_Record* record);
  int (*connect)(MFW_Object* self, MFW_Port* upstream, uint32_t format);
  int (*get_stream_info)(MFW_Object* self, void* info, uint32_t format);
  int (*get_kind)(MFW_Object* self, uint32_t* kind);
  int (*get_port_count)(MFW_Object* self, uint16_t* count);
  int (*get_port)(MFW_Object* self, uint32_t index, MFW_Port** port);
  int (*deliver)(MFW_Object* self, MFW_Record* message);
};

struct MFW_Object {
  MFW_Task* task;
  uint32_t state;
  MFW_Component* owner;
  MFW_Record* held;  // the one message delivered and not yet handled
  uint16_t port_count;
  uint32_t kind;
  MFW_ObjectOps ops;
};

struct MFW_PortOps {
  int (*destroy)(MFW_Port* self);
  int (*set_allocator)(MFW_Port* self, MFW_Pool* pool, const MFW_Requirement* requirement);
  // Hands over the next buffer into *out, or records the request and signals `wait` when the
  // buffer is stored later (pending results are 4 or 0, failures negative).
  int (*get_buffer)(MFW_Port* self, void** out, MFW_EventHandle wait);
  int (*get_format)(MFW_Port* self, uint32_t* format);
  int (*unused)(MFW_Port* self);
  int (*get_stream_info)(MFW_Port* self, void* info, uint32_t format);
  int (*get_kind)(MFW_Port* self, uint32_t* kind);
  int (*reserved7)(MFW_Port* self);
  int (*reserved8)(MFW_Port* self);
  int (*deliver)(MFW_Port* self, MFW_Record* message);
};

struct MFW_Port {
  MFW_Object* owner;
  uintptr_t reserved1;
  uint32_t format;
  uintptr_t reserved3, reserved4, reserved5;
  MFW_PortOps ops;
};

// Clears the header, sets owner and kind, installs the defaults of slots 2, 6, 7 and 9: no pool
// with requirement {1, 0, 1}; the given kind; the port count; hold the message and post bit 1 to
// the object's task (-1 when one is already held).
int MFW_ObjectInit(MFW_Object* object, MFW_Component* owner, uint32_t kind);
// Installs the port defaults of slots 0 (-1) and 3 (the format word).
int MFW_PortInit(MFW_Port* port, MFW_Object* owner, uint32_t format);

// Checked calls of slots 8, 7 and 3 (-9 for a null object or output).
int MFW_ObjectGetPort(MFW_Object* object, uint32_t index, MFW_Port** port);
int MFW_ObjectGetPortCount(MFW_Object* object, uint16_t* count);
int MFW_ObjectCustomCommand(MFW_Object* object, MFW_Record* record);
// Takes the held message (clearing it), or null.
MFW_Record* MFW_ObjectTakeMessage(MFW_Object* object);
