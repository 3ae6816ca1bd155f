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
// Pointer-carrying messages (layouts registered by RegisterRecordLayouts in both processes).
inline constexpr UINT kRecord = WM_APP + 7;
inline constexpr UINT kItems = WM_APP + 8;
// Registered in the peer only: a sender that does not know it passes a bare pointer.
inline constexpr UINT kPeerOnly = WM_APP + 9;
// From the peer to the test's window.
inline constexpr UINT kCalledBack = WM_APP + 10;
inline constexpr UINT kBlocked = WM_APP + 11;
inline constexpr UINT kPostedBack = WM_APP + 12;

// kRecord: the peer reads `name` and `in`, sets `out` to in * 2 and fills `answer` with "name@title".
struct Record {
  int in;
  int out;
  const char16_t* name;
  char16_t* answer;
  int answerChars;
};
// kItems: wParam items whose texts the peer sums up in its answer (total characters).
struct Item {
  int id;
  const char16_t* text;  // a text, or a string index up to 0xFFFF
};

inline void RegisterRecordLayouts() {
  using Kind = platform::MessageLayout::Kind;
  platform::RegisterMessageLayout(
      kPeerClass, kRecord,
      {Kind::kRecord, sizeof(Record), true,
       {{offsetof(Record, name), -1}, {offsetof(Record, answer), static_cast<std::int32_t>(offsetof(Record, answerChars))}}});
  platform::RegisterMessageLayout(kPeerClass, kItems,
                                  {Kind::kRecordArray, sizeof(Item), false, {{offsetof(Item, text), -1, true}}});
}

inline LRESULT Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) sum = (sum ^ data[i]) * 16777619u;
  return static_cast<LRESULT>(sum);
}

}  // namespace window_peer
