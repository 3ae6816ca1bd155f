/*
 * Drives the engine's socket layer over real loopback sockets: server ports, incoming and outgoing
 * TCP connections, the application socket, the wake-up and the wait's time-out. A test acts as the
 * peer, lets the engine wait for events until one yields a message, checks it and releases it. The
 * engine context keeps the slots, connection counts and TCP receive buffer between these steps, so
 * their order within a test matters. The teardown closes the sockets and then requires that the
 * pools are empty.
 */
#include "ims/engine/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ims/engine/tests/pools.h"
#include "ims/engine/tests/sockets.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pools_.ok());
    // Marks the HTTP slots as holding no connection before an engine call uses the context.
    for (ovx_u32& slot : ctx()->http_conns) slot = OVX_HTTP_SLOT_FREE;
  }
  void TearDown() override {
    // Closing comes before the count, so a block given back by the close is not reported as a
    // leak.
    ovx_es_close_all_sockets(ctx());
    EXPECT_EQ(pools_.in_use(), 0u);
  }
  ovx_port_context_st* ctx() { return pools_.ctx(); }

  // Waits until an event yields a message (a bounded number of turns).
  ovx_api_header_st* Next(int turns = 5) {
    // A turn can end without a message, for example after a refused connection or a dropped
    // datagram, so the message decides here and not the wait's result. Each turn waits up to 1000
    // ms, which bounds the default at about five seconds. The caller must pass the message to
    // Release().
    for (int i = 0; i < turns; ++i) {
      ovx_msg_node_st head;
      ovx_u16 ecode = 0;
      ovx_es_wait_for_events(ctx(), 1000, &head, &ecode);
      if (head.msg != nullptr) return head.msg;
    }
    return nullptr;
  }
  // Releases a message and, for data from the network other than TCP peeks, its data block.
  void Release(ovx_api_header_st* msg) {
    if (msg == nullptr) return;
    if (msg->api_id == OVX_NW_API_MSG_FROM_PEER_ID) {
      // The source id tells which of the two message layouts follows the common header, and so
      // where the data pointer lies.
      char* data = msg->source_id == OVX_MODULE_HTTP_NW
                       ? reinterpret_cast<ovx_http_nw_msg_st*>(msg)->info.data
                       : reinterpret_cast<ovx_nw_msg_st*>(msg)->info.data;
      // Peeked TCP data lies in the context's own receive buffer, which is not a pool block and
      // must not be freed.
      if (data != reinterpret_cast<char*>(ctx()->tcp_rcv_buffer)) {
        ovx_u16 e = 0;
        EXPECT_EQ(ovx_port_memfree(ctx(), data, 0, &e), OVX_SUCCESS);
      }
    }
    // The message goes last, because the data pointer was read from it.
    ovx_es_release_msg(msg);
  }
  // Port 0 lets the system choose a free port, which is then read back from the socket in the slot
  // that the open call filled in. With both flags set the TCP port is returned, so a test that
  // also needs the UDP port must look it up through udp_slot.
  ovx_u16 OpenServer(ovx_u8 flags, ovx_server_req_st* req) {
    req->flags = flags;
    req->port = 0;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_es_open_nw_port(ctx(), req, "127.0.0.1", &ecode), OVX_SUCCESS);
    return test::LocalPort(ctx()->server_slots[(flags & OVX_SERVER_TCP) ? req->tcp_slot : req->udp_slot].fd);
  }

  TestPools pools_;
};

// A datagram larger than the receive buffer less its NUL is dropped whole, never handed on cut
// short: the next datagram is the next message.
TEST_F(NetTest, UdpServerDeliversDatagramsAndDropsOversizeOnes) {
  ovx_server_req_st req;
  const ovx_u16 port = OpenServer(OVX_SERVER_UDP, &req);
  test::Socket client(SOCK_DGRAM);
  for (const std::size_t size : {std::size_t{100}, OVX_NW_RCV_BUFFER_SIZE - 1, OVX_NW_RCV_BUFFER_SIZE, std::size_t{12000}}) {
    SCOPED_TRACE(size);
    const bool fits = size < OVX_NW_RCV_BUFFER_SIZE;
    client.SendTo(std::string(size, 'v'), port);
    // A dropped datagram gives no message to check, so a second one of 50 bytes follows it.
    // Receiving that one shows both that the large one was skipped and that the socket still
    // works.
    if (!fits) client.SendTo(std::string(50, 'n'), port);
    ovx_api_header_st* msg = Next();
    ASSERT_NE(msg, nullptr);
    auto* nw = reinterpret_cast<ovx_nw_msg_st*>(msg);
    EXPECT_EQ(msg->api_id, OVX_NW_API_MSG_FROM_PEER_ID);
    EXPECT_EQ(msg->source_id, OVX_MODULE_SIP_NW);
    EXPECT_EQ(msg->destination_id, OVX_MODULE_OVX);
    EXPECT_EQ(msg->api_length, OVX_NW_API_LENGTH);
    EXPECT_EQ(nw->info.transport, OVX_TRANSPORT_UDP);
    EXPECT_EQ(std::string(nw->info.remote_addr), "127.0.0.1");
    EXPECT_EQ(nw->info.remote_port, client.Port());
    EXPECT_EQ(std::string(nw->info.data, nw->info.data_length), fits ? std::string(size, 'v') : std::string(50, 'n'));
    Release(msg);
  }
}

TEST_F(NetTest, TcpServerAcceptsPeeksAndRefusesTheEleventhWithoutSpinning) {
  ovx_server_req_st req;
  const ovx_u16 port = OpenServer(OVX_SERVER_TCP | OVX_SERVER_UDP, &req);
  const ovx_u16 udp_port = test::LocalPort(ctx()->server_slots[req.udp_slot].fd);
  std::vector<test::Socket> peers;
  for (int i = 0; i < OVX_MAX_TCP_CONNS; ++i) {
    peers.emplace_back(SOCK_STREAM);
    peers.back().Connect(port);
    // Taking each indication before the next peer connects ties every message to one connection
    // while the table fills up to its limit.
    ovx_api_header_st* msg = Next();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->api_id, OVX_NW_API_OPEN_CONN_IND);
    auto* nw = reinterpret_cast<ovx_nw_msg_st*>(msg);
    EXPECT_EQ(nw->info.transport, OVX_TRANSPORT_TCP);
    EXPECT_NE(nw->info.fd, 0u);
    Release(msg);
  }
  EXPECT_EQ(ctx()->tcp_conn_count, OVX_MAX_TCP_CONNS);

  test::Socket eleventh(SOCK_STREAM);
  eleventh.Connect(port);
  ovx_msg_node_st head;
  ovx_u16 ecode = 0;
  // Calls the wait directly because exactly one turn is meant: the refusal must use up that turn
  // without a message. The peer's connect can still succeed, as the kernel completes the handshake
  // before the engine closes the socket.
  EXPECT_EQ(ovx_es_wait_for_events(ctx(), 1000, &head, &ecode), OVX_FAILURE);
  EXPECT_EQ(head.msg, nullptr);
  EXPECT_TRUE(eleventh.ClosedByPeer());
  // The refused connection is gone: a datagram and a peer's data are the next events.
  test::Socket udp(SOCK_DGRAM);
  udp.SendTo("ping", udp_port);
  ovx_api_header_st* msg = Next();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(reinterpret_cast<ovx_nw_msg_st*>(msg)->info.transport, OVX_TRANSPORT_UDP);
  Release(msg);

  peers[3].Send("INVITE");
  msg = Next();
  ASSERT_NE(msg, nullptr);
  auto* nw = reinterpret_cast<ovx_nw_msg_st*>(msg);
  EXPECT_EQ(msg->api_id, OVX_NW_API_MSG_FROM_PEER_ID);
  EXPECT_EQ(nw->info.data_length, 6u);
  // The message points at peeked bytes, which are still queued in the socket.
  EXPECT_EQ(nw->info.data, reinterpret_cast<char*>(ctx()->tcp_rcv_buffer));
  std::string consumed(6, '\0');
  // Reading removes the six bytes from the socket. Left there, they would still be waiting ahead
  // of the close that is expected next.
  EXPECT_EQ(ovx_port_read_from_tcp_conn(static_cast<ovx_u16>(nw->info.fd), consumed.data(), 6), OVX_SUCCESS);
  EXPECT_EQ(consumed, "INVITE");
  // Saved now, since the message may not be read after its release.
  const ovx_u32 fd = nw->info.fd;
  Release(msg);

  peers[3].Close();
  msg = Next();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->api_id, OVX_NW_API_CLOSE_CONN_IND);
  EXPECT_EQ(reinterpret_cast<ovx_nw_msg_st*>(msg)->info.fd, fd);
  Release(msg);
  // The indication reports that the peer has gone; the connection is then closed by its
  // descriptor, after which the count is one below the limit.
  ovx_tcp_conn_req_st close_req;
  close_req.fd = fd;
  EXPECT_EQ(ovx_es_close_tcp_conn(ctx(), &close_req, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ctx()->tcp_conn_count, OVX_MAX_TCP_CONNS - 1);
}

TEST_F(NetTest, OutgoingConnectionsCountPendingOnesAgainstTheLimit) {
  // The test never accepts: the kernel completes the handshakes of queued connections by itself.
  test::Socket listener(SOCK_STREAM);
  const ovx_u16 port = listener.Listen();
  std::vector<ovx_u32> fds;
  for (int i = 0; i < OVX_MAX_TCP_CONNS; ++i) {
    ovx_tcp_conn_req_st req;
    req.remote_port = port;
    std::snprintf(req.remote_addr, sizeof(req.remote_addr), "127.0.0.1");
    ovx_u16 ecode = 0;
    const ovx_return_t r = ovx_es_open_tcp_conn(ctx(), &req, &ecode);
    // A loopback connect may finish at once or still be in progress. The second case is reported
    // as a failure with its own error code, yet the socket exists and its descriptor is valid.
    EXPECT_TRUE(r == OVX_SUCCESS || ecode == OVX_ERR_CONNECT_IN_PROGRESS);
    EXPECT_NE(req.fd, 0u);
    fds.push_back(req.fd);
  }
  // How many connects are still pending depends on timing, so just the sum of both counters is
  // fixed.
  EXPECT_EQ(ctx()->tcp_conn_count + ctx()->pending_conn_count, OVX_MAX_TCP_CONNS);
  ovx_tcp_conn_req_st refused;
  refused.remote_port = port;
  std::snprintf(refused.remote_addr, sizeof(refused.remote_addr), "127.0.0.1");
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_es_open_tcp_conn(ctx(), &refused, &ecode), OVX_FAILURE);
  EXPECT_EQ(refused.fd, OVX_NEW_SOCKET);  // no socket was opened

  // Every pending connect completes with a success indication and becomes established.
  while (ctx()->pending_conn_count > 0) {
    // Runs no turn at all if every connect finished at once. The assertion on the message ends the
    // test when an indication does not come, so the loop cannot spin.
    ovx_api_header_st* msg = Next();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->api_id, OVX_NW_API_CONNECT_SUCCESS);
    Release(msg);
  }
  EXPECT_EQ(ctx()->tcp_conn_count, OVX_MAX_TCP_CONNS);
  for (ovx_u32 fd : fds) {
    ovx_tcp_conn_req_st req;
    req.fd = fd;
    EXPECT_EQ(ovx_es_close_tcp_conn(ctx(), &req, &ecode), OVX_SUCCESS);
  }
  EXPECT_EQ(ctx()->tcp_conn_count, 0);
}

TEST_F(NetTest, ConnectToAClosedPortFails) {
  test::Socket unused(SOCK_STREAM);
  // Holding the port bound keeps other sockets off it, while the kernel refuses connections to it
  // because nothing listens.
  const ovx_u16 port = unused.Bind();  // bound, not listening
  ovx_tcp_conn_req_st req;
  req.remote_port = port;
  std::snprintf(req.remote_addr, sizeof(req.remote_addr), "127.0.0.1");
  ovx_u16 ecode = 0;
  // The refusal can come from the call itself or later as an event, and a message is expected just
  // for the second case.
  if (ovx_es_open_tcp_conn(ctx(), &req, &ecode) == OVX_FAILURE && ecode == OVX_ERR_CONNECT_IN_PROGRESS) {
    ovx_api_header_st* msg = Next();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->api_id, OVX_NW_API_CONNECT_FAILURE);
    Release(msg);
    EXPECT_EQ(ctx()->pending_conn_count, 0);
  }
  EXPECT_EQ(ctx()->tcp_conn_count, 0);
  // The request is closed even though its connect failed, and that must succeed on either path.
  EXPECT_EQ(ovx_es_close_tcp_conn(ctx(), &req, &ecode), OVX_SUCCESS);
}

TEST_F(NetTest, AppSocketTakesLoopbackDatagramsOnly) {
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_es_open_app_socket(ctx(), 0, &ecode), OVX_SUCCESS);
  const ovx_u16 port = ovx_es_app_socket_port(ctx());
  ASSERT_NE(port, 0);
  // The socket is bound to the loopback address: it is not reachable from other hosts.
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  ASSERT_EQ(getsockname(ctx()->app_fd, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);

  test::Socket app(SOCK_DGRAM);
  // The length 9 is given explicitly (two bytes and "garbage"), because the leading NUL would
  // otherwise end the string at once.
  app.SendTo(std::string("\x00\x01garbage", 9), port);
  ovx_msg_node_st head;
  // The undecodable datagram uses up this one turn and yields no message.
  EXPECT_EQ(ovx_es_wait_for_events(ctx(), 1000, &head, &ecode), OVX_FAILURE);
  EXPECT_EQ(head.msg, nullptr);

  // A properly encoded request on the same socket must still arrive after the garbage, with its
  // message id 6 and application id 7 intact.
  ovx_api_msg_st req = ovx_clib_make_api_msg(6, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, 7);
  ovx_encoded_msg wire;
  uint32_t wire_len = 0;
  uint16_t error = 0;
  ASSERT_EQ(ovx_clib_encode_api_msg(&req, wire, wire_len, error), 1);
  app.SendTo(std::string(wire.begin(), wire.end()), port);
  ovx_api_header_st* msg = Next();
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->api_id, 6);
  EXPECT_EQ(msg->app_id, 7u);
  Release(msg);
}

TEST_F(NetTest, WakeEndsAWaitAtOnce) {
  // The waker is joined before the wait begins, so the wake has to be remembered until then and
  // not lost.
  std::thread waker([] { ovx_es_wake_engine(); });
  waker.join();
  ovx_msg_node_st head;
  ovx_u16 ecode = 0;
  // With nothing else to wait for, the wake alone ends the wait (a 60 s time-out is never hit).
  EXPECT_EQ(ovx_es_wait_for_events(ctx(), 60000, &head, &ecode), OVX_FAILURE);
  EXPECT_EQ(head.msg, nullptr);
}

// The wait's time-out runs on the host clock: under a manual clock an hour-long wait ends when
// the clock is advanced past it, and not before.
TEST_F(NetTest, WaitTimeOutRunsOnTheHostClock) {
  // Declared before the future: the future's destructor joins the waiting thread, so the clock and
  // the flags outlive it.
  platform::ManualClock clock;
  ovx_server_req_st req;
  req.flags = OVX_SERVER_UDP;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_es_open_nw_port(ctx(), &req, "127.0.0.1", &ecode), OVX_SUCCESS);
  std::atomic<bool> done{false};
  // Zero means that the thread has not started yet; the loop below yields until the id is there.
  std::atomic<DWORD> tid{0};
  auto waiting = std::async(std::launch::async, [&] {
    tid = GetCurrentThreadId();
    ovx_msg_node_st head;
    ovx_u16 e = 0;
    const ovx_return_t r = ovx_es_wait_for_events(ctx(), 3600 * 1000, &head, &e);
    done = true;
    return r == OVX_FAILURE && head.msg == nullptr;
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The clock may move only once the thread is blocked. Advanced earlier, it could be read by the
  // wait as its starting time, and the hour would then end too late.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid.load()));
  // Stops at 3599999 ms, one short of the time-out. The 100 ms below are real time, giving a wait
  // that ends too early the chance to show.
  clock.Advance(3600 * 1000 - 1);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(done.load());
  clock.Advance(1);
  // The ten seconds are real time too, a bound for the thread to wake up and return.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

}  // namespace
