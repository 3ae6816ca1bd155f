#include "radio/services/proactord/menu.h"

#include "radio/services/proactord/records.h"

namespace proactord {
namespace {

constexpr uint8_t kTagAlpha = 0x05, kTagItem = 0x0F, kTagItemId = 0x10, kTagNextAction = 0x18;
constexpr uint8_t kQualifierHelp = 0x80;

uint32_t Units(const std::u16string& text) { return static_cast<uint32_t>(text.size() + 1); }

}  // namespace

void CStkMenu::Reset() {
  title_.clear();
  items_.clear();
  attribute_ = 0;
  next_action_ = false;
  default_item_.reset();
  removed_ = false;
}

std::optional<uint8_t> CStkMenu::Build(const ProactiveCommand& command) {
  Reset();
  const bool select = command.Type() == kTypeSelectItem;
  const bool help = (command.Qualifier() & kQualifierHelp) != 0;
  attribute_ = select ? static_cast<uint8_t>((command.Qualifier() >> 7) | 2) : (help ? 1 : 0);
  std::span<const uint8_t> rest = command.Items();
  bool titled = false;
  std::vector<uint8_t> actions;
  while (!rest.empty()) {
    const uint8_t tag = rest[0] & 0x7F;
    uint32_t end = 0;
    if (tag == kTagAlpha) {
      stk::CTlvAlpha alpha;
      if (alpha.Parse(rest) != stk::kTlvOk) return kResultDataNotUnderstood;
      title_ = alpha.Text();
      titled = true;
      end = alpha.End();
    } else if (tag == kTagItem && rest.size() >= 2 && rest[1] == 0) {
      // A null item: the SIM removes its menu.
      if (items_.empty()) removed_ = true;
      end = 2;
    } else if (tag == kTagItem) {
      stk::CTlvItem item;
      if (item.Parse(rest) != stk::kTlvOk) return kResultDataNotUnderstood;
      end = item.End();
      if (items_.size() < kMaxMenuItems) {
        items_.push_back({item.Text(), item.Identifier(), 0});
      }
    } else if (tag == kTagNextAction) {
      stk::CTlvItemsNextAction next;
      if (next.Parse(rest) != stk::kTlvOk) return kResultDataNotUnderstood;
      actions = next.Actions();
      next_action_ = true;
      end = next.End();
    } else if (tag == kTagItemId) {
      stk::CTlvItemId id;
      if (id.Parse(rest) != stk::kTlvOk) return kResultDataNotUnderstood;
      default_item_ = id.Identifier();
      end = id.End();
    } else {
      stk::CTlvSkipped other(tag, u"CTlvSkipped");
      if (other.Parse(rest) != stk::kTlvOk) return kResultDataNotUnderstood;
      end = other.End();
    }
    if (end == 0 || end > rest.size()) return kResultDataNotUnderstood;
    rest = rest.subspan(end);
  }
  if (removed_) {
    items_.clear();
    return std::nullopt;
  }
  if ((!select && !titled) || items_.empty()) return kResultValuesMissing;
  for (size_t i = 0; i < items_.size() && i < actions.size(); ++i) items_[i].next_action = actions[i];
  return std::nullopt;
}

uint32_t CStkMenu::RecordSize() const {
  uint32_t size = 2 * Units(title_) + 6;
  for (const StkMenuItem& item : items_) size += 2 * Units(item.text) + 4;
  return size + 8 + (default_item_ ? 1 : 0);
}

bool CStkMenu::WriteRecord(std::span<uint8_t> out) const {
  if (out.size() < RecordSize()) return false;
  RecordWriter w(out);
  w.Byte(static_cast<uint8_t>(items_.size()));
  w.Byte(attribute_);
  w.Text(title_, Units(title_));
  for (const StkMenuItem& item : items_) w.Text(item.text, Units(item.text));
  w.Word(next_action_ ? 1 : 0);
  w.Word(default_item_ ? 1 : 0);
  if (default_item_) w.Byte(*default_item_);
  return true;
}

std::optional<uint8_t> CStkMenu::ItemId(size_t index) const {
  if (index >= items_.size()) return std::nullopt;
  return items_[index].id;
}

std::optional<uint8_t> CStkMenu::NextAction(size_t index) const {
  if (!next_action_ || index >= items_.size()) return std::nullopt;
  return items_[index].next_action;
}

}  // namespace proactord
