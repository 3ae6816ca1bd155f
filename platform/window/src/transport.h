// Messages between the processes of a device. Each process listens on a Unix stream socket in the
// abstract namespace named after its process id; a process that sends to another connects once and
// keeps the connection. One reader thread per process serves every connection: it queues incoming
// posts and sends for the target thread and completes the senders waiting for answers. When a peer
// dies its connection ends and every sender waiting on it is released with a failure.
//
// A frame is a fixed header (FrameHeader) followed by `size` payload bytes: the copy-data bytes of
// WM_COPYDATA or the UTF-16 text of WM_SETTEXT. A post is answered too, so that a post to a window
// that has gone fails as it does within a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/window/src/core.h"

namespace platform::window_internal::transport {

enum class FrameKind : std::uint8_t { kPost = 1, kSend = 2, kNotify = 3, kReply = 4 };

#pragma pack(push, 1)
struct FrameHeader {
  std::uint32_t size;  // payload bytes after the header
  std::uint8_t kind;   // FrameKind
  std::uint8_t payload;  // Payload
  std::uint16_t reserved;
  std::uint32_t senderPid;
  std::uint64_t requestId;
  std::uint64_t hwnd;
  std::uint32_t threadId;
  std::uint32_t message;  // the answer's last-error code in a reply
  std::uint64_t wParam;
  std::uint64_t lParam;  // the answer's result in a reply
  std::uint64_t copyId;
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 60);
static_assert(offsetof(FrameHeader, requestId) == 12);
static_assert(offsetof(FrameHeader, message) == 32);
static_assert(offsetof(FrameHeader, copyId) == 52);

// Largest payload accepted; a peer announcing more is dropped as broken.
inline constexpr std::uint32_t kMaxPayload = 64u << 20;

// Splits the complete frames off the front of a connection's bytes, calling frame() for each with
// its payload. Returns the bytes used, or nullopt when a header announces more than kMaxPayload
// (the connection is then dropped as broken).
std::optional<std::size_t> SplitFrames(
    const std::uint8_t* bytes, std::size_t size,
    const std::function<void(const FrameHeader&, const std::uint8_t* payload)>& frame);

// Starts this process's listener and reader thread (once).
void Start();

// Posts to a window (hwnd) or thread (threadId) of process pid and waits for the receipt. Returns a
// last-error code, 0 when queued.
DWORD Post(DWORD pid, HWND hwnd, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Sends to a window of process pid. With a completion the answer completes it; without, the message
// is a notification. Returns a last-error code, 0 when the message went out; the request id lets a
// sender that gives up drop its entry.
DWORD Send(DWORD pid, const SentMessage& message, const std::shared_ptr<Completion>& completion,
           std::uint64_t* requestId);
void Abandon(std::uint64_t requestId);

}  // namespace platform::window_internal::transport
