// Fuzz target of the API message decoder: any bytes are either refused with a decode error or
// decode into a message that encodes again, and whose encoding decodes and encodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ims/api/codec.h"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<ovx_api_msg_st> msg;
  uint16_t error = 0;
  if (!ovx_clib_decode_api_msg(msg, data, static_cast<uint32_t>(size), error)) {
    check(error == OVX_CLIB_ERR_NO_INPUT || error == OVX_CLIB_ERR_UNPACK ||
          error == OVX_CLIB_ERR_LENGTH_OR_ID);
    check(msg == nullptr);
    return 0;
  }
  msg->header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(msg->header.api_id));
  ovx_encoded_msg first;
  uint32_t length = 0;
  if (!ovx_clib_encode_api_msg(msg.get(), first, length, error)) {
    // Routing kinds other than 1, 2 and 4 are read but cannot be sent.
    check(msg->header.api_id == OVX_APP_ADD_REQ && error == OVX_CLIB_ERR_PACK);
    return 0;
  }
  check(length <= size);
  std::unique_ptr<ovx_api_msg_st> again;
  check(ovx_clib_decode_api_msg(again, first.data(), length, error) == 1);
  again->header.api_length = msg->header.api_length;
  ovx_encoded_msg second;
  check(ovx_clib_encode_api_msg(again.get(), second, length, error) == 1);
  check(first == second);
  return 0;
}
