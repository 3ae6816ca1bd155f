// PDU hex from the modem or a store through the codec: every direction flag and service-centre
// flag, the broadcast page decoder, and a decoded record encoded back. None may crash or read
// past its input; a record that decodes has its size and stays within its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "radio/ril/families/sms/codec/codec.h"

namespace {

// The lengths of the union member that `type` names stay within that member's arrays.
bool WithinFields(const ril::sms::RilMessage& m) {
  using namespace ril::sms;
  auto fits = [](uint32_t header, uint32_t msg) { return header <= kMaxHeader && msg <= kMaxMsg; };
  switch (m.type) {
    case kMsgTypeInDeliver: return fits(m.deliver.header_length, m.deliver.msg_length);
    case kMsgTypeInStatus: return fits(m.status.header_length, m.status.msg_length);
    case kMsgTypeOutSubmit: return fits(m.submit.header_length, m.submit.msg_length);
    case kMsgTypeOutCommand: return m.command.command_length <= kMaxCommand;
    case kMsgTypeOutRaw: return m.raw.msg_length <= kMaxMsg;
    case kMsgTypeBcGeneral: return m.broadcast.msg_length <= kMaxMsg;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string hex(reinterpret_cast<const char*>(data), size);
  auto m = std::make_unique<ril::sms::RilMessage>();
  ril::sms::SpecialMessageIndication indication;
  ril::sms::DecodeOptions options;
  options.indication = &indication;
  for (bool incoming : {true, false}) {
    for (bool sc : {true, false}) {
      uint32_t hr = ril::sms::ParseHexPduMessage(hex, incoming, sc, *m, options);
      if (m->size != sizeof(ril::sms::RilMessage)) std::abort();
      if (hr != ril::sms::kOk) {
        if (m->params != 0) std::abort();
        continue;
      }
      if (!WithinFields(*m)) std::abort();
      (void)ril::sms::MessageText(*m);
      std::string out;
      uint32_t tpdu = 0;
      (void)ril::sms::BuildHexPduMessage(*m, 1024, out, tpdu);
      if (out.size() > 1024) std::abort();
    }
  }
  if (ril::sms::ParseCellBroadcastPdu(hex, *m) == ril::sms::kOk && m->broadcast.msg_length > ril::sms::kMaxMsg) {
    std::abort();
  }
  return 0;
}
