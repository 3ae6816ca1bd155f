// The decoder sink (component 45): the graph's video sink. It pulls coded video buffers (MPEG-4
// or H.263) from its upstream port and hands them to the video-decoder service, which decodes
// and draws. By default a pacing thread of the sink's own feeds one buffer per frame interval
// (1000 / frame rate ms, 50 ms for a rate of 0); a stream whose information asks for direct
// feed is fed from the main media thread instead.
//
// Threads: the main media thread runs notifications, buffer arrival and buffer-done; the pacing
// thread takes buffers from the 8-element ring; the service's thread calls the service callback,
// which only sets the ready flag and posts to the buffer-done channel (a stop report too), so
// that only the main media thread touches framework records. The ring and the pacing values are
// touched under the sink's own mutex. Every sink has its own pacing event, mutex and values.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/manager/framework/component.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/rings.h"
#include "media/manager/framework/stream_info.h"

inline constexpr uint32_t kMfwDecoderSinkId = 45;
inline constexpr uint32_t kMfwDecoderRingSize = 8;
inline constexpr uint32_t kMfwPacingPaused = 0xFFFFFFFF;
// How long Connect waits for the service to answer start and configure.
inline constexpr uint32_t kMfwDecoderReadyTimeoutMs = 5000;

// What the sink hands the decoder service with its start request (code 1).
struct MFW_DecoderStart {
  MFW_IOAgentManager* io_manager;
  const MFW_StreamInfo* info;
};

enum MFW_DecoderSinkState : uint32_t { kMfwSinkStopped = 0, kMfwSinkRunning = 1, kMfwSinkPaused = 2, kMfwSinkClosing = 3 };

struct MFW_DecoderSink {
  MFW_Object object;
  MFW_Port* upstream;
  MFW_EventHandle wait_event;
  void* held;                   // stored by the upstream GetBuffer
  MFW_MediaBuffer* waiting;     // a buffer kept while the ring was full
  std::atomic<uint8_t> ready;
  HANDLE ready_event;
  MFW_ServiceSlot* service;
  MFW_ChannelRecord* buffer_done;
  MFW_ElemRing* ring;
  bool ring_full;
  bool pulling;                 // a GetBuffer is outstanding
  bool ended;                   // an end-of-stream buffer ended the pulling
  uint32_t pull_latch;
  MFW_DecoderParameters parameters;
  MFW_StreamInfo info;
  uint32_t direct_feed;
  uint32_t codec;
  uintptr_t session_word;
  uintptr_t run_parameter;
  std::atomic<uint16_t> service_state;
  HANDLE thread;
  DWORD thread_id;
  HANDLE pacing_event;  // auto-reset
  HANDLE pacing_mutex;
  HANDLE third_mutex;
  uint32_t interval;  // ms; kMfwPacingPaused while paused
  uint32_t command;   // 1 run, 0 stop
  MFW_DecoderStart start_record;
  struct DoneLink* done_link;
};

// The constructor of the component registry: (out, owner container).
int MFW_DecoderSinkCreate(MFW_Object** out, MFW_Component* owner);
// Request 7: only the argument 1 is accepted (else -1); the service state becomes 4.
int MFW_DecoderSinkClose(MFW_DecoderSink* sink, uintptr_t argument);
