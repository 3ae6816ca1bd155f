// The line and engine values the configuration module gives call control: the checks of an
// outgoing setup (line readiness, application, registration, identities, privacy), the line's
// codecs, DSCP and display name, the INFO answer time, the self address text, and the line's
// forwarding statuses (1024 on no answer, 2048 on a busy refusal).
#include <gtest/gtest.h>

#include <functional>

#include "ims/call/tests/call_fixture.h"
#include "ims/runtime/cfg.h"

namespace {

// Drives the call engine of CallFixture with scripted application, SSA and media-manager messages
// and judges it by what it sends back, recorded in app_, ssa_ and mm_. A test first places its
// settings, through the ovx_cc_set_ functions or by writing into the live records that Cfg() and
// Line() return, and only then sends the request that reads them. Create() builds that request,
// and its callback adds the parts under test. Tests that need several fresh engines call TearDown
// and SetUp in the body, so settings made earlier have to be made again. Refusal tests end by
// comparing the free contexts with the count the fixture holds, so a leaked call shows up.
class LineSettingsTest : public CallFixture {
 public:
  // Returns the engine's own configuration record, so a write through it changes what the next
  // request sees. EXPECT is used because a fatal assertion cannot stand in a function that returns
  // a value; a lookup that leaves data unset gives null.
  ovx_cfg_data_st* Cfg() {
    void* data = nullptr;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &data, &ecode), OVX_SUCCESS);
    return static_cast<ovx_cfg_data_st*>(data);
  }
  // Goes through the allocator and ignores the created flag. Repeated calls reach the same record:
  // users and identities added through one call are still there on the next.
  ovx_line_data_st* Line(ovx_u8 id = 0) {
    ovx_line_data_st* line = nullptr;
    ovx_u8 created = 0;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_alloc_line_data(&glb_, id, &line, &created, &ecode), OVX_SUCCESS);
    return line;
  }
  // Static, so that the table lambdas, which capture nothing, can call it without a fixture
  // object.
  static ovx_address_st Sip(const char* text) {
    ovx_address_st a;
    a.address.text = text;
    a.address_type = 3;
    return a;
  }
  // Builds the request without sending it. Optional parts count through bits in bit_mask, here
  // 0x40 next to the stream, so a fill callback has to OR its bits in; a plain assignment would
  // drop 0x40.
  ovx_api_msg_st Create(const std::function<void(ovx_create_call_req_st&)>& fill = {}) {
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CREATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
    auto& req = std::get<ovx_create_call_req_st>(m.payload);
    req.called_party = Sip("sip:bob@example.org");
    req.bit_mask = 0x40;
    req.streams.streams.push_back(Video(1));
    // Rows written with {} hold an empty std::function, and calling one would throw
    // std::bad_function_call.
    if (fill) fill(req);
    return m;
  }
};

// A refusal takes one of two routes. Either the entry returns success and has already told the
// application, or it returns failure and the application hears the cause only after the forced
// clear. Both must end with one terminate indication and no call.
TEST_F(LineSettingsTest, OutgoingSetupChecksRefuseWithTheirCause) {
  const struct {
    const char* legend;
    std::function<void(LineSettingsTest&)> given;
    std::function<void(ovx_create_call_req_st&)> request;
    bool entry_fails;  // a failure of the entry (the routing manager clears the call)
    ovx_u8 cause;
  } rows[] = {
      {"application not configured", [](LineSettingsTest& t) { t.app_known_ = false; }, {}, false, 88},
      {"no line registered",
       [](LineSettingsTest& t) {
         // Both lines are set to 0, so the engine has no registered line at all and the cause is
         // 123.
         ovx_cc_set_line_registered(&t.glb_, 0, 0);
         ovx_cc_set_line_registered(&t.glb_, 1, 0);
       },
       {}, false, 123},
      {"this line's users not registered",
       [](LineSettingsTest& t) {
         ovx_cc_set_line_registered(&t.glb_, 0, 0);
         ovx_cc_set_line_registered(&t.glb_, 1, 1);
       },
       {}, true, 39},
      {"preferred identity not on the line", [](LineSettingsTest& t) { t.AddLineUser(); },
       [](ovx_create_call_req_st& r) {
         // Bit 0x10 makes calling_party count. The address belongs to nobody on the line, so the
         // setup ends with cause 7.
         r.bit_mask |= 0x10;
         r.calling_party = Sip("sip:mallory@example.org");
       },
       false, 7},
      {"IMS: calling identity not a user of the line",
       [](LineSettingsTest& t) {
         t.Cfg()->ims_mode = 1;
         t.AddLineUser();
         // The line has one associated identity, so the row gets past cause 40 and fails on the
         // requested address instead.
         t.Line()->users[0].assoc[0].push_back(Sip("sip:alice-assoc@example.org"));
       },
       [](ovx_create_call_req_st& r) {
         // In IMS mode the wanted identity travels in extra_address under bit 0x2000000, not in
         // calling_party under 0x10, and a mismatch gives 26 instead of 7.
         r.bit_mask |= 0x2000000;
         r.extra_address = Sip("sip:mallory@example.org");
       },
       false, 26},
      {"line not configured (no line data)",
       [](LineSettingsTest& t) {
         ovx_u16 ecode = 0;
         // A fatal assertion inside a lambda leaves only the lambda, so after a failed dealloc the
         // row still runs on to its own checks.
         ASSERT_EQ(ovx_dbm_dealloc_line_data(&t.glb_, 0, &ecode), OVX_SUCCESS);
       },
       {}, false, 24},
      {"IMS: line not configured",
       [](LineSettingsTest& t) {
         t.Cfg()->ims_mode = 1;
         ovx_u16 ecode = 0;
         ASSERT_EQ(ovx_dbm_dealloc_line_data(&t.glb_, 0, &ecode), OVX_SUCCESS);
       },
       {}, false, 24},
      {"IMS: configured line without users, so no associated identity",
       [](LineSettingsTest& t) { t.Cfg()->ims_mode = 1; }, {}, false, 40},
      {"IMS: line without an associated identity",
       [](LineSettingsTest& t) {
         // A user is present but its list of associated identities stays empty, which ends in the
         // same cause 40 as a line with no users.
         t.Cfg()->ims_mode = 1;
         t.AddLineUser();
       },
       {}, false, 40},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    // The framework has already run SetUp before the body and runs TearDown after it. Tearing down
    // first and setting up second keeps the pairs balanced and gives each row a fresh engine.
    TearDown();
    SetUp();
    // Has to follow SetUp, which would otherwise wipe out the row's settings.
    row.given(*this);
    ASSERT_EQ(SendApp(Create(row.request)), row.entry_fails ? OVX_FAILURE : OVX_SUCCESS);
    if (row.entry_fails) {
      // The test plays the routing manager here. Without this event the failed call would still be
      // in place for the count checks below.
      ASSERT_EQ(SsaEvent(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
    }
    // The checks come before the first media request, so a refused setup has no codecs or channels
    // to give back.
    EXPECT_TRUE(mm_.empty());
    EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE), 0u);
    ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND});
    EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, row.cause);
    EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
    // Equal counts show that the refusal returned its call context, and the next check shows the
    // same for timer blocks.
    EXPECT_EQ(FreeCallContexts(), free_contexts_);
    EXPECT_EQ(FreeTimerBlocks(), free_timers_);
    if (Line() != nullptr) {
      // The refused call must also be gone from its line's list, which is kept apart from the
      // engine's call count.
      EXPECT_TRUE(Line()->calls.empty());
    }
  }
}

// Sends the same request twice in per-line mode, changing only which line is registered.
TEST_F(LineSettingsTest, PerLineModeNeedsTheLineRegistered) {
  // Without per-line mode the registered byte of this line does not decide readiness.
  ovx_cc_set_line_registered(&glb_, 0, 1);
  ovx_cc_set_line_mode(&glb_, 0x02);
  ASSERT_EQ(SendApp(Create()), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  // The second half uses the same call id, and a create request for an id in use is refused for
  // that reason alone, so the first call has to go.
  ASSERT_EQ(SsaEvent(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  ASSERT_EQ(ovx_cc_call_count(&glb_), 0u);
  // Drops the requests of the first call; otherwise the later check for an empty mm_ would fail on
  // them.
  mm_.clear();
  app_.clear();

  ovx_cc_set_line_registered(&glb_, 0, 0);
  ovx_cc_set_line_registered(&glb_, 1, 1);
  ASSERT_EQ(SendApp(Create()), OVX_FAILURE);  // error 227: the line is not ready
  EXPECT_TRUE(mm_.empty());
  ASSERT_EQ(SsaEvent(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(FreeCallContexts(), free_contexts_);
}

// The not-ready flag stays 1 through both halves. The same request fails without per-line mode and
// goes through with it, so only the mode and the line's byte make the difference.
TEST_F(LineSettingsTest, WithoutPerLineModeTheEngineMustBeReady) {
  // The configuration's not-ready flag refuses the request before anything is sent (error 227).
  Cfg()->not_ready = 1;
  ASSERT_EQ(SendApp(Create()), OVX_FAILURE);
  EXPECT_TRUE(mm_.empty());
  ASSERT_EQ(SsaEvent(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(FreeCallContexts(), free_contexts_);
  mm_.clear();
  app_.clear();

  // In per-line mode the line's registered byte decides instead of the engine flag.
  ovx_cc_set_line_mode(&glb_, 0x02);
  // Must be 1 here: per-line mode with a registered byte of 0 refuses the request just as the
  // engine flag does.
  ovx_cc_set_line_registered(&glb_, 0, 1);
  ASSERT_EQ(SendApp(Create()), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  ASSERT_EQ(SsaEvent(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// The cause in the indication and the cause kept in the call are two values: not-ready replaces
// the first with 38 and leaves the second at 3.
TEST_F(LineSettingsTest, TerminateIndicationWhileNotReadyCarriesCause38) {
  ConnectIncoming();
  // Raised only once the call is connected, so that the release is the first step to meet it.
  Cfg()->not_ready = 1;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE), OVX_SUCCESS);
  // The application is told after the media session has been deleted, so this answer has to come
  // before the indication is looked for.
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 38);
  EXPECT_EQ(Call()->release_cause, 3);  // the call keeps its own cause
  // The call stays until the application answers the indication, which is why its release cause
  // could still be read above.
  ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(FreeCallContexts(), free_contexts_);

  // A create request for a call id in use keeps its own cause 48 (per-line mode lets the first
  // request go while the engine is not ready).
  app_.clear();
  ovx_cc_set_line_mode(&glb_, 0x02);
  ASSERT_EQ(SendApp(Create()), OVX_SUCCESS);
  // The duplicate also returns success. Its refusal shows only in the indication, where 48 appears
  // although the engine is still not ready and 38 might be expected.
  ASSERT_EQ(SendApp(Create()), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 48);
}

// An INVITE is refused only when per-line mode is on, the registered byte is known to be 0 and the
// application is not a line-0 one. Each other row changes one of these three and lets the call in.
TEST_F(LineSettingsTest, IncomingInviteToAnUnregisteredLineInPerLineMode) {
  const struct {
    const char* legend;
    // An empty optional means the setter is not called at all, which the engine tells apart from a
    // stored 0: an unknown registration lets the call in, a 0 refuses it.
    std::optional<ovx_u8> mode;
    std::optional<ovx_u8> registered;
    ovx_u8 line0;
    bool refused;
  } rows[] = {
      {"per-line mode, line not registered", 0x02, 0, 0, true},
      {"per-line mode, line registered", 0x02, 1, 0, false},
      {"per-line mode, registration unknown", 0x02, std::nullopt, 0, false},
      {"no per-line mode, line not registered", 0x00, 0, 0, false},
      {"line-0 application skips the line checks", 0x02, 0, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    TearDown();
    SetUp();
    AddLineUser();
    if (row.mode) ovx_cc_set_line_mode(&glb_, *row.mode);
    if (row.registered) ovx_cc_set_line_registered(&glb_, 0, *row.registered);
    app_conf_.line0 = row.line0;
    ASSERT_EQ(IncomingInvite({Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96)}), OVX_SUCCESS);
    if (row.refused) {
      ASSERT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_INVITE_REJECT});
      // The whole payload of the reject is compared, two bytes holding 0 and 7.
      EXPECT_EQ(ssa_.back().bytes, (std::vector<ovx_u8>{0, 7}));
      EXPECT_TRUE(mm_.empty());
      // Unlike a refused outgoing setup, this one sends the application no terminate indication,
      // since it was not told of the call.
      EXPECT_TRUE(app_.empty());
      EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
      EXPECT_EQ(FreeCallContexts(), free_contexts_);
      EXPECT_TRUE(Line()->calls.empty());
    } else {
      // An accepted INVITE has sent only its trying answer so far and now waits for the media
      // side.
      EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
      EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_TRYING});
    }
  }
}

TEST_F(LineSettingsTest, UnknownValuesLetTheCallGo) {
  // Nothing given: no registration, option or identity check is made.
  ASSERT_EQ(SendApp(Create()), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  // With no options given the identity is presented. That differs from options stored as 0x00,
  // which hide it.
  EXPECT_EQ(Call()->call_status & OVX_CALL_PRESENTATION, OVX_CALL_PRESENTATION);
  EXPECT_EQ(Call()->privacy, 0);
  EXPECT_FALSE(Call()->local_name.has_value());
}

// Bit 0x02 of the line options gives the normal presentation and a privacy request inverts it.
// Options 0x02 with a request hide the caller, and options 0x00 with a request show it again.
TEST_F(LineSettingsTest, IdentityDisplayNameAndPresentation) {
  const struct {
    const char* legend;
    std::optional<ovx_u8> options;
    bool privacy_asked;
    bool preferred;
    bool anonymous;
    const char* local;
    const char* name;
  } rows[] = {
      {"presented line, line's name", 0x02, false, false, false, "", "Alice"},
      {"presented line, preferred identity and its name", 0x02, false, true, false, "sip:alice@example.org", "Ali"},
      {"presented line, the application asks for privacy", 0x02, true, false, true, OVX_CC_ANONYMOUS_ADDRESS,
       OVX_CC_ANONYMOUS_NAME},
      {"line that hides its identity", 0x00, false, true, true, OVX_CC_ANONYMOUS_ADDRESS, OVX_CC_ANONYMOUS_NAME},
      {"hidden line, privacy request toggles presentation back", 0x00, true, true, false, "sip:alice@example.org",
       "Ali"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    TearDown();
    SetUp();
    AddLineUser();
    ovx_string_st name;
    name.text = "Alice";
    // The line's name is the fallback: the first row ends with Alice, while a row that brings its
    // own name and is not hidden ends with Ali.
    ovx_cc_set_line_display_name(&glb_, 0, name);
    if (row.options) ovx_cc_set_line_options(&glb_, 0, *row.options);
    ASSERT_EQ(SendApp(Create([&](ovx_create_call_req_st& r) {
                if (row.privacy_asked) {
                  r.bit_mask |= 0x02;
                  r.setting_02 = 1;
                }
                if (row.preferred) {
                  // 0x30 is 0x10 for the address, as in the refusal table, plus 0x20 for the name
                  // beside it.
                  r.bit_mask |= 0x30;
                  r.calling_party = Sip(kSelf);
                  r.calling_name.text = "Ali";
                }
                // The called name is given in each row and must survive in each, since hiding the
                // caller touches only the local side.
                r.bit_mask |= 0x01;
                r.called_name.text = "Bob";
              })),
              OVX_SUCCESS);
    ASSERT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
    EXPECT_EQ(Call()->local.address.text, row.local);
    ASSERT_TRUE(Call()->local_name.has_value());
    EXPECT_EQ(Call()->local_name->text, row.name);
    EXPECT_EQ(Call()->privacy, row.anonymous ? 1 : 0);
    // The privacy value and the presentation flag have to move in opposite directions; a hidden
    // caller has privacy 1 and the flag cleared.
    EXPECT_EQ((Call()->call_status & OVX_CALL_PRESENTATION) != 0, !row.anonymous);
    ASSERT_TRUE(Call()->remote_name.has_value());
    EXPECT_EQ(Call()->remote_name->text, "Bob");
  }
}

// With two associated identities and no wish in the request, the first one becomes the calling
// identity and also the local address.
TEST_F(LineSettingsTest, ImsCallingIdentityIsTheChosenOneOrTheLinesDefault) {
  Cfg()->ims_mode = 1;
  AddLineUser();
  Line()->users[0].assoc[0].push_back(Sip("sip:+4930123@example.org"));
  Line()->users[0].assoc[0].push_back(Sip("sip:alice-2@example.org"));
  ASSERT_EQ(SendApp(Create()), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  ASSERT_TRUE(Call()->calling_identity.has_value());
  EXPECT_EQ(Call()->calling_identity->address.text, "sip:+4930123@example.org");
  EXPECT_EQ(Call()->local.address.text, "sip:+4930123@example.org");

  // A fresh engine is needed for the second request, so the mode, the user and both identities are
  // entered again.
  TearDown();
  SetUp();
  Cfg()->ims_mode = 1;
  AddLineUser();
  Line()->users[0].assoc[0].push_back(Sip("sip:+4930123@example.org"));
  Line()->users[0].assoc[0].push_back(Sip("sip:alice-2@example.org"));

  ASSERT_EQ(SendApp(Create([](ovx_create_call_req_st& r) {
              r.bit_mask |= 0x2000000;
              // Names the second entry on purpose. Choosing the first would look the same as the
              // default.
              r.extra_address = Sip("sip:alice-2@example.org");
            })),
            OVX_SUCCESS);
  ASSERT_NE(Call(), nullptr);
  ASSERT_TRUE(Call()->calling_identity.has_value());
  EXPECT_EQ(Call()->calling_identity->address.text, "sip:alice-2@example.org");
}

// Follows the line's values from the setters to the create-session request, which goes out only
// after the codec list and the open channel have been answered.
TEST_F(LineSettingsTest, LineCodecsAndDscpReachTheMediaManager) {
  ovx_codec_attrib_st amr;
  amr.bit_mask = 0x01;
  amr.codec_number = 97;
  amr.name.text = "AMR";
  // Has to precede the call: the local SDP is filled while the call is created, before the media
  // manager has answered anything.
  ovx_cc_set_line_codecs(&glb_, 0, OVX_STREAM_TYPE_AUDIO, {amr});
  ovx_cc_set_line_rtp_dscp(&glb_, 0, 46);
  ASSERT_EQ(CreateCall(), OVX_SUCCESS);  // no streams: the default audio stream
  ASSERT_EQ(Call()->streams.size(), 1u);
  ASSERT_TRUE(Call()->streams[0].local_sdp.has_value());
  const auto& codecs = Call()->streams[0].local_sdp->sdp.codecs.codecs;
  ASSERT_EQ(codecs.size(), 1u);
  EXPECT_EQ(codecs[0].name.text, "AMR");
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(LastMm().header.api_id, OVX_CREATE_MEDIA_SESSION_REQ);
  const auto& cms = std::get<ovx_create_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(cms.streams.size(), 1u);
  EXPECT_EQ(cms.streams[0].rtp_dscp, 46);

  // The call's own QoS mark goes before the line's DSCP.
  TearDown();
  SetUp();
  // Set again to 46 after the rebuild, so that the 34 expected below proves precedence and not
  // just a missing line value.
  ovx_cc_set_line_rtp_dscp(&glb_, 0, 46);
  ASSERT_EQ(SendApp(Create([](ovx_create_call_req_st& r) {
              // Bit 0x04 makes setting_04 count.
              r.bit_mask |= 0x04;
              r.setting_04 = 34;
            })),
            OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  EXPECT_EQ(std::get<ovx_create_media_session_req_st>(LastMm().payload).streams[0].rtp_dscp, 34);
}

TEST_F(LineSettingsTest, InfoAnswerTimeFromTheConfiguration) {
  // The limit of 20000 lies between the two steps below: after 19000 nothing has been sent, and
  // after 19000 + 2000 = 21000 the engine answers the INFO itself with cause 91.
  ovx_cc_set_info_answer_time(&glb_, 20000);
  ConnectCall({Video(1)});
  ovx_api_msg_st info = ovx_clib_make_api_msg(OVX_INFO_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  std::get<ovx_info_req_st>(info.payload).bodies.bodies.resize(1);
  ASSERT_EQ(SendApp(info), OVX_SUCCESS);
  // Removes what the setup delivered, so the empty check covers only the waiting time.
  app_.clear();
  Advance(19000);
  EXPECT_TRUE(AppIds().empty());
  Advance(2000);
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INFO_RESP});
  EXPECT_EQ(std::get<ovx_info_resp_st>(app_.back().payload).error_cause, 91);
}

// The forwarding status is left in the call beside the normal release: 0x400 is 1024, and the
// unanswered INVITE is still cancelled.
TEST_F(LineSettingsTest, NoAnswerOnAForwardingLineLeaves1024AndStillReleases) {
  Line()->srvc_subscribed = 0x100;
  // The later step of 31000 runs 1000 past this limit.
  Cfg()->cnd_alert_timer = 30000;
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
  // Still 0 while the phone rings, so the value seen later comes from the timeout and not from the
  // setup.
  EXPECT_EQ(Call()->service_status, 0u);
  Advance(31000);
  EXPECT_EQ(Call()->service_status, 0x400u);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_CANCEL);
}

TEST_F(LineSettingsTest, BusyRefusalOnAForwardingLineLeaves2048AndStillReleases) {
  // Subscription 0 is the control pass. It takes the same release path and must leave the status
  // at 0, while 0x80 leaves 0x800, which is 2048.
  for (const ovx_u16 services : {ovx_u16{0}, ovx_u16{0x80}}) {
    SCOPED_TRACE(services);
    TearDown();
    SetUp();
    AddLineUser();
    Line()->srvc_subscribed = services;
    ASSERT_EQ(IncomingInvite({Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96)}), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
    ASSERT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
    // The refusal is sent only after the application has confirmed the alerting, so it meets a
    // ringing call.
    ASSERT_EQ(Alert(), OVX_SUCCESS);
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_TERMINATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
    // The request is built by hand so that it carries reason 20, the refusal that sets the status
    // on a line with 0x80.
    std::get<ovx_terminate_call_req_st>(m.payload).reason = 20;
    ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
    // The call outlives the refusal while it waits for the media session to be deleted, so its
    // status can still be read.
    ASSERT_NE(Call(), nullptr);
    EXPECT_EQ(Call()->service_status, services != 0 ? 0x800u : 0u);
    EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
    EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_INVITE_REJECT);
  }
}

}  // namespace
