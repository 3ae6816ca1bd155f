// What the engine uses of the media manager library: its handle and its two exports.
#pragma once

#include <cstdint>

struct MediaManagerHandle {
  int valid = 0;
  void (*start)(void* context) = nullptr;
  void (*deinit)(void* context) = nullptr;
  void* context = nullptr;
};

// Fills *handle, or points *handle at a filled one.
using ovx_media_manager_init_fn = int (*)(MediaManagerHandle** handle);
// Copies the encoded message and queues it to the media manager's thread; non-zero on success.
using ovx_post_message_mm_fn = int (*)(void* context, const std::uint8_t* buffer,
                                       std::uint32_t length, MediaManagerHandle* handle);

// Window message by which the media manager hands an encoded API message to the engine window:
// wParam the length, lParam the buffer (which stays the sender's).
inline constexpr unsigned OVX_WM_OVX_MM_MSG = 0x0BD8;
