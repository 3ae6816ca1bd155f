// Small helpers shared by the SIP codec tests.
#pragma once

#include <string>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip/message.h"

namespace sip::test {

// Decodes a copy of `text` (the decoder works in place) or returns null with the error.
inline Ref<SipMessage> decode(std::string text, Error* err, std::uint32_t options = 0,
                              std::string* leftover = nullptr) {
  Ref<SipMessage> msg;
  std::size_t len = text.size();
  if (!sip_decodeMessage(text.data(), &msg, &options, len, leftover, err)) return nullptr;
  return msg;
}

inline std::string encode(SipMessage* msg, std::uint32_t options, Error* err, std::size_t cap = 65536) {
  std::vector<char> buf(cap);
  std::size_t n = 0;
  if (!sip_encodeMessage(msg, options, buf.data(), buf.size(), &n, err)) return "<fail>";
  return std::string(buf.data(), n);
}

}  // namespace sip::test
