// Copies of the records that pointer-carrying messages point at, for sends between processes.
//
// A request payload is the record's bytes (u32 size, bytes), then for every text field of every
// record: u32 tag (0: the field is passed as a number, 1: a text follows), u32 capacity in
// characters, u32 count of characters sent, the characters. A reply payload is the record's bytes
// when the layout sends them back, then for every text the receiver fills: u32 count, characters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace platform::window_internal::marshal {

// Largest text copied for one field, in characters.
inline constexpr std::uint32_t kMaxTextChars = 32768;
// Largest record array (TB_ADDBUTTONS and the like).
inline constexpr std::uint32_t kMaxRecords = 1024;

// True when some class registered a layout for this message number (a cheap test before the
// target's class is looked up).
bool AnyLayoutFor(UINT message);
std::optional<MessageLayout> FindLayout(std::u16string_view className, UINT message);

// Sender: the request payload for the record at lParam; nullopt when the call cannot be copied
// (a count out of range).
std::optional<std::vector<std::uint8_t>> Pack(const MessageLayout& layout, WPARAM wParam, LPARAM lParam);
// Sender: writes the receiver's answer back into the caller's record and buffers.
void Unpack(const MessageLayout& layout, WPARAM wParam, LPARAM lParam, const std::vector<std::uint8_t>& reply);

// Receiver: the copies a message from another process points at while its procedure runs.
class Copies {
 public:
  LPARAM lParam() const { return lParam_; }
  // The reply payload after the procedure ran.
  std::vector<std::uint8_t> Reply() const;

 private:
  friend std::unique_ptr<Copies> Materialize(const MessageLayout&, WPARAM, const std::vector<std::uint8_t>&);
  struct Text {
    std::uint32_t pointerAt = 0;  // offset in record_
    std::vector<char16_t> chars;
    bool out = false;
  };
  MessageLayout layout_;
  std::vector<std::uint8_t> record_;
  std::vector<Text> texts_;
  LPARAM lParam_ = 0;
};

// Receiver: rebuilds the record and its texts from a request payload; null when the payload does
// not match the layout (cut, sizes that lie, more than the limits).
std::unique_ptr<Copies> Materialize(const MessageLayout& layout, WPARAM wParam, const std::vector<std::uint8_t>& payload);

}  // namespace platform::window_internal::marshal
