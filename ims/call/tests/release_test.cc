// Call release from every state that has a release cell: each trigger (application, peer,
// media manager, internal error, timer) as one row, the three cleared sides and the cause
// checked, and the call, its context and its timers freed in the end; then the edge cases.
#include <gtest/gtest.h>

#include <functional>

#include "ims/call/tests/call_fixture.h"

namespace {

class ReleaseTest : public CallFixture {
 public:
  ovx_ssa_sdp_node_st H263() { return Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96); }
  // An outgoing share up to its INVITE (state 2).
  void UpToInvite() {
    ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  }
  // An incoming share offered to the application (state 3).
  void UpToOffered() {
    AddLineUser();
    ASSERT_EQ(IncomingInvite({H263()}), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  }

  // A message of the media-manager interface or the call manager for the call.
  ovx_return_t CcMsg(ovx_u16 id, void* payload, ovx_u32 status = 0) {
    ovx_call_ctx_st* ctx = nullptr;
    ovx_u16 ecode = 0;
    glb_.current_call_ctx = ovx_dbm_fetch_call_ctx(&glb_, call_id_, &ctx, &ecode) == OVX_SUCCESS ? ctx : nullptr;
    glb_.current_api_msg = nullptr;
    ovx_internal_msg_st m;
    m.msg_id = id;
    m.glb_pdb = &glb_;
    m.payload = payload;
    m.status = status;
    const ovx_return_t r = ovx_cm_process_mesg(&m);
    glb_.current_call_ctx = nullptr;
    return r;
  }
  ovx_return_t MediaError(ovx_u8 cause = 1) { return CcMsg(OVX_MMI_MM_ERR_IND, &cause); }
  // An internal error: a message the call manager re-routes to call control as a generic error.
  ovx_return_t InternalError() { return CcMsg(OVX_CC_MSG_GENERIC_ERROR, nullptr, 0x40); }
  ovx_return_t ForcefulClear() {
    ovx_call_ctx_st* ctx = nullptr;
    ovx_u16 ecode = 0;
    glb_.current_call_ctx = ovx_dbm_fetch_call_ctx(&glb_, call_id_, &ctx, &ecode) == OVX_SUCCESS ? ctx : nullptr;
    ovx_internal_msg_st clear;
    clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
    clear.glb_pdb = &glb_;
    (void)ovx_mmi_process_mesg(&clear);
    clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
    const ovx_return_t r = ovx_cm_process_mesg(&clear);
    glb_.current_call_ctx = nullptr;
    return r;
  }

  // Answers what the release still waits for (the media deletion, our BYE, the terminate
  // indication) until the call is gone; false when it is stuck.
  bool FinishRelease() {
    for (int step = 0; step < 8 && Call() != nullptr; ++step) {
      const std::size_t mm = mm_.size(), ssa = ssa_.size(), app = app_.size();
      if (State() == OVX_CC_07_AWT_DMS_RESP && !mm_.empty() && MmIds().back() == OVX_DELETE_MEDIA_SESSION_REQ) {
        (void)AnswerDms();
      } else if (Count(SsaIds(), OVX_SSA_SEND_BYE) > byes_answered_) {
        ++byes_answered_;
        (void)SsaEvent(OVX_SSA_EV_BYE_ANSWER);
      } else if (Count(AppIds(), OVX_TERMINATE_CALL_IND) > inds_answered_) {
        ++inds_answered_;
        (void)AnswerTerminateInd();
      } else if (Count(SsaIds(), OVX_SSA_SEND_CANCEL) > cancels_answered_) {
        // The CANCEL ends the INVITE with a 487.
        ++cancels_answered_;
        ovx_ssa_cc_event_st ev;
        ev.cause = 17;
        (void)SsaEvent(OVX_SSA_EV_FAILURE, ev);
      } else {
        Advance(150000);  // the release timer ends what nothing else ends
      }
      if (mm == mm_.size() && ssa == ssa_.size() && app == app_.size() && Call() != nullptr && step > 5) break;
    }
    return Call() == nullptr;
  }
  void ExpectFreed() {
    EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
    EXPECT_EQ(FreeCallContexts(), free_contexts_);
    EXPECT_EQ(FreeTimerBlocks(), free_timers_);
  }
  void ResetCounters() { byes_answered_ = inds_answered_ = cancels_answered_ = 0; }

  std::size_t byes_answered_ = 0, inds_answered_ = 0, cancels_answered_ = 0;
};

struct Reach {
  const char* name;
  ovx_u8 state;
  bool incoming;
  std::function<void(ReleaseTest&)> run;
};

TEST_F(ReleaseTest, ReleaseMatrix) {
  const std::vector<Reach> reach = {
      {"outgoing, codec list", OVX_CC_01_AWT_CMS_RESP, false, [](ReleaseTest& t) { ASSERT_EQ(t.CreateCall({Video(1)}), OVX_SUCCESS); }},
      {"outgoing, INVITE sent", OVX_CC_02_AWT_SSA_SETUP_RESP, false,
       [](ReleaseTest& t) {
         t.UpToInvite();
       }},
      {"outgoing, provisional", OVX_CC_03_AWT_ALERT_RESP, false,
       [](ReleaseTest& t) {
         t.UpToInvite();
         ASSERT_EQ(t.SsaEvent(OVX_SSA_EV_PROVISIONAL), OVX_SUCCESS);
       }},
      {"outgoing, alerted", OVX_CC_05_AWT_CONNECT, false,
       [](ReleaseTest& t) {
         t.UpToInvite();
         ASSERT_EQ(t.SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
       }},
      {"outgoing, answered, media step", OVX_CC_04_AWT_MMS_RESP, false,
       [](ReleaseTest& t) {
         t.UpToInvite();
         ovx_ssa_cc_event_st ok;
         ok.flags = OVX_SSA_EV_SDP;
         ok.sdp.push_back(t.H263());
         ASSERT_EQ(t.SsaEvent(OVX_SSA_EV_INVITE_OK, ok), OVX_SUCCESS);
       }},
      {"outgoing, connected", OVX_CC_06_CONNECTED, false, [](ReleaseTest& t) { t.ConnectCall({Video(1)}); }},
      {"incoming, codec list", OVX_CC_01_AWT_CMS_RESP, true,
       [](ReleaseTest& t) {
         t.AddLineUser();
         ASSERT_EQ(t.IncomingInvite({t.H263()}), OVX_SUCCESS);
       }},
      {"incoming, offered to the application", OVX_CC_03_AWT_ALERT_RESP, true,
       [](ReleaseTest& t) {
         t.UpToOffered();
       }},
      {"incoming, ringing", OVX_CC_05_AWT_CONNECT, true,
       [](ReleaseTest& t) {
         t.UpToOffered();
         ASSERT_EQ(t.Alert(), OVX_SUCCESS);
       }},
      {"incoming, connected", OVX_CC_06_CONNECTED, true, [](ReleaseTest& t) { t.ConnectIncoming(); }},
      {"incoming, reliable 183 with our offer", OVX_CC_09_AWT_MEDIA_PARAM_PRACK, true,
       [](ReleaseTest& t) {
         t.AddLineUser();
         ASSERT_EQ(t.IncomingInvite({}), OVX_SUCCESS);
         ASSERT_EQ(t.AnswerGcl(), OVX_SUCCESS);
         ASSERT_EQ(t.AnswerOpenChannel(), OVX_SUCCESS);
         ASSERT_EQ(t.AnswerCms(), OVX_SUCCESS);
         ASSERT_EQ(t.Alert(1, 1), OVX_SUCCESS);
       }},
      {"incoming, reliable ringing", OVX_CC_10_AWT_ALERT_PRACK, true,
       [](ReleaseTest& t) {
         t.UpToOffered();
         ASSERT_EQ(t.Alert(0, 1), OVX_SUCCESS);
       }},
      {"incoming, answered, ACK awaited", OVX_CC_11_AWT_SSA_CONNECT_ACK, true,
       [](ReleaseTest& t) {
         t.UpToOffered();
         ASSERT_EQ(t.Alert(), OVX_SUCCESS);
         ASSERT_EQ(t.AnswerCall(), OVX_SUCCESS);
         if (t.State() == OVX_CC_04_AWT_MMS_RESP) {
           ASSERT_EQ(t.AnswerMms(), OVX_SUCCESS);
         }
       }},
      {"outgoing, own modification sent", OVX_CC_14_AWT_CALL_MODIFY_RESP, false,
       [](ReleaseTest& t) {
         t.ConnectCall({Video(1)});
         ASSERT_EQ(t.Modify(3), OVX_SUCCESS);
         ASSERT_EQ(t.AnswerMms(), OVX_SUCCESS);
       }},
      {"outgoing, peer's modification offered", OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP, false,
       [](ReleaseTest& t) {
         t.ConnectCall({Video(1)});
         ASSERT_EQ(t.PeerOffer(PeerVideo(50010)), OVX_SUCCESS);
         ASSERT_EQ(t.AnswerMms(), OVX_SUCCESS);
       }},
  };
  enum class Trigger { kApp, kPeer, kMedia, kInternal, kTimer };
  const struct {
    Trigger trigger;
    const char* name;
    ovx_u8 bit;
  } triggers[] = {{Trigger::kApp, "application", OVX_CC_TRIG_APP},
                  {Trigger::kPeer, "peer", OVX_CC_TRIG_PEER},
                  {Trigger::kMedia, "media manager", OVX_CC_TRIG_MEDIA},
                  {Trigger::kInternal, "internal error", OVX_CC_TRIG_INTERNAL},
                  {Trigger::kTimer, "timer", OVX_CC_TRIG_TIMER}};
  for (const Reach& r : reach) {
    for (const auto& tr : triggers) {
      const bool modifying = r.state == OVX_CC_14_AWT_CALL_MODIFY_RESP || r.state == OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP;
      const bool answered = r.state == OVX_CC_06_CONNECTED || r.state == OVX_CC_11_AWT_SSA_CONNECT_ACK || modifying ||
                            (r.state == OVX_CC_04_AWT_MMS_RESP && !r.incoming);
      // While a reliable provisional response waits for its PRACK, the application's and the
      // media manager's releases wait for it too.
      const bool prack_wait = r.state == OVX_CC_09_AWT_MEDIA_PARAM_PRACK || r.state == OVX_CC_10_AWT_ALERT_PRACK;
      // Cells that do not exist: the peer before the INVITE left, the setup and alert timers of
      // states without one running, the media manager's error during a modification (the
      // default handler); the timer of the peer's modification refuses it and keeps the call.
      if (tr.trigger == Trigger::kPeer && !r.incoming && r.state == OVX_CC_01_AWT_CMS_RESP) continue;
      if (tr.trigger == Trigger::kTimer && (r.state == OVX_CC_06_CONNECTED || r.state == OVX_CC_04_AWT_MMS_RESP ||
                                            r.state == OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP)) {
        continue;
      }
      if (tr.trigger == Trigger::kMedia && modifying) continue;
      if (r.incoming && r.state == OVX_CC_01_AWT_CMS_RESP && tr.trigger == Trigger::kApp) continue;  // edge case below
      SCOPED_TRACE(testing::Message() << r.name << " x " << tr.name);
      TearDown();
      SetUp();
      ResetCounters();
      r.run(*this);
      ASSERT_EQ(State(), r.state);
      ovx_u8 cause = 0;
      switch (tr.trigger) {
        case Trigger::kApp:
          ASSERT_EQ(Terminate(), OVX_SUCCESS);
          break;
        case Trigger::kPeer:
          if (answered) {
            ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE), OVX_SUCCESS);
            cause = 3;
          } else if (r.incoming) {
            ASSERT_EQ(SsaEvent(OVX_SSA_EV_CANCEL), OVX_SUCCESS);
            cause = 4;
          } else {
            ovx_ssa_cc_event_st ev;
            ev.cause = 17;  // busy
            ASSERT_EQ(SsaEvent(OVX_SSA_EV_FAILURE, ev), OVX_SUCCESS);
          }
          break;
        case Trigger::kMedia:
          ASSERT_EQ(MediaError(), OVX_SUCCESS);
          cause = 13;
          break;
        case Trigger::kInternal:
          ASSERT_EQ(InternalError(), OVX_SUCCESS);
          break;
        case Trigger::kTimer:
          Advance(200000);
          break;
      }
      if (prack_wait && (tr.trigger == Trigger::kApp || tr.trigger == Trigger::kMedia)) {
        ASSERT_NE(Call(), nullptr);
        EXPECT_EQ(State(), r.state);
        EXPECT_NE(Call()->pending & (tr.trigger == Trigger::kApp ? OVX_CC_PEND_APP_RELEASE : OVX_CC_PEND_MEDIA_RELEASE),
                  0u);
        EXPECT_NE(Call()->timer_data[OVX_CC_RELEASE_TIMER], nullptr);
        EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_REJECT), 0u);
        // The PRACK comes: it is answered, then the release runs.
        ASSERT_EQ(SsaEvent(r.state == OVX_CC_10_AWT_ALERT_PRACK ? OVX_SSA_EV_ALERT_PRACK : OVX_SSA_EV_MEDIA_PARAM_PRACK),
                  OVX_SUCCESS);
        EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_REJECT), 1u);
      }
      if (Call() != nullptr) {
        EXPECT_NE(Call()->trigger & tr.bit, 0) << "trigger bits " << int(Call()->trigger);
        if (cause != 0) {
          EXPECT_EQ(Call()->release_cause, cause);
        }
        EXPECT_TRUE(State() == OVX_CC_07_AWT_DMS_RESP || State() == OVX_CC_08_AWT_CALL_TERMINATE_RESP)
            << "state " << int(State());
        if (tr.trigger == Trigger::kPeer && answered) {
          EXPECT_NE(Call()->cleared & OVX_CC_NW_CLEARED, 0);
          EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE_OK);
        }
        if (State() == OVX_CC_07_AWT_DMS_RESP) {
          EXPECT_EQ(Call()->cleared & OVX_CC_MM_CLEARED, 0);
          EXPECT_NE(Call()->timer_data[OVX_CC_RELEASE_TIMER], nullptr);
        }
        const ovx_u8 kept = Call()->release_cause;
        ASSERT_TRUE(FinishRelease()) << "state " << int(State()) << " cleared " << int(Call()->cleared);
        if (kept != 0) {
          // The application learnt the cause that was set first.
          for (const auto& m : app_) {
            if (m.header.api_id == OVX_TERMINATE_CALL_IND) {
              EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(m.payload).reason, kept);
            }
          }
        }
      }
      // Exactly one answer for the application: the response when it asked, else one indication.
      const std::size_t resp = Count(AppIds(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
      const std::size_t ind = Count(AppIds(), OVX_TERMINATE_CALL_IND);
      if (tr.trigger == Trigger::kApp) {
        EXPECT_EQ(resp, 1u);
        EXPECT_EQ(ind, 0u);
      } else if (!(r.incoming && r.state == OVX_CC_01_AWT_CMS_RESP)) {
        EXPECT_EQ(resp + ind, 1u);
      }
      ExpectFreed();
    }
  }
}

// The application's terminate of an incoming call it has not been offered yet changes nothing.
TEST_F(ReleaseTest, TerminateOfAnIncomingCallStillInItsCodecListStepIsIgnored) {
  AddLineUser();
  ASSERT_EQ(IncomingInvite({H263()}), OVX_SUCCESS);
  const std::size_t mm = mm_.size(), ssa = ssa_.size();
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  EXPECT_EQ(Call()->trigger, 0);
  EXPECT_EQ(mm_.size(), mm);
  EXPECT_EQ(ssa_.size(), ssa);
  EXPECT_TRUE(app_.empty());
  EXPECT_EQ(Call()->timer_data[OVX_CC_RELEASE_TIMER], nullptr);
  // The setup goes on.
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INCOMING_CALL_IND});
}

TEST_F(ReleaseTest, ByeWhileTheMediaDeletionRunsIsAnsweredAtOnce) {
  ConnectCall({Video(1)});
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE_OK);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_NE(Call()->cleared & OVX_CC_NW_CLEARED, 0);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(AppIds().back(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
  ExpectFreed();
}

TEST_F(ReleaseTest, ReleaseTimerInTheMediaDeletionForcesItAndFreesTheCall) {
  ConnectCall({Video(1)});
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  const std::size_t dms = Count(MmIds(), OVX_DELETE_MEDIA_SESSION_REQ);
  Advance(149000);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  Advance(1000);
  // The forceful deletion needs no answer; the application has its response.
  EXPECT_EQ(Count(MmIds(), OVX_DELETE_MEDIA_SESSION_REQ), dms);
  EXPECT_EQ(Count(AppIds(), OVX_REMOTE_USER_TERMINATE_CALL_RESP), 1u);
  EXPECT_EQ(Call(), nullptr);
  ExpectFreed();
}

TEST_F(ReleaseTest, ALate200IsAcknowledgedAndAnsweredWithBye) {
  UpToInvite();
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_CANCEL);
  ovx_ssa_cc_event_st ok;
  ok.flags = OVX_SSA_EV_SDP;
  ok.sdp.push_back(H263());
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INVITE_OK, ok), OVX_SUCCESS);
  const auto ids = SsaIds();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[ids.size() - 2], OVX_SSA_SEND_ACK);
  EXPECT_EQ(ids.back(), OVX_SSA_SEND_BYE);
  ASSERT_TRUE(FinishRelease());
  ExpectFreed();
}

TEST_F(ReleaseTest, AReleaseWhileAnotherModuleHoldsSignallingSendsTheByeWhenItComesBack) {
  ConnectCall({Video(1)});
  Call()->signalling_ongoing = OVX_INT_MODULE_SIC;
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_BYE), 0u);
  EXPECT_EQ(Call()->next_state, OVX_CC_12_WAIT_START_PROC_SIG);
  EXPECT_NE(Call()->pending & OVX_CC_PEND_APP_RELEASE, 0u);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_12_WAIT_START_PROC_SIG);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_BYE), 0u);
  ASSERT_EQ(CcMsg(OVX_CC_START_PROC_SIG, nullptr), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
  EXPECT_EQ(AppIds().back(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
  EXPECT_EQ(State(), OVX_CC_08_AWT_CALL_TERMINATE_RESP);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE_ANSWER), OVX_SUCCESS);
  ExpectFreed();
}

// The first forceful clear frees the call and releases the adapter's call object (2299 from call
// control); a second one for the same call finds nothing left: the adapter's object goes with
// the routing manager's own 2299 to the adapter, and call control sends nothing more.
TEST_F(ReleaseTest, ASecondForcefulClearOnlyReleasesTheAdaptersCallObject) {
  ConnectCall({Video(1)});
  ssa_.clear();
  ASSERT_EQ(ForcefulClear(), OVX_SUCCESS);
  ASSERT_EQ(Call(), nullptr);
  EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_CALL_CLEAR});
  const std::size_t app = app_.size(), mm = mm_.size();
  ssa_.clear();
  EXPECT_EQ(ForcefulClear(), OVX_SUCCESS);
  EXPECT_TRUE(SsaIds().empty());
  EXPECT_EQ(app_.size(), app);
  EXPECT_EQ(mm_.size(), mm);
  ExpectFreed();
}

// Without a media-manager context (error 276 on the delete request) the deletion counts as done.
TEST_F(ReleaseTest, ADeleteWithoutMediaContextCountsAsDone) {
  ConnectCall({Video(1)});
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_call_ctx(&glb_, call_id_, &ctx, &ecode), OVX_SUCCESS);
  glb_.current_call_ctx = ctx;
  ovx_internal_msg_st clear;
  clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
  clear.glb_pdb = &glb_;
  ASSERT_EQ(ovx_mmi_process_mesg(&clear), OVX_SUCCESS);
  glb_.current_call_ctx = nullptr;
  const std::size_t dms = Count(MmIds(), OVX_DELETE_MEDIA_SESSION_REQ);
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  EXPECT_EQ(Count(MmIds(), OVX_DELETE_MEDIA_SESSION_REQ), dms);
  ASSERT_NE(Call(), nullptr);
  EXPECT_NE(Call()->cleared & OVX_CC_MM_CLEARED, 0);
  EXPECT_EQ(State(), OVX_CC_08_AWT_CALL_TERMINATE_RESP);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE_ANSWER), OVX_SUCCESS);
  ExpectFreed();
}

}  // namespace
