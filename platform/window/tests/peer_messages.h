// Messages between the window tests and their peer process (window_peer.cc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/window/window.h"

namespace window_peer {

inline constexpr const char16_t* kPeerClass = u"WindowPeer";
inline constexpr UINT kEcho = WM_APP + 1;
inline constexpr UINT kInUse = WM_APP + 2;
inline constexpr UINT kCallBack = WM_APP + 3;
inline constexpr UINT kBlock = WM_APP + 4;
inline constexpr UINT kRegister = WM_APP + 5;
inline constexpr UINT kPostBack = WM_APP + 6;
// From the peer to the test's window.
inline constexpr UINT kCalledBack = WM_APP + 10;
inline constexpr UINT kBlocked = WM_APP + 11;
inline constexpr UINT kPostedBack = WM_APP + 12;

inline LRESULT Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) sum = (sum ^ data[i]) * 16777619u;
  return static_cast<LRESULT>(sum);
}

}  // namespace window_peer
