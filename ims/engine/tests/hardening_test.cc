// The application-interface socket against other users of the host: an API message sent from a
// socket of another user (the deregistration `imsctl deregister` sends, replayed) is refused and
// counted; the same bytes from a socket of the engine's own user are taken. Messages to the
// application go only to a socket of the engine's own user.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ims/api/codec.h"
#include "ims/api/ids.h"
#include "ims/engine/net.h"
#include "ims/engine/es.h"
#include "ims/engine/tests/pools.h"
#include "ims/engine/tests/sockets.h"

namespace {

class AppSocketOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pools_.ok());
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_es_open_app_socket(ctx(), 0, &ecode), OVX_SUCCESS);
    port_ = ovx_es_app_socket_port(ctx());
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { ovx_es_close_all_sockets(ctx()); }
  ovx_port_context_st* ctx() { return pools_.ctx(); }

  // A shell (as `prefix` runs it) that sends the encoded deregistration from its own UDP socket
  // and keeps that socket open until its input ends.
  FILE* SendFromShell(const std::string& prefix) {
    ovx_api_msg_st req = ovx_clib_make_api_msg(OVX_REGISTER_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, 7);
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    EXPECT_EQ(ovx_clib_encode_api_msg(&req, wire, length, error), 1);
    std::string bytes;
    for (uint32_t i = 0; i < length; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", wire[i]);
      bytes += hex;
    }
    const std::string script = "exec 3<>/dev/udp/127.0.0.1/" + std::to_string(port_) + "; printf '" + bytes +
                               "' >&3; read -r -t 30 _";
    return popen((prefix + "bash -c \"" + script + "\"").c_str(), "w");
  }
  // Waits (a bounded number of turns) for the datagram: the message taken, or null when refused.
  ovx_api_header_st* Wait(ovx_u32 refused_before) {
    for (int turn = 0; turn < 30; ++turn) {
      ovx_msg_node_st head;
      ovx_u16 ecode = 0;
      ovx_es_wait_for_events(ctx(), 1000, &head, &ecode);
      if (head.msg != nullptr || ctx()->app_senders_refused != refused_before) return head.msg;
    }
    ADD_FAILURE() << "no datagram arrived";
    return nullptr;
  }

  TestPools pools_;
  ovx_u16 port_ = 0;
};

TEST_F(AppSocketOwnerTest, OnlyTheEnginesOwnUserDrivesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "a sender of another user needs root (setpriv --reuid)";
  FILE* other = SendFromShell("setpriv --reuid 65534 --regid 65534 --clear-groups ");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Wait(0), nullptr);
  EXPECT_EQ(ctx()->app_senders_refused, 1u);
  pclose(other);

  FILE* own = SendFromShell("");
  ASSERT_NE(own, nullptr);
  ovx_api_header_st* msg = Wait(1);
  pclose(own);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->api_id, OVX_REGISTER_REQ);
  EXPECT_EQ(ctx()->app_senders_refused, 1u);
  ovx_es_release_msg(msg);
}

// The other direction: what the engine sends to the application's port goes only to a socket
// of its own user. A process of another user that binds the port (the application not running)
// receives nothing; the application's own socket receives the message.
TEST_F(AppSocketOwnerTest, OnlyASocketOfTheEnginesOwnUserReceivesItsMessages) {
  if (geteuid() != 0) GTEST_SKIP() << "a receiver of another user needs root (setpriv --reuid)";
  const char* script =
      "import socket\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
      "s.bind(('127.0.0.1', 0))\n"
      "print(s.getsockname()[1], flush=True)\n"
      "print(s.recv(4096).hex(), flush=True)\n";
  FILE* other = popen(("setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c \"" +
                       std::string(script) + "\"").c_str(), "r");
  ASSERT_NE(other, nullptr);
  char line[8192] = {};
  ASSERT_NE(std::fgets(line, sizeof line, other), nullptr);
  const int other_port = std::atoi(line);
  ASSERT_GT(other_port, 0);

  ovx_u16 ecode = 0;
  ctx()->app_port = static_cast<ovx_u16>(other_port);
  ovx_api_msg_st event = ovx_clib_make_api_msg(8, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, 7);
  EXPECT_EQ(ovx_send(ctx(), &event.header, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ctx()->app_receivers_refused, 1u);
  // The first datagram the other user's socket receives is the test's own marker.
  test::Socket marker(SOCK_DGRAM);
  const sockaddr_in to = test::Loopback(static_cast<uint16_t>(other_port));
  ASSERT_EQ(sendto(marker.fd(), "end", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 3);
  ASSERT_NE(std::fgets(line, sizeof line, other), nullptr);
  EXPECT_STREQ(line, "656e64\n");
  pclose(other);

  test::Socket app(SOCK_DGRAM);
  ctx()->app_port = app.Bind();
  EXPECT_EQ(ovx_send(ctx(), &event.header, &ecode), OVX_SUCCESS);
  char buf[256];
  EXPECT_GE(recv(app.fd(), buf, sizeof buf, 0), 16);
  EXPECT_EQ(ctx()->app_receivers_refused, 1u);
}

}  // namespace
