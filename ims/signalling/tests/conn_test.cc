// The TCP connection nodes: limits, held writes and requests, connect results, purge, the
// toolkit's timers and the cutting of stream data into messages.
#include <array>
#include <cstring>

#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/sip_text.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/src/sic.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/receive.h"

namespace {

// Fixture that drives the connection nodes from both sides: toolkit callbacks and direct SSA calls
// on one, network events through ConnEvent and Deliver on the other. Results are read from the
// node table and from the harness's records of opened and closed sockets, sent texts and consumed
// bytes.
class ConnTest : public SignallingHarness {
 public:
  void SetUp() override {
    SignallingHarness::SetUp();
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    // Runs after the configuration init. The pdb_ prepared here is shared by the direct calls of a
    // test, so ctx, conn and the peer fields must be set before a call that reads them.
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, &msg_, &pdb_), OVX_SUCCESS);
    msg_.glb_pdb = &glb_;
  }
  void TearDown() override {
    // Drops the call objects while the harness's state still stands. Left to the destructor, they
    // would go only after the base TearDown had run.
    calls_.clear();
    SignallingHarness::TearDown();
  }

  // A call object whose UAC transaction holds an INVITE to 10.0.0.1:5060, with its SSA context.
  ovx_ssa_ctx_st* MakeCall(const std::string& method = "INVITE") {
    sip::Ref<sip::Uak_st_callObject> co;
    sip::Uak_st_error err;
    EXPECT_EQ(sip::uak_ivk_uaInitCall(&co, &err), 1);
    EXPECT_EQ(sip::uak_ivk_uaInitAppData(&co->appData, &err), 1);
    EXPECT_EQ(sip::uak_ivk_uaInitTransaction(&co->uacTransaction, &err), 1);
    co->uacTransaction->lastMessage = Decode(Request(method, "sip:alice@10.0.0.1", "", "TCP"));
    co->uacTransaction->destInfo = sip::make<sip::Uak_st_transportInfo>();
    co->uacTransaction->destInfo->address = "10.0.0.1";
    co->uacTransaction->destInfo->port = 5060;
    auto* ctx = new ovx_ssa_ctx_st;
    ovx_ssa_init_ctx(&pdb_, ctx);
    // The context and the call object refer to each other, and this side is a raw pointer. The
    // reference kept in calls_ is what keeps the call object alive for the rest of the test.
    ctx->call_object = co.get();
    // Transport 1 goes with the TCP Via of the message above. A test that wants UDP has to change
    // both, as the line timer test does.
    ctx->transport = 1;
    ctx->flags |= OVX_SSA_CTX_CONNECT_FIRST;
    co->appData->data = ctx;
    calls_.push_back(co);
    return ctx;
  }

  // Starts an outgoing connect for the call's INVITE. The flag is preset to 1, so a 0 afterwards
  // proves that the attempt wrote it: 0 means the request has to wait or has failed, 1 that it can
  // go out at once. What the caller had in the flag does not matter.
  ovx_return_t Attempt(ovx_ssa_ctx_st* ctx, ovx_u8* now) {
    pdb_.ctx = ctx;
    pdb_.peer_host = "10.0.0.1";
    pdb_.peer_port = 5060;
    *now = 1;
    return AttemptOutOfDlgConnect(&pdb_, ctx->call_object, ctx->call_object->uacTransaction.get(), nullptr, now);
  }

  // Passes text to the toolkit's send callback as stream data, with the node identified by its
  // socket alone. Returns 1 when the text was sent or held and 0 when it was refused. Callers pass
  // temporaries that are gone after the call, so a held text comes out right only if it was
  // copied.
  int Write(ovx_ssa_ctx_st* ctx, const std::string& text, ovx_u16 fd) {
    sip::Uak_st_transportInfo dest;
    dest.socket = fd;
    sip::Uak_st_error err;
    return sip::uak_cbk_uaSendMsgOnNetwork(ctx->call_object, text.data(), text.size(), &dest, sip::kSendStream, &err);
  }

  ovx_internal_msg_st msg_;
  ovx_ssa_pdb_st pdb_;
  // Owns the call objects that the contexts point to.
  std::vector<sip::Ref<sip::Uak_st_callObject>> calls_;
};

TEST_F(ConnTest, EleventhConnectAndEleventhAcceptAreRefused) {
  for (int i = 0; i < 10; ++i) {
    ovx_u8 now = 1;
    ASSERT_EQ(Attempt(MakeCall(), &now), OVX_SUCCESS) << i;
    EXPECT_EQ(now, 0);
  }
  // The ten connects stay pending, so they occupy the whole node table.
  EXPECT_EQ(OpenNodes(), 10u);
  ovx_ssa_ctx_st* eleventh = MakeCall();
  ovx_u8 now = 1;
  EXPECT_EQ(Attempt(eleventh, &now), OVX_FAILURE);
  EXPECT_EQ(now, 0);
  // A refused attempt also takes back the connect-first mark, so the context no longer asks for a
  // connection it cannot get.
  EXPECT_EQ(eleventh->flags & OVX_SSA_CTX_CONNECT_FIRST, 0u);
  // Still ten: no socket was opened for the attempt that found no node.
  EXPECT_EQ(opened_.size(), 10u);
  EXPECT_NE(Log().find("\n[SSA]:NoAvailableTCPDataNode"), std::string::npos);
  // Incoming connections draw on the same table, so a full table refuses them too.
  EXPECT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 90), OVX_FAILURE);
  EXPECT_NE(Log().find("\n[SSA]:CannotAccomodateNewConnectionNow"), std::string::npos);
}

TEST_F(ConnTest, PeersCannotTakeTheNodesThePhoneNeedsForItsOwnRequests) {
  // Incoming connections may take eight of the ten nodes: after this loop fills their share, the
  // two own connects below bring the count to ten. Sockets 100 to 107 are accepted and 120 is
  // refused although two nodes are still free.
  for (ovx_u16 fd = 100; fd < 100 + OVX_SSA_MAX_INCOMING; ++fd) ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, fd), OVX_SUCCESS);
  EXPECT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 120), OVX_FAILURE);
  EXPECT_NE(Log().find("\n[SSA]:CannotAccomodateNewConnectionNow"), std::string::npos);
  ovx_u8 now = 1;
  EXPECT_EQ(Attempt(MakeCall(), &now), OVX_SUCCESS);
  EXPECT_EQ(Attempt(MakeCall(), &now), OVX_SUCCESS);
  EXPECT_EQ(OpenNodes(), 10u);
}

TEST_F(ConnTest, TwoWritesWhileConnectingGoOutInOrderAndAThirdIsRefused) {
  ovx_ssa_ctx_st* ctx = MakeCall();
  ovx_u32 node = 0;
  // The node is built by hand instead of through Attempt, so that no INVITE is held and the texts
  // written below are the only data waiting.
  ASSERT_EQ(ovx_ssa_alloc_conn_node(&pdb_, &node), OVX_SUCCESS);
  pdb_.conn = node;
  // Writes at most 18 characters and the terminating zero.
  std::snprintf(Ssa()->nodes[node].host, 19, "%s", "10.0.0.1");
  Ssa()->nodes[node].port = 5060;
  // The harness's connect does not complete at once by default, which leaves the node connecting
  // until the event below.
  ASSERT_EQ(ovx_ssa_run_conn_fsm(&pdb_, OVX_CONN_EV_CONNECT), OVX_SUCCESS);
  ASSERT_EQ(Ssa()->nodes[node].state, OVX_CONN_CONNECTING);
  const ovx_u16 fd = Ssa()->nodes[node].fd;
  EXPECT_EQ(Write(ctx, "first", fd), 1);
  EXPECT_EQ(Write(ctx, "second", fd), 1);
  // A connecting node holds two writes. The third is refused with 0 rather than replacing an
  // earlier one.
  EXPECT_EQ(Write(ctx, "third", fd), 0);
  EXPECT_NE(Log().find("\n[SSA]:NoFreeLocation found in pdu ptr array"), std::string::npos);
  EXPECT_TRUE(sent_.empty());
  // Connect success flushes the held writes in the order they were made, before any later write
  // can go out.
  ASSERT_EQ(ConnEvent(OVX_NW_API_CONNECT_SUCCESS, fd), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].text, "first");
  EXPECT_EQ(sent_[1].text, "second");
  EXPECT_EQ(sent_[0].transport, 2);
  EXPECT_EQ(sent_[0].fd, fd);
  EXPECT_EQ(Ssa()->nodes[node].state, OVX_CONN_CONNECTED);
  // Connected: a write goes out at once.
  EXPECT_EQ(Write(ctx, "fourth", fd), 1);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[2].text, "fourth");
}

TEST_F(ConnTest, ImmediateConnectSendsAtOnceAndAHeldInviteGoesOutOnConnectSuccess) {
  // With result 1 the connect is complete on return, so the node is connected straight away and no
  // INVITE is held.
  connect_result_ = 1;
  ovx_ssa_ctx_st* quick = MakeCall();
  ovx_u8 now = 0;
  ASSERT_EQ(Attempt(quick, &now), OVX_SUCCESS);
  EXPECT_EQ(now, 1);
  EXPECT_EQ(Ssa()->nodes[quick->conn].state, OVX_CONN_CONNECTED);
  EXPECT_EQ(quick->flags & OVX_SSA_CTX_HELD_INVITE, 0u);
  EXPECT_EQ(quick->call_object->uacTransaction->socketKind, 2u);

  // With result 221 the connect is still under way: the attempt succeeds, but the INVITE is held
  // in the context until the network reports the outcome.
  connect_result_ = 221;
  ovx_ssa_ctx_st* held = MakeCall();
  ASSERT_EQ(Attempt(held, &now), OVX_SUCCESS);
  EXPECT_EQ(now, 0);
  EXPECT_NE(held->flags & OVX_SSA_CTX_HELD_INVITE, 0u);
  const ovx_u16 fd = Ssa()->nodes[held->conn].fd;
  // A call-related request of the call is refused while its INVITE waits.
  ovx_call_ctx_st call;
  held->call_ctx = &call;
  // The map ties the call context to its SSA context. The request below carries just the call
  // context, through the global block, so without this entry the waiting INVITE could not be
  // found.
  ASSERT_EQ(ovx_ssa_add_callid_callobj_map(&pdb_, held), OVX_SUCCESS);
  glb_.current_call_ctx = &call;
  ovx_internal_msg_st bye;
  bye.msg_id = 2221;
  bye.glb_pdb = &glb_;
  EXPECT_EQ(ovx_ssa_process_mesg(&bye), OVX_FAILURE);
  EXPECT_EQ(bye.ecode, OVX_SSA_ERR_DEFAULT);
  EXPECT_NE(Log().find("CallRelatedReq received while INVITE is"), std::string::npos);
  // Cleared before the network event, which does not belong to a request of this call.
  glb_.current_call_ctx = nullptr;

  ASSERT_EQ(ConnEvent(OVX_NW_API_CONNECT_SUCCESS, fd), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].transport, 2);
  EXPECT_EQ(sent_[0].fd, fd);
  // rfind with position 0 tests for a prefix: the held text must begin with this request line.
  EXPECT_EQ(sent_[0].text.rfind("INVITE sip:alice@10.0.0.1 SIP/2.0\r\n", 0), 0u);
  EXPECT_EQ(held->flags & OVX_SSA_CTX_HELD_INVITE, 0u);
  // The map entry refers to a call context that is local to this test, so it is removed before
  // that goes out of scope.
  ovx_ssa_remove_from_map(Ssa(), held);
}

TEST_F(ConnTest, ConnectFailureRevertsToUdpWithANewViaInModeTwoAndReportsInModeOne) {
  // In mode 2 a failed TCP connect falls back to UDP; mode 1, used further down, has no fallback.
  Cfg()->self_transport_mode = 2;
  ovx_ssa_ctx_st* ctx = MakeCall();
  ovx_u8 now = 0;
  ASSERT_EQ(Attempt(ctx, &now), OVX_SUCCESS);
  const ovx_u16 fd = Ssa()->nodes[ctx->conn].fd;
  EXPECT_EQ(ConnEvent(OVX_NW_API_CONNECT_FAILURE, fd), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  // Transport 1 is the datagram send, against 2 for the stream sends in the tests above.
  EXPECT_EQ(sent_[0].transport, 1);
  EXPECT_EQ(sent_[0].host, "10.0.0.1");
  EXPECT_EQ(sent_[0].port, 5060);
  // The message was built with a TCP Via, so the fallback has to write a new one that names UDP.
  // The next check makes sure no trace of TCP is left in the text.
  EXPECT_NE(sent_[0].text.find("Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK-INVITE\r\n"), std::string::npos);
  EXPECT_EQ(sent_[0].text.find("SIP/2.0/TCP"), std::string::npos);
  EXPECT_EQ(ctx->reverted, 1);
  EXPECT_EQ(OpenNodes(), 0u);
  // The socket of the failed attempt is closed, not left open.
  EXPECT_EQ(closed_, std::vector<ovx_u16>{fd});

  Cfg()->self_transport_mode = 1;
  ovx_ssa_ctx_st* strict = MakeCall();
  ASSERT_EQ(Attempt(strict, &now), OVX_SUCCESS);
  const ovx_u16 fd2 = Ssa()->nodes[strict->conn].fd;
  (void)ConnEvent(OVX_NW_API_CONNECT_FAILURE, fd2);
  // The count stays at the one send of the first half: in mode 1 nothing goes out over UDP, and
  // the call module is told of the failure instead.
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{OVX_MSG_INVITE_CONN_FAILED});
  EXPECT_EQ(OpenNodes(), 0u);
  EXPECT_EQ(closed_.back(), fd2);
}

TEST_F(ConnTest, ToolkitCloseIsRefusedWhileALiveContextConnects) {
  ovx_ssa_ctx_st* ctx = MakeCall();
  ovx_u8 now = 0;
  ASSERT_EQ(Attempt(ctx, &now), OVX_SUCCESS);
  const ovx_u16 fd = Ssa()->nodes[ctx->conn].fd;
  // The callback returns nothing, so a refusal shows only in the node staying open and no socket
  // being closed.
  sip::uak_cbk_uaCloseSocket(fd, 2);
  EXPECT_EQ(OpenNodes(), 1u);
  EXPECT_TRUE(closed_.empty());
  // Once the context is marked released nothing waits for the connection any more, and the same
  // close call now takes effect.
  ctx->flags |= OVX_SSA_CTX_RELEASED;
  sip::uak_cbk_uaCloseSocket(fd, 2);
  EXPECT_EQ(OpenNodes(), 0u);
  EXPECT_EQ(closed_, std::vector<ovx_u16>{fd});
}

TEST_F(ConnTest, IdleIncomingConnectionIsPurgedAfterTwoQuietPeriods) {
  ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 70), OVX_SUCCESS);
  ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 71), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_start_purge_timer(&pdb_), OVX_SUCCESS);
  // The purge period is 70 s. At 69 s nothing has happened; the expiry at 70 s, passed by the next
  // advance, marks both quiet connections idle but closes neither.
  Advance(69000);
  EXPECT_EQ(Ssa()->nodes[0].state, OVX_CONN_INCOMING);
  Advance(2000);
  EXPECT_EQ(Ssa()->nodes[0].state, OVX_CONN_IDLE);
  EXPECT_EQ(Ssa()->nodes[1].state, OVX_CONN_IDLE);
  // Traffic on the first between the expiries keeps it.
  (void)Deliver(Request("OPTIONS", "sip:alice@10.0.0.2", "", "TCP"), true, 70);
  EXPECT_EQ(Ssa()->nodes[0].state, OVX_CONN_INCOMING);
  // The clock goes from 71 s to 141 s, past the expiry at 140 s. Socket 71, idle since the first
  // expiry, is closed; socket 70, woken by the message, is only marked idle again.
  Advance(70000);
  EXPECT_EQ(closed_, std::vector<ovx_u16>{71});
  EXPECT_EQ(Ssa()->nodes[0].state, OVX_CONN_IDLE);
  // The expiry at 210 s finds socket 70 still idle and closes it, which also shows that the timer
  // restarts itself after an expiry.
  Advance(70000);
  EXPECT_EQ(closed_, (std::vector<ovx_u16>{71, 70}));
  EXPECT_EQ(OpenNodes(), 0u);
  EXPECT_NE(Log().find("[SSA]:PurgeTimerRestartedSuccessfully!!\n"), std::string::npos);
}

TEST_F(ConnTest, ToolkitTimersKeepTheirEntryUntilTheHandleIsFreed) {
  ovx_ssa_ctx_st* ctx = MakeCall();
  int fired = 0;
  // The callback is a lambda without captures, so it reaches the test's counter through a static
  // pointer.
  static int* counter = nullptr;
  counter = &fired;
  sip::Uak_st_timerHandle handle = 0;
  sip::Uak_st_error err;
  ASSERT_EQ(sip::uak_cbk_uaStartTimer(500, 1, &fired, ctx, [](void*) { return ++*counter; }, &handle, &err), 1);
  ASSERT_EQ(ctx->timers.size(), 1u);
  void* data = nullptr;
  // Stopping hands back the data pointer given at the start but keeps the timer's entry in the
  // context. The entry goes when the handle is freed, so a stop has to be followed by a free.
  ASSERT_EQ(sip::uak_cbk_uaStopTimer(handle, &data, &err), 1);
  EXPECT_EQ(data, &fired);
  EXPECT_EQ(ctx->timers.size(), 1u);
  sip::uak_cbk_uaFreeTimerHandle(handle);
  EXPECT_TRUE(ctx->timers.empty());
  ASSERT_EQ(sip::uak_cbk_uaStartTimer(500, 1, &fired, ctx, [](void*) { return ++*counter; }, &handle, &err), 1);
  // Twice the 500 ms period passes, and a count of 1 shows that the timer fires once and does not
  // repeat.
  Advance(1000);
  EXPECT_EQ(fired, 1);
  // A timer that has fired still needs its handle freed, just like a stopped one.
  sip::uak_cbk_uaFreeTimerHandle(handle);
}

TEST_F(ConnTest, StreamDataIsCutIntoMessagesAndOnlyWholeOnesAreConsumed) {
  ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 60), OVX_SUCCESS);
  const std::string a = Request("OPTIONS", "sip:alice@10.0.0.2", "", "TCP", "", "a@x");
  const std::string b = Request("OPTIONS", "sip:alice@10.0.0.2", "", "TCP", "", "b@x");
  // Both messages arrive in one delivery. Each must be cut off at its own end and consumed
  // separately, so two entries with the exact sizes are expected and not one with the sum.
  ASSERT_EQ(Deliver(a + b, true, 60), OVX_SUCCESS);
  ASSERT_EQ(consumed_.size(), 2u) << Log();
  EXPECT_EQ(consumed_[0], std::make_pair(ovx_u16{60}, a.size()));
  EXPECT_EQ(consumed_[1], std::make_pair(ovx_u16{60}, b.size()));
  ASSERT_EQ(sent_.size(), 2u);  // both answered (no application: 503)
  EXPECT_NE(sent_[0].text.find("Call-ID: a@x"), std::string::npos);
  EXPECT_NE(sent_[1].text.find("Call-ID: b@x"), std::string::npos);

  // A message cut in the middle stays in the socket until the rest has come.
  consumed_.clear();
  sent_.clear();
  ASSERT_EQ(Deliver(a.substr(0, a.size() / 2), true, 60), OVX_SUCCESS);
  EXPECT_TRUE(consumed_.empty());
  EXPECT_TRUE(sent_.empty());
  // The whole message is delivered again, not just its second half: the first look consumed
  // nothing, so the next one sees the data from the beginning.
  ASSERT_EQ(Deliver(a, true, 60), OVX_SUCCESS);
  ASSERT_EQ(consumed_.size(), 1u);
  EXPECT_EQ(consumed_[0].second, a.size());

  // The same cut text over UDP is a decode failure, answered with nothing for an OPTIONS.
  sent_.clear();
  ASSERT_EQ(Deliver(a.substr(0, a.size() / 2)), OVX_SUCCESS);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ConnTest, IncompleteMessageFillingTheReceiveBufferClosesTheConnection) {
  ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 61), OVX_SUCCESS);
  std::string big = Request("MESSAGE", "sip:alice@10.0.0.2", "", "TCP");
  // 17 is the length of "Content-Length: 0". The new length must stay larger than any body that
  // fits below the peek limit, otherwise the message would be complete and the test would check
  // nothing.
  big.replace(big.find("Content-Length: 0"), 17, "Content-Length: 20000");
  // Pads the text to one byte below the peek limit, which already counts as a full buffer. More
  // data could not be seen, so waiting for the rest would never end.
  big.append(OVX_SSA_PEEK_LIMIT - 1 - big.size(), 'x');
  ASSERT_EQ(Deliver(big, true, 61), OVX_SUCCESS);
  EXPECT_EQ(closed_, std::vector<ovx_u16>{61});
  EXPECT_EQ(OpenNodes(), 0u);
  EXPECT_TRUE(consumed_.empty());
}

}  // namespace

namespace {

TEST_F(ConnTest, ToolkitSocketCallbacksOpenConnectAndResolve) {
  // The toolkit asks with kind 1 for the stream socket of a connection, otherwise a datagram one.
  const std::int32_t fd = sip::uak_cbk_uaOpenSocket(1);
  ASSERT_GE(fd, 0);
  EXPECT_GE(sip::uak_cbk_uaOpenSocket(2), 0);
  EXPECT_EQ(socket_kinds_, (std::vector<ovx_u8>{1, 0}));

  connect_result_ = 221;
  ASSERT_EQ(sip::uak_cbk_uaConnectSocket(fd, 2, "10.0.0.1", 5062), 1);
  ASSERT_EQ(OpenNodes(), 1u);
  const ovx_ssa_conn_node_st& n = Ssa()->nodes[0];
  EXPECT_EQ(n.fd, fd);
  EXPECT_STREQ(n.host, "10.0.0.1");
  EXPECT_EQ(n.port, 5062);
  EXPECT_EQ(n.state, OVX_CONN_CONNECTING);
  // A connection opened by the toolkit itself belongs to no call, so its node has no context.
  EXPECT_EQ(n.ctx, nullptr);
  // The node is still connecting, yet the answer is 1: the callback tells whether the socket has a
  // node, not whether the connect is finished. An unknown or negative socket gives 0.
  EXPECT_EQ(sip::uak_cbk_uaIsConnected(fd), 1);
  EXPECT_EQ(sip::uak_cbk_uaIsConnected(fd + 100), 0);
  EXPECT_EQ(sip::uak_cbk_uaIsConnected(-1), 0);

  // A connect the environment refuses frees its node and closes its socket.
  connect_result_ = 5;
  const std::int32_t other = sip::uak_cbk_uaOpenSocket(1);
  EXPECT_EQ(sip::uak_cbk_uaConnectSocket(other, 2, "10.0.0.2", 5060), 0);
  // The one open node is the first connection's; the refused connect has given its own back.
  EXPECT_EQ(OpenNodes(), 1u);
  EXPECT_EQ(closed_, std::vector<ovx_u16>{static_cast<ovx_u16>(other)});
  // An address that cannot be a node's host text is refused.
  EXPECT_EQ(sip::uak_cbk_uaConnectSocket(other, 2, "a-host-name-longer-than-the-node-text", 5060), 0);
  EXPECT_NE(Log().find("\n[SSA]:ConnDbNodeAllocationFailure"), std::string::npos);

  std::string address;
  sip::Uak_st_error err;
  EXPECT_EQ(sip::uak_cbk_uaResolveHostName("proxy.example", &address, &err), 1);
  EXPECT_EQ(address, "10.0.0.1");
  // A failed lookup returns 0 and puts its reason in the error record.
  EXPECT_EQ(sip::uak_cbk_uaResolveHostName("nowhere.example", &address, &err), 0);
  EXPECT_EQ(err.code, 2013u);
  std::string name;
  EXPECT_EQ(sip::uak_cbk_uaGetHostName(&name, &err), 1);
  EXPECT_EQ(name, "phone.test");
}

TEST_F(ConnTest, AConnectionBeyondTheIncomingLimitIsClosed) {
  // Takes the whole incoming share, so the next connection is refused by that limit while the node
  // table itself still has room.
  for (ovx_u16 fd = 80; fd < 80 + OVX_SSA_MAX_INCOMING; ++fd) ASSERT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, fd), OVX_SUCCESS);
  EXPECT_EQ(ConnEvent(OVX_NW_API_OPEN_CONN_IND, 99), OVX_FAILURE);
  EXPECT_EQ(closed_, std::vector<ovx_u16>{99});
  EXPECT_EQ(OpenNodes(), OVX_SSA_MAX_INCOMING);
}

}  // namespace

namespace {

// The line's SIP timers in IMS mode: an INVITE of line 0 sent over UDP is repeated after the
// line's T1, at doubling intervals, until its Timer B ends the transaction; the other slots follow
// the line's T2 and Timer F and derive from its T1.
TEST_F(ConnTest, LineTimersOfImsModeDriveTheRetransmissionsOfTheLinesRequests) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  // Values unlike the layer's own, so that a copy sent at the wrong moment shows which set was
  // used. With T1 at 1000 the copies fall at 1000, 1000 + 2000 = 3000 and 3000 + 4000 = 7000; the
  // next would be at 15000, after Timer B at 9000. The 4000 step also shows that T2 does not cap
  // the intervals of an INVITE.
  line->sip_t1_ms = 1000;
  line->sip_t2_ms = 2000;
  // Entry 0 is the INVITE transaction's timeout and ends up in timer slot 2; entry 1 is the one
  // for other requests and ends up in slot 6.
  line->txn_timeout_ms[0] = 9000;
  line->txn_timeout_ms[1] = 7000;
  // One combination of IMS mode and line. The line's timers apply only when the mode is on and the
  // line is valid; the other two rows expect the layer's T1 of 500 ms and its end at 32000 ms.
  struct Case {
    const char* name;
    ovx_u8 ims;
    ovx_u8 line;
    std::vector<std::uint64_t> sends;  // ms after the first send at which a copy goes out
    std::uint64_t end;                 // Timer B
  };
  const Case cases[] = {
      {"the line's timers", 1, 0, {1000, 3000, 7000}, 9000},
      {"outside IMS mode the layer's", 0, 0, {500, 1500, 3500, 7500, 15500, 31500}, 32000},
      {"no line: the layer's", 1, OVX_INVALID_LINE, {500, 1500, 3500, 7500, 15500, 31500}, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cfg()->ims_mode = c.ims;
    ovx_ssa_ctx_st* ctx = MakeCall();
    // Turns the TCP call from MakeCall into a UDP one. The flag, the transport and the message's
    // Via have to change together, because a stream connection would hold the INVITE instead of
    // sending it.
    ctx->flags &= ~OVX_SSA_CTX_CONNECT_FIRST;
    ctx->transport = 0;
    ctx->line_id = c.line;
    sip::Uak_st_callObject* co = ctx->call_object;
    co->uacTransaction->lastMessage = Decode(Request("INVITE", "sip:alice@10.0.0.1"));
    co->uacTransaction->destInfo->scheme = 1;
    sip::Uak_st_error err;
    // MakeCall sets up just the application data and the UAC transaction; the full dispatch is
    // given the common info and the UAS transaction as well.
    ASSERT_EQ(sip::uak_ivk_uaInitCommonInfo(&co->commonInfo, &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaInitTransaction(&co->uasTransaction, &err), 1);
    sent_.clear();
    pdb_.ctx = ctx;
    ASSERT_EQ(ovx_ssa_initiate_dispatch_seq(&pdb_, co, co->uacTransaction->lastMessage.get()), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u) << Log();
    std::uint64_t now = 0;
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      // Stops 1 ms short of the expected time, checks that nothing has gone out, then takes the
      // last step. In the first row the advances are 999 and 1, 1999 and 1, 3999 and 1, which pins
      // each copy to its millisecond.
      Advance(c.sends[i] - now - 1);
      EXPECT_EQ(sent_.size(), 1 + i) << "nothing before " << c.sends[i];
      Advance(1);
      now = c.sends[i];
      EXPECT_EQ(sent_.size(), 2 + i) << "a copy at " << c.sends[i];
    }
    Advance(c.end - now);
    // A long wait after Timer B. A transaction still alive would send more copies in this time,
    // here or into the next row's count.
    Advance(60000);
    EXPECT_EQ(sent_.size(), 1 + c.sends.size()) << "the transaction ended at Timer B";
  }

  // Every slot the line sets, for a message of the line's call.
  Cfg()->ims_mode = 1;
  ovx_call_ctx_st call;
  call.line_id = 0;
  ovx_ssa_ctx_st ctx;
  ovx_ssa_init_ctx(&pdb_, &ctx);
  // Here the line is found through the call context, whereas the loop above set the line id in the
  // SSA context.
  ctx.call_ctx = &call;
  pdb_.ctx = &ctx;
  sip::Uak_st_eventContext ev;
  ovx_ssa_apply_line_record_timers(&pdb_, &ev);
  // One bit per slot that is set: 0x7E7 is bits 0 to 2 and 5 to 10. Bits 3 and 4 stay clear, so
  // those slots keep the layer's values.
  EXPECT_EQ(ev.timerOverrideMask, 0x7E7u);
  // Slots 0, 1, 2 and 6 are the line's own values; the others are computed. Slots 7 and 9, for
  // example, are 64 times T1: 64 * 1000 = 64000.
  const std::pair<int, std::uint32_t> slots[] = {{0, 1000}, {1, 2000},  {2, 9000},  {5, 65000}, {6, 7000},
                                                 {7, 64000}, {8, 17000}, {9, 64000}, {10, 17000}};
  for (const auto& [slot, ms] : slots) EXPECT_EQ(ev.timerOverrides[slot], ms) << slot;
  // A line value 0 keeps the layer's for its slot.
  line->sip_t2_ms = 0;
  sip::Uak_st_eventContext partial;
  ovx_ssa_apply_line_record_timers(&pdb_, &partial);
  // 0x7E7 without bit 1, the T2 slot. The other bits stay set, so a missing T2 does not disturb
  // the rest.
  EXPECT_EQ(partial.timerOverrideMask, 0x7E5u);
}

}  // namespace

namespace {

// Adds the messages that open and close the servers to the connection fixture, along with helpers
// that set a line's own address and read back the default transport.
class ServersTest : public ConnTest {
 public:
  // Sends one internal message with a byte payload. An open request carries the mode and then the
  // line, a close request the line alone. The vector is taken by value, so its bytes stay valid
  // until the call returns.
  ovx_return_t Servers(ovx_u16 id, std::vector<ovx_u8> payload) {
    ovx_internal_msg_st m;
    m.msg_id = id;
    m.glb_pdb = &glb_;
    m.payload = payload.data();
    return ovx_ssa_process_mesg(&m);
  }
  // Returns null for a line that does not exist, so callers assert on the result before using it.
  ovx_line_data_st* Line(ovx_u8 id) {
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    return ovx_dbm_fetch_line_data(&glb_, id, &line, &ecode) == OVX_SUCCESS ? line : nullptr;
  }
  // Gives an empty string while the profile has no default transport.
  std::string DefaultHost() {
    const auto& t = Ssa()->profile->transport;
    return t ? t->address : std::string();
  }
  // Also resets the port, so a test that needs a certain port has to set it after this call.
  static void Ipv4(ovx_transport_addr_st* a, std::array<ovx_u8, 4> octets) {
    a->type = OVX_TRANSPORT_ADDR_IPV4;
    a->ipv4 = octets;
    a->port = 0;  // a port the system picks
  }
};

// Servers per line: 2318 opens them on the line's own address and keeps their slots in the line
// record, 2319 closes that line's; the configuration's slots stay as they are.
TEST_F(ServersTest, PerLineServersOpenOnTheLinesAddressAndKeepTheirSlotsInTheLine) {
  Cfg()->per_line_transport = 2;
  Cfg()->self_port = 5999;
  ovx_line_data_st* line = Line(0);
  ASSERT_NE(line, nullptr);
  Ipv4(&line->self_addr, {127, 0, 0, 1});
  // Copied before the open, because the last checks compare the configuration's slots with what
  // they held then.
  const ovx_u16 before[3] = {Cfg()->per_mode_transport[0], Cfg()->per_mode_transport[1], Cfg()->per_mode_transport[2]};
  ASSERT_EQ(Servers(OVX_INT_MSG_OPEN_NW_SERVERS, {2, 0}), OVX_SUCCESS) << Log();
  // A slot of 10 means no server, and a value below 10 is an open one. Mode 2 opens the first two
  // slots and leaves the third at 10.
  EXPECT_LT(line->server_slots[0], 10);
  EXPECT_LT(line->server_slots[1], 10);
  EXPECT_EQ(line->server_slots[2], 10);
  EXPECT_EQ(line->servers_open, 1);
  EXPECT_EQ(DefaultHost(), "127.0.0.1");
  EXPECT_NE(Ssa()->purge_block, nullptr) << "TCP starts the purge timer";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Cfg()->per_mode_transport[i], before[i]);
  // An unknown line opens nothing.
  EXPECT_EQ(Servers(OVX_INT_MSG_OPEN_NW_SERVERS, {0, 30}), OVX_FAILURE);
  EXPECT_EQ(Servers(OVX_INT_MSG_CLOSE_NW_SERVERS, {0}), OVX_SUCCESS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(line->server_slots[i], 10);
  EXPECT_EQ(line->servers_open, 0);
}

// An own address of 0.0.0.0 opens the servers on the device's address (its host name resolved);
// when the lookup fails nothing opens.
TEST_F(ServersTest, AnOwnAddressOfZerosOpensOnTheDevicesAddress) {
  Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  // The address type stays IPv4, so the address counts as configured and its zeros are what select
  // the device's address.
  std::memset(Cfg()->self_addr, 0, 4);
  Cfg()->self_port = 0;
  ASSERT_EQ(Servers(OVX_INT_MSG_OPEN_NW_SERVERS, {0, 0}), OVX_SUCCESS) << Log();
  EXPECT_EQ(DefaultHost(), "127.0.0.1");
  EXPECT_LT(Cfg()->per_mode_transport[0], 10);
  ASSERT_EQ(Servers(OVX_INT_MSG_CLOSE_NW_SERVERS, {0}), OVX_SUCCESS);
  EXPECT_EQ(Cfg()->per_mode_transport[0], 10);

  // The same per line.
  Cfg()->per_line_transport = 2;
  ovx_line_data_st* line = Line(0);
  ASSERT_NE(line, nullptr);
  Ipv4(&line->self_addr, {0, 0, 0, 0});
  ASSERT_EQ(Servers(OVX_INT_MSG_OPEN_NW_SERVERS, {0, 0}), OVX_SUCCESS) << Log();
  EXPECT_LT(line->server_slots[0], 10);
  ASSERT_EQ(Servers(OVX_INT_MSG_CLOSE_NW_SERVERS, {0}), OVX_SUCCESS);

  // A device name that does not resolve.
  ovx_ssa_env_st env = ovx_ssa_env();
  // The name itself is delivered with success, so the failure has to come from resolving it.
  env.host_name = [](std::string* name) -> ovx_return_t {
    *name = "nowhere.test";
    return OVX_SUCCESS;
  };
  // A second copy, taken before the change, to put the environment back. The check in between is
  // an EXPECT, which does not leave the test, so the restore is reached even when it fails.
  const ovx_ssa_env_st saved = ovx_ssa_env();
  ovx_ssa_set_env(&env);
  EXPECT_EQ(Servers(OVX_INT_MSG_OPEN_NW_SERVERS, {0, 0}), OVX_FAILURE);
  ovx_ssa_set_env(&saved);
  EXPECT_NE(Log().find("\n[SSA]:Failure in GetHostIp"), std::string::npos);
  EXPECT_EQ(line->server_slots[0], 10);
}

// Servers per line: a request of a call sets its line's own address and port as the default
// transport first; a line without one refuses the request.
TEST_F(ServersTest, ACallsRequestGoesOutFromItsLinesOwnAddress) {
  Cfg()->per_line_transport = 2;
  ovx_line_data_st* line = Line(0);
  ASSERT_NE(line, nullptr);
  Ipv4(&line->self_addr, {10, 0, 0, 7});
  line->self_addr.port = 5080;
  ovx_call_ctx_st call;
  call.line_id = 0;
  glb_.current_call_ctx = &call;
  // The request carries no line of its own; it is found through the current call context in the
  // global block.
  EXPECT_EQ(Servers(OVX_INT_MSG_FORCED_CALL_CLEAR, {}), OVX_SUCCESS) << Log();
  EXPECT_EQ(DefaultHost(), "10.0.0.7");
  EXPECT_EQ(Ssa()->profile->transport->port, 5080);

  // Zeros count as no address here and the request is refused, unlike opening servers, where they
  // select the device's address.
  Ipv4(&line->self_addr, {0, 0, 0, 0});
  EXPECT_EQ(Servers(OVX_INT_MSG_FORCED_CALL_CLEAR, {}), OVX_FAILURE);
  EXPECT_NE(Log().find("\n[SSA]:No own address of the request's line"), std::string::npos);
  EXPECT_EQ(DefaultHost(), "10.0.0.7") << "left as it was";
  // Without servers per line the configuration's transport stands.
  Cfg()->per_line_transport = 0;
  // The line's address is still zeros, but with servers per line switched off it is not looked at
  // and the request succeeds.
  EXPECT_EQ(Servers(OVX_INT_MSG_FORCED_CALL_CLEAR, {}), OVX_SUCCESS);
  glb_.current_call_ctx = nullptr;
}

// The same for a request of the SIP interface controller: its service context's line.
TEST_F(ServersTest, AServiceRequestGoesOutFromItsLinesOwnAddress) {
  Cfg()->per_line_transport = 2;
  ovx_line_data_st* line = Line(0);
  ASSERT_NE(line, nullptr);
  Ipv4(&line->self_addr, {10, 0, 0, 8});
  line->self_addr.port = 5090;
  ovx_srvc_ctx_st srvc;
  srvc.line_id = 0;
  ovx_internal_msg_st m;
  m.msg_id = 2348;  // OPTIONS
  m.glb_pdb = &glb_;
  // For this message the payload is the service context itself, and the line is read from it.
  m.payload = &srvc;
  (void)ovx_ssa_process_mesg(&m);  // no controller context: the request itself fails
  EXPECT_EQ(DefaultHost(), "10.0.0.8");
  EXPECT_EQ(Ssa()->profile->transport->port, 5090);
  // An address of type 0 counts as missing, even though the octets and the port are still in
  // place.
  line->self_addr.type = 0;
  EXPECT_EQ(ovx_ssa_process_mesg(&m), OVX_FAILURE);
  EXPECT_NE(Log().find("\n[SSA]:No own address of the request's line"), std::string::npos);
}

// The deletion of a request's call object and the answers to received MESSAGE and OPTIONS carry
// their service context inside their records: they too go out from the line's own address.
TEST_F(ServersTest, ServiceDeletionAndAnswersGoOutFromTheirLinesOwnAddress) {
  Cfg()->per_line_transport = 2;
  ovx_line_data_st* line = Line(0);
  ASSERT_NE(line, nullptr);
  ovx_srvc_ctx_st srvc;
  srvc.line_id = 0;
  ovx_sic_delete_call_obj_st deletion;
  deletion.ctx = &srvc;
  ovx_sic_notify_answer_st message_answer;
  message_answer.ctx = &srvc;
  ovx_sic_options_answer_st options_answer;
  options_answer.ctx = &srvc;
  // Pairs a message id with the record it carries. The three records are of different types but
  // hold a pointer to the same service context, so the line has to be found by the message's kind.
  struct Case {
    ovx_u16 id;
    void* payload;
  } cases[] = {{2352, &deletion}, {2347, &message_answer}, {2357, &options_answer}};
  ovx_u8 last = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Ipv4(&line->self_addr, {10, 0, 0, ++last});
    line->self_addr.port = static_cast<ovx_u16>(5000 + last);
    ovx_internal_msg_st m;
    m.msg_id = c.id;
    m.glb_pdb = &glb_;
    m.payload = c.payload;
    (void)ovx_ssa_process_mesg(&m);  // no controller context: the request itself fails
    EXPECT_EQ(DefaultHost(), "10.0.0." + std::to_string(last));
    EXPECT_EQ(Ssa()->profile->transport->port, 5000 + last);
    line->self_addr.type = 0;
    EXPECT_EQ(ovx_ssa_process_mesg(&m), OVX_FAILURE);
    EXPECT_NE(Log().find("\n[SSA]:No own address of the request's line"), std::string::npos);
  }
}

}  // namespace
