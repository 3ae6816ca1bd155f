// Fuzz target of the SDP reader; what it reads is written back into a bounded buffer.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ims/sip/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sip::Ref<sip::SdpMessage> sdp;
  sip::Error err = 0;
  if (!sip::sdp_parseMessage(std::string_view(reinterpret_cast<const char*>(data), size), &sdp, &err)) return 0;
  std::vector<char> out(2 * size + 64);
  sip::TextWriter w(out.data(), out.size());
  sip::sdp_encodeMessage(w, *sdp);
  return 0;
}
