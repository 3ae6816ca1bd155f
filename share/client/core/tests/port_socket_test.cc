// The channel sockets on loopback, and the trace lines and message dump of the port.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ims/api/codec.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "share/client/core/gui_msg.h"
#include "share/client/core/port_socket.h"
#include "share/client/core/port_util.h"

namespace {

// Asks the socket itself, so it also works when the system chose the port. The port comes in
// network byte order and is converted for comparison.
uint16_t BoundPort(int s) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

int SocketType(int s) {
  int type = 0;
  socklen_t len = sizeof(type);
  getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len);
  return type;
}

// A UDP port that is free now.
uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  // sin_port stays 0, which makes bind pick an unused port. Closing the socket afterwards gives
  // that port up again, so the code under test can bind it.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  const uint16_t port = BoundPort(s);
  close(s);
  return port;
}

class Channels : public ::testing::Test {
 protected:
  // The list of shown boxes is shared by the whole process. Clearing it lets a test count only its
  // own.
  void SetUp() override { platform::ClearMessageBoxesShown(); }
  // Reads the whole log from the start on each call. The character is kept in an int so that EOF
  // differs from a 0xFF byte, and reading to the end leaves the file position behind the last line
  // written.
  std::string Log() {
    std::fflush(log_);
    std::rewind(log_);
    std::string out;
    for (int c; (c = std::fgetc(log_)) != EOF;) out.push_back(static_cast<char>(c));
    return out;
  }
  ~Channels() override { std::fclose(log_); }

  platform::testing::TestDevice device_;
  // Has to be declared before core_, because members are initialized in declaration order and
  // core_ copies this pointer. A tmpfile is deleted by the system when it is closed.
  std::FILE* log_ = std::tmpfile();
  vs_core_handle_st core_{nullptr, nullptr, nullptr, log_, 1};
  vs_port_ctx_st ctx_;
};

TEST_F(Channels, TheEngineAndGuiChannelsAreUdpSocketsOnTheirPorts) {
  vs_init_params_st init;
  std::snprintf(init.self_ip, sizeof(init.self_ip), "127.0.0.1");
  init.self_ims_engine_msg_receiving_port = FreePort();
  // The engine's and the GUI's listening ports are only stored in the context. The sockets are
  // bound to the two receiving ports.
  init.ims_engine_listening_port = 17900;
  std::snprintf(init.ims_engine_ip, sizeof(init.ims_engine_ip), "127.0.0.2");
  init.is_gui_on_socket = 1;
  init.self_gui_msg_receiving_port = FreePort();
  init.gui_listening_port = 4000;
  uint16_t error = 0;
  ASSERT_EQ(vs_port_open_channels(&core_, &ctx_, &init, &error), 1);
  EXPECT_EQ(SocketType(ctx_.ims_engine_socket), SOCK_DGRAM);
  EXPECT_EQ(BoundPort(ctx_.ims_engine_socket), init.self_ims_engine_msg_receiving_port);
  EXPECT_EQ(BoundPort(ctx_.gui_socket), init.self_gui_msg_receiving_port);
  EXPECT_EQ(ctx_.socket_count, 2u);
  EXPECT_EQ(ctx_.ims_engine_listening_port, 17900);
  EXPECT_EQ(ctx_.gui_listening_port, 4000);
  EXPECT_STREQ(ctx_.ims_engine_address, "127.0.0.2");
  EXPECT_STREQ(ctx_.self_address, "127.0.0.1");

  ovx_transport_addr_st self;
  ASSERT_EQ(vs_port_get_self_address(&ctx_, &self), 1);
  EXPECT_EQ(self.type, OVX_TRANSPORT_ADDR_IPV4);
  EXPECT_EQ(self.ipv4, (std::array<uint8_t, 4>{127, 0, 0, 1}));
  // The self address carries the port that engine messages arrive on, not the engine's own
  // listening port.
  EXPECT_EQ(self.port, init.self_ims_engine_msg_receiving_port);

  vs_port_close_channels(&core_, &ctx_);
  // Closing also resets the count and the descriptor, so the context holds no stale socket
  // afterwards.
  EXPECT_EQ(ctx_.socket_count, 0u);
  EXPECT_EQ(ctx_.ims_engine_socket, VS_PORT_NO_SOCKET);
  const std::string log = Log();
  EXPECT_NE(log.find("[PORT]: Entering function <vs_port_open_channel>\n"), std::string::npos);
  EXPECT_NE(log.find("[PORT]: Closing FD"), std::string::npos);
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
}

TEST_F(Channels, ABindFailureShowsTheBoxAndClosesWhatWasOpened) {
  vs_init_params_st init;
  std::snprintf(init.self_ip, sizeof(init.self_ip), "127.0.0.1");
  init.self_ims_engine_msg_receiving_port = FreePort();
  init.is_gui_on_socket = 1;
  // Both channels ask for the same UDP port. The engine channel opens first and takes it, so the
  // GUI channel's bind fails while one socket is already open, and that one must be closed again.
  init.self_gui_msg_receiving_port = init.self_ims_engine_msg_receiving_port;
  uint16_t error = 0;
  EXPECT_EQ(vs_port_open_channels(&core_, &ctx_, &init, &error), 0);
  EXPECT_EQ(error, VS_PORT_ERR_BIND);
  EXPECT_EQ(ctx_.ims_engine_socket, VS_PORT_NO_SOCKET);
  EXPECT_EQ(ctx_.socket_count, 0u);
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"VS :Bind Failed");
  EXPECT_EQ(boxes[0].caption, u"ERROR");
  EXPECT_NE(Log().find("[PORT] Error While opening channel for GUI"), std::string::npos);
}

TEST_F(Channels, ATextThatIsNoAddressCannotBeBound) {
  vs_port_socket_t s = VS_PORT_NO_SOCKET;
  uint16_t error = 0;
  // Host names are not resolved for a local address: any text that isn't a numeric address ends in
  // the bind error.
  EXPECT_EQ(vs_port_open_channel(&core_, &ctx_, 0, 0, 1, "ims.example", &s, &error), 0);
  EXPECT_EQ(error, VS_PORT_ERR_BIND);
  // Empty text: any local address.
  ASSERT_EQ(vs_port_open_channel(&core_, &ctx_, 0, 1, 1, "", &s, &error), 1);
  // The fourth argument was 1 in this call, which gives a stream socket instead of a datagram one.
  EXPECT_EQ(SocketType(s), SOCK_STREAM);
  vs_port_close_socket(&core_, &ctx_, s);
}

// Reuses the fixture under its own suite name for the tests that read the dump.
class Dump : public Channels {};

TEST_F(Dump, ResponsesShowTheirResultAndUnknownIdsAreNamedSo) {
  ovx_api_msg_st resp = ovx_clib_make_api_msg(1002, 6, 10, 0x2003);
  // The payload begins with 1, which the dump shows as the response result.
  resp.payload = ovx_raw_payload_st{{1, 0, 0, 0}};
  vs_port_print_api_msg(&core_, &resp, 0, VS_DUMP_API_MSG);
  // Id 5 has no name in the API table, so the dump prints a fixed text, and with no result line.
  ovx_api_msg_st unknown = ovx_clib_make_api_msg(5, 6, 10);
  vs_port_print_api_msg(&core_, &unknown, 0, VS_DUMP_API_MSG);
  const std::string log = Log();
  EXPECT_NE(log.find("\n** API ID : OVX_CFG_CODEC_INFO_RESP\n** RESPONSE RESULT : 1\n"
                     "** API LENGTH : "),
            std::string::npos);
  // 8195 is the call id 0x2003 in decimal.
  EXPECT_NE(log.find("\n** CALL ID : 8195\n** VERSION : 1\n*****"), std::string::npos);
  EXPECT_NE(log.find("\n** API ID : UNDEFINED API ID\n** API LENGTH"), std::string::npos);
}

TEST_F(Dump, BridgeEventsShowTheEventAndItsName) {
  uint8_t req[40] = {};
  // The header members are API id, length, version, source and destination, in that order, which
  // gives source 2 and destination 10 in the expected text.
  vs_gui_msg_hdr_st h{VS_GUI_VS_EVENT_REQ, 40, 1, 2, 10};
  std::memcpy(req, &h, sizeof(h));
  const uint32_t event = 27;
  // The event is copied in bytewise, since a plain byte buffer promises no alignment for a 32-bit
  // value.
  std::memcpy(req + VS_EVENT_REQ_EVENT_OFFSET, &event, 4);
  vs_port_print_api_msg(&core_, req, sizeof(req), VS_DUMP_GUI_MSG);
  vs_event_ind_st ind;
  // The length is the size of the record, and the expected text below names it as 536, so a change
  // in the record's layout fails this test.
  ind.header = {VS_VS_GUI_EVENT_IND, sizeof(ind), 1, 10, 2};
  ind.event = 1;
  vs_port_print_api_msg(&core_, &ind, sizeof(ind), VS_DUMP_GUI_MSG);
  // Too short to hold a header: no name, no read past the bytes given.
  vs_port_print_api_msg(&core_, req, 4, VS_DUMP_GUI_MSG);
  const std::string log = Log();
  EXPECT_NE(log.find("\n** API ID : VS_GUI_VS_EVENT_REQ\n** EVENT  : 27 VS_EVENT_REGISTER\n"
                     "** API LENGTH : 40\n** SOURCE ID : 2\n** DESTINATION ID : 10\n"
                     "** VERSION : 1"),
            std::string::npos);
  EXPECT_NE(log.find("** EVENT  : 1 VS_EVENT_PEER_VIDEO_SHARE_CAPABILITY\n** API LENGTH : 536"),
            std::string::npos);
  EXPECT_NE(log.find("UNDEFINED API ID"), std::string::npos);
}

TEST_F(Dump, TraceLinesCarryTheTraceTextAndNothingIsWrittenWhileTheSwitchIsOff) {
  // The formatted arguments are appended to the fixed text of trace id 56, giving "... Sent
  // state=2".
  vs_port_trace(&core_, 56, " %s=%d", "state", 2);
  core_.show_trace = 0;
  vs_port_trace(&core_, 57, "hidden");
  ovx_api_msg_st m = ovx_clib_make_api_msg(1, 10, 6);
  vs_port_print_api_msg(&core_, &m, 0, VS_DUMP_API_MSG);
  const std::string log = Log();
  EXPECT_NE(log.find(" [CFG] : APP ADD Request Sent state=2"), std::string::npos);
  // Both the trace call and the dump made after the switch went off must be missing, while the
  // earlier line stays in the log.
  EXPECT_EQ(log.find("hidden"), std::string::npos);
  EXPECT_EQ(log.find("OVX_APP_ADD_REQ"), std::string::npos);
}

}  // namespace
