// Call control tables: the handler table, media-mode derivation, the modify request builder and
// the outcome of a modify result.
#include <gtest/gtest.h>

#include <string>

#include "ims/call/call.h"

namespace {

// A cell counts as specific when its handler is not the default ovx_cc_unexpected_event. States 0
// to 9 add up to 128 and 10 to 15 to 73, together 201; states 16 to 18 have only defaults. Adding
// or removing a handler therefore means changing its state's count and both totals.
TEST(CcTableTest, SpecificCellsPerStateAndDefaultsElsewhere) {
  const std::size_t per_state[OVX_CC_NUM_STATES] = {4, 9, 13, 16, 21, 15, 9, 17, 14, 10,
                                                   10, 9, 12, 20, 10, 12, 0, 0, 0};
  std::size_t total = 0;
  for (ovx_u8 s = 0; s < OVX_CC_NUM_STATES; ++s) {
    std::size_t n = 0;
    for (ovx_u8 e = 0; e < OVX_CC_NUM_EVENTS; ++e) {
      const std::string name = ovx_cc_handler_name(s, e);
      ASSERT_FALSE(name.empty());
      if (name != "ovx_cc_unexpected_event") ++n;
    }
    EXPECT_EQ(n, per_state[s]) << "state " << int(s);
    total += n;
  }
  EXPECT_EQ(total, 201u);
  EXPECT_EQ(ovx_cc_specific_cell_count(), 201u);
  // A state just past the last one gives an empty string, not null, so callers can compare or
  // print it without a check.
  EXPECT_STREQ(ovx_cc_handler_name(OVX_CC_NUM_STATES, 0), "");
}

// The number in a handler's name need not be the state it serves: state 3 shares a 02 handler,
// state 5 a 03 one and state 13 a 04 one. The last three rows pin cells that must stay at the
// default.
TEST(CcTableTest, NamedCells) {
  const struct {
    ovx_u8 state;
    ovx_u8 event;
    const char* name;
  } rows[] = {
      {0, OVX_CC_PA_SETUP_REQ, "ovx_cc_00_pa_setup_req"},
      {0, OVX_CC_FORCEFUL_CLEAR, "ovx_cc_forceful_clear"},
      {1, OVX_CC_CMS_RESP, "ovx_cc_01_cms_resp"},
      {2, OVX_CC_SSA_ALERT, "ovx_cc_02_ssa_alert"},
      {3, OVX_CC_SSA_MEDIA_PARAM, "ovx_cc_02_ssa_media_param"},
      {3, OVX_CC_SSA_CALL_CANCEL_REQ, "ovx_cc_peer_cancel"},
      {4, OVX_CC_MMS_RESP, "ovx_cc_04_mms_resp"},
      {5, OVX_CC_SSA_REDIRECT, "ovx_cc_03_ssa_redirect"},
      {5, OVX_CC_SSA_CALL_CONNECT, "ovx_cc_05_ssa_call_connect"},
      {7, OVX_CC_DMS_RESP, "ovx_cc_07_dms_resp"},
      {7, OVX_CC_MEDIA_UPDATE_RESP, "ovx_cc_late_media_answer"},
      {8, OVX_CC_GENERIC_ERROR, "ovx_cc_note_internal_error"},
      {12, OVX_CC_FORCEFUL_CLEAR, "ovx_cc_06_forceful_clear"},
      {13, OVX_CC_SSA_ALERT_WITH_MEDIA, "ovx_cc_04_ssa_alert"},
      {15, OVX_CC_PA_ALERT, "ovx_cc_15_pa_alert"},
      {6, OVX_CC_EVENT_40, "ovx_cc_unexpected_event"},
      {16, OVX_CC_PA_SETUP_REQ, "ovx_cc_unexpected_event"},
      {18, OVX_CC_FORCEFUL_CLEAR, "ovx_cc_unexpected_event"},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(ovx_cc_handler_name(r.state, r.event), r.name) << int(r.state) << "/" << int(r.event);
  }
}

// The result keeps only the directions both sides allow, with R seen from the other end. A = 2
// with R = 3 stays 2, as one sends and the other receives; A = 2 with R = 2 gives 1, since nobody
// would receive. A 0 on either side, or R = 5, gives 0.
TEST(CcModeTest, DeriveMediaMode) {
  const ovx_u8 table[5][6] = {
      // R = 0..5
      {0, 0, 0, 0, 0, 0},  // A = 0
      {0, 1, 1, 1, 1, 0},  // A = 1 inactive
      {0, 1, 1, 2, 2, 0},  // A = 2 sendonly
      {0, 1, 3, 1, 3, 0},  // A = 3 recvonly
      {0, 1, 3, 2, 4, 0},  // A = 4 sendrecv
  };
  for (ovx_u8 a = 0; a < 5; ++a) {
    for (ovx_u8 r = 0; r < 6; ++r) EXPECT_EQ(ovx_cc_derive_media_mode(a, r), table[a][r]) << int(a) << int(r);
  }
  EXPECT_EQ(ovx_cc_derive_media_mode(5, 4), 0);
}

ovx_stream_sdp_info_st stream(ovx_u8 id, ovx_u8 type, ovx_u16 modify, ovx_u8 status = 0x03) {
  ovx_stream_sdp_info_st s;
  s.stream_id = id;
  s.stream_type = type;
  s.media_modify = modify;
  s.stream_status = status;
  return s;
}

// Bit 0x0800 sends a stream to the delete list and 0x0400 to the add list, while other bits, as
// 0x0021 here, make it a changed one. Stream 4 has no bits and appears nowhere; stream 5 has bits
// but status 0, and is skipped too. The three filled lists give list_bits 0x07.
TEST(CcMmsPayloadTest, ListsFromModifyBits) {
  ovx_cc_call_st call;
  call.stream_type_mask = 0x03;
  call.streams = {stream(1, 1, 0x0800), stream(2, 2, 0x0021), stream(3, 3, 0x0400), stream(4, 2, 0),
                  stream(5, 1, 0x0008, 0)};
  ovx_mmi_mms_req_st req;
  bool none_left = true;
  ASSERT_TRUE(ovx_cc_make_mms_payload(&call, &req, &none_left));
  EXPECT_FALSE(none_left);
  EXPECT_EQ(req.list_bits, 0x07);
  EXPECT_EQ(req.delete_list, std::vector<ovx_u8>{1});
  EXPECT_EQ(req.add_list, std::vector<ovx_u8>{3});
  ASSERT_EQ(req.changed.size(), 1u);
  EXPECT_EQ(req.changed[0].media_modify, 0x0021);
  EXPECT_EQ(req.changed[0].stream_id, 2);
  EXPECT_EQ(call.streams[0].stream_status & OVX_STREAM_ACTIVE, 0);  // the deleted stream
  // Deleting stream 1 takes bit 0x01 out of 0x03. Stream 5 has the same type but is not active, so
  // it does not keep the bit.
  EXPECT_EQ(call.stream_type_mask, 0x02);
}

// Both cases return false, and only none_left tells them apart: no change is needed, or no stream
// would remain. It starts as true, so the first check also proves that the function writes it.
TEST(CcMmsPayloadTest, NothingToChangeAndEverythingDeleted) {
  ovx_cc_call_st call;
  call.streams = {stream(1, 1, 0), stream(2, 2, 0)};
  ovx_mmi_mms_req_st req;
  bool none_left = true;
  EXPECT_FALSE(ovx_cc_make_mms_payload(&call, &req, &none_left));
  EXPECT_FALSE(none_left);

  call.streams = {stream(1, 1, 0x0800), stream(2, 2, 0x0800)};
  EXPECT_FALSE(ovx_cc_make_mms_payload(&call, &req, &none_left));
  EXPECT_TRUE(none_left);
  EXPECT_TRUE(req.delete_list.empty());
  EXPECT_EQ(req.list_bits, 0);
}

// Outcome 0 means accepted, 1 that nothing was achieved, 2 that the changes passed but an addition
// was refused, and 3 a mixed result. A deletion in progress counts like an accepted change: with
// no changed streams the outcome is 0 instead of 1, and with one rejected it is 3 instead of 1.
TEST(CcMmsOutcomeTest, Outcomes) {
  const struct {
    const char* legend;
    ovx_u8 result;
    std::vector<ovx_mmi_stream_status_st> changed;
    std::vector<ovx_mmi_stream_status_st> added;
    bool deleting;
    ovx_u8 outcome;
  } rows[] = {
      {"failure", 0, {{1, 1}}, {}, false, 1},
      {"all accepted", 1, {{1, 1}, {2, 1}}, {}, false, 0},
      {"all rejected", 1, {{1, 0}, {2, 0}}, {}, false, 1},
      {"partly", 1, {{1, 1}, {2, 0}}, {}, false, 3},
      {"no changed streams", 1, {}, {}, false, 1},
      {"accepted but an addition refused", 1, {{1, 1}}, {{3, 0}}, false, 2},
      {"deleting, all accepted", 1, {{1, 1}}, {}, true, 0},
      {"deleting, none changed", 1, {}, {}, true, 0},
      {"deleting, one rejected", 1, {{1, 0}}, {}, true, 3},
  };
  for (const auto& r : rows) {
    ovx_cc_call_st call;
    call.streams = {stream(1, 1, 0), stream(2, 2, 0), stream(4, 2, r.deleting ? 0x0800 : 0, r.deleting ? 0 : 3)};
    ovx_mmi_mms_resp_st resp;
    resp.result = r.result;
    resp.changed = r.changed;
    resp.added = r.added;
    resp.list_bits = 0x01 | (r.added.empty() ? 0 : 0x02);
    EXPECT_EQ(ovx_cc_mms_outcome(&call, resp), r.outcome) << r.legend;
    if (r.result == 0) {
      EXPECT_EQ(call.streams[2].media_modify & 0x0800, 0) << r.legend;
    }
  }
}

// PCMU's number 0 matches on the number alone, whatever the other name. Between dynamic numbers
// (96 and up) the name decides, without regard to case and with AMR equal to AMRNB, so 96 and 98
// can match while two codecs on 97 do not. A static 34 never pairs with a dynamic 96, even under
// the same name.
TEST(MmiCodecMatchTest, NumbersAndNames) {
  const struct {
    ovx_u8 na;
    const char* a;
    ovx_u8 nb;
    const char* b;
    bool match;
  } rows[] = {
      {0, "PCMU", 0, "x", true},        {8, "PCMA", 0, "PCMU", false},
      {96, "H263-2000", 98, "H263-2000", true}, {96, "h263-2000", 96, "H263-2000", true},
      {96, "H263", 96, "H263-2000", false},     {97, "AMR", 99, "AMRNB", true},
      {97, "MP4V-ES", 97, "H263-2000", false},  {34, "H263", 96, "H263", false},
  };
  for (const auto& r : rows) EXPECT_EQ(ovx_mmi_codecs_match(r.na, r.a, r.nb, r.b), r.match) << r.a << " " << r.b;
}

}  // namespace
