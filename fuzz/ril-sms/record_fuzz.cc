// Client records through the encoder and the command builders: arbitrary bytes as a message
// record (unmarked members, lengths past 512 or 256, addresses without terminator) and as the
// settings records. The encoder either refuses or writes hex within its limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "radio/ril/families/sms/codec/codec.h"
#include "radio/ril/families/sms/commands/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = std::make_unique<ril::sms::RilMessage>();
  std::memcpy(static_cast<void*>(m.get()), data, std::min(size, sizeof(ril::sms::RilMessage)));
  std::string hex;
  uint32_t tpdu = 0;
  ril::sms::PendingStatusReports pending;
  if (ril::sms::BuildHexPduMessage(*m, 1024, hex, tpdu, &pending) == ril::sms::kOk) {
    if (hex.size() > 1024 || hex.size() % 2) std::abort();
    auto back = std::make_unique<ril::sms::RilMessage>();
    (void)ril::sms::ParseHexPduMessage(hex, (m->type & 0x00020000) == 0, true, *back);
  }
  std::string text;
  ril::sms::RilMsgServiceInfo info;
  std::memcpy(&info, data, std::min(size, sizeof info));
  ril::sms::RilMsgStorageInfo storages;
  bool set = false;
  (void)ril::sms::BuildSetMsgServiceOptions(info, text, storages, set);
  ril::sms::RilMsgConfig config;
  std::memcpy(&config, data, std::min(size, sizeof config));
  (void)ril::sms::BuildSetMsgConfig(config, text);
  (void)ril::sms::BuildSetCellBroadcastMsgConfig(data, size, text);
  return 0;
}
