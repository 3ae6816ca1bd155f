#include "radio/services/proactord/command.h"

namespace proactord {

std::optional<uint8_t> ProactiveCommand::Parse(std::span<const uint8_t> data) {
  bytes_.assign(data.begin(), data.end());
  details_ = stk::CTlvCmdDetail();
  devices_ = stk::CTlvDeviceId();
  items_ = end_ = 0;
  std::span<const uint8_t> b(bytes_);
  if (b.size() < 2 || b[0] != 0xD0) return kResultDataNotUnderstood;
  size_t header = 2, length = b[1];
  if (b[1] == 0x81) {
    if (b.size() < 3 || b[2] < 0x80) return kResultDataNotUnderstood;
    header = 3;
    length = b[2];
  } else if (b[1] > 0x7F) {
    return kResultDataNotUnderstood;
  }
  if (header + length > b.size()) return kResultDataNotUnderstood;
  end_ = header + length;
  std::span<const uint8_t> body = b.subspan(header, length);
  if (details_.Parse(body) != stk::kTlvOk) {
    details_ = stk::CTlvCmdDetail();
    return kResultDataNotUnderstood;
  }
  size_t at = details_.End();
  if (devices_.Parse(body.subspan(at)) != stk::kTlvOk) return kResultValuesMissing;
  at += devices_.End();
  items_ = header + at;
  return std::nullopt;
}

bool ProactiveCommand::ItemWalk::Always(stk::CTlvObj& item) {
  if (item.Parse(rest_) != stk::kTlvOk || item.End() == 0 || item.End() > rest_.size()) return false;
  rest_ = rest_.subspan(item.End());
  return true;
}

std::span<const uint8_t> ProactiveCommand::Items() const {
  if (items_ == 0) return {};
  return std::span<const uint8_t>(bytes_).subspan(items_, end_ - items_);
}

}  // namespace proactord
