// API codec tests.
//
// Tested: every golden vector encodes to its hand-written bytes and decodes back to a message
// that encodes to the same bytes; every strict prefix of every vector is refused; the size table
// and the record factory agree with the decoder for every id from 0 to 2200; malformed and
// over-limit inputs are refused with their error code; numbers and lengths at the edges of their
// ranges. Running out of memory (error 2) is swept in alloc_fault_test.cc.
#include <gtest/gtest.h>

#include <string>

#include "ims/api/codec.h"
#include "ims/api/tests/golden_vectors.h"

namespace {

using ovx_golden::hex;
using ovx_golden::msg;
using ovx_golden::str_hex;

// Each byte ends in a space, so the result can be joined directly with further hex text, as in
// zeros(47) + "FF FF FF FF 00 00".
std::string zeros(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "00 ";
  return out;
}

// Outcome of one encode call. The fields start as failure, no error and no bytes, so what a test
// reads after the call was set by the encoder.
struct Encoded {
  int ok = 0;
  uint16_t error = 0;
  ovx_encoded_msg bytes;
};

// Encodes one message and checks on success that the reported length matches the buffer. The check
// is an EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. After a failure the length is left unchecked.
Encoded encode(const ovx_api_msg_st& m) {
  Encoded e;
  uint32_t length = 0;
  e.ok = ovx_clib_encode_api_msg(&m, e.bytes, length, e.error);
  if (e.ok) {
    EXPECT_EQ(length, e.bytes.size());
  }
  return e;
}

// Outcome of one decode call. It owns the decoded message, so a reference into the payload lives
// only as long as this object keeps that message.
struct Decoded {
  int ok = 0;
  uint16_t error = 0;
  std::unique_ptr<ovx_api_msg_st> msg;
};

// Decodes the first `length` bytes of `bytes`; `length` must not exceed bytes.size(), since it is
// used to form the end of the copied range.
Decoded decode(const std::vector<uint8_t>& bytes, std::size_t length) {
  Decoded d;
  // A copy of exactly `length` bytes, so that the sanitizer sees any read past it.
  std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
  // The pointer handed to the decoder is non-null even for length 0, so an empty input is tested
  // as too short (unpack error) and not as absent, which has its own error code.
  std::unique_ptr<uint8_t[]> heap(new uint8_t[length ? length : 1]);
  std::copy(exact.begin(), exact.end(), heap.get());
  d.ok = ovx_clib_decode_api_msg(d.msg, heap.get(), static_cast<uint32_t>(length), d.error);
  return d;
}
Decoded decode(const std::vector<uint8_t>& bytes) { return decode(bytes, bytes.size()); }

// The expected bytes come from the vector and not from the decoder, so an error made alike in both
// directions still shows here. ASSERT leaves the test at the first vector that does not encode; a
// mere difference in bytes is recorded and the loop goes on.
TEST(ApiCodecGolden, EncodesToTheHandWrittenBytes) {
  for (const auto& v : ovx_golden::vectors()) {
    SCOPED_TRACE(v.name);
    Encoded e = encode(v.build());
    ASSERT_EQ(e.ok, 1) << "error " << e.error;
    EXPECT_EQ(e.bytes, v.wire);
  }
}

// Starts from the wire bytes. The built message supplies only the expected header fields, the
// expected payload type and the in-memory length. Payload contents are compared by encoding again,
// so the records need no equality operator.
TEST(ApiCodecGolden, DecodesAndEncodesBackToTheSameBytes) {
  for (const auto& v : ovx_golden::vectors()) {
    SCOPED_TRACE(v.name);
    Decoded d = decode(v.wire);
    ASSERT_EQ(d.ok, 1) << "error " << d.error;
    ovx_api_msg_st built = v.build();
    EXPECT_EQ(d.msg->header.api_id, built.header.api_id);
    EXPECT_EQ(d.msg->header.source_id, built.header.source_id);
    EXPECT_EQ(d.msg->header.destination_id, built.header.destination_id);
    EXPECT_EQ(d.msg->header.call_id, built.header.call_id);
    EXPECT_EQ(d.msg->header.app_id, built.header.app_id);
    // A message is 16 bytes plus its payload, and the length field holds 3 less than that total.
    // With a 4-byte payload the message has 20 bytes and the field reads 17.
    EXPECT_EQ(d.msg->header.api_length, v.wire.size() - 3) << "wire value, 13 + payload";
    // An equal index means that the decoder chose the same record type as the builder; the bytes
    // compared below cover the members.
    EXPECT_EQ(d.msg->payload.index(), built.payload.index());
    // Re-encoding needs the in-memory length, not the wire one.
    d.msg->header.api_length = built.header.api_length;
    Encoded again = encode(*d.msg);
    ASSERT_EQ(again.ok, 1);
    EXPECT_EQ(again.bytes, v.wire);
    // The free call takes the owning pointer itself, reports 1 and leaves it null.
    EXPECT_EQ(ovx_clib_free_api_msg(d.msg), 1);
    EXPECT_EQ(d.msg, nullptr);
  }
}

// Lengths run from 0 to one less than the full size, while the length field inside the header
// keeps its full value, so the decoder has to go by the bytes it received. The test also binds the
// vectors: one that ends in bytes its decoder does not need would have a prefix that decodes, and
// would fail here.
TEST(ApiCodecGolden, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
  for (const auto& v : ovx_golden::vectors()) {
    SCOPED_TRACE(v.name);
    for (std::size_t n = 0; n < v.wire.size(); ++n) {
      SCOPED_TRACE(n);
      Decoded d = decode(v.wire, n);
      EXPECT_EQ(d.ok, 0);
      EXPECT_EQ(d.error, OVX_CLIB_ERR_UNPACK);
      EXPECT_EQ(d.msg, nullptr);
    }
  }
}

// Counterpart of the truncation test: mask 00 and result 01 complete this payload, and the two EE
// bytes after them must neither fail the message nor change the result.
TEST(ApiCodecGolden, TrailingBytesAfterThePayloadAreIgnored) {
  std::vector<uint8_t> wire = msg(OVX_APP_ADD_CFM, "00 01 EE EE");
  Decoded d = decode(wire);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(std::get<ovx_network_cfm_st>(d.msg->payload).result, 1);
}

// Round trips alone would pass if two members were swapped in both directions, so this test reads
// named members from fixed bytes.
TEST(ApiCodecDecode, DecodedMembersHoldTheWireValues) {
  Decoded d = decode(msg(OVX_NETWORK_DEACTIVATE_REQ, "00 00 00 11 00 00 00 01 00 00 00 05 01 02 03 04 05"));
  ASSERT_EQ(d.ok, 1);
  const auto& r = std::get<ovx_network_deactivate_req_st>(d.msg->payload);
  // Numbers travel high byte first: 00 00 00 11 is 17. The mask 1 that follows is what announces
  // the data block, a 4-byte length of 5 and then five bytes.
  EXPECT_EQ(r.context_id, 17u);
  EXPECT_EQ(r.bit_mask, 1u);
  EXPECT_EQ(r.data.data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // Assigning to `d` frees the previous message, so the reference `r` taken above must not be used
  // from here on.
  d = decode(msg(OVX_DELETE_MEDIA_SESSION_RESP, "01 01 00 00 07", 1, 6));
  ASSERT_EQ(d.ok, 1);
  const auto& c = std::get<ovx_media_session_cfm_st>(d.msg->payload);
  EXPECT_EQ(c.bit_mask, 1);
  EXPECT_EQ(c.value_01, 7);

  // Mask 0x200 selects the media file alone. Before it come the line byte, an empty address (two
  // length bytes) and the address type; then length 3, "abc" and the terminator.
  d = decode(msg(OVX_CREATE_CALL_REQ, "00 00 02 00 00 00 00 00 00 03 61 62 63 00"));
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(std::get<ovx_create_call_req_st>(d.msg->payload).media_file.text, "abc");
}

// An SDP of a stream type without media parameters carries none even with bit 0x04 set.
TEST(ApiCodecDecode, StreamTypeWithoutParametersLeavesThemOut) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_MODIFY_MEDIA_SESSION_REQ, 10, 6, 0xFFFF, 5);
  ovx_modify_stream_entry_st e;
  e.bit_mask = 0x01;
  e.stream_type = OVX_STREAM_TYPE_4;
  e.sdp.bit_mask = OVX_SDP_MEDIA_PARAMS;
  // These bits would add parameter bytes if the encoder treated this stream type like video, so
  // the exact comparison below would catch it.
  e.sdp.video.bit_mask = 0xFF;
  std::get<ovx_modify_media_session_req_st>(m.payload).streams.push_back(e);
  Encoded enc = encode(m);
  ASSERT_EQ(enc.ok, 1);
  // One entry: mask 01, stream id 00, type 04. Its SDP follows: mask 04, no codecs, address type 0
  // without address bytes, a 2-byte port and the 4-byte stream value. The mask bit still travels
  // although no parameters do.
  EXPECT_EQ(enc.bytes, msg(OVX_MODIFY_MEDIA_SESSION_REQ, "01 01 00 04 04 00 00 00 00 00 00 00 00"));
}

// ---- Every id ----

TEST(ApiCodecIds, SizeTableFactoryAndDecoderAgreeForEveryId) {
  // The counter is wider than an id and is narrowed inside the loop. The bound lies past the
  // highest id that the table test below expects to be decodable, 2184.
  for (uint32_t id = 0; id <= 2200; ++id) {
    SCOPED_TRACE(id);
    const auto api = static_cast<uint16_t>(id);
    ovx_api_msg_st m = ovx_clib_make_api_msg(api, 6, 1);
    Encoded e = encode(m);
    if (id == OVX_APP_ADD_REQ) {
      // Its empty record lacks the routing record that must travel.
      EXPECT_EQ(e.error, OVX_CLIB_ERR_PACK);
      continue;
    }
    // Ids that the decoder refuses must still encode here. For encode-only ids the factory creates
    // no raw record, and PackVisitor accepts that only when there are zero bytes to copy.
    ASSERT_EQ(e.ok, 1) << "error " << e.error;
    Decoded d = decode(e.bytes);
    if (id == OVX_SEND_UDP_DATA_REQ || id == OVX_RECV_UDP_DATA_IND) {
      // Empty UDP data is packed as its length alone, which the receiver refuses.
      EXPECT_EQ(d.error, OVX_CLIB_ERR_UNPACK);
      continue;
    }
    const uint32_t size = ovx_clib_get_api_payload_size(api);
    // Size 0 means that the id cannot be decoded, not that its payload is empty: SizeVisitor gives
    // 16 for an id without payload and 0 for encode-only and unknown ids.
    if (size == 0) {
      EXPECT_EQ(d.ok, 0);
      EXPECT_EQ(d.error, OVX_CLIB_ERR_LENGTH_OR_ID);
      continue;
    }
    ASSERT_EQ(d.ok, 1) << "error " << d.error;
    EXPECT_EQ(d.msg->payload.index(), m.payload.index());
    // Decoding stored the wire length, 3 less than the in-memory one. For id 73 with two payload
    // bytes that is 15, from which raw_length_of yields 0 instead of 2, so the original length is
    // put back before encoding.
    d.msg->header.api_length = m.header.api_length;
    Encoded again = encode(*d.msg);
    EXPECT_EQ(again.bytes, e.bytes);
  }
}

// The size table, factory and decoder share one switch per family, so an id dropped from it could
// vanish from all of them and leave the previous test passing. The literal rows here pin the
// result independently, with neighbours on both sides of several boundaries, such as 1107 and
// 1108.
TEST(ApiCodecIds, DecodableIdsAreExactlyTheTablesOfThePayloads) {
  struct Row {
    uint16_t id;
    bool decodable;
  };
  const Row rows[] = {
      {0, false},    {1, true},     {30, true},    {31, false},   {32, false},  {33, true},
      {35, true},    {36, true},    {42, true},    {78, false},   {81, false},  {82, true},
      {90, false},   {92, false},   {94, false},   {99, true},    {100, false}, {102, false},
      {103, true},   {104, true},   {105, false},  {113, false},  {114, false}, {118, false},
      {1000, false}, {1001, true},  {1027, false}, {1028, true},  {1048, false}, {1107, true},
      {1108, false}, {2128, false}, {2183, false}, {2184, true},  {2185, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(ovx_clib_get_api_payload_size(r.id) != 0, r.decodable);
  }
  bool found = false;
  // Sizes include the 16 header bytes. `found` separates an id outside the media-manager table
  // from a size of 0.
  EXPECT_EQ(ovx_clib_get_mm_payload_size(OVX_CFG_MEDIA_REQ, found), 16u + 2602u);
  EXPECT_TRUE(found);
  // `found` is still true from the call before, so this also checks that a miss resets it.
  EXPECT_EQ(ovx_clib_get_mm_payload_size(OVX_CREATE_CALL_REQ, found), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(ovx_clib_get_api_payload_size(OVX_CALL_HOLD_REQ), 16u + 172u);
}

// Raw copies: the decoder copies the table's size; the encoder copies the in-memory length
// outside 1001 to 1107 and for 1027, 1028, 1048, 1074, 1080, 1081, the table's size elsewhere.
TEST(ApiCodecIds, RawCopiesTakeTheirLengthFromTheRightPlace) {
  // `record_bytes` is what the in-memory record holds, `wire_payload` what must be sent. The two
  // are set apart because either can be the larger: id 1003 with api_length 100 would give 84
  // bytes by length, yet 1042 are expected, while id 73 with length 20 needs 4 bytes and is
  // refused when the record holds 2.
  struct Row {
    const char* name;
    uint16_t id;
    uint16_t api_length;
    std::size_t record_bytes;
    int encodes;
    std::size_t wire_payload;
  };
  const Row rows[] = {
      {"id 73 copies api_length - 16", 73, 16 + 2, 2, 1, 2},
      {"id 73 with a longer in-memory length copies that much", 73, 16 + 5, 5, 1, 5},
      {"unknown id 2130 copies api_length - 16", 2130, 16 + 4, 4, 1, 4},
      {"unknown id with api_length 10 copies nothing", 2130, 10, 0, 1, 0},
      {"1003 copies its table size whatever api_length says", 1003, 100, 1042, 1, 1042},
      {"1027 copies api_length - 16", 1027, 16 + 3, 3, 1, 3},
      {"a record shorter than the bytes to copy is refused", 73, 16 + 4, 2, 0, 0},
      {"1003 with a short record is refused", 1003, 100, 10, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ovx_api_msg_st m = ovx_clib_make_api_msg(r.id, 6, 1);
    // Length and record are replaced separately, after the factory has made them agree, so that
    // each row can make them disagree.
    m.header.api_length = r.api_length;
    m.payload = ovx_raw_payload_st{std::vector<uint8_t>(r.record_bytes, 0x5A)};
    Encoded e = encode(m);
    ASSERT_EQ(e.ok, r.encodes);
    if (!r.encodes) {
      EXPECT_EQ(e.error, OVX_CLIB_ERR_PACK);
      continue;
    }
    // Only the size is compared, because the rows differ in how many bytes are copied and the
    // filler is the same throughout.
    EXPECT_EQ(e.bytes.size(), 16 + r.wire_payload);
  }
}

// ---- Refusals ----

TEST(ApiCodecEncode, RefusesWhatCannotTravel) {
  // Builds the factory's message for the id and lets `fill` spoil one thing in it, so that each
  // row has a single reason to be refused.
  auto with = [](uint16_t id, auto fill) {
    ovx_api_msg_st m = ovx_clib_make_api_msg(id, 10, 6);
    fill(m);
    return m;
  };
  struct Row {
    const char* name;
    ovx_api_msg_st msg;
    uint16_t error;
  };
  // One character over the capacity of 128. The row's lambda captures this string by reference and
  // runs while the table is being built.
  const std::string s129(129, 'a');
  const Row rows[] = {
      {"api_length 0", with(OVX_APP_REMOVE_REQ, [](auto& m) { m.header.api_length = 0; }),
       OVX_CLIB_ERR_LENGTH_OR_ID},
      {"api_length 15000", with(OVX_APP_REMOVE_REQ, [](auto& m) { m.header.api_length = 15000; }),
       OVX_CLIB_ERR_LENGTH_OR_ID},
      {"application add with routing kind 3",
       with(OVX_APP_ADD_REQ,
            [](auto& m) { std::get<ovx_app_add_req_st>(m.payload).routing = ovx_routing_info_st{3, 0, {}, 0, 0}; }),
       OVX_CLIB_ERR_PACK},
      {"application add without routing", with(OVX_APP_ADD_REQ, [](auto&) {}), OVX_CLIB_ERR_PACK},
      {"payload record of another id",
       with(OVX_CREATE_CALL_REQ, [](auto& m) { m.payload = ovx_connect_req_st{}; }), OVX_CLIB_ERR_PACK},
      {"payload given for an id without payload",
       with(OVX_LOCAL_USER_TERMINATE_CALL_RESP, [](auto& m) { m.payload = ovx_connect_req_st{}; }),
       OVX_CLIB_ERR_PACK},
      {"string of 129 characters",
       with(OVX_TERMINATE_CALL_IND,
            [&](auto& m) {
              auto& r = std::get<ovx_terminate_call_ind_st>(m.payload);
              // The text is optional and packed only under this bit; without it the over-long
              // string would not be looked at and the message would encode. The mask bits set in
              // the rows below serve the same purpose.
              r.bit_mask = 1;
              r.text.text = s129;
            }),
       OVX_CLIB_ERR_PACK},
      {"header list of 31 entries",
       with(OVX_INFO_REQ,
            [](auto& m) {
              auto& r = std::get<ovx_info_req_st>(m.payload);
              r.bit_mask = OVX_MASK_HEADER_LIST;
              // The capacity is 30 entries, so this is the smallest count that is refused.
              r.headers.headers.resize(31);
            }),
       OVX_CLIB_ERR_PACK},
      {"stream-id list of 11 pairs",
       with(OVX_CONNECT_REQ,
            [](auto& m) {
              auto& r = std::get<ovx_connect_req_st>(m.payload);
              r.bit_mask = 1;
              r.stream_ids.streams.resize(11);
            }),
       OVX_CLIB_ERR_PACK},
      {"body value of 5120 bytes",
       with(OVX_INFO_REQ,
            [](auto& m) {
              auto& r = std::get<ovx_info_req_st>(m.payload);
              r.bit_mask = OVX_MASK_BODY_LIST;
              // Content type and headers stay empty, which leaves the value, one byte over the
              // limit of 5119, as the reason for refusal.
              r.bodies.bodies.push_back({{}, {}, std::string(5120, 'b')});
            }),
       OVX_CLIB_ERR_PACK},
      {"data block of id 16 over 15000 bytes",
       with(OVX_CFG_16_LONG_REQ,
            [](auto& m) { std::get<ovx_cfg_long16_st>(m.payload).data.resize(15001); }),
       OVX_CLIB_ERR_PACK},
      {"octet block of 15000 bytes, which would arrive empty",
       with(OVX_EVENT_INDICATION,
            [](auto& m) { std::get<ovx_event_indication_st>(m.payload).data.data.resize(15000); }),
       OVX_CLIB_ERR_PACK},
      {"data block of id 21 of 15000 bytes, which would arrive empty",
       with(OVX_CFG_21_MASKED_REQ,
            [](auto& m) { std::get<ovx_cfg_masked_st>(m.payload).data.resize(15000); }),
       OVX_CLIB_ERR_PACK},
      {"six network records",
       with(OVX_APP_ADD_CFM,
            [](auto& m) {
              auto& r = std::get<ovx_network_cfm_st>(m.payload);
              // 0x06 sets both the count bit 0x02 and the record bit 0x04, so the refusal comes
              // from the number of records and not from a missing count, which the next row
              // covers.
              r.bit_mask = 0x06;
              r.records.resize(6);
            }),
       OVX_CLIB_ERR_PACK},
      {"network records without their count bit",
       with(OVX_APP_ADD_CFM,
            [](auto& m) {
              auto& r = std::get<ovx_network_cfm_st>(m.payload);
              r.bit_mask = 0x04;
              r.records.resize(1);
            }),
       OVX_CLIB_ERR_PACK},
      {"256 codecs in a one-byte count",
       with(OVX_CODEC_COMMIT_REQ,
            [](auto& m) {
              ovx_stream_capab_st c;
              c.bit_mask = OVX_CAPAB_CODECS;
              // Narrowed to one byte, 256 would become 0 and the receiver would read the codecs as
              // whatever follows the list. Packer::count refuses it before writing.
              c.codecs.codecs.resize(256);
              std::get<ovx_codec_commit_req_st>(m.payload).streams.streams.push_back(c);
            }),
       OVX_CLIB_ERR_PACK},
      {"UDP data of 15000 bytes",
       with(OVX_SEND_UDP_DATA_REQ,
            [](auto& m) { std::get<ovx_udp_data_st>(m.payload).data.resize(15000); }),
       OVX_CLIB_ERR_PACK},
      {"payload longer than the 16-bit length field",
       with(OVX_TRACE_NW_BUFF_IND,
            [](auto& m) { std::get<ovx_trace_nw_buff_ind_st>(m.payload).text.assign(70000, 't'); }),
       OVX_CLIB_ERR_PACK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Encoded e = encode(r.msg);
    EXPECT_EQ(e.ok, 0);
    EXPECT_EQ(e.error, r.error);
    // The packer appends as it goes, so a payload can fail with earlier bytes already written. The
    // caller must still get an empty buffer and not a partial message.
    EXPECT_TRUE(e.bytes.empty());
  }

  ovx_encoded_msg out;
  uint32_t length = 0;
  uint16_t error = 0;
  // A null message has its own error code. It is tested apart because the table holds its messages
  // by value.
  EXPECT_EQ(ovx_clib_encode_api_msg(nullptr, out, length, error), 0);
  EXPECT_EQ(error, OVX_CLIB_ERR_NO_INPUT);
}

TEST(ApiCodecDecode, RefusesMalformedMessages) {
  struct Row {
    const char* name;
    std::vector<uint8_t> wire;
    uint16_t error;
  };
  // Count 31 followed by 31 complete headers, each an empty name and an empty value of two bytes.
  // With all entries present, the refusal comes from the count and not from missing bytes.
  std::string headers31 = "00 00 00 1F";
  for (int i = 0; i < 31; ++i) headers31 += " 00 00 00 00";
  std::string pairs11 = "0B";
  for (int i = 0; i < 11; ++i) pairs11 += " 01 02";
  // Limits appear in hex: 3A 98 is 15000, 3A 99 is 15001, 14 00 is 5120. The file name has length
  // 01 01, that is 257, and 258 bytes after it for text and terminator, so its text is not cut
  // short. The string list has no capacity limit: a count of FF FF FF FF reads one empty string
  // from the last two bytes, then fails on the second entry, without allocating for the count.
  const Row rows[] = {
      {"shorter than the header", hex("00 2A 01 0A 06 FF FF 00 00 00 05 00 0D"), OVX_CLIB_ERR_UNPACK},
      {"id 0", msg(0, ""), OVX_CLIB_ERR_LENGTH_OR_ID},
      {"platform id 2130", msg(2130, "01 02"), OVX_CLIB_ERR_LENGTH_OR_ID},
      {"timer message 113", msg(OVX_TIMER_MSG, ""), OVX_CLIB_ERR_LENGTH_OR_ID},
      {"media session request 1027", msg(OVX_MEDIA_SESSION_REQ, "00 00 00"), OVX_CLIB_ERR_LENGTH_OR_ID},
      {"header list of 31 entries", msg(OVX_INFO_REQ, "04 00 00 00 " + headers31), OVX_CLIB_ERR_UNPACK},
      {"stream-id list of 11 pairs", msg(OVX_CONNECT_REQ, "00 00 00 01 " + pairs11), OVX_CLIB_ERR_UNPACK},
      {"byte list of 11 stream ids", msg(OVX_REL_RES_REQ, "0B 01 02 03 04 05 06 07 08 09 0A 0B", 6, 1),
       OVX_CLIB_ERR_UNPACK},
      {"string text past the received bytes", msg(OVX_TERMINATE_CALL_IND, "00 00 00 01 14 00 05 61 62"),
       OVX_CLIB_ERR_UNPACK},
      {"file name of length 257",
       msg(OVX_CHECK_MEDIA_FILE_FORMAT_REQ, "01 01 " + zeros(258), 6, 1), OVX_CLIB_ERR_UNPACK},
      {"octet block longer than the message", msg(OVX_EVENT_INDICATION, "00 00 00 00 00 00 00 05 01"),
       OVX_CLIB_ERR_UNPACK},
      {"body value of 5120 bytes", msg(OVX_INFO_IND, "10 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 14 00"),
       OVX_CLIB_ERR_UNPACK},
      {"six network records", msg(OVX_APP_ADD_CFM, "06 01 06 00 00 00 00 00 00"), OVX_CLIB_ERR_UNPACK},
      {"two addresses in a network record",
       msg(OVX_APP_ADD_CFM, "06 01 01 20 02 00 00"), OVX_CLIB_ERR_UNPACK},
      {"eleven codec-info entries", msg(OVX_CFG_CODEC_INFO_REQ, "0B", 6, 1), OVX_CLIB_ERR_UNPACK},
      {"audio mode with five bytes",
       msg(OVX_CODEC_COMMIT_REQ, "01 01 01 01 01 02 00 00 02 01 00 05 01 02 03 04 05 00 00", 6, 1),
       OVX_CLIB_ERR_UNPACK},
      {"UDP data of 0 bytes", msg(OVX_RECV_UDP_DATA_IND, "00 01 00 00 00", 1, 6), OVX_CLIB_ERR_UNPACK},
      {"UDP data of 15000 bytes", msg(OVX_RECV_UDP_DATA_IND, "00 01 00 3A 98", 1, 6), OVX_CLIB_ERR_UNPACK},
      {"data block of id 19 over 15000 bytes",
       msg(OVX_CFG_19_STRINGS_REQ, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 3A 99"),
       OVX_CLIB_ERR_UNPACK},
      {"string list count of four billion",
       msg(OVX_GET_SYSTEM_SETTINGS_RESP, zeros(47) + "FF FF FF FF 00 00"), OVX_CLIB_ERR_UNPACK},
      {"raw record 1005 cut short", msg(OVX_CFG_MEDIA_REQ, "01 02 03", 6, 1), OVX_CLIB_ERR_UNPACK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Decoded d = decode(r.wire);
    EXPECT_EQ(d.ok, 0);
    EXPECT_EQ(d.error, r.error);
    // The decoder fills the record while it reads, so a late failure leaves it partly filled; that
    // message must be dropped and not handed out.
    EXPECT_EQ(d.msg, nullptr);
  }

  std::unique_ptr<ovx_api_msg_st> out;
  uint16_t error = 0;
  // The stated length is long enough for a header, so the null pointer alone has to cause the
  // refusal.
  EXPECT_EQ(ovx_clib_decode_api_msg(out, nullptr, 16, error), 0);
  EXPECT_EQ(error, OVX_CLIB_ERR_NO_INPUT);
}

// Over-capacity string lengths and over-long trailing blocks stand for their length field alone:
// the element stays empty and the next element is read from the bytes that follow.
TEST(ApiCodecDecode, LengthsAboveTheCapacityLeaveTheElementEmptyAndReadOn) {
  {
    SCOPED_TRACE("address text of length 129, then the address type and the called name");
    Decoded d = decode(msg(OVX_CREATE_CALL_REQ, "00 00 00 03 01 00 81 04 00 02 61 62 00 07"));
    ASSERT_EQ(d.ok, 1) << d.error;
    const auto& r = std::get<ovx_create_call_req_st>(d.msg->payload);
    EXPECT_EQ(r.line, 1);
    EXPECT_EQ(r.called_party.address.text, "");
    EXPECT_EQ(r.called_party.address_type, 4);
    EXPECT_EQ(r.called_name.text, "ab");
    EXPECT_EQ(r.setting_02, 7);
  }
  {
    SCOPED_TRACE("codec name of length 65 and attribute line of length 0xFFFF inside a stream");
    // One audio stream with codecs and attribute lines: codec 5 with an over-long name, codec
    // "AMR"; attribute lines: an over-long one, then "x".
    Decoded d = decode(msg(OVX_CODEC_COMMIT_REQ,
                           "01 05 01 01 02 01 05 00 41 00 " + str_hex("AMR") + " 02 FF FF " + str_hex("x"), 6, 1));
    // The stream has mask 05 (codecs and attribute lines), id 1 and type 1. Its first codec is
    // mask 01, number 05 and name length 00 41, or 65; the next byte, 00, is already the mask of
    // the second codec. Skipping 65 bytes of text instead would lose "AMR".
    ASSERT_EQ(d.ok, 1) << d.error;
    const auto& streams = std::get<ovx_codec_commit_req_st>(d.msg->payload).streams.streams;
    ASSERT_EQ(streams.size(), 1u);
    const auto& codecs = streams[0].codecs.codecs;
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0].codec_number, 5);
    EXPECT_EQ(codecs[0].name.text, "");
    EXPECT_EQ(codecs[1].name.text, "AMR");
    ASSERT_EQ(streams[0].attribs.lines.size(), 2u);
    EXPECT_EQ(streams[0].attribs.lines[0].text, "");
    EXPECT_EQ(streams[0].attribs.lines[1].text, "x");
  }
  struct Block {
    const char* name;
    std::vector<uint8_t> wire;
  };
  // 15000 is the smallest length that is passed over, since OVX_MAX_OCTETS is 14999. The 8 bytes
  // after it in the first row are left unread as trailing bytes. In the second row nothing follows
  // the length, yet the message is accepted.
  const Block blocks[] = {
      {"octet block of 15000 bytes", msg(OVX_EVENT_INDICATION, "00 00 00 09 00 00 3A 98 " + zeros(8))},
      {"octet block of 0xFFFFFFFF bytes", msg(OVX_EVENT_INDICATION, "00 00 00 09 FF FF FF FF")},
      {"octet block of 0 bytes", msg(OVX_EVENT_INDICATION, "00 00 00 09 00 00 00 00")},
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.name);
    Decoded d = decode(b.wire);
    ASSERT_EQ(d.ok, 1) << d.error;
    const auto& r = std::get<ovx_event_indication_st>(d.msg->payload);
    EXPECT_EQ(r.value, 9u);
    EXPECT_TRUE(r.data.data.empty());
  }
  {
    SCOPED_TRACE("data block of id 21 of 15000 bytes");
    // The last four bytes are the block length, 15000, and the message ends there. The values 3
    // and 4 lie before it and must arrive unchanged.
    Decoded d = decode(msg(OVX_CFG_21_MASKED_REQ, "00 00 01 00 02 00 00 00 03 00 00 00 00 00 00 00 04 00 00 3A 98"));
    ASSERT_EQ(d.ok, 1) << d.error;
    const auto& r = std::get<ovx_cfg_masked_st>(d.msg->payload);
    EXPECT_EQ(r.value3, 3u);
    EXPECT_EQ(r.value4, 4u);
    EXPECT_TRUE(r.data.empty());
  }
}

// The encoder accepts empty data although the decoder refuses it, so the bytes are compared
// directly instead of by a round trip. They are the value 01 02, address type 02, four octets,
// port 13 8C (5004) and a 2-byte length of 0.
TEST(ApiCodecEncode, EmptyUdpDataIsItsLengthAlone) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_SEND_UDP_DATA_REQ, 6, 1, OVX_NO_CALL_ID, 5);
  auto& r = std::get<ovx_udp_data_st>(m.payload);
  r.value = 0x0102;
  r.peer.type = OVX_TRANSPORT_ADDR_IPV4;
  r.peer.ipv4 = {127, 0, 0, 1};
  r.peer.port = 5004;
  Encoded e = encode(m);
  ASSERT_EQ(e.ok, 1) << e.error;
  EXPECT_EQ(e.bytes, msg(OVX_SEND_UDP_DATA_REQ, "01 02 02 7F 00 00 01 13 8C 00 00", 6, 1));
}

// ---- Edges ----

TEST(ApiCodecEdges, LengthsAtTheEdgesOfTheirRanges) {
  // api_length 14999 is the largest the encoder takes.
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CALL_73_RAW, 10, 6);
  // Length and record must agree here: the encoder copies 14999 - 16 = 14983 bytes and refuses a
  // shorter record.
  m.header.api_length = 14999;
  m.payload = ovx_raw_payload_st{std::vector<uint8_t>(14999 - 16, 1)};
  Encoded e = encode(m);
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.bytes.size(), 14999u);
  // Bytes 11 and 12 hold the length field, high byte first, so 14999 in memory travels as 14996.
  EXPECT_EQ(e.bytes[11] << 8 | e.bytes[12], 14999 - 3);

  // An empty string costs two bytes; 128 characters cost 131 and decode back.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{128}}) {
    SCOPED_TRACE(n);
    ovx_api_msg_st t = ovx_clib_make_api_msg(OVX_TERMINATE_CALL_IND, 6, 10);
    auto& r = std::get<ovx_terminate_call_ind_st>(t.payload);
    r.bit_mask = 1;
    r.text.text.assign(n, 'q');
    Encoded te = encode(t);
    ASSERT_EQ(te.ok, 1);
    // The 5 bytes are the 4-byte mask and one more member. A non-empty text adds its 2-byte length
    // and a terminator, so 128 characters give 16 + 5 + 131 = 152, while an empty one has no
    // terminator.
    EXPECT_EQ(te.bytes.size(), 16 + 5 + (n == 0 ? 2 : n + 3));
    Decoded d = decode(te.bytes);
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(d.msg->payload).text.text, r.text.text);
  }

  // Lists at their capacity decode; octet blocks of 14999 bytes and the data block of id 19 of
  // 15000 bytes round trip.
  ovx_api_msg_st h = ovx_clib_make_api_msg(OVX_INFO_REQ, 10, 6);
  auto& info = std::get<ovx_info_req_st>(h.payload);
  info.bit_mask = OVX_MASK_HEADER_LIST | OVX_MASK_TAG_LIST;
  // Thirty is the last accepted count for headers and tags; the refusal tests use 31. Likewise ten
  // stream-id pairs below stand against the eleven refused there.
  info.headers.headers.resize(30, {{"A"}, {"b"}});
  info.tags.tags.resize(30);
  ovx_api_msg_st c = ovx_clib_make_api_msg(OVX_CONNECT_REQ, 10, 6);
  auto& conn = std::get<ovx_connect_req_st>(c.payload);
  conn.bit_mask = 1;
  conn.stream_ids.streams.resize(10, {1, 2});
  ovx_api_msg_st o = ovx_clib_make_api_msg(OVX_EVENT_INDICATION, 10, 6);
  std::get<ovx_event_indication_st>(o.payload).data.data.assign(14999, 7);
  ovx_api_msg_st b = ovx_clib_make_api_msg(OVX_CFG_19_STRINGS_REQ, 10, 6);
  std::get<ovx_cfg_strings_st>(b.payload).data.assign(15000, 9);
  ovx_api_msg_st u = ovx_clib_make_api_msg(OVX_RECV_UDP_DATA_IND, 1, 6);
  std::get<ovx_udp_data_st>(u.payload).data.assign(14999, 3);
  for (const ovx_api_msg_st* full : {&h, &c, &o, &b, &u}) {
    SCOPED_TRACE(full->header.api_id);
    Encoded fe = encode(*full);
    ASSERT_EQ(fe.ok, 1) << fe.error;
    Decoded d = decode(fe.bytes);
    ASSERT_EQ(d.ok, 1) << d.error;
    d.msg->header.api_length = full->header.api_length;
    // Comparing bytes covers the whole payload. Should the second encoding fail, its buffer would
    // be empty and the comparison would fail too.
    EXPECT_EQ(encode(*d.msg).bytes, fe.bytes);
  }
}

// Tests the header routines alone. Here api_length is written as it stands, 12 34, whereas a full
// encode puts the wire length in its place.
TEST(ApiCodecHeader, PacksAndUnpacksThirteenBytes) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CREATE_CALL_REQ, 10, 6, 0xFFFF, 5);
  m.header.api_length = 0x1234;
  uint8_t buf[13] = {};
  uint32_t written = 0;
  uint32_t length_position = 0;
  EXPECT_EQ(ovx_clib_pack_api_header(buf, m, written, length_position), 1);
  EXPECT_EQ(written, 13u);
  // The position of the two length bytes, counted from the start of the buffer: they are the last
  // two of the thirteen.
  EXPECT_EQ(length_position, 11u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 13), hex("00 27 01 0A 06 FF FF 00 00 00 05 12 34"));

  ovx_api_header_st h;
  uint32_t read = 0;
  // One byte short of the header must be refused; the same buffer with all thirteen bytes is then
  // accepted.
  EXPECT_EQ(ovx_clib_unpack_api_header(h, buf, 12, read), 0);
  ASSERT_EQ(ovx_clib_unpack_api_header(h, buf, 13, read), 1);
  EXPECT_EQ(read, 13u);
  EXPECT_EQ(h.api_id, 39);
  EXPECT_EQ(h.app_id, 5u);
  EXPECT_EQ(h.api_length, 0x1234);
}

TEST(ApiCodecMm, MediaManagerOperationsKeepToTheirIds) {
  // The media-manager decoder takes media-manager and raw ids, not application records.
  std::vector<uint8_t> wire = msg(OVX_DELETE_MEDIA_SESSION_RESP, "01 01 00 00 07", 1, 6);
  std::unique_ptr<ovx_api_msg_st> out;
  uint16_t error = 0;
  ASSERT_EQ(ovx_clib_decode_mm_api_msg(out, wire.data(), static_cast<uint32_t>(wire.size()), error), 1);
  // This message is well formed, with mask 1, one byte and an empty text, so the refusal rests on
  // its id. The error is therefore the one for ids and not the unpack error.
  std::vector<uint8_t> app = msg(OVX_TERMINATE_CALL_REQ, "00 00 00 01 14 00");
  EXPECT_EQ(ovx_clib_decode_mm_api_msg(out, app.data(), static_cast<uint32_t>(app.size()), error), 0);
  EXPECT_EQ(error, OVX_CLIB_ERR_LENGTH_OR_ID);
  // Id 73 is not a media-manager id, but its payload is a plain copy that needs no record routine,
  // so this decoder accepts it.
  std::vector<uint8_t> raw = msg(OVX_CALL_73_RAW, "01 02");
  ASSERT_EQ(ovx_clib_decode_mm_api_msg(out, raw.data(), static_cast<uint32_t>(raw.size()), error), 1);
  EXPECT_EQ(std::get<ovx_raw_payload_st>(out->payload).bytes, (std::vector<uint8_t>{1, 2}));

  ovx_encoded_msg enc;
  uint32_t length = 0;
  ovx_api_msg_st mm = ovx_clib_make_api_msg(OVX_REL_RES_REQ, 6, 1, 0xFFFF, 5);
  std::get<ovx_rel_res_req_st>(mm.payload).stream_ids.bytes = {1, 2};
  ASSERT_EQ(ovx_clib_encode_mm_api_msg(&mm, enc, length, error), 1);
  // The ids travel as a one-byte count, 02, followed by one byte each.
  EXPECT_EQ(enc, msg(OVX_REL_RES_REQ, "02 01 02", 6, 1));
  // Freeing an encoded message empties the caller's buffer and reports 1.
  EXPECT_EQ(ovx_clib_free_encoded_msg(enc, error), 1);
  EXPECT_TRUE(enc.empty());
}

}  // namespace
