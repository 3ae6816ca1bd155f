// Clipdec: the client of the chip's video decoder KFM1:. InitVideoDecoder makes three unnamed
// queues (decoded-picture reports from the driver, compressed frames and frames to show to it)
// and hands them to the driver; control requests are IOCTLs; a reader thread (priority 200)
// delivers each decoded-picture report to the callback of the decoder's creation record.
// Results are 0 for success and 1 for failure. One instance per process.
#pragma once

#include <cstdint>

namespace bsp::clipdec {

inline constexpr uint32_t kIoctlRegisterQueues = 0x90002444;
inline constexpr uint32_t kIoctlDeinit = 0x90002448;
inline constexpr uint32_t kIoctlCreateDecoder = 0x9000244C;
inline constexpr uint32_t kIoctlDestroyDecoder = 0x90002450;
inline constexpr uint32_t kIoctlCreateDisplay = 0x90002454;
inline constexpr uint32_t kIoctlDestroyDisplay = 0x90002458;
inline constexpr uint32_t kIoctlSetDisplayAttribute = 0x9000245C;
inline constexpr uint32_t kIoctlKeepUnattended = 0x90002460;

inline constexpr uint32_t kMaxFrameBytes = 51200;
inline constexpr uint32_t kDecodeMessageBytes = 51212;  // frame, length, two words
inline constexpr uint32_t kVideoMessageBytes = 28;
inline constexpr uint32_t kDisplayMessageBytes = 28;   // 20-byte descriptor, two words
inline constexpr uint32_t kControlRecordBytes = 24;    // display and attribute records
inline constexpr uint32_t kDecodeDoneWaitMs = 5000;
inline constexpr int kReaderPriority = 200;

// The decoded-picture callback: the 28-byte report and its u32 at offset 20.
using PictureCallback = void (*)(const uint8_t* message, uint32_t value);

// The decoder-creation record as the application gives it.
struct DecoderRecord {
  void* buffer = nullptr;  // the application's buffer, for the driver
  uint32_t words[4] = {};  // passed to the driver unchanged
  PictureCallback callback = nullptr;
};

#pragma pack(push, 1)
// What IOCTL 0x9000244C carries: the record with 8-byte address slots.
struct DecoderRecordWire {
  uint64_t buffer;
  uint32_t words[4];
  uint64_t callback;
};
// What IOCTL 0x90002444 carries: the three queue handles (video, decode, display).
struct QueueHandlesWire {
  uint64_t video;
  uint64_t decode;
  uint64_t display;
};
#pragma pack(pop)
static_assert(sizeof(DecoderRecordWire) == 32);
static_assert(sizeof(QueueHandlesWire) == 24);

// A compressed frame: the first `length` bytes of `data`, and two words for the driver.
struct FrameRecord {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t word2 = 0;
  uint32_t word3 = 0;
};

// The process detach of the library: DestroyVideoDisplay, DestroyVideoDecoder and
// DeInitVideoDecoder.
void DetachProcess();

}  // namespace bsp::clipdec

extern "C" {
uint32_t InitVideoDecoder();
uint32_t DeInitVideoDecoder();
uint32_t CreateVideoDecoder(const bsp::clipdec::DecoderRecord* record);
uint32_t DestroyVideoDecoder();
uint32_t CreateVideoDisplay(const uint8_t* record);     // 24 bytes
uint32_t DestroyVideoDisplay();
uint32_t SetDisplayAttribute(const uint8_t* record);    // 24 bytes
// 0 once the frame went to the driver (and the driver signalled "VdecDecodeDone" or 5 s
// passed); 1 for a frame of more than 51,200 bytes or without data, which is not sent.
uint32_t DecodeVideoAndDisplay(const bsp::clipdec::FrameRecord* frame);
uint32_t DisplayFrameOut(const uint8_t* descriptor, uint32_t a, uint32_t b);  // 20 bytes
uint32_t DecodeVideoFrame();
void KeepUnattendedModeMoreTime();
}
