// Fuzz target of the SIP message decoder: any bytes are decoded or refused, never a crash or a
// read past the buffer. A decoded message is also written back in every encoder form and read
// again, which exercises the encoder on whatever the decoder accepts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ims/sip/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The decoder needs a writable NUL just past the length.
  std::vector<char> buf(data, data + size);
  buf.push_back('\0');
  sip::Ref<sip::SipMessage> msg;
  std::uint32_t options = size ? data[0] & 0x4c : 0;
  sip::Error err = 0;
  std::string leftover;
  if (!sip::sip_decodeMessage(buf.data(), &msg, &options, size, &leftover, &err)) return 0;
  static constexpr std::uint32_t kForms[] = {0, 0x41, 0x42, 0x45, 0x49, 0x10};
  std::vector<char> out(sip::kMaxMessageText);
  for (std::uint32_t form : kForms) {
    std::size_t n = 0;
    if (!sip::sip_encodeMessage(msg.get(), form, out.data(), out.size(), &n, &err)) continue;
    sip::Ref<sip::SipMessage> again;
    std::uint32_t o = 0;
    (void)sip::sip_decodeMessage(out.data(), &again, &o, n, nullptr, &err);
  }
  return 0;
}
