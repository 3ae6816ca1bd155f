// What call control learns from the configuration module: a line's registered byte follows its
// registration, the line requests give the line's values, the engine-wide values come with the
// init step and the call parameters. Read back from call control's own data.
#include "ims/call/src/cc.h"
#include "ims/signalling/tests/cfg_fixture.h"

namespace {

class CfgToCallControl : public CfgRequestTest {
 protected:
  void SetUp() override {
    real_cc_ = true;
    CfgRequestTest::SetUp();
  }
  ovx_return_t RegisterLine0() {
    ovx_register_req_st r;
    r.line = 0;
    r.bit_mask = 0x01;
    r.address = Sip("sip:alice@ims.example");
    return Request(OVX_REGISTER_REQ, r, 1, 1, OVX_MODULE_OVX, 0xFFFF);
  }
};

TEST_F(CfgToCallControl, ALinesRegisteredByteFollowsItsRegistration) {
  // No registration ever covered the line: call control does not know the byte.
  EXPECT_FALSE(ovx_cc_line_registered(&glb_, 0).has_value());
  ASSERT_EQ(RegisterLine0(), OVX_SUCCESS);
  ASSERT_EQ(CtxCount(), 1u);
  EXPECT_EQ(ovx_cc_line_registered(&glb_, 0), std::optional<ovx_u8>(0)) << "awaiting the response";
  EXPECT_EQ(Line(0)->registered, 0);

  ASSERT_EQ(Respond(Ctx(), 1, 0, 3600000), OVX_SUCCESS);
  ASSERT_EQ(Ctx()->state, OVX_RGM_03_REGISTERED);
  EXPECT_EQ(Line(0)->registered, 1);
  EXPECT_EQ(ovx_cc_line_registered(&glb_, 0), std::optional<ovx_u8>(1));
  // In IMS mode a registration serves every configured line; lines beyond them stay unknown.
  EXPECT_EQ(ovx_cc_line_registered(&glb_, 1), std::optional<ovx_u8>(1));
  EXPECT_FALSE(ovx_cc_line_registered(&glb_, 12).has_value());

  // The network is lost: the registration is cleared and the line is no longer registered.
  ovx_internal_msg_st m;
  m.msg_id = OVX_MSG_NW_LOST;
  m.glb_pdb = &glb_;
  (void)ovx_cfg_process_mesg(&m);
  EXPECT_NE(Ctx() == nullptr ? OVX_RGM_00_IDLE : Ctx()->state, OVX_RGM_03_REGISTERED);
  EXPECT_EQ(Line(0)->registered, 0);
  EXPECT_EQ(ovx_cc_line_registered(&glb_, 0), std::optional<ovx_u8>(0));
}

TEST_F(CfgToCallControl, OutsideImsModeOnlyTheRequestsLineIsRegistered) {
  Cfg()->ims_mode = 0;
  ConfigureLine(2, "sip:alice@ims.example");
  ovx_register_req_st r;
  r.line = 2;
  r.bit_mask = 0x01;
  r.address = Sip("sip:alice@ims.example");
  ASSERT_EQ(Request(OVX_REGISTER_REQ, r, 1, 1, OVX_MODULE_OVX, 0xFFFF), OVX_SUCCESS);
  ASSERT_EQ(CtxCount(), 1u);
  ASSERT_EQ(Respond(Ctx(), 1, 0, 3600000), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_line_registered(&glb_, 2), std::optional<ovx_u8>(1));
  EXPECT_FALSE(ovx_cc_line_registered(&glb_, 0).has_value());
  EXPECT_FALSE(ovx_cc_line_registered(&glb_, 1).has_value());
}

TEST_F(CfgToCallControl, LineRequestsGiveTheLinesValues) {
  ovx_set_self_id_req_st id;
  id.line_id = 4;
  id.bit_mask = 0x01 | 0x02 | 0x08;
  id.action = 0;
  id.public_address = Sip("sip:bob@ims.example");
  id.display_name.text = "Bob";
  ASSERT_EQ(Request(OVX_SET_SELF_ID_REQ, id), OVX_SUCCESS);
  ASSERT_NE(ovx_cc_line_display_name(&glb_, 4), nullptr);
  EXPECT_EQ(ovx_cc_line_display_name(&glb_, 4)->text, "Bob");
  // A new line's option byte (identity presented) and media DSCP are given with it.
  EXPECT_EQ(ovx_cc_line_options(&glb_, 4), std::optional<ovx_u8>(2));
  EXPECT_EQ(ovx_cc_line_rtp_dscp(&glb_, 4), std::optional<ovx_u8>(46));
  EXPECT_EQ(ovx_cc_line_codecs(&glb_, 4, 1), nullptr);

  ovx_set_line_param_req_st p;
  p.value = 4;
  p.bit_mask = 0x040 | 0x400 | 0x800;
  p.value_0040 = 34;
  ovx_codec_attrib_st amr;
  amr.codec_number = 97;
  amr.name.text = "AMR";
  p.audio_codecs.codecs = {amr};
  ovx_codec_attrib_st h263;
  h263.codec_number = 34;
  h263.name.text = "H263";
  p.video_codecs.codecs = {h263};
  ASSERT_EQ(Request(OVX_SET_LINE_PARAM_REQ, p), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_line_rtp_dscp(&glb_, 4), std::optional<ovx_u8>(34));
  const auto* audio = ovx_cc_line_codecs(&glb_, 4, 1);
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ(audio->size(), 1u);
  EXPECT_EQ(audio->front().name.text, "AMR");
  EXPECT_EQ((*audio)[0].codec_number, 97);
  const auto* video = ovx_cc_line_codecs(&glb_, 4, 2);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->front().codec_number, 34);

  // Deleting the name leaves call control an empty one, not "Bob".
  id.bit_mask = 0x01 | 0x08;
  id.action = 2;
  ASSERT_EQ(Request(OVX_SET_SELF_ID_REQ, id), OVX_SUCCESS);
  ASSERT_NE(ovx_cc_line_display_name(&glb_, 4), nullptr);
  EXPECT_EQ(ovx_cc_line_display_name(&glb_, 4)->text, "");
}

TEST_F(CfgToCallControl, EngineValuesComeWithTheInitStepAndTheCallParameters) {
  EXPECT_EQ(ovx_cc_line_mode(&glb_), std::optional<ovx_u8>(0));
  EXPECT_EQ(ovx_cc_info_answer_time(&glb_), std::optional<ovx_u32>(60000));
  EXPECT_EQ(ovx_cc_self_address_text(&glb_), nullptr);
  ovx_set_call_param_req_st p;
  p.bit_mask = 0x0800;
  p.value_0800 = 25000;
  ASSERT_EQ(Request(OVX_SET_CALL_PARAM_REQ, p), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_info_answer_time(&glb_), std::optional<ovx_u32>(25000));
}

TEST_F(CfgToCallControl, TheCallParameterOptionIsTheAlertDuringModifyByte) {
  // The init step gives the configuration's option (0).
  EXPECT_EQ(ovx_cc_alert_during_modify(&glb_), std::optional<ovx_u8>(0));
  ovx_set_call_param_req_st p;
  p.config_flag = 1;
  ASSERT_EQ(Request(OVX_SET_CALL_PARAM_REQ, p), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_alert_during_modify(&glb_), std::optional<ovx_u8>(1));
  p.config_flag = 7;  // any other value clears it
  ASSERT_EQ(Request(OVX_SET_CALL_PARAM_REQ, p), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_alert_during_modify(&glb_), std::optional<ovx_u8>(0));
  // A refused request gives nothing.
  p.config_flag = 1;
  p.bit_mask = 0x0004;
  p.setup_timer = 0;
  (void)Request(OVX_SET_CALL_PARAM_REQ, p);
  EXPECT_EQ(LastCfm().result, 0);
  EXPECT_EQ(LastCfm().error_cause, 61);
  EXPECT_EQ(ovx_cc_alert_during_modify(&glb_), std::optional<ovx_u8>(0));
}

}  // namespace
