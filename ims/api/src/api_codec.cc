// Encoding, decoding and the size table of API messages.
#include "ims/api/codec.h"

#include <new>

#include "ims/api/src/visitors.h"
#include "ims/api/src/wire_io.h"

using namespace ovx_codec_detail;

namespace {

// The wire length field is 16 bits and counts the 13 used header bytes.
constexpr std::size_t kMaxWirePayload = 0xFFFF - OVX_API_HEADER_USED;

// Writes the 13 used header bytes with the high byte first. Call id 0x0102 becomes 01 02 at b[5]
// and b[6]. The caller must provide room for b[0] to b[12], and api_length goes out as given, so
// encode puts the wire length in first.
void pack_header(uint8_t* b, const ovx_api_header_st& h) {
  b[0] = static_cast<uint8_t>(h.api_id >> 8);
  b[1] = static_cast<uint8_t>(h.api_id);
  b[2] = h.version;
  b[3] = h.source_id;
  b[4] = h.destination_id;
  b[5] = static_cast<uint8_t>(h.call_id >> 8);
  b[6] = static_cast<uint8_t>(h.call_id);
  b[7] = static_cast<uint8_t>(h.app_id >> 24);
  b[8] = static_cast<uint8_t>(h.app_id >> 16);
  b[9] = static_cast<uint8_t>(h.app_id >> 8);
  b[10] = static_cast<uint8_t>(h.app_id);
  b[11] = static_cast<uint8_t>(h.api_length >> 8);
  b[12] = static_cast<uint8_t>(h.api_length);
}

ovx_api_header_st unpack_header(const uint8_t* b) {
  ovx_api_header_st h;
  h.api_id = static_cast<uint16_t>(b[0] << 8 | b[1]);
  h.version = b[2];
  h.source_id = b[3];
  h.destination_id = b[4];
  h.call_id = static_cast<uint16_t>(b[5] << 8 | b[6]);
  // The bytes are widened to uint32_t before shifting because a plain b[7] promotes to int, and
  // 0x80 << 24 does not fit a 32-bit int. The two-byte fields fit int: 0x04 0x4B gives 4 * 256 +
  // 75 = 1099.
  h.app_id = uint32_t{b[7]} << 24 | uint32_t{b[8]} << 16 | uint32_t{b[9]} << 8 | b[10];
  h.api_length = static_cast<uint16_t>(b[11] << 8 | b[12]);
  return h;
}

// Returns 0 so that a caller can set the code and leave in one statement. encode and decode do not
// write error on success, so it means something only after a 0.
int fail(uint16_t& error, uint16_t code) {
  error = code;
  return 0;
}

// The general encoder first tries the application table; what it has no routine for, and every
// call of the media-manager encoder, goes to the media-manager table, and an id of neither table
// is copied raw from the in-memory length.
int encode(const ovx_api_msg_st* msg, bool app_table, ovx_encoded_msg& out, uint32_t& out_length,
           uint16_t& error) {
  if (msg == nullptr) {
    return fail(error, OVX_CLIB_ERR_NO_INPUT);
  }
  // api_length is the in-memory payload size here, not the wire length. It bounds the reserve
  // below and feeds the raw copy.
  if (msg->header.api_length == 0 || msg->header.api_length > OVX_MAX_API_LENGTH) {
    return fail(error, OVX_CLIB_ERR_LENGTH_OR_ID);
  }
  try {
    // The header space is reserved as zeros and filled last, since the wire length is known only
    // once the payload is packed. Header bytes past the 13 used stay zero.
    ovx_encoded_msg buf(OVX_API_HEADER_SIZE, 0);
    buf.reserve(msg->header.api_length + OVX_API_HEADER_SIZE);
    Packer io(buf);
    PackVisitor v{*msg, io};
    Outcome r = app_table ? dispatch_app(msg->header.api_id, v) : Outcome::kNotMine;
    if (r == Outcome::kNotMine) {
      r = dispatch_mm(msg->header.api_id, v);
    }
    if (r == Outcome::kNotMine) {
      r = v.copy(raw_length_of(*msg));
    }
    const std::size_t n = buf.size() - OVX_API_HEADER_SIZE;
    // A routine can report kOk while the packer has failed, so both are tested. The largest
    // payload is 65535 - 13 = 65522 bytes; one more would wrap the 16-bit length.
    if (r != Outcome::kOk || !io.ok() || n > kMaxWirePayload) {
      return fail(error, OVX_CLIB_ERR_PACK);
    }
    ovx_api_header_st h = msg->header;
    // The in-memory length is replaced in a copy of the header, leaving msg unchanged. With 7
    // payload bytes the field holds 20, while out_length also counts the unused header bytes.
    h.api_length = static_cast<uint16_t>(OVX_API_HEADER_USED + n);
    pack_header(buf.data(), h);
    out = ovx_encoded_msg(buf.begin(), buf.end());
    out_length = static_cast<uint32_t>(out.size());
    return 1;
  } catch (const std::bad_alloc&) {
    return fail(error, OVX_CLIB_ERR_ALLOC);
  }
}

// Builds the message in a local owner and moves it to out at the very end, so a failure leaves the
// caller's pointer as it was.
int decode(std::unique_ptr<ovx_api_msg_st>& out, const uint8_t* buffer, uint32_t length,
           bool app_table, uint16_t& error) {
  if (buffer == nullptr) {
    return fail(error, OVX_CLIB_ERR_NO_INPUT);
  }
  if (length < OVX_API_HEADER_SIZE) {
    return fail(error, OVX_CLIB_ERR_UNPACK);
  }
  try {
    auto msg = std::make_unique<ovx_api_msg_st>();
    msg->header = unpack_header(buffer);
    const uint16_t id = msg->header.api_id;
    // An id without a size in either table is refused before payload bytes are read.
    if (ovx_clib_get_api_payload_size(id) == 0) {
      return fail(error, OVX_CLIB_ERR_LENGTH_OR_ID);
    }
    Unpacker io(buffer + OVX_API_HEADER_SIZE, length - OVX_API_HEADER_SIZE);
    UnpackVisitor v{*msg, io};
    Outcome r = app_table ? dispatch_app(id, v) : Outcome::kNotMine;
    if (r == Outcome::kNotMine) {
      r = dispatch_mm(id, v);
    }
    // The media-manager decoder makes a second try at the application table, with raw_only set
    // beforehand so that the visitor can hold back from typed records. An id still unclaimed ends
    // in the kNotMine case.
    if (r == Outcome::kNotMine && !app_table) {
      v.raw_only = true;
      r = dispatch_app(id, v);
    }
    switch (r) {
      case Outcome::kOk:
        break;
      case Outcome::kFailed:
        return fail(error, OVX_CLIB_ERR_UNPACK);
      case Outcome::kNotMine:       // an application id given to the media-manager decoder
      case Outcome::kNotDecodable:
        return fail(error, OVX_CLIB_ERR_LENGTH_OR_ID);
    }
    out = std::move(msg);
    return 1;
  } catch (const std::bad_alloc&) {
    return fail(error, OVX_CLIB_ERR_ALLOC);
  }
}

}  // namespace

int ovx_clib_encode_api_msg(const ovx_api_msg_st* msg, ovx_encoded_msg& out,
                            uint32_t& out_length, uint16_t& error) {
  return encode(msg, true, out, out_length, error);
}

// Skips the application table, so an application id is copied raw here instead of being packed
// field by field.
int ovx_clib_encode_mm_api_msg(const ovx_api_msg_st* msg, ovx_encoded_msg& out,
                               uint32_t& out_length, uint16_t& error) {
  return encode(msg, false, out, out_length, error);
}

int ovx_clib_free_encoded_msg(ovx_encoded_msg& buffer, uint16_t& error) {
  // Swapping with an empty temporary releases the storage; clear() would keep the capacity.
  ovx_encoded_msg().swap(buffer);
  error = 0;
  return 1;
}

int ovx_clib_decode_api_msg(std::unique_ptr<ovx_api_msg_st>& out, const uint8_t* buffer,
                            uint32_t length, uint16_t& error) {
  return decode(out, buffer, length, true, error);
}

int ovx_clib_decode_mm_api_msg(std::unique_ptr<ovx_api_msg_st>& out, const uint8_t* buffer,
                               uint32_t length, uint16_t& error) {
  return decode(out, buffer, length, false, error);
}

int ovx_clib_free_api_msg(std::unique_ptr<ovx_api_msg_st>& msg) {
  msg.reset();
  return 1;
}

// Writes the header without the null and length checks of encode. length_position returns the
// offset of the length field, which holds the message's own api_length.
int ovx_clib_pack_api_header(uint8_t* buffer, const ovx_api_msg_st& msg, uint32_t& written,
                             uint32_t& length_position) {
  pack_header(buffer, msg.header);
  written = OVX_API_HEADER_USED;
  length_position = OVX_API_LENGTH_FIELD;
  return 1;
}

int ovx_clib_unpack_api_header(ovx_api_header_st& header, const uint8_t* buffer, uint32_t length,
                               uint32_t& read) {
  // 13 bytes are enough here, whereas decode wants the full header size. On 0, header and read
  // keep their old values.
  if (buffer == nullptr || length < OVX_API_HEADER_USED) {
    return 0;
  }
  header = unpack_header(buffer);
  read = OVX_API_HEADER_USED;
  return 1;
}

// Returns 0 for an id in neither table; decode relies on this to reject unknown ids. The found
// flag is dropped because the size already tells.
uint32_t ovx_clib_get_api_payload_size(uint16_t api_id) {
  SizeVisitor v;
  if (uint32_t size = dispatch_app(api_id, v)) {
    return size;
  }
  bool found = false;
  return ovx_clib_get_mm_payload_size(api_id, found);
}

uint32_t ovx_clib_get_mm_payload_size(uint16_t api_id, bool& found) {
  SizeVisitor v;
  const uint32_t size = dispatch_mm(api_id, v);
  found = size != 0;
  return size;
}

// Defaulting these outside the class makes the compiler generate the payload's copy, move and
// destroy code in this file.
ovx_api_msg_st::ovx_api_msg_st() = default;
ovx_api_msg_st::ovx_api_msg_st(const ovx_api_msg_st&) = default;
ovx_api_msg_st::ovx_api_msg_st(ovx_api_msg_st&&) noexcept = default;
ovx_api_msg_st& ovx_api_msg_st::operator=(const ovx_api_msg_st&) = default;
ovx_api_msg_st& ovx_api_msg_st::operator=(ovx_api_msg_st&&) noexcept = default;
ovx_api_msg_st::~ovx_api_msg_st() = default;

ovx_api_msg_st ovx_clib_make_api_msg(uint16_t api_id, uint8_t source_id, uint8_t destination_id,
                                     uint16_t call_id, uint32_t app_id) {
  ovx_api_msg_st msg;
  msg.header.api_id = api_id;
  msg.header.version = 1;
  msg.header.source_id = source_id;
  msg.header.destination_id = destination_id;
  msg.header.call_id = call_id;
  msg.header.app_id = app_id;
  const uint32_t size = ovx_clib_get_api_payload_size(api_id);
  // An unknown id gets the header size instead of 0, because encode refuses a zero api_length.
  msg.header.api_length = static_cast<uint16_t>(size != 0 ? size : OVX_API_HEADER_SIZE);
  MakeVisitor v{msg.payload};
  // The media-manager table is tried only when the application table reports false. An id in
  // neither still yields a message with its header filled in.
  if (!dispatch_app(api_id, v)) {
    dispatch_mm(api_id, v);
  }
  return msg;
}
