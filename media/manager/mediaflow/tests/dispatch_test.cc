// The dispatch table, the answers' headers and causes, the fix-ups of failed handlers and the
// configuration requests.
#include <arpa/inet.h>

#include "media/manager/mediaflow/src/records.h"
#include "media/manager/mediaflow/tests/harness.h"

namespace mediaflow::test {
namespace {

// Sends typed and raw requests through the dispatcher and checks which answer comes back, with
// what header, result and cause, or that none comes. SelfIp and Display build the fixed records
// that Raw wraps as payloads, while the table itself is queried through mm_lookup_handler.
// Settings stay in a harness's context from one request to the next: the table of causes therefore
// takes a new harness for each case, and the tests of stored settings deliberately keep one.
std::vector<uint8_t> SelfIp(const std::string& text, uint8_t type) {
  // Layout of the record: two length bytes, the text from offset 2, the type at offset 130. The
  // text may have at most 128 bytes, or it would run into the type.
  std::vector<uint8_t> b(132, 0);
  b[0] = static_cast<uint8_t>(text.size() >> 8);
  b[1] = static_cast<uint8_t>(text.size());
  std::memcpy(b.data() + 2, text.data(), text.size());
  b[130] = type;
  return b;
}

DisplayRequest Display(uint32_t window, uint16_t left, uint16_t width, uint16_t height, uint8_t mode) {
  // Clears the fields that have no parameter, such as options and display_window; a test that
  // needs them sets them afterwards.
  DisplayRequest r{};
  r.window = window;
  r.left = left;
  r.width = width;
  r.height = height;
  r.mode = mode;
  return r;
}

// A response of 0 marks a request that is not answered. The other rows pair a request with the id
// that follows it.
TEST(Dispatch, TableHasTheTwentyFiveRequestsAndTheirAnswers) {
  const std::vector<std::pair<uint16_t, uint16_t>> rows = {
      {1094, 1095}, {1096, 1097}, {1098, 0},    {1099, 1100}, {1101, 1102}, {1085, 1086}, {1087, 1088},
      {1089, 1090}, {1103, 0},    {1035, 1036}, {1053, 1054}, {1061, 1062}, {1083, 1084}, {1066, 0},
      {1033, 1034}, {1075, 1076}, {1001, 1002}, {1013, 1014}, {1015, 1016}, {1019, 1020}, {1021, 1022},
      {1077, 1078}, {1051, 1052}, {1080, 0},    {1081, 0}};
  for (const auto& [request, response] : rows) {
    const DispatchRow* row = mm_lookup_handler(request);
    // Unknown ids give a null row, so this must stop the test before the row is read.
    ASSERT_NE(row, nullptr) << request;
    EXPECT_EQ(row->response, response) << request;
  }
  EXPECT_EQ(mm_lookup_handler(1037), nullptr);
  // 1002 is the answer to 1001; an answer's id must not be found as a request.
  EXPECT_EQ(mm_lookup_handler(1002), nullptr);
}

// The answer comes from the media manager and goes to the engine, while the call id and app id are
// returned unchanged. Four different bytes in the app id would show a truncated or swapped copy.
TEST(Dispatch, AnswerHeaderMirrorsTheRequest) {
  Harness h;
  ovx_api_msg_st request = Request(OVX_CFG_CODEC_INFO_REQ, 0xFFFF);
  request.header.app_id = 0x12345678;
  const ovx_api_msg_st a = h.One(request);
  EXPECT_EQ(a.header.api_id, OVX_CFG_CODEC_INFO_RESP);
  EXPECT_EQ(a.header.source_id, OVX_MODULE_MM);
  EXPECT_EQ(a.header.destination_id, OVX_MODULE_OVX);
  EXPECT_EQ(a.header.call_id, 0xFFFF);
  EXPECT_EQ(a.header.app_id, 0x12345678u);
  EXPECT_EQ(mm_simple_result(a), 1);
  EXPECT_EQ(mm_simple_cause(a), 0);
}

// Requests in a state where they cannot succeed: each gets its answer and cause, or nothing.
struct Case {
  const char* what;
  ovx_api_msg_st request;
  uint16_t answer;  // 0: none
  uint8_t result;
  uint16_t cause;
};

TEST(Dispatch, AnswersAndCausesWithoutASession) {
  ConnectDeviceRequest camera{};
  camera.devices = kInnerCamera;
  // A display request with window 0 gets kCauseNoWindow, whereas mode 3 with a window set gets the
  // general cause. The last rows have no answer id: those requests stay silent, as does an id the
  // table does not know.
  const std::vector<Case> cases = {
      {"port range", Raw(OVX_CFG_PORT_RANGE_REQ, Bytes(PortRangeRequest{49152, 49252, {1, 0, 0}})), 1014, 1, 0},
      {"self address", Raw(OVX_CFG_SET_SELF_IP_REQ, SelfIp("10.2.3.4", 2)), 1016, 1, 0},
      {"remote display without window", Raw(1019, Bytes(Display(0, 0, 176, 144, 0))), 1020, 0, kCauseNoWindow},
      {"preview display without window", Raw(1021, Bytes(Display(0, 0, 176, 144, 0))), 1022, 0, kCauseNoWindow},
      {"display mode 3", Raw(1019, Bytes(Display(5, 0, 176, 144, 3))), 1020, 0, kCauseFailure},
      {"preview display", Raw(1021, Bytes(Display(5, 0, 176, 144, 1))), 1022, 1, 0},
      {"video attribute without session", Raw(1077, std::vector<uint8_t>(276, 0)), 1078, 0, kCauseFailure},
      {"play media without player", Raw(1035, std::vector<uint8_t>(272, 0)), 1036, 0, kCauseFailure},
      {"record without player", Raw(1053, std::vector<uint8_t>(268, 0)), 1054, 0, kCauseFailure},
      {"stop record", Raw(1061, std::vector<uint8_t>(12, 0)), 1062, 0, kCauseFailure},
      {"pause", Raw(1075, std::vector<uint8_t>(14, 0)), 1076, 0, kCauseFailure},
      {"statistics", Raw(1033, std::vector<uint8_t>(3, 0)), 1034, 0, kCauseFailure},
      {"camera switch", Raw(1051, Bytes(camera)), 1052, 1, 0},
      {"send statistics", Raw(1066, std::vector<uint8_t>(8, 0)), 0, 0, 0},
      {"enable display", Request(1080), 0, 0, 0},
      {"disable display", Request(1081), 0, 0, 0},
      {"release without session", Request(OVX_REL_RES_REQ), 0, 0, 0},
      {"close channel", Request(OVX_CLOSE_MEDIA_CHANNEL_REQ), 0, 0, 0},
      {"unknown id", Raw(1037, std::vector<uint8_t>(268, 0)), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness per case, so that a display or address stored by one row cannot change the
    // outcome of the next.
    Harness h;
    std::vector<ovx_api_msg_st> got = h.Send(c.request);
    if (c.answer == 0) {
      EXPECT_TRUE(got.empty());
      // Skips the checks below, which would index an empty vector.
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.api_id, c.answer);
    EXPECT_EQ(mm_simple_result(got[0]), c.result);
    EXPECT_EQ(mm_simple_cause(got[0]), c.cause);
    // Encoding the answer proves that the handler left a payload the wire format accepts, which
    // the result and cause alone would not show.
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    EXPECT_EQ(ovx_clib_encode_api_msg(&got[0], wire, length, error), 1) << "the engine can read it";
  }
}

TEST(Dispatch, FailedAnswerWithoutAFixUpRuleBecomesAnErrorIndicationWithCause98) {
  Harness h;
  ovx_api_msg_st check = Request(OVX_CHECK_MEDIA_FILE_FORMAT_REQ);
  // An empty path cannot be checked: the handler fails, and 1084 has no rule for a failure.
  const ovx_api_msg_st a = h.One(check);
  // The caller gets a different id than the one it waits for, so the call id is what still ties
  // the indication to the request.
  EXPECT_EQ(a.header.api_id, OVX_MM_ERROR_IND);
  EXPECT_EQ(a.header.call_id, 7);
  const auto& raw = std::get<ovx_raw_payload_st>(a.payload).bytes;
  ASSERT_GE(raw.size(), 2u);
  uint16_t cause = 0;
  // The cause is the first field of the raw record; memcpy reads it without assuming that the
  // bytes are aligned for a uint16_t.
  std::memcpy(&cause, raw.data(), 2);
  EXPECT_EQ(cause, kCauseUnknownResponse);
}

// Two ways to fail before a handler is reached: a message too short for its header, and one whose
// header is complete but whose payload ends early.
TEST(Dispatch, UndecodableMessagesAreDroppedWithoutAnAnswer) {
  Harness h;
  EXPECT_TRUE(h.SendWire({0x04, 0x2B, 1, 6, 1}).empty()) << "shorter than a header";
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  ovx_api_msg_st list = Request(OVX_GET_CODEC_LIST_REQ);
  ovx_stream_capab_st s;
  s.bit_mask = OVX_CAPAB_CODECS;
  s.stream_id = 1;
  s.stream_type = 2;
  s.codecs.codecs = {Codec("H263-2000", 96)};
  std::get<ovx_get_codec_list_req_st>(list.payload).streams.streams = {s};
  ASSERT_EQ(ovx_clib_encode_api_msg(&list, wire, length, error), 1);
  // Starts from a message that encoded correctly, so the three missing bytes at the end are the
  // reason it is dropped.
  wire.resize(length - 3);
  EXPECT_TRUE(h.SendWire(wire).empty()) << "cut short";
}

TEST(Dispatch, SelfAddressAndDisplaysAreStored) {
  Harness h;
  h.Send(Raw(OVX_CFG_SET_SELF_IP_REQ, SelfIp("10.2.3.4", 2)));
  EXPECT_EQ(h.context()->self_address, inet_addr("10.2.3.4"));
  // A valid address of type 1 and unreadable text of type 2 are both ignored. The first address
  // must survive them, which is why the requests share one harness.
  h.Send(Raw(OVX_CFG_SET_SELF_IP_REQ, SelfIp("10.9.9.9", 1)));
  EXPECT_EQ(h.context()->self_address, inet_addr("10.2.3.4")) << "other address types leave it";
  h.Send(Raw(OVX_CFG_SET_SELF_IP_REQ, SelfIp("not an address", 2)));
  EXPECT_EQ(h.context()->self_address, inet_addr("10.2.3.4"));

  struct Row {
    // The first four fields go into the request; the rest is what the context must hold
    // afterwards.
    uint16_t left, width, height;
    uint8_t mode;
    uint16_t width_out, height_out, mode_out;
    uint32_t width_class;
  };
  // Width and height of 0 become 176 by 144. Modes 1 and 2 are stored as 2 and 1, while 0 stays 0.
  // The width class follows the left edge: with the same width of 176, left 0 and 72 give 320 and
  // left 100 gives 640.
  for (const Row& r : std::vector<Row>{{0, 0, 0, 0, 176, 144, 0, 320},
                                       {0, 176, 144, 1, 176, 144, 2, 320},
                                       {100, 176, 144, 2, 176, 144, 1, 640},
                                       {72, 176, 120, 0, 176, 120, 0, 320}}) {
    SCOPED_TRACE(r.left);
    h.Send(Raw(1019, Bytes(Display(9, r.left, r.width, r.height, r.mode))));
    const DisplaySettings& d = h.context()->remote_display;
    EXPECT_EQ(d.width, r.width_out);
    EXPECT_EQ(d.height, r.height_out);
    EXPECT_EQ(d.mode, r.mode_out);
    EXPECT_EQ(d.width_class, r.width_class);
    EXPECT_EQ(d.window, 9u);
    EXPECT_EQ(d.valid, 1);
  }
  DisplayRequest preview = Display(3, 0, 176, 144, 0);
  // Option 0x04 goes with display_window. That window is stored in the context itself, apart from
  // the preview's own window 3.
  preview.options = 0x04;
  preview.display_window = 77;
  h.Send(Raw(1021, Bytes(preview)));
  EXPECT_EQ(h.context()->display_window, 77u);
  EXPECT_EQ(h.context()->preview_display.window, 3u);
}

// Both choices are sent to one harness, so the second request has to override the first.
TEST(Dispatch, CameraSwitchChoosesTheCamera) {
  Harness h;
  ConnectDeviceRequest r{};
  r.devices = kInnerCamera;
  h.Send(Raw(1051, Bytes(r)));
  EXPECT_EQ(h.context()->camera_choice, kInnerCamera);
  r.devices = kOuterCamera;
  h.Send(Raw(1051, Bytes(r)));
  EXPECT_EQ(h.context()->camera_choice, kOuterCamera);
}

}  // namespace
}  // namespace mediaflow::test
