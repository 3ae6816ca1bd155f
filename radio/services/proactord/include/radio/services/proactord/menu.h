// The service's menu (SET UP MENU and SELECT ITEM) and the record the user interface fetches
// with IOCTL_STK_GET_MENU: little-endian, packed; texts UTF-16 with a u32 length in units that
// counts the terminator.
//
//   u8 item count, u8 attribute, u32 title length, title, per item {u32 length, text},
//   u32 next-action flag, u32 default-item flag, [u8 default item]
//
// Size = 2 x title length + 6 + per item (2 x length + 4) + 8 (+ 1 with a default item).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "radio/services/proactord/command.h"

namespace proactord {

constexpr size_t kMaxMenuItems = 100;

struct StkMenuItem {
  std::u16string text;
  uint8_t id = 0;
  uint8_t next_action = 0;
};

class CStkMenu {
 public:
  // From a SET UP MENU or SELECT ITEM: nothing when built, else the general result to answer
  // with (data not understood for an item that does not parse, values missing without a title
  // in a SET UP MENU or without items). A first item of length 0 removes the menu: built, empty,
  // Removed() true.
  std::optional<uint8_t> Build(const ProactiveCommand& command);
  void Reset();

  uint32_t RecordSize() const;
  // False when `out` is smaller than the record.
  bool WriteRecord(std::span<uint8_t> out) const;

  const std::u16string& Title() const { return title_; }
  const std::vector<StkMenuItem>& Items() const { return items_; }
  bool Removed() const { return removed_; }
  std::optional<uint8_t> ItemId(size_t index) const;
  // Only when the command carried an items next action indicator.
  std::optional<uint8_t> NextAction(size_t index) const;

 private:
  std::u16string title_;
  std::vector<StkMenuItem> items_;
  uint8_t attribute_ = 0;
  bool next_action_ = false;
  std::optional<uint8_t> default_item_;
  bool removed_ = false;
};

}  // namespace proactord
