// The camera library's interface (\Windows\ZYLCamera.dll), loaded by name, and the controls of
// its simulated sensors.
//
// Camera_Begin starts a thread that renders one NV21 frame of the requested output size at the
// sensor's rate (15 frames/s, on the host clock) and hands it to the frame callback, which may
// rewrite the frame in place. In manual mode no thread runs: SimCamera_Deliver hands frames to
// the callback on the caller's thread. Camera_End stops and joins the thread before it returns,
// so no callback runs after it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using CameraFrameCallback = void (*)(uint8_t* frame, uint32_t length);

// Begin record. Little-endian; the callback is a native pointer, so the record is 64 bytes on
// this host (the two bytes after the callback move up by four).
#pragma pack(push, 1)
struct CameraBeginParams {
  uint8_t kind;  // 2
  uint8_t pad0[3];
  uint32_t source_width;
  uint32_t source_height;
  uint32_t crop_left;
  uint32_t crop_top;
  uint32_t crop_right;
  uint32_t crop_bottom;
  uint8_t byte28;
  uint8_t pad1[3];
  uint32_t word32;
  uint32_t word36;
  uint32_t output_first_minus_1;   // frame width - 1
  uint32_t output_second_minus_1;  // frame height - 1
  uint8_t byte48;
  uint8_t byte49;
  uint8_t byte50;
  uint8_t pad2;
  CameraFrameCallback callback;
  uint8_t kind_tail;  // 2
  uint8_t pad3[3];
};
#pragma pack(pop)
static_assert(sizeof(CameraBeginParams) == 64);
static_assert(offsetof(CameraBeginParams, source_width) == 4);
static_assert(offsetof(CameraBeginParams, crop_bottom) == 24);
static_assert(offsetof(CameraBeginParams, output_first_minus_1) == 40);
static_assert(offsetof(CameraBeginParams, output_second_minus_1) == 44);
static_assert(offsetof(CameraBeginParams, callback) == 52);
static_assert(offsetof(CameraBeginParams, kind_tail) == 60);

// Non-zero = success.
using CameraInitFn = int (*)(int camera, int* code);
using CameraBeginFn = int (*)(const CameraBeginParams* params);
using CameraEndFn = int (*)();
using CameraDeinitFn = int (*)();
using CameraGetPropertyFn = int (*)(int id, int* value);
// 1 = success.
using CameraSetPropertyFn = int (*)(int id, int* value);

int Camera_Init(int camera, int* code);
int Camera_Begin(const CameraBeginParams* params);
int Camera_End();
int Camera_Deinit();
int Camera_GetProperty(int id, int* value);
int Camera_SetProperty(int id, int* value);

// ---- controls of the simulation (tests and tools) ------------------------------------------
void SimCamera_Reset();  // ends capture, clears the log and the injected failures, thread mode
void SimCamera_SetManual(int manual);
// Hands `count` frames to the callback now (manual mode, capture begun); returns those handed.
int SimCamera_Deliver(int count);
// Injected refusals of the next Camera_Init / Camera_Begin / Camera_SetProperty.
void SimCamera_Fail(int init, int begin, int set_property);
// Property sets so far, oldest first; returns how many there are.
int SimCamera_Properties(int* ids, int* values, int max);
// The last begin record; false before the first.
int SimCamera_LastBegin(CameraBeginParams* out);
int SimCamera_FramesDelivered();
int SimCamera_ActiveSensor();  // 0 none, 1 outer, 2 inner

}  // extern "C"
