// SIP texts and decoded messages for the tests.
#pragma once

#include <string>

#include "ims/sip/codec.h"
#include "ims/sip/model.h"

// Builds SIP request texts and runs texts through the codec, so a test can pass the result of
// Request to Decode and get a message, or an empty Ref when decoding fails.
inline sip::Ref<sip::SipMessage> Decode(std::string text) {
  sip::Ref<sip::SipMessage> msg;
  std::uint32_t options = 0;
  std::string leftover;
  sip::Error err = 0;
  // The terminator is stored behind the text, and size() - 1 keeps it out of the length given to
  // the decoder.
  text.push_back('\0');
  if (sip::sip_decodeMessage(text.data(), &msg, &options, text.size() - 1, &leftover, &err) == 0) return {};
  return msg;
}

inline std::string Request(const std::string& method, const std::string& uri = "sip:alice@10.0.0.2",
                           const std::string& extra = "", const std::string& transport = "UDP",
                           const std::string& to_tag = "", const std::string& call_id = "c1@10.0.0.9",
                           const std::string& body = "") {
  std::string t = method + " " + uri + " SIP/2.0\r\n";
  t += "Via: SIP/2.0/" + transport + " 10.0.0.9:5070;branch=z9hG4bK-" + method + "\r\n";
  t += "From: <sip:bob@10.0.0.9>;tag=f1\r\n";
  t += "To: <sip:alice@10.0.0.2>" + (to_tag.empty() ? std::string() : ";tag=" + to_tag) + "\r\n";
  t += "Call-ID: " + call_id + "\r\n";
  t += "CSeq: 1 " + method + "\r\n";
  t += "Max-Forwards: 70\r\n";
  // Goes in unchanged, so each extra header line must bring its own CRLF.
  t += extra;
  t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return t;
}
