// Camera capture for a live share: the video-capture IO agent (IO-agent id 14) over the codec
// library's camera, encoder and near (preview) display, and the video captor (component 46),
// which turns the agent's encoded frames into a stream on its output port for the streamer.
//
// The agent: one session at a time. The owner queues empty media buffers (request 10); a thread
// of the agent encodes one frame into the oldest queued buffer per frame interval and the
// completion {1, 10, buffer, 0} reaches the owner's callback on the main media thread. Other
// requests run at once; with mode 1 their result is posted as {1, command, result, 0}.
//
// The captor: a pool of 8 buffers all queued at the agent; each completed frame is stamped from
// the first frame after the run, forwarded only while sending is on (the time with sending off
// left out), dropped when larger than the rate allows; command 27 with 1 makes the next frame the
// end-of-stream buffer.
//
// Threading: requests, completions and the captor run on the main media thread; the agent's
// thread encodes. They share the request ring (its own lock), the run state, the key-frame
// request and the encoder handle (atomics; stop empties the encoder slot and waits for the
// thread before it closes the encoder).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "media/manager/framework/component.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/queue.h"
#include "media/manager/framework/stream_info.h"

inline constexpr uint32_t kCaptureAgentId = 14;
inline constexpr uint32_t kVideoCaptorId = 46;
inline constexpr uint32_t kCaptureRingSize = 8;
inline constexpr uint32_t kCaptorPoolSize = 8;
inline constexpr uint32_t kCaptorConfigBlock = 50;
inline constexpr uint32_t kCaptureConfigMax = 128;

// Agent commands.
inline constexpr uint32_t kCapConfig = 3, kCapFormat = 4, kCapDisplay = 7, kCapStartStop = 9,
                          kCapFrame = 10, kCapPause = 12, kCapResume = 13, kCapBrightness = 17,
                          kCapPreviewArea = 21, kCapKeyFrame = 22, kCapRates = 23, kCapZoom = 24,
                          kCapSwitchCamera = 25, kCapShow = 26, kCapHide = 27, kCapShowIcon = 28,
                          kCapRemoveIcon = 29;
// Run states.
inline constexpr uint8_t kCapRunning = 0, kCapPaused = 16, kCapStopped = 32;

// Command 9's codec settings.
struct CaptureCodecSettings {
  uint32_t frame_rate;
  uint32_t bit_rate;  // bit/s
  uint32_t codec;     // 0x201, 0x202
  uint32_t setting;
};
struct CaptureStartRecord {
  uint32_t start;
  const CaptureCodecSettings* settings;
};
// Command 7's display record (16-bit values, then the parent window).
struct CaptureDisplayRecord {
  uint16_t zero, height, width, x, y, orientation;
  void* window;
};
// Command 23.
struct CaptureRatesRecord {
  uint32_t frame_rate, bit_rate, unused2, unused3, selector;
};
// Command 3: word 2 the destination, word 3 the 16-bit length.
struct CaptureConfigRequest {
  uint32_t unused[2];
  uint8_t* destination;
  uint16_t* length;
};

struct VidCapIOAgent;

struct VidCapIOSession {
  MFW_IOHandle handle;  // first: the channel the completions are posted to
  VidCapIOAgent* agent = nullptr;
  std::atomic<MFW_MediaBuffer*> current = nullptr;  // the buffer the agent thread works on
  uint32_t camera_running = 0;
  std::atomic<uint32_t> interval{0};
  std::atomic<uint8_t> key_request{1};
  std::atomic<uint8_t> run_state{kCapRunning};
  uint8_t config[kCaptureConfigMax] = {};
  uint16_t config_length = 0;
  std::atomic<bool> stopped{false};
  void* thread = nullptr;
  void* stop_event = nullptr;
  uint16_t area[5] = {};  // width, height, x, y, orientation
  void* window = nullptr;
  void* display = nullptr;
  std::atomic<void*> encoder{nullptr};
  uint8_t* icon = nullptr;
  uint8_t* mask = nullptr;
  std::atomic<uint32_t> frames{0};  // frames the thread encoded
};

struct VidCapIOAgent {
  MFW_IOAgent base;  // first
  std::mutex ring_lock;
  std::deque<std::pair<VidCapIOSession*, MFW_MediaBuffer*>> ring;
  VidCapIOSession* session = nullptr;
};

int gZYLVCFile_IOAgent_Create(MFW_IOAgent** out, MFW_Scheduler* scheduler);

// ---- the captor ----
struct VideoCaptorSettings {  // command 20
  uint16_t width, height, frame_rate;
  uint32_t bit_rate;
  uint16_t x, y, orientation;
  void* window;
};
struct VideoCaptorCodec {  // command 114: words 0, 2, 6, 10
  uint32_t word[12];
};

struct VideoCaptor;
struct VideoCaptorPort {
  MFW_Port port;  // first
  VideoCaptor* captor;
  MFW_Queue* queue;
};

struct VideoCaptor {
  MFW_Object object;  // first
  MFW_StreamInfo format{};
  uint16_t x = 0, y = 0, orientation = 0, camera = 1;
  void* window = nullptr;
  uint32_t codec = kMfwCodecH263, frame_rate = 15, bit_rate = 64000, setting = 0;
  uint32_t max_frame = 0;
  uint8_t* config = nullptr;  // the 50-byte block of command 29
  uint16_t config_length = 0;
  uint32_t zoom = 0, brightness = 3, value110 = 0;
  VideoCaptorPort* port = nullptr;
  MFW_IOAgent* agent = nullptr;
  MFW_IOHandle* session = nullptr;
  MFW_Pool* pool = nullptr;
  MFW_EventHandle slot = nullptr;
  void* held = nullptr;  // the empty buffer the pool handed to the slot
  uint32_t base = 0;
  bool first_seen = false, sending = false, end_requested = false;
  uint32_t sent = 0, first_sent = 0, pause_total = 0;
  uint32_t last_stamp = 0;  // of the last frame forwarded
  uint32_t last_result = 0;  // of the last mode-1 agent command
};

int sVideoCaptor_Create(MFW_Object** out, MFW_Component* owner);
// Custom commands.
inline constexpr uint16_t kCaptorZoom = 8, kCaptorSettings = 20, kCaptorSecondOutput = 22,
                          kCaptorSendOn = 26, kCaptorSendOff = 27, kCaptorConfig = 29,
                          kCaptorPauseFrames = 32, kCaptorResumeFrames = 33, kCaptorPreview = 103,
                          kCaptorBrightness = 111, kCaptorOrientation = 112, kCaptorCodec = 114,
                          kCaptorKeyFrame = 115, kCaptorRates = 116, kCaptorCamera = 117;
