// Call control's requests of an outgoing call through the adapter's entry: the INVITE as it
// leaves (Request-URI, From, To, Contact, IMS headers, SDP offer), its To forming against the
// line's proxy, the ACK, BYE and CANCEL of the dialog, and the failures that leave nothing behind.
#include <string>

#include "ims/signalling/tests/calls_out_fixture.h"
#include "ims/sip_toolkit/call_object.h"

namespace {

using Invite = CallsOut;

// Follows one INVITE from call control's request to the wire and into the adapter's map. The wire
// text is compared field by field, then the context kept for the call, and last the number of live
// call objects, which must have grown by exactly one.
TEST_F(Invite, InviteCarriesTheLinesIdentityTheRemoteTargetAndTheOffer) {
  // Taken before the send, so that later checks measure the difference and do not depend on call
  // objects that were already alive.
  const std::size_t live = sip::uak_fn_uaLiveCallObjects();
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u);
  // Transport 1 is the datagram value of the send record: the UDP fallback test sees 1 beside a
  // SIP/2.0/UDP Via, and the held INVITE shows 2 beside a TCP one.
  EXPECT_EQ(sent_[0].transport, 1);
  EXPECT_EQ(sent_[0].host, "10.0.0.9");
  EXPECT_EQ(sent_[0].port, 5070);
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "INVITE sip:bob@10.0.0.9:5070 SIP/2.0");
  EXPECT_EQ(Header(t, "To"), "<sip:bob@10.0.0.9:5070>");
  // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
  // What follows OVX_ in the tag is left open because the test cannot foresee it.
  EXPECT_EQ(Header(t, "From").rfind("<sip:alice@ims.example:5062>;tag=OVX_", 0), 0u) << Header(t, "From");
  // From carries the line's domain, but Contact carries the local address, since the peer sends
  // its later requests straight to the Contact. Both use port 5062.
  EXPECT_EQ(Header(t, "Contact"), "<sip:alice@10.0.0.2:5062>");
  EXPECT_EQ(Header(t, "CSeq"), "1 INVITE");
  EXPECT_EQ(Header(t, "User-Agent"), "PhoneUA/2.1");
  EXPECT_EQ(Header(t, "Content-Type"), "application/sdp");
  // The line breaks on both sides pin the whole SDP line, so a longer payload list or a different
  // prefix would not match.
  EXPECT_NE(t.find("\r\nm=video 6000 RTP/AVP 96\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\na=sendonly\r\n"), std::string::npos);
  EXPECT_NE(t.find("\r\no=alice 12345 787 IN IP4 10.0.0.2\r\n"), std::string::npos) << t;
  // Outside IMS mode no IMS headers.
  EXPECT_EQ(Header(t, "Request-Disposition"), "");
  EXPECT_EQ(Header(t, "P-Preferred-Identity"), "");
  // The map keeps the call object, with the context of the call.
  ovx_ssa_ctx_st* ctx = CallCtx();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->stream_mask, 0x02);
  // The context numbers transports differently from the send record: 0 here goes with 1 in sent_,
  // while the held TCP INVITE has 1 here and 2 in sent_.
  EXPECT_EQ(ctx->transport, 0);
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), live + 1);
  ASSERT_TRUE(Last());
}

TEST_F(Invite, ImsModeAddsRequestDispositionAndPreferredIdentityCompactWhenConfigured) {
  Cfg()->ims_mode = 1;
  // An IMS mode INVITE needs a registration of its identity first. Without this step the send
  // fails, as ImsInviteWithoutARegistrationOfItsIdentityIsNotSent shows.
  ASSERT_TRUE(Registered());
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(Header(t, "Request-Disposition"), "no-fork");
  EXPECT_EQ(Header(t, "P-Preferred-Identity"), "<sip:alice@ims.example>");
  EXPECT_EQ(Header(t, "Call-ID").empty(), false);
  // Ends the first call before the second is set up. The registration survives the clear, so the
  // second INVITE goes out without registering again.
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);

  // Compact names: the encoder writes "i" for Call-ID and "d" for Request-Disposition.
  NewCall();
  Cfg()->sip_compact_headers = 1;
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(Header(t, "d"), "no-fork") << t;
  EXPECT_FALSE(Header(t, "i").empty()) << t;
  // The lookup goes by the name as written, so an empty result for the long name shows that the
  // compact form replaced it and was not added beside it.
  EXPECT_EQ(Header(t, "Call-ID"), "");
}

// The transport parameter in the target text decides two things: it is echoed in To and in the
// line's own Contact, and it is checked against the configured transports before a context is
// made.
TEST_F(Invite, TransportAskedForByTheTargetIsNamedInToAndContact) {
  record_.remote.address.text = "bob@10.0.0.9:5070;transport=udp";
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(Header(t, "To"), "<sip:bob@10.0.0.9:5070;transport=udp>");
  EXPECT_EQ(Header(t, "Contact"), "<sip:alice@10.0.0.2:5062;transport=udp>");
  // A TCP target on a UDP-only configuration is refused before anything is formed.
  NewCall();
  record_.remote.address.text = "bob@10.0.0.9:5070;transport=tcp";
  // The first INVITE has already been recorded, so the refusal is checked as an unchanged count
  // and not as an empty list.
  const std::size_t before = sent_.size();
  EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_FAILURE);
  EXPECT_EQ(sent_.size(), before);
  EXPECT_EQ(CallCtx(), nullptr);
}

// One row of the target table. The type goes into address_type: the rows use 3 with user@host
// texts and 4 or 5 with numbers. When request_line is empty the row expects a refusal, and host
// and port are not looked at.
struct TargetCase {
  const char* name;
  std::string remote;
  ovx_u8 type;
  bool proxy;
  std::string request_line;  // empty: refused
  std::string host;
  ovx_u16 port;
};

class InviteTargets : public CallsOut, public ::testing::WithParamInterface<TargetCase> {};

// Sends one INVITE per row and compares two separate results: the Request-URI and the address the
// datagram goes to. They may differ, as when a number keeps its own URI but travels to the proxy.
TEST_P(InviteTargets, ToAndDestinationFollowTheTargetKindAndTheProxy) {
  const TargetCase& c = GetParam();
  record_.remote.address.text = c.remote;
  record_.remote.address_type = c.type;
  Ssa()->line_calls[0].proxy_configured = c.proxy;
  // Set even in the rows without a proxy, so a refusal there comes from proxy_configured and not
  // from a missing port. As 5070 is not the SIP default, it also tells the proxy's port apart from
  // the 5060 used when a target names none.
  Ssa()->line_calls[0].proxy_port = 5070;
  const std::size_t live = sip::uak_fn_uaLiveCallObjects();
  const ovx_return_t r = Send(OVX_SSA_SEND_INVITE, {0});
  if (c.request_line.empty()) {
    EXPECT_EQ(r, OVX_FAILURE);
    EXPECT_EQ(ecode_, OVX_SSA_ERR_DEFAULT);
    // The cause is written into call control's own call context, so the reason for the refusal
    // stays there although no SSA context is left.
    EXPECT_EQ(call_->cause, OVX_CAUSE_NO_PROXY);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(CallCtx(), nullptr);
    EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), live) << "the failed INVITE leaves no call object";
    return;
  }
  ASSERT_EQ(r, OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u);
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), c.request_line) << t;
  EXPECT_EQ(sent_[0].host, c.host);
  EXPECT_EQ(sent_[0].port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InviteTargets,
    ::testing::Values(
        TargetCase{"DomainThroughTheProxy", "bob@example.com", 3, true, "INVITE sip:bob@10.0.0.1:5070 SIP/2.0",
                   "10.0.0.1", 5070},
        TargetCase{"NumericHostKept", "bob@10.0.0.9", 3, true, "INVITE sip:bob@10.0.0.9 SIP/2.0", "10.0.0.9", 5060},
        TargetCase{"UriParametersCopiedTransportNot", "bob@10.0.0.9;user=phone;transport=udp", 3, false,
                   "INVITE sip:bob@10.0.0.9;user=phone;transport=udp SIP/2.0", "10.0.0.9", 5060},
        TargetCase{"DomainWithoutProxyRefused", "bob@example.com", 3, false, "", "", 0},
        TargetCase{"E164AtTheProxy", "+4912345", 4, true, "INVITE sip:+4912345@10.0.0.1:5070 SIP/2.0", "10.0.0.1",
                   5070},
        TargetCase{"E164WithPhoneContextKeptWithoutProxyHost", "+4912345;phone-context=ims.example", 4, true,
                   "INVITE sip:+4912345;phone-context=ims.example SIP/2.0", "10.0.0.1", 5070},
        TargetCase{"TelWithoutProxyRefused", "+4912345", 5, false, "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Invite, AcceptedCallIsAcknowledgedAndEndedWithBye) {
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  // Kept because LastText changes with every send, while both responses below have to be built
  // from the INVITE's own text.
  const std::string invite = LastText();
  ASSERT_EQ(Deliver(ResponseTo(invite, 180, "Ringing")), OVX_SUCCESS);
  ASSERT_EQ(Deliver(ResponseTo(invite, 200, "OK", "", kPeerAnswer)), OVX_SUCCESS);
  const std::vector<ovx_u16> events = ModuleMsgs(OVX_INT_MODULE_CM);
  // Exactly two events: the 180 gives ALERT and the 200 gives INVITE_OK. The ACK is not sent by
  // the adapter on its own; call control asks for it next.
  ASSERT_EQ(events.size(), 2u) << Log();
  EXPECT_EQ(events[0], OVX_SSA_EV_ALERT);
  EXPECT_EQ(events[1], OVX_SSA_EV_INVITE_OK);

  ASSERT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "ACK sip:bob@10.0.0.9:5070 SIP/2.0");
  // An ACK repeats the sequence number of the INVITE it acknowledges, so the number stays 1 and
  // only the method changes.
  EXPECT_EQ(Header(t, "CSeq"), "1 ACK");
  // The tag the peer added in its responses now completes the dialog; the INVITE itself went out
  // with no To tag.
  EXPECT_EQ(Header(t, "To"), Header(invite, "To") + ";tag=bob-1");
  EXPECT_EQ(Header(t, "User-Agent"), "PhoneUA/2.1");

  // The test sets the connected state itself, in place of call control, before it asks for the
  // BYE.
  call_->flags |= OVX_CALL_CTX_CONNECTED;
  ASSERT_EQ(Send(OVX_SSA_SEND_BYE), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "BYE sip:bob@10.0.0.9:5070 SIP/2.0");
  // The BYE is a new request within the dialog, so the number goes from 1 to 2; the ACK did not
  // use one up.
  EXPECT_EQ(Header(t, "CSeq"), "2 BYE");
  EXPECT_EQ(Header(t, "Call-ID"), Header(invite, "Call-ID"));
  EXPECT_EQ(Header(t, "Authorization"), "");
  // Drops the ALERT and INVITE_OK events, so that the comparison below sees just what the BYE's
  // answer causes.
  modules_.clear();
  ASSERT_EQ(Deliver(ResponseTo(t, 200, "OK")), OVX_SUCCESS);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{OVX_SSA_EV_BYE_ANSWER});
}

TEST_F(Invite, ByeWithPrivacyRequestedCarriesPrivacyId) {
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS);
  const std::string invite = LastText();
  ASSERT_EQ(Deliver(ResponseTo(invite, 200, "OK", "", kPeerAnswer)), OVX_SUCCESS);
  ASSERT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS);
  // The flag alone brings the header: IMS mode is not switched on here, although an INVITE outside
  // IMS mode carries no Privacy.
  call_->flags |= OVX_CALL_CTX_BYE_PRIVACY;
  ASSERT_EQ(Send(OVX_SSA_SEND_BYE), OVX_SUCCESS) << Log();
  EXPECT_EQ(Header(LastText(), "Privacy"), "id");
}

// Walks a cancelled call through its two separate transactions: the CANCEL gets its own 200, then
// the INVITE gets its 487, and that 487 needs an ACK. The map entry goes with the ACK, but the
// call object lives on until the INVITE's transaction has ended.
TEST_F(Invite, CancelOfARingingCallThenTheAckOfThe487ReleasesTheCallObject) {
  const std::size_t live = sip::uak_fn_uaLiveCallObjects();
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS);
  const std::string invite = LastText();
  // A provisional response has to come first: SIP does not let a client send CANCEL before the
  // INVITE has been answered provisionally.
  ASSERT_EQ(Deliver(ResponseTo(invite, 180, "Ringing")), OVX_SUCCESS);
  ASSERT_EQ(Send(OVX_SSA_SEND_CANCEL), OVX_SUCCESS) << Log();
  const std::string cancel = LastText();
  EXPECT_EQ(cancel.substr(0, cancel.find("\r\n")), "CANCEL sip:bob@10.0.0.9:5070 SIP/2.0");
  // A CANCEL takes the number of the request it cancels, unlike the BYE, which moves on to 2.
  // Together with the equal Via and To, this lets the peer match it to the INVITE.
  EXPECT_EQ(Header(cancel, "CSeq"), "1 CANCEL");
  EXPECT_EQ(Header(cancel, "Via"), Header(invite, "Via")) << "the CANCEL names the INVITE's branch";
  EXPECT_EQ(Header(cancel, "To"), Header(invite, "To")) << "no tag";
  modules_.clear();
  ASSERT_EQ(Deliver(ResponseTo(cancel, 200, "OK")), OVX_SUCCESS);
  // Built from the INVITE and not from the CANCEL, because the 487 is the final response to the
  // INVITE's own transaction.
  ASSERT_EQ(Deliver(ResponseTo(invite, 487, "Request Terminated")), OVX_SUCCESS);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM),
            (std::vector<ovx_u16>{OVX_SSA_EV_CANCEL_ANSWER, OVX_SSA_EV_FAILURE}));
  // The ACK of a refused INVITE has its own message. It belongs to the INVITE's transaction, so it
  // keeps sequence number 1, and sending it also removes the call from the map.
  ASSERT_EQ(Send(OVX_SSA_SEND_REJECT_ACK), OVX_SUCCESS) << Log();
  const std::string ack = LastText();
  EXPECT_EQ(ack.substr(0, 4), "ACK ");
  EXPECT_EQ(Header(ack, "CSeq"), "1 ACK");
  EXPECT_EQ(Header(ack, "User-Agent"), "") << "the ACK of a refused INVITE has no User-Agent";
  EXPECT_EQ(CallCtx(), nullptr);
  // The INVITE's client transaction keeps the call object until it ends.
  Advance(32000);
  // Back at the starting count only after the 32000 ms have passed; the missing context above does
  // not yet mean that the object is gone.
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), live);
}

TEST_F(Invite, RequestsWithoutACallObjectAreDoneOrRefused) {
  // BYE and CANCEL without an SSA context: nothing to do; an ACK has nothing to acknowledge.
  EXPECT_EQ(Send(OVX_SSA_SEND_BYE), OVX_SUCCESS);
  EXPECT_EQ(Send(OVX_SSA_SEND_CANCEL), OVX_SUCCESS);
  EXPECT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_FAILURE);
  EXPECT_EQ(ecode_, OVX_SSA_ERR_DEFAULT);
  EXPECT_EQ(Send(OVX_SSA_SEND_INFO_RESP, {0, 0, 0, 200}), OVX_FAILURE);
  // Covers all four requests above: the BYE and CANCEL that returned success sent nothing either.
  EXPECT_TRUE(sent_.empty());
  // A payload naming no call of call control: the INVITE is refused.
  record_.call_id = static_cast<ovx_u16>(call_id_ + 1);
  EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_FAILURE);
  EXPECT_EQ(ecode_, OVX_SSA_ERR_DEFAULT);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(Invite, ClearingTheCallReleasesItsCallObjectAndAbortAllEmptiesTheMap) {
  const std::size_t live = sip::uak_fn_uaLiveCallObjects();
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS);
  ASSERT_NE(CallCtx(), nullptr);
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(CallCtx(), nullptr);
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), live);

  // The same call is used again without NewCall, which shows that a forced clear leaves nothing
  // behind that would block a new INVITE for it.
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS);
  // Set by hand so that the check below sees the flag being cleared, not merely never set.
  Ssa()->flags |= OVX_SSA_FLAG_DEFAULT_HDRS;
  ASSERT_EQ(Send(2326), OVX_SUCCESS);
  EXPECT_EQ(CallCtx(), nullptr);
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), live);
  EXPECT_EQ(Ssa()->flags & OVX_SSA_FLAG_DEFAULT_HDRS, 0) << "the next open of the servers adds them again";
  // The extra headers must go together with the flag. If they stayed while the flag was cleared,
  // the next open would add them a second time.
  EXPECT_TRUE(Ssa()->profile->extraHeaders.empty());
}

// Traces the sends at 0, 2000 and 6000 ms: the first wait is the line's T1 of 2000 and the next
// one is twice that, 4000. The second half repeats the call with IMS mode off, where the line's
// values are ignored.
TEST_F(Invite, LineTimersOfImsModeSetTheRetransmissionInterval) {
  Cfg()->ims_mode = 1;
  ASSERT_TRUE(Registered());
  Ssa()->line_calls[0].t1 = 2000;
  Ssa()->line_calls[0].t2 = 16000;
  // Timers B and F are 64 times T1, the usual SIP ratio: 64 * 2000 = 128000. They lie far beyond
  // the 6000 ms of the test, so the transaction does not time out in between.
  Ssa()->line_calls[0].timer_b = 128000;
  Ssa()->line_calls[0].timer_f = 128000;
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  // One millisecond short of T1. The next step of 1 ms reaches it exactly, so the pair fixes the
  // interval from both sides.
  Advance(1999);
  EXPECT_EQ(sent_.size(), 1u) << "no retransmission before the line's T1";
  Advance(1);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].text, sent_[0].text);
  Advance(4000);
  EXPECT_EQ(sent_.size(), 3u) << "doubled";

  // Outside IMS mode the toolkit's 500 ms stand.
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  NewCall();
  Cfg()->ims_mode = 0;
  // Forgets the earlier INVITE and its repeats, so the 2 expected below is the new INVITE plus its
  // first retransmission after 500 ms.
  sent_.clear();
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS);
  Advance(500);
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(Invite, TransferInviteCarriesReferredByAndTheReplacedDialog) {
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS);
  const std::string first = LastText();
  ASSERT_EQ(Deliver(ResponseTo(first, 200, "OK", "", kPeerAnswer)), OVX_SUCCESS);
  ASSERT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS);
  // Saved before NewCall, because the new call replaces call_id_ and the dialog to be replaced
  // would no longer be known.
  const ovx_u16 replaced = call_id_;
  NewCall();
  record_.replaced_call_id = replaced;
  ovx_address_st carol;
  carol.address.text = "carol@10.0.0.7";
  carol.address_type = 3;
  record_.referred_by = carol;
  // The 0x01 bit in this payload asks for Replaces; the refused case further down sends it alone.
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0x05}), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(Header(t, "Referred-By"), "<sip:carol@10.0.0.7>") << t;
  const std::string replaces = Header(t, "Replaces");
  // Replaces begins with the Call-ID of the first call, then names its tags. The to-tag is bob-1,
  // the tag the peer gave in its answer.
  EXPECT_EQ(replaces.rfind(Header(first, "Call-ID") + ";", 0), 0u) << replaces;
  EXPECT_NE(replaces.find("to-tag=bob-1"), std::string::npos) << replaces;
  EXPECT_NE(Header(t, "Call-ID"), Header(first, "Call-ID"));

  // Replaces asked for a call that has no dialog: the INVITE is refused and nothing is left.
  NewCall();
  record_.replaced_call_id = 0xFFFF;
  const std::size_t before = sent_.size();
  EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0x01}), OVX_FAILURE);
  EXPECT_EQ(sent_.size(), before);
  EXPECT_EQ(CallCtx(), nullptr);
}

// Follows an INVITE that has to wait for a TCP connection. The context already exists and is
// marked as held, although nothing has been sent; when the connection event arrives, the INVITE
// leaves on that descriptor.
TEST_F(Invite, RequestsOfACallWaitWhileItsInviteWaitsForTheConnection) {
  Cfg()->self_transport_mode = 1;
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  EXPECT_TRUE(sent_.empty()) << "the connection is being set up";
  ASSERT_EQ(opened_.size(), 1u);
  ASSERT_NE(CallCtx(), nullptr);
  EXPECT_NE(CallCtx()->flags & OVX_SSA_CTX_HELD_INVITE, 0u);
  EXPECT_EQ(CallCtx()->transport, 1);
  // A CANCEL without any context succeeds because there is nothing to end. Here a call does exist
  // but its INVITE has not left, so the request is refused and the caller learns that the call is
  // still pending.
  EXPECT_EQ(Send(OVX_SSA_SEND_CANCEL), OVX_FAILURE);
  EXPECT_EQ(ecode_, OVX_SSA_ERR_DEFAULT);
  EXPECT_NE(Log().find("CallRelatedReq received while INVITE is"), std::string::npos);
  // The connection comes up: the held INVITE goes out on it, with a TCP Via.
  ASSERT_EQ(ConnEvent(OVX_NW_API_CONNECT_SUCCESS, opened_[0], "10.0.0.9", 5070), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_EQ(sent_[0].transport, 2);
  EXPECT_EQ(sent_[0].fd, opened_[0]);
  EXPECT_EQ(Header(sent_[0].text, "Via").rfind("SIP/2.0/TCP 10.0.0.2:5062;", 0), 0u) << sent_[0].text;
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(CallCtx(), nullptr);
}

// With this transport mode there is no fallback: the failed connection becomes one event to call
// control, and the INVITE is not sent over UDP.
TEST_F(Invite, FailedConnectionOfTheHeldTcpInviteIsReported) {
  Cfg()->self_transport_mode = 1;
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  ASSERT_EQ(opened_.size(), 1u);
  modules_.clear();
  (void)ConnEvent(OVX_NW_API_CONNECT_FAILURE, opened_[0], "10.0.0.9", 5070);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{OVX_MSG_INVITE_CONN_FAILED}) << Log();
  EXPECT_TRUE(sent_.empty());
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
}

TEST_F(Invite, FailedConnectionWithUdpFallbackSendsTheInviteAsADatagram) {
  Cfg()->self_transport_mode = 2;
  // Both the configuration and the line are set to 2. The first makes the INVITE try a connection,
  // the second lets it fall back when that fails.
  line_->transport_mode = 2;  // the held INVITE's fallback follows its line
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  ASSERT_EQ(opened_.size(), 1u);
  modules_.clear();
  (void)ConnEvent(OVX_NW_API_CONNECT_FAILURE, opened_[0], "10.0.0.9", 5070);
  // A successful fallback is not reported as a failure, so call control does not notice the change
  // of transport.
  EXPECT_TRUE(ModuleMsgs(OVX_INT_MODULE_CM).empty());
  ASSERT_EQ(sent_.size(), 1u) << Log();
  EXPECT_EQ(sent_[0].transport, 1);
  // The Via has to name UDP now, since the INVITE was first meant for a connection and the peer
  // reads the transport from this header.
  EXPECT_EQ(Header(sent_[0].text, "Via").rfind("SIP/2.0/UDP ", 0), 0u) << sent_[0].text;
}


TEST_F(Invite, IdentityNamesAndDiversionOfCallControlsRecordShapeTheInvite) {
  record_.local.address.text = "carol@ims.example";
  record_.local.address_type = 3;
  record_.local_name = ovx_string_st{};
  record_.local_name->text = "Carol";
  record_.remote_name = ovx_string_st{};
  record_.remote_name->text = "Bob";
  ovx_cc_diversion_st d;
  // The counter belongs to the first entry and drops by one per entry, so the two headers carry 2
  // and 1.
  d.counter = 2;
  d.entries.push_back({"dave@10.0.0.7:5090", 3, std::string("Dave")});
  d.entries.push_back({"+4915550100", 5, std::nullopt});
  record_.ssa_diversion = d;
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(Header(t, "From").rfind("\"Carol\"<sip:carol@ims.example:5062>;tag=", 0), 0u) << Header(t, "From");
  EXPECT_EQ(Header(t, "To"), "\"Bob\"<sip:bob@10.0.0.9:5070>");
  EXPECT_EQ(Header(t, "Contact"), "\"Carol\"<sip:carol@10.0.0.2:5062>");
  // One Diversion per entry, in order, the counter lowered for each.
  ASSERT_EQ(Count(t, "Diversion"), 2) << t;
  const std::size_t first = t.find("\r\nDiversion: ");
  const std::size_t second = t.find("\r\nDiversion: ", first + 1);
  // Cuts the text between the two headers, so each address is matched with the counter in its own
  // Diversion and the order of the entries is proved too.
  EXPECT_NE(t.substr(first, second - first).find("<sip:dave@10.0.0.7>;counter= 2"), std::string::npos) << t;
  EXPECT_NE(t.substr(second).find("<tel:+4915550100>;counter= 1"), std::string::npos) << t;
  // Outside IMS mode no Privacy, whatever the call asks.
  EXPECT_EQ(Header(t, "Privacy"), "");
}

TEST_F(Invite, ImsInviteCarriesPrivacyTheCallingIdentityAndTheServiceRoute) {
  Cfg()->ims_mode = 1;
  ASSERT_TRUE(Registered({"<sip:scscf.ims.example;lr>"}));
  record_.calling_identity = ovx_address_st{};
  record_.calling_identity->address.text = "alice.work@ims.example";
  record_.calling_identity->address_type = 3;
  record_.ssa_privacy_pending = 1;
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(Header(t, "Privacy"), "id");
  EXPECT_EQ(record_.ssa_privacy_pending, 0) << "cleared once the INVITE carried it";
  EXPECT_EQ(Header(t, "P-Preferred-Identity"), "<sip:alice.work@ims.example>");
  // The line's proxy first, then the registration's Service-Route; the INVITE goes to the proxy.
  EXPECT_EQ(Header(t, "Route"), "<sip:10.0.0.1:5060;lr>,<sip:scscf.ims.example;lr>") << t;
  EXPECT_EQ(sent_.back().host, "10.0.0.1");
  EXPECT_EQ(sent_.back().port, 5060);
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);

  // An anonymous call (call control's privacy request) is hidden without a pending byte.
  NewCall();
  // Without a calling identity of its own the call falls back to the line's, so
  // P-Preferred-Identity below names alice and not alice.work.
  record_.calling_identity.reset();
  record_.privacy = 1;
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(Header(t, "Privacy"), "id");
  EXPECT_EQ(Header(t, "P-Preferred-Identity"), "<sip:alice@ims.example>");
}

// The registration's first route is already the line's proxy, so the proxy is not put in front
// once more; otherwise the INVITE would visit it twice.
TEST_F(Invite, ServiceRouteStartingAtTheProxyIsTheWholeRouteSet) {
  Cfg()->ims_mode = 1;
  ASSERT_TRUE(Registered({"<sip:10.0.0.1:5060;lr>", "<sip:scscf.ims.example;lr>"}));
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(Header(t, "Route"), "<sip:10.0.0.1:5060;lr>,<sip:scscf.ims.example;lr>") << t;
}

// The proxy named in the Service-Route and configured by address (or the other way round) is
// the same proxy once both resolve to one address; another port or address is not.
TEST_F(Invite, ServiceRouteNamingTheProxyByAnotherNameIsTheWholeRouteSet) {
  Cfg()->ims_mode = 1;
  const struct {
    const char* first;
    // True where the first route counts as the line's proxy, so the Service-Route is used
    // unchanged.
    bool proxy;
  } rows[] = {{"<sip:proxy.example:5060;lr>", true},
              {"<sip:proxy.example;lr>", true},
              {"<sip:proxy.example:5070;lr>", false},
              {"<sip:10.0.0.2:5060;lr>", false},
              {"<sip:unknown.example:5060;lr>", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.first);
    NewCall();
    // Each row registers again, because the Service-Route under test comes from the registration
    // and not from the call.
    ASSERT_TRUE(Registered({r.first, "<sip:scscf.ims.example;lr>"}));
    ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    const std::string t = LastText();
    const std::string service = std::string(r.first) + ",<sip:scscf.ims.example;lr>";
    EXPECT_EQ(Header(t, "Route"), r.proxy ? service : "<sip:10.0.0.1:5060;lr>," + service) << t;
    ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  }
}

// Two rules ask for the proxy here: a number whose URI names no host is routed through it, and IMS
// mode puts it before the Service-Route. The Route must still hold it once.
TEST_F(Invite, NumberReachedThroughTheProxyKeepsOneProxyRouteBeforeTheServiceRoute) {
  Cfg()->ims_mode = 1;
  ASSERT_TRUE(Registered({"<sip:scscf.ims.example;lr>"}));
  record_.remote.address.text = "+4912345;phone-context=ims.example";
  record_.remote.address_type = 4;
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "INVITE sip:+4912345;phone-context=ims.example SIP/2.0");
  EXPECT_EQ(Header(t, "Route"), "<sip:10.0.0.1:5060;lr>,<sip:scscf.ims.example;lr>") << t;
  EXPECT_EQ(sent_.back().host, "10.0.0.1");
}

// Differs from the other IMS tests in that nothing is registered. The refusal must leave neither a
// context in the map nor a live call object.
TEST_F(Invite, ImsInviteWithoutARegistrationOfItsIdentityIsNotSent) {
  Cfg()->ims_mode = 1;
  const std::size_t live = sip::uak_fn_uaLiveCallObjects();
  EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_FAILURE);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(CallCtx(), nullptr);
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), live);
}

ovx_string_st Text(const char* t) {
  ovx_string_st s;
  s.text = t;
  return s;
}

// Gives call control's record headers, tags and a body from the application and follows each to
// its place in the INVITE. The capability headers merge into the adapter's own, the tags change
// single header fields, and the body joins the offer in a multipart body.
TEST_F(Invite, ApplicationListsAndOwnCapabilitiesShapeTheInvite) {
  record_.ssa_api_headers.headers = {{Text("X-Share"), Text("one")},
                                     {Text("Supported"), Text("timer, norefersub")},
                                     {Text("Accept"), Text("application/sdp")},
                                     {Text("X-Order"), Text("two")}};
  // The first number selects where a tag goes: 1 is a URI parameter, 2 a URI header after a
  // question mark, 4 a parameter of the header field itself. So user=phone ends up inside the
  // angle brackets of To and cause=302 behind them.
  record_.ssa_api_tags.tags = {{1, Text("To"), Text("user=phone")},
                               {1, Text("req-uri"), Text("app=vs")},
                               {2, Text("Contact"), Text("h=1")},
                               {2, Text("From"), Text("x=1")},
                               {4, Text("To"), Text("cause=302")}};
  ovx_msg_body_st body;
  body.content_type = Text("text/plain");
  body.value = "hello";
  record_.ssa_api_bodies.bodies.push_back(body);
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(Header(t, "X-Share"), "one");
  EXPECT_EQ(Header(t, "X-Order"), "two");
  EXPECT_LT(t.find("\r\nX-Share:"), t.find("\r\nX-Order:")) << "in the application's order";
  // Supported and Accept went into the profile: the adapter's 100rel with the request's values.
  std::string supported;
  // Joins the values of all Supported lines, since the options may be spread over several. The
  // searched text is 13 characters long, so the value starts at at + 13; the search for its end
  // starts at at + 2 to skip the line break that opens the match.
  for (std::size_t at = t.find("\r\nSupported: "); at != std::string::npos; at = t.find("\r\nSupported: ", at + 1)) {
    supported += t.substr(at + 13, t.find("\r\n", at + 2) - at - 13) + ",";
  }
  EXPECT_NE(supported.find("100rel"), std::string::npos) << t;
  EXPECT_NE(supported.find("timer"), std::string::npos) << t;
  EXPECT_NE(supported.find("norefersub"), std::string::npos) << t;
  EXPECT_NE(Header(t, "Accept").find("application/sdp"), std::string::npos) << t;
  EXPECT_EQ(Count(t, "X-Share") + Count(t, "X-Order"), 2) << "no Supported or Accept as extra headers";
  // Tags: URI parameter of To, of the Request-URI, URI header of Contact, header parameter of To;
  // a URI header of From is refused and the request still goes out.
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "INVITE sip:bob@10.0.0.9:5070;app=vs SIP/2.0");
  EXPECT_EQ(Header(t, "To"), "<sip:bob@10.0.0.9:5070;user=phone>;cause=302");
  EXPECT_EQ(Header(t, "Contact"), "<sip:alice@10.0.0.2:5062?h=1>");
  EXPECT_EQ(Header(t, "From").find("x=1"), std::string::npos);
  // The offer and the application's body, as a multipart body.
  EXPECT_EQ(Header(t, "Content-Type").rfind("multipart/mixed", 0), 0u) << t;
  EXPECT_NE(t.find("\r\nm=video 6000 RTP/AVP 96\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Content-Type: text/plain\r\n\r\nhello"), std::string::npos) << t;
  // The lists are used once; the headers stay as the call's last ones.
  EXPECT_TRUE(record_.ssa_api_headers.headers.empty());
  EXPECT_TRUE(record_.ssa_api_tags.tags.empty());
  EXPECT_TRUE(record_.ssa_api_bodies.bodies.empty());
  // Of the four headers given, only the two X- ones are kept; Supported and Accept were taken out
  // for the profile.
  ASSERT_EQ(record_.ssa_last_headers.headers.size(), 2u);
  EXPECT_EQ(record_.ssa_last_headers.headers[0].name.text, "X-Share");
}

// A header parameter without a value (a feature tag) is put on as a flag.
TEST_F(Invite, AFeatureTagWithoutAValueGoesOnTheContact) {
  // The value member is left out, so the parameter is written without an equals sign, behind the
  // angle brackets because of its number 4.
  record_.ssa_api_tags.tags = {{4, Text("Contact"), Text("+g.3gpp.cs-voice")}};
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  EXPECT_EQ(Header(LastText(), "Contact"), "<sip:alice@10.0.0.2:5062>;+g.3gpp.cs-voice");
}

// The call's calling identity goes in P-Preferred-Identity with its scheme once, whether call
// control has it as a URI or as its text alone.
TEST_F(Invite, TheCallingIdentityNamesItsSchemeOnce) {
  Cfg()->ims_mode = 1;
  ASSERT_TRUE(Registered());
  // Each identity comes once with its scheme and once without, and both must give the same header.
  // Type 3 yields a sip URI in angle brackets, type 5 a plain tel URI.
  const struct {
    std::string text;
    ovx_u8 type;
    std::string ppi;
  } cases[] = {
      {"sip:alice.work@ims.example", 3, "<sip:alice.work@ims.example>"},
      {"alice.work@ims.example", 3, "<sip:alice.work@ims.example>"},
      {"tel:+4930123", 5, "tel:+4930123"},
      {"+4930123", 5, "tel:+4930123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NewCall();
    record_.calling_identity = ovx_address_st{};
    record_.calling_identity->address.text = c.text;
    record_.calling_identity->address_type = c.type;
    ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    EXPECT_EQ(Header(LastText(), "P-Preferred-Identity"), c.ppi);
    ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  }
}

// A URI header on From is dropped and the INVITE still goes out, but a URI parameter on Call-ID,
// which holds no URI, fails the whole request. Everything formed up to then is released again.
TEST_F(Invite, TagTheHeaderCannotTakeFailsTheInvite) {
  record_.ssa_api_tags.tags = {{1, Text("Call-ID"), Text("x=1")}};
  const std::size_t live = sip::uak_fn_uaLiveCallObjects();
  EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_FAILURE);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(CallCtx(), nullptr);
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), live);
}

}  // namespace
