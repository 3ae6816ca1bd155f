// imsctl against a stand-in for the engine's application-interface socket: the request decodes
// to what the command line asked for, and the answers sent to the application's port are
// printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ims/api/codec.h"
#include "ims/call/mph.h"
#include "platform/testing/testing.h"

namespace {

// Runs the real imsctl binary as a child process while the test plays the engine on a loopback UDP
// socket. BoundSocket binds port 0, so the kernel picks the port, which goes to the tool as
// --engine-port. RunCommand blocks until the tool ends, so where an answer is due it runs on a
// second thread and the test's own thread receives, decodes and replies. Serve is the general loop
// for that; RunImsctl narrows it to one answer, and Exchanged also fills in the answer's length.
// Checks fall on both ends: the decoded request, and the tool's output and exit status.
int BoundSocket(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Gives a port number the kernel just handed out and closes the socket again, because the tool has
// to bind that port itself through --port.
uint16_t FreePort() {
  uint16_t port = 0;
  close(BoundSocket(&port));
  return port;
}

TEST(Imsctl, RegisterRequestAndItsConfirmation) {
  uint16_t engine_port = 0;
  const int engine = BoundSocket(&engine_port);
  ASSERT_GE(engine, 0);
  const uint16_t app_port = FreePort();
  // The future of a std::async thread waits in its destructor. An ASSERT that leaves the test
  // early therefore still waits for the tool to end, and the ports captured by reference, declared
  // before it, outlive the thread.
  auto run = std::async(std::launch::async, [&] {
    int status = 0;
    const std::string out = platform::testing::RunCommand(
        std::string(IMSCTL) + " register --engine-port " + std::to_string(engine_port) + " --port " +
            std::to_string(app_port) + " --app 7 --line 0 --user sip:alice@ims.example --expiry 600 --wait 3000 2>&1",
        &status);
    return std::make_pair(status, out);
  });
  // Polling first turns a request that never comes into a failed test after 10 s; recvfrom alone
  // would block forever.
  pollfd p{engine, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  uint8_t buf[4096];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  const ssize_t n = recvfrom(engine, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  ASSERT_GT(n, 0);
  std::unique_ptr<ovx_api_msg_st> req;
  uint16_t error = 0;
  ASSERT_EQ(ovx_clib_decode_api_msg(req, buf, static_cast<uint32_t>(n), error), 1) << error;
  EXPECT_EQ(req->header.api_id, OVX_REGISTER_REQ);
  EXPECT_EQ(req->header.app_id, 7u);
  EXPECT_EQ(req->header.call_id, 0xFFFF);
  EXPECT_EQ(req->header.destination_id, OVX_MODULE_OVX);
  const auto& r = std::get<ovx_register_req_st>(req->payload);
  // Bits 0x01 and 0x04 must both be set; the mask leaves the other bits unchecked. The address and
  // the expiry are then checked by value.
  EXPECT_EQ(r.bit_mask & 0x05, 0x05u);
  EXPECT_EQ(r.address.address.text, "sip:alice@ims.example");
  EXPECT_EQ(r.expiry, 600u);
  // The source port is the one given with --port: the tool sends from the socket it listens on, so
  // replying to the sender's address reaches it.
  EXPECT_EQ(ntohs(from.sin_port), app_port);

  ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_REGISTER_CFM, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, 7);
  // The header carries the payload's size, looked up by message id, and it is set before the
  // message is encoded.
  cfm.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(OVX_REGISTER_CFM));
  auto& c = std::get<ovx_register_cfm_st>(cfm.payload);
  c.result = 0;
  c.bit_mask = 0x5;
  // An arbitrary nonzero cause, so that finding "cause 82" in the output shows the value travelled
  // through the encoded message.
  c.error_cause = 82;
  c.address.address.text = "sip:alice@ims.example";
  ovx_encoded_msg wire;
  uint32_t length = 0;
  ASSERT_EQ(ovx_clib_encode_api_msg(&cfm, wire, length, error), 1) << error;
  ASSERT_EQ(sendto(engine, wire.data(), length, 0, reinterpret_cast<sockaddr*>(&from), from_len),
            static_cast<ssize_t>(length));
  // Waits for the tool to end, so it has to come after the confirmation is sent; before that the
  // tool would sit out its 3000 ms wait.
  const auto [status, out] = run.get();
  EXPECT_EQ(status, 0) << out;
  // The numeric id and the name are both matched, and app 7 is the id given on the command line,
  // returned in the confirmation's header.
  EXPECT_NE(out.find("OVX_REGISTER_CFM api 37 app 7"), std::string::npos) << out;
  EXPECT_NE(out.find("result 0 line 0 cause 82 user sip:alice@ims.example"), std::string::npos) << out;
  close(engine);
}

// Only the engine's socket answers the tool: a confirmation put on the application's port by
// another socket of the host, before the engine's own, is never taken for the engine's.
TEST(Imsctl, AnswersFromAnySocketButTheEnginesAreIgnored) {
  uint16_t engine_port = 0;
  const int engine = BoundSocket(&engine_port);
  ASSERT_GE(engine, 0);
  uint16_t forger_port = 0;
  // A second loopback socket with its own port: its datagrams differ from the engine's only in
  // their source port and the cause they carry.
  const int forger = BoundSocket(&forger_port);
  ASSERT_GE(forger, 0);
  const uint16_t app_port = FreePort();
  auto run = std::async(std::launch::async, [&] {
    int status = 0;
    const std::string out = platform::testing::RunCommand(
        std::string(IMSCTL) + " register --engine-port " + std::to_string(engine_port) + " --port " +
            std::to_string(app_port) + " --app 7 --line 0 --user sip:alice@ims.example --expiry 600 --wait 3000 2>&1",
        &status);
    return std::make_pair(status, out);
  });
  pollfd p{engine, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  uint8_t buf[4096];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  // Keeps the tool's address in `from`, which both confirmations below are sent to.
  ASSERT_GT(recvfrom(engine, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len), 0);
  // Builds and sends the same confirmation from whichever socket is passed, telling the two apart
  // by `cause`. An ASSERT in here leaves only the lambda, not the test. The result is left as
  // ovx_clib_make_api_msg sets it, and the output is expected to show it as 0.
  auto confirm = [&](int fd, uint16_t cause) {
    ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_REGISTER_CFM, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, 7);
    cfm.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(OVX_REGISTER_CFM));
    auto& c = std::get<ovx_register_cfm_st>(cfm.payload);
    c.bit_mask = 0x5;
    c.error_cause = cause;
    c.address.address.text = "sip:alice@ims.example";
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    ASSERT_EQ(ovx_clib_encode_api_msg(&cfm, wire, length, error), 1) << error;
    ASSERT_EQ(sendto(fd, wire.data(), length, 0, reinterpret_cast<sockaddr*>(&from), from_len),
              static_cast<ssize_t>(length));
  };
  // The order matters: with cause 99 already waiting on the port, a tool that took the first
  // confirmation to arrive would print it and never get to cause 82.
  confirm(forger, 99);
  confirm(engine, 82);
  const auto [status, out] = run.get();
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("cause 99"), std::string::npos) << out;
  EXPECT_NE(out.find("result 0 line 0 cause 82 user sip:alice@ims.example"), std::string::npos) << out;
  close(forger);
  close(engine);
}

// The request imsctl sends for the arguments, decoded; the engine's stand-in answers with
// `answer` (when set) to the port the request came from.
struct Exchange {
  // Null when no request that decodes arrived, so tests assert it before reading the payload.
  std::unique_ptr<ovx_api_msg_st> request;
  uint16_t from_port = 0;
  // Stays -1 until the tool's own exit status is stored, so an exchange that was never filled in
  // doesn't look like success.
  int status = -1;
  std::string out;
};
using Answerer = std::function<std::unique_ptr<ovx_api_msg_st>(const ovx_api_msg_st&)>;

// Every request imsctl sends (with the port it came from) and how the tool ended.
struct Session {
  // Parallel to `from_ports`: both grow together, so entry i of one belongs to entry i of the
  // other.
  std::vector<std::unique_ptr<ovx_api_msg_st>> requests;
  std::vector<uint16_t> from_ports;
  int status = -1;
  std::string out;
  // The message ids in order of arrival, so a whole conversation can be compared with one expected
  // list.
  std::vector<uint16_t> Ids() const {
    std::vector<uint16_t> ids;
    for (const auto& r : requests) ids.push_back(r->header.api_id);
    return ids;
  }
};

// Runs imsctl with `args` against the stand-in socket: each request is recorded and answered by
// `answer` (nothing when it gives none) until the tool ends (bounded: 15 s).
Session Serve(const std::string& args, const Answerer& answer) {
  Session x;
  uint16_t engine_port = 0;
  const int engine = BoundSocket(&engine_port);
  auto run = std::async(std::launch::async, [&] {
    int status = 0;
    std::string out = platform::testing::RunCommand(
        std::string(IMSCTL) + " " + args + " --engine-port " + std::to_string(engine_port) + " 2>&1", &status);
    return std::make_pair(status, out);
  });
  // Each turn polls for at most 50 ms, so 300 turns without a datagram make 300 * 50 ms = 15 s; a
  // turn that receives one is shorter but counts as well. Asking the future with a zero timeout
  // ends the loop soon after the tool exits.
  for (int i = 0; i < 300 && run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i) {
    pollfd p{engine, POLLIN, 0};
    // A timeout isn't a failure here: it leads back to the loop's condition, which checks whether
    // the tool has ended.
    if (poll(&p, 1, 50) != 1) continue;
    uint8_t buf[16384];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(engine, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    std::unique_ptr<ovx_api_msg_st> request;
    uint16_t error = 0;
    // A datagram that doesn't decode is dropped without being recorded or answered, so the
    // recorded requests are all well formed.
    if (n <= 0 || ovx_clib_decode_api_msg(request, buf, static_cast<uint32_t>(n), error) != 1 || !request) continue;
    // The answer is worked out before the request is moved into the session, since the move leaves
    // `request` null.
    std::unique_ptr<ovx_api_msg_st> reply = answer(*request);
    x.requests.push_back(std::move(request));
    x.from_ports.push_back(ntohs(from.sin_port));
    // A null reply leaves the request on record but unanswered, which is how a silent engine is
    // played.
    if (!reply) continue;
    ovx_encoded_msg wire;
    uint32_t length = 0;
    if (ovx_clib_encode_api_msg(reply.get(), wire, length, error) == 1) {
      (void)sendto(engine, wire.data(), length, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }
  // Blocks until the tool has ended, even when the loop above ran out of turns first, so the
  // status and output are complete.
  auto [status, out] = run.get();
  x.status = status;
  x.out = out;
  close(engine);
  return x;
}

// One request and its one answer (none when `answer` is null), as it arrives.
Exchange RunImsctl(const std::string& args, const ovx_api_msg_st* answer, int wait_ms = 3000) {
  // Lets only the first request be answered. Later ones are still recorded by Serve but get
  // nothing, so one confirmation can't serve two requests.
  bool answered = false;
  // The wait is added here, so callers of RunImsctl leave --wait out of `args`.
  Session s = Serve(args + " --wait " + std::to_string(wait_ms), [&](const ovx_api_msg_st&) {
    std::unique_ptr<ovx_api_msg_st> reply;
    // Copies the caller's message, as Serve takes ownership of the reply it is given.
    if (answer != nullptr && !answered) reply = std::make_unique<ovx_api_msg_st>(*answer);
    answered = true;
    return reply;
  });
  Exchange x;
  // Keeps the first request and its port and drops the rest. Without any request, `request` stays
  // null and `from_port` 0.
  if (!s.requests.empty()) {
    x.request = std::move(s.requests.front());
    x.from_port = s.from_ports.front();
  }
  x.status = s.status;
  x.out = std::move(s.out);
  return x;
}

TEST(Imsctl, AddApplicationGivesTheAnswerPortAsItsRouting) {
  ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_APP_ADD_CFM, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, 1);
  cfm.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(OVX_APP_ADD_CFM));
  auto& c = std::get<ovx_network_cfm_st>(cfm.payload);
  // This confirmation's result is 1 and the tool is expected to exit with 0; the register
  // confirmation above reaches exit status 0 with result 0.
  c.result = 1;
  const Exchange x = RunImsctl("add --name video-share --allow INVITE,MESSAGE --accept text/plain", &cfm);
  ASSERT_TRUE(x.request);
  EXPECT_EQ(x.request->header.api_id, OVX_APP_ADD_REQ);
  EXPECT_EQ(x.request->header.app_id, 0u);
  const auto& r = std::get<ovx_app_add_req_st>(x.request->payload);
  EXPECT_EQ(r.app_name.text, "video-share");
  ASSERT_TRUE(r.routing.has_value());
  EXPECT_EQ(r.routing->kind, 1);
  // No --port is given, so the port isn't known beforehand. The routing address in the request
  // must name the port the datagram really came from, or the engine would be told to deliver
  // elsewhere.
  EXPECT_EQ(r.routing->address.port, x.from_port);
  // "INVITE,MESSAGE" is split at the comma into two strings of list 0, while --accept fills list 2
  // with its single value.
  ASSERT_EQ(r.lists[0].strings.size(), 2u);
  EXPECT_EQ(r.lists[0].strings[1].text, "MESSAGE");
  ASSERT_EQ(r.lists[2].strings.size(), 1u);
  EXPECT_EQ(r.lists[2].strings[0].text, "text/plain");
  EXPECT_EQ(x.status, 0) << x.out;
  EXPECT_NE(x.out.find("OVX_APP_ADD_CFM api 2 app 1 call 0xffff result 1"), std::string::npos) << x.out;
  // No --streams: the request carries no stream list.
  EXPECT_EQ(r.bit_mask & 0x01, 0);
  // The list itself is checked besides its mask bit, so no entries can be left behind an unset
  // bit.
  EXPECT_TRUE(r.streams.streams.empty());
}

TEST(Imsctl, AddApplicationGivesItsStreamKindsInOrder) {
  ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_APP_ADD_CFM, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, 1);
  cfm.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(OVX_APP_ADD_CFM));
  std::get<ovx_network_cfm_st>(cfm.payload).result = 1;
  const Exchange x = RunImsctl("add --name video-share --streams video,audio", &cfm);
  ASSERT_TRUE(x.request);
  const auto& r = std::get<ovx_app_add_req_st>(x.request->payload);
  // With --streams given, bit 0x01 is set; the test above expects it clear without the option.
  EXPECT_EQ(r.bit_mask & 0x01, 0x01);
  ASSERT_EQ(r.streams.streams.size(), 2u);
  // Ids count from 1 in the order of the option, whatever the kind: "video,audio" gives video 1
  // and audio 2. Naming video first shows that the list isn't reordered.
  EXPECT_EQ(r.streams.streams[0].stream_id, 1);
  EXPECT_EQ(r.streams.streams[0].stream_type, OVX_STREAM_TYPE_VIDEO);
  EXPECT_EQ(r.streams.streams[1].stream_id, 2);
  EXPECT_EQ(r.streams.streams[1].stream_type, OVX_STREAM_TYPE_AUDIO);
  EXPECT_EQ(x.status, 0) << x.out;
}

TEST(Imsctl, NetworkOptionsAndMessageRequests) {
  ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_NETWORK_ACTIVATE_CFM, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, 3);
  cfm.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(OVX_NETWORK_ACTIVATE_CFM));
  auto& c = std::get<ovx_network_cfm_st>(cfm.payload);
  c.result = 0;
  c.bit_mask = 0x07;
  c.error_cause = 116;
  ovx_network_record_st rec;
  rec.bit_mask = 0x0F;
  rec.context_id = 7;
  rec.text.text = "internet";
  rec.own_address.type = 2;
  rec.own_address.ipv4 = {10, 0, 0, 5};
  c.records.push_back(rec);
  Exchange x = RunImsctl("activate --app 3 --apn internet", &cfm);
  ASSERT_TRUE(x.request);
  EXPECT_EQ(std::get<ovx_network_activate_req_st>(x.request->payload).name.text, "internet");
  EXPECT_NE(x.out.find("OVX_NETWORK_ACTIVATE_CFM api 7 app 3 call 0xffff result 0 cause 116 context 7 apn internet "
                       "address 10.0.0.5"),
            std::string::npos)
      << x.out;

  // Only the request matters here, so there is no answer and the wait is cut to 200 ms. The exit
  // status is left unchecked, because the tool ends without a confirmation.
  x = RunImsctl("deactivate --app 3 --context 7", nullptr, 200);
  ASSERT_TRUE(x.request);
  EXPECT_EQ(x.request->header.api_id, OVX_NETWORK_DEACTIVATE_REQ);
  EXPECT_EQ(std::get<ovx_network_deactivate_req_st>(x.request->payload).context_id, 7u);

  x = RunImsctl("options --app 3 --to sip:bob@ims.example", nullptr, 200);
  ASSERT_TRUE(x.request);
  EXPECT_EQ(x.request->header.api_id, OVX_OPTIONS_REQ);
  EXPECT_EQ(std::get<ovx_message_req_st>(x.request->payload).destination.address.text, "sip:bob@ims.example");

  // This answer has a call id other than 0xFFFF, to see it printed in hexadecimal as 0x8001.
  ovx_api_msg_st resp = ovx_clib_make_api_msg(OVX_MESSAGE_RESP, OVX_MODULE_OVX, OVX_MODULE_PA, 0x8001, 3);
  resp.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(OVX_MESSAGE_RESP));
  auto& m = std::get<ovx_message_resp_st>(resp.payload);
  m.result = 1;
  m.bit_mask = 0x1;
  m.response_code = 200;
  x = RunImsctl("message --app 3 --to sip:bob@ims.example --text hello", &resp);
  ASSERT_TRUE(x.request);
  EXPECT_EQ(x.request->header.api_id, OVX_MESSAGE_REQ);
  const auto& r = std::get<ovx_message_req_st>(x.request->payload);
  ASSERT_EQ(r.bodies.bodies.size(), 1u);
  // The command line names no content type; text/plain is what the tool fills in for --text.
  EXPECT_EQ(r.bodies.bodies[0].content_type.text, "text/plain");
  EXPECT_EQ(r.bodies.bodies[0].value, "hello");
  EXPECT_NE(x.out.find("OVX_MESSAGE_RESP api 63 app 3 call 0x8001 result 1 code 200"), std::string::npos) << x.out;
}

TEST(Imsctl, NoAnswerAndBadUsage) {
  uint16_t engine_port = 0;
  const int engine = BoundSocket(&engine_port);
  int status = 0;
  // The engine's socket is bound but never read, so the request goes unanswered and the tool must
  // give up after its 50 ms. With no reply to send, the command can run on the test's own thread.
  std::string out = platform::testing::RunCommand(
      std::string(IMSCTL) + " deregister --engine-port " + std::to_string(engine_port) + " --wait 50 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("no answer within 50 ms"), std::string::npos) << out;
  // From here on the arguments themselves are wrong and the tool must say why. No socket of the
  // test is behind port 1, and --wait 0 in the later commands leaves no time to wait for an
  // answer.
  out = platform::testing::RunCommand(std::string(IMSCTL) + " fly --engine-port 1 2>&1", &status);
  EXPECT_NE(status, 0);
  out = platform::testing::RunCommand(std::string(IMSCTL) + " activate --engine-port 1 --wait 0 2>&1", &status);
  EXPECT_NE(out.find("activate needs --apn"), std::string::npos) << out;
  out = platform::testing::RunCommand(std::string(IMSCTL) + " add --engine-port 1 --wait 0 2>&1", &status);
  EXPECT_NE(out.find("add needs --name"), std::string::npos) << out;
  // The first kind is valid and the second isn't: one unknown entry refuses the whole list, and
  // the message names that entry.
  out = platform::testing::RunCommand(std::string(IMSCTL) + " add --name x --streams video,text --engine-port 1 --wait 0 2>&1",
                                      &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("unknown stream kind text"), std::string::npos) << out;
  out = platform::testing::RunCommand(std::string(IMSCTL) + " message --engine-port 1 --wait 0 2>&1", &status);
  EXPECT_NE(out.find("message needs --to"), std::string::npos) << out;
  close(engine);
}

// Runs imsctl with the arguments against the stand-in socket, answers its request with `answer`
// and returns the decoded request and what the tool printed.
// An exchange whose answer gets its length from its payload.
Exchange Exchanged(const std::string& args, ovx_api_msg_st answer) {
  // `answer` is a copy, so its length can be filled in here and callers needn't set it. The size
  // is looked up from the id already in its header, so that id has to be right.
  answer.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(answer.header.api_id));
  return RunImsctl(args, &answer);
}

// Builds the confirmation shared by the configuration requests. `api` is the id of the request
// being confirmed, which the tool prints as "for api 24", apart from the confirmation's own id.
// The length is left to Exchanged.
ovx_api_msg_st ConfigureCfm(uint16_t api, uint8_t result, uint16_t cause) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CONFIGURE_CFM, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, 1);
  auto& c = std::get<ovx_configure_cfm_st>(m.payload);
  c.api_id = api;
  c.result = result;
  c.error_cause = cause;
  return m;
}

TEST(Imsctl, SelfIdentityTakesThePasswordFromAFile) {
  platform::testing::TestDevice device;
  const auto file = device.Folder() / "password";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool starts. Its line ends with a newline that must not become part of the password:
  // text_40 is expected to be just "s3cret".
  std::ofstream(file) << "s3cret\n";
  const Exchange x = Exchanged("self-id --line 2 --user sip:bob@ims.example --name Bob --key bob --realm ims.example "
                         "--password-file " + file.string(),
                         ConfigureCfm(OVX_SET_SELF_ID_REQ, 1, 0));
  ASSERT_NE(x.request, nullptr) << x.out;
  ASSERT_EQ(x.request->header.api_id, OVX_SET_SELF_ID_REQ);
  const auto& r = std::get<ovx_set_self_id_req_st>(x.request->payload);
  // Compared whole, not masked: the bits add up to 0xEB, so 0x04 and 0x10 must be clear. A field
  // sent without being asked for would fail here.
  EXPECT_EQ(r.bit_mask, 0x01 | 0x02 | 0x08 | 0x20 | 0x40 | 0x80);
  EXPECT_EQ(r.line_id, 2);
  EXPECT_EQ(r.action, 0);
  EXPECT_EQ(r.public_address.address.text, "sip:bob@ims.example");
  EXPECT_EQ(r.display_name.text, "Bob");
  EXPECT_EQ(r.text_20.text, "bob");
  EXPECT_EQ(r.text_40.text, "s3cret");
  EXPECT_EQ(r.text_80.text, "ims.example");
  EXPECT_EQ(x.status, 0) << x.out;
  EXPECT_NE(x.out.find("OVX_CONFIGURE_CFM api 26 app 1 call 0xffff for api 24 result 1 cause 0"), std::string::npos)
      << x.out;
  // The password reaches the engine but must not appear in what the tool prints.
  EXPECT_EQ(x.out.find("s3cret"), std::string::npos) << x.out;
  // No password on the command line, and a missing file is an error.
  int status = 0;
  // The path doesn't exist, so the tool must fail and name the file it couldn't read.
  const std::string out = platform::testing::RunCommand(
      std::string(IMSCTL) + " self-id --engine-port 1 --password-file /nonexistent/pw --wait 0 2>&1", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("cannot read /nonexistent/pw"), std::string::npos) << out;
}

TEST(Imsctl, RegistrationSettingsAndTheLineQuery) {
  Exchange x = Exchanged("registration --line 1 --action 0 --registrar 10.0.0.1 --registrar-port 5070 --reg-mode 1 "
                   "--duration 3600000 --refresh 600",
                   ConfigureCfm(OVX_SET_REGISTRATION_REQ, 0, 104));
  ASSERT_NE(x.request, nullptr) << x.out;
  // `r` refers into the request that `x` owns. Assigning a new exchange to `x` below frees it, so
  // the registration settings are checked before that.
  const auto& r = std::get<ovx_set_registration_req_st>(x.request->payload);
  EXPECT_EQ(r.line_id, 1);
  EXPECT_EQ(r.registrar.type, OVX_TRANSPORT_ADDR_IPV4);
  EXPECT_EQ(r.registrar.ipv4, (std::array<uint8_t, 4>{10, 0, 0, 1}));
  EXPECT_EQ(r.registrar.port, 5070);
  // An exact mask of 0x0B. The refresh value belongs to bit 0x08, as the field's name value_08
  // shows.
  EXPECT_EQ(r.bit_mask, 0x01 | 0x02 | 0x08);
  EXPECT_EQ(r.registration_mode, 1);
  EXPECT_EQ(r.registration_duration, 3600000u);
  EXPECT_EQ(r.value_08, 600u);
  // Id 25 is the request being confirmed, taken from the confirmation's payload.
  EXPECT_NE(x.out.find("for api 25 result 0 cause 104"), std::string::npos) << x.out;

  ovx_api_msg_st resp = ovx_clib_make_api_msg(OVX_GET_LINE_SETTINGS_RESP, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, 1);
  auto& ls = std::get<ovx_get_line_settings_resp_st>(resp.payload);
  ls.value1 = 0x1000008A;
  ls.address2.type = OVX_TRANSPORT_ADDR_HOST_NAME;
  ls.address2.host_name.text = "reg.example";
  ls.address2.port = 5060;
  ls.public_address.address.text = "sip:alice@ims.example";
  // Plays the password in the engine's answer. The tool may say only that one is set, so the
  // output must have "password (set)" and not this text.
  ls.text3.text = "hidden";
  x = Exchanged("line-settings --line 3", resp);
  ASSERT_NE(x.request, nullptr) << x.out;
  const auto& q = std::get<ovx_get_line_settings_req_st>(x.request->payload);
  // No --bits on this command line, so the tool sends its default of 0x7FF, the eleven lowest
  // bits. The line number travels separately in value2.
  EXPECT_EQ(q.value1, 0x7FFu);
  EXPECT_EQ(q.value2, 3);
  EXPECT_NE(x.out.find("bits 0x1000008a"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("registrar reg.example:5060 user sip:alice@ims.example"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("password (set)"), std::string::npos) << x.out;
  EXPECT_EQ(x.out.find("hidden"), std::string::npos) << x.out;

  // The answer keeps the payload it was made with; what counts is that --bits 8 arrives as 8 and
  // that the answer is printed by name.
  x = Exchanged("system-settings --bits 8", ovx_clib_make_api_msg(OVX_GET_SYSTEM_SETTINGS_RESP, OVX_MODULE_OVX,
                                                            OVX_MODULE_PA, 0xFFFF, 1));
  ASSERT_NE(x.request, nullptr) << x.out;
  EXPECT_EQ(std::get<ovx_get_system_settings_req_st>(x.request->payload).value, 8u);
  EXPECT_NE(x.out.find("OVX_GET_SYSTEM_SETTINGS_RESP"), std::string::npos) << x.out;
}


// --serve stays until SIGTERM and, as the application, confirms each OPTIONS the engine received
// for it (the indication's call id), while other indications are only printed.
TEST(Imsctl, ServeConfirmsReceivedOptionsUntilTerminated) {
  platform::testing::TestDevice device;
  uint16_t engine_port = 0;
  const int engine = BoundSocket(&engine_port);
  ASSERT_GE(engine, 0);
  const std::string pid_file = (device.Folder() / "imsctl.pid").string();
  // The shell starts the tool in the background to learn its process id from $! and write it to
  // the file. `wait $!` then keeps the shell running and makes the tool's exit status its own, so
  // RunCommand reports the tool's status.
  auto run = std::async(std::launch::async, [&] {
    int status = 0;
    const std::string out = platform::testing::RunCommand(
        "sh -c '" + std::string(IMSCTL) + " register --app 1 --serve --engine-port " + std::to_string(engine_port) +
            " 2>&1 & echo $! > " + pid_file + "; wait $!'",
        &status);
    return std::make_pair(status, out);
  });
  // Gives the next message the tool sends and stores its sender in `from`. Null stands for nothing
  // within 10 s, a failed read or a message that doesn't decode, and the callers assert on it.
  auto receive = [&](sockaddr_in* from) -> std::unique_ptr<ovx_api_msg_st> {
    pollfd p{engine, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return nullptr;
    uint8_t buf[4096];
    socklen_t from_len = sizeof *from;
    const ssize_t n = recvfrom(engine, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(from), &from_len);
    std::unique_ptr<ovx_api_msg_st> msg;
    uint16_t error = 0;
    if (n <= 0 || ovx_clib_decode_api_msg(msg, buf, static_cast<uint32_t>(n), error) != 1) return nullptr;
    return msg;
  };
  // Sends a message with the payload it was made with, for app 1; only the message id and the call
  // id vary.
  auto send = [&](uint16_t api, uint16_t call, const sockaddr_in& to) {
    ovx_api_msg_st m = ovx_clib_make_api_msg(api, OVX_MODULE_OVX, OVX_MODULE_PA, call, 1);
    m.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(api));
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    ASSERT_EQ(ovx_clib_encode_api_msg(&m, wire, length, error), 1) << error;
    ASSERT_EQ(sendto(engine, wire.data(), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(length));
  };
  sockaddr_in app{};
  // `app` receives the tool's address here, and both messages below are sent to it.
  const auto request = receive(&app);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->header.api_id, OVX_REGISTER_REQ);
  send(OVX_REGISTER_CFM, 0xFFFF, app);
  // Sent after the register confirmation, so a tool that stopped at its first answer would never
  // confirm this one.
  send(OVX_INC_OPTIONS_IND, 0x8001, app);
  sockaddr_in from{};
  const auto cfm = receive(&from);
  ASSERT_NE(cfm, nullptr);
  EXPECT_EQ(cfm->header.api_id, OVX_OPTIONS_CFM);
  // The confirmation must repeat the call id of the indication, 0x8001, and not the 0xFFFF of the
  // registration.
  EXPECT_EQ(cfm->header.call_id, 0x8001);
  EXPECT_EQ(cfm->header.app_id, 1u);
  EXPECT_EQ(cfm->header.destination_id, OVX_MODULE_OVX);
  EXPECT_EQ(std::get<ovx_options_cfm_st>(cfm->payload).result, 1);
  std::string pid;
  std::ifstream(pid_file) >> pid;
  ASSERT_FALSE(pid.empty());
  // Has to come before the future is read: with --serve the tool ends only on the signal, and
  // run.get() would wait for it.
  ASSERT_EQ(platform::testing::RunCommand("kill -TERM " + pid), "");
  const auto [status, out] = run.get();
  // The tool must handle SIGTERM and exit by itself. Were it killed by the signal, the shell's
  // wait would report 128 + 15 = 143.
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("OVX_REGISTER_CFM api 37 app 1"), std::string::npos) << out;
  EXPECT_NE(out.find("sent api 96 app 1 call 0x8001"), std::string::npos) << out;
  // Counts the lines on confirmations sent, searching on from one past each match. The tool got
  // two messages, the register confirmation and the OPTIONS indication, and exactly one may have
  // led to a confirmation.
  size_t confirmations = 0;
  for (size_t at = out.find("sent api 96"); at != std::string::npos; at = out.find("sent api 96", at + 1)) ++confirmations;
  EXPECT_EQ(confirmations, 1u) << "only the OPTIONS indication is confirmed: " << out;
  close(engine);
}

}  // namespace

namespace {

constexpr uint32_t kHandle = 42;

// A handler that opens every connection as handle 42 (or refuses it with `refuse_cause`),
// answers every request with 200 and a body (or fails it with cause 191) and closes.
Answerer Handler(uint16_t refuse_cause = 0, bool fail_requests = false) {
  // Captures by value, because the returned function is called after Handler's own parameters are
  // gone.
  return [=](const ovx_api_msg_st& req) -> std::unique_ptr<ovx_api_msg_st> {
    // Makes an empty answer with its length set, addressed to the application that sent the
    // request.
    auto make = [&](uint16_t id) {
      auto m = std::make_unique<ovx_api_msg_st>(
          ovx_clib_make_api_msg(id, OVX_MODULE_OVX, OVX_MODULE_PA, 0xFFFF, req.header.app_id));
      m->header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(id));
      return m;
    };
    switch (req.header.api_id) {
      case OVX_HTTP_SET_AUTH_INFO_REQ: {
        auto m = make(OVX_CONFIGURE_CFM);
        auto& c = std::get<ovx_configure_cfm_st>(m->payload);
        c.api_id = OVX_HTTP_SET_AUTH_INFO_REQ;
        c.result = 1;
        return m;
      }
      case OVX_HTTP_CREATE_CONN_REQ: {
        auto m = make(OVX_HTTP_CREATE_CONN_RESP);
        auto& v = std::get<ovx_cfg_values_st>(m->payload);
        // Repeats the request's value1 in the answer, as the close answer below does too.
        v.value1 = std::get<ovx_cfg_address_st>(req.payload).value1;
        // value2 tells success from refusal and decides what value3 means: the handle when opened,
        // the cause when refused. Handler(181) gives value2 0 and value3 181, which the tool
        // prints as "connection refused, cause 181".
        v.value2 = refuse_cause == 0 ? 1 : 0;
        v.value3 = refuse_cause == 0 ? kHandle : refuse_cause;
        return m;
      }
      case OVX_HTTP_CLOSE_CONN_REQ: {
        auto m = make(OVX_HTTP_CLOSE_CONN_RESP);
        auto& v = std::get<ovx_cfg_values_st>(m->payload);
        v.value1 = std::get<ovx_cfg_pair_st>(req.payload).value1;
        v.value2 = 1;
        // The handle moves from value2 of the request to value4 of the answer, since value2 of the
        // answer holds the result.
        v.value4 = std::get<ovx_cfg_pair_st>(req.payload).value2;
        return m;
      }
      // The four verbs share one answer, as what differs between them is in the request, and the
      // test checks that.
      case OVX_HTTP_GET_REQ:
      case OVX_HTTP_PUT_REQ:
      case OVX_HTTP_DELETE_REQ:
      case OVX_HTTP_POST_REQ: {
        if (fail_requests) {
          auto m = make(OVX_HTTP_FAILURE_RESP);
          auto& f = std::get<ovx_cfg_quad_st>(m->payload);
          f.value1 = 2;
          // The failure answer has the handle in value2 and the cause in value4, whereas the
          // success answer below has the handle in value3 and the status in value4.
          f.value2 = kHandle;
          f.value4 = 191;
          return m;
        }
        auto m = make(OVX_HTTP_RESP);
        auto& r = std::get<ovx_cfg_masked_st>(m->payload);
        r.value2 = 2;
        r.value3 = kHandle;
        r.value4 = 200;
        const std::string body = "done\n";
        r.data.assign(body.begin(), body.end());
        return m;
      }
      // Other requests get no answer; Serve still records them, so they would show up in the list
      // of ids.
      default:
        return nullptr;
    }
  };
}

// Each verb's requests in order and what they carry: the URL's server and path, the handle of
// the connection it opened (or was given), the body and its type.
TEST(Imsctl, HttpVerbsSendTheirRequestsInOrder) {
  const std::string url = "http://127.0.0.1:8080/doc/a.xml";
  // A verb given a --handle sends just its own request. Without one, the tool opens a connection,
  // sends the request and closes it, which makes three ids. `open` sends only the first of these
  // and `close` only the last.
  const struct {
    const char* args;
    std::vector<uint16_t> ids;
    const char* printed;
  } rows[] = {
      {"open URL --kind 2", {OVX_HTTP_CREATE_CONN_REQ}, "OVX_HTTP_CREATE_CONN_RESP"},
      {"put URL --handle 42 --text hello --content-type application/xml", {OVX_HTTP_PUT_REQ}, "status 200"},
      {"delete URL", {OVX_HTTP_CREATE_CONN_REQ, OVX_HTTP_DELETE_REQ, OVX_HTTP_CLOSE_CONN_REQ}, "status 200"},
      {"post URL --text hello", {OVX_HTTP_CREATE_CONN_REQ, OVX_HTTP_POST_REQ, OVX_HTTP_CLOSE_CONN_REQ}, "status 200"},
      {"get URL --handle 42", {OVX_HTTP_GET_REQ}, "status 200"},
      {"close --handle 42", {OVX_HTTP_CLOSE_CONN_REQ}, "OVX_HTTP_CLOSE_CONN_RESP"},
  };
  for (const auto& row : rows) {
    std::string args = row.args;
    // The word URL in a row stands for the real address and is replaced once; the `close` row has
    // none and stays as it is.
    if (const std::size_t at = args.find("URL"); at != std::string::npos) args.replace(at, 3, url);
    SCOPED_TRACE(args);
    const Session x = Serve("http " + args + " --wait 3000 --app 5 --port " + std::to_string(FreePort()), Handler());
    EXPECT_EQ(x.status, 0) << x.out;
    // Fixes the number and order of the requests before their payloads are looked at. As an ASSERT
    // it ends the test, so rows after a failing one don't run.
    ASSERT_EQ(x.Ids(), row.ids) << x.out;
    EXPECT_NE(x.out.find(row.printed), std::string::npos) << x.out;
    for (const auto& r : x.requests) {
      EXPECT_EQ(r->header.app_id, 5u);
      switch (r->header.api_id) {
        case OVX_HTTP_CREATE_CONN_REQ: {
          const auto& c = std::get<ovx_cfg_address_st>(r->payload);
          // The condition covers both operands of ||: a command that starts with "post", or has
          // "--kind 2", needs the POST kind. Of the rows that open a connection, that leaves
          // `delete` with the RESOURCE kind.
          EXPECT_EQ(c.value2, std::string(row.args).find("post") == 0 || std::string(row.args).find("--kind 2") !=
                                                                                  std::string::npos
                                  ? OVX_MPH_CONN_KIND_POST
                                  : OVX_MPH_CONN_KIND_RESOURCE);
          EXPECT_EQ(c.address.type, OVX_TRANSPORT_ADDR_IPV4);
          EXPECT_EQ(c.address.ipv4, (std::array<uint8_t, 4>{127, 0, 0, 1}));
          EXPECT_EQ(c.address.port, 8080);
          break;
        }
        case OVX_HTTP_PUT_REQ: {
          const auto& p = std::get<ovx_cfg_long16_st>(r->payload);
          // This row passes --handle 42, so the handle comes from the command line and not from a
          // create answer.
          EXPECT_EQ(p.head.value3, kHandle);
          // Only the path of the URL is sent as text, without scheme, server or port.
          EXPECT_EQ(p.head.text.text, "/doc/a.xml");
          EXPECT_EQ(p.text.text, "application/xml");
          EXPECT_EQ(std::string(p.data.begin(), p.data.end()), "hello");
          break;
        }
        case OVX_HTTP_DELETE_REQ: {
          const auto& d = std::get<ovx_cfg_long17_st>(r->payload);
          // This handle was learned from the create answer, as the `delete` row gives none.
          EXPECT_EQ(d.head.value3, kHandle);
          EXPECT_EQ(d.head.text.text, "/doc/a.xml");
          EXPECT_EQ(d.head.address.port, 8080);
          break;
        }
        case OVX_HTTP_GET_REQ:
          EXPECT_EQ(std::get<ovx_cfg_long18_st>(r->payload).head.value3, kHandle);
          break;
        case OVX_HTTP_POST_REQ: {
          const auto& p = std::get<ovx_cfg_strings_st>(r->payload);
          EXPECT_EQ(p.value3, kHandle);
          // The `post` row has no --content-type, so this is the tool's default; the `put` row
          // names application/xml and must get that instead.
          EXPECT_EQ(p.strings[0].text, "text/plain");
          EXPECT_EQ(std::string(p.data.begin(), p.data.end()), "hello");
          break;
        }
        case OVX_HTTP_CLOSE_CONN_REQ:
          // Holds for a connection the tool opened itself as well as for one named with --handle.
          EXPECT_EQ(std::get<ovx_cfg_pair_st>(r->payload).value2, kHandle);
          break;
      }
    }
  }
}

// A refused connection and a failed request end in failure with the cause printed; the failed
// request's connection is still closed. Bad usage sends nothing.
TEST(Imsctl, HttpFailuresAndBadUsage) {
  const std::string url = "http://127.0.0.1:8080/x";
  Session x = Serve("http put " + url + " --text a --port " + std::to_string(FreePort()), Handler(181));
  EXPECT_NE(x.status, 0);
  EXPECT_EQ(x.Ids(), std::vector<uint16_t>{OVX_HTTP_CREATE_CONN_REQ}) << x.out;
  EXPECT_NE(x.out.find("connection refused, cause 181"), std::string::npos) << x.out;

  // Here the connection opens and the request on it fails. The close must still be sent as the
  // third message, or the engine would keep the connection.
  x = Serve("http get " + url + " --port " + std::to_string(FreePort()), Handler(0, true));
  EXPECT_NE(x.status, 0);
  EXPECT_EQ(x.Ids(), (std::vector<uint16_t>{OVX_HTTP_CREATE_CONN_REQ, OVX_HTTP_GET_REQ, OVX_HTTP_CLOSE_CONN_REQ}))
      << x.out;
  EXPECT_NE(x.out.find("cause 191"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("request failed"), std::string::npos) << x.out;

  const struct {
    const char* args;
    const char* said;
  } usage[] = {
      {"", "http needs open, get, put, delete, post or close"},
      {"fetch http://127.0.0.1/", "unknown http verb fetch"},
      {"close", "http close needs --handle"},
      {"get", "http get needs a URL"},
      {"get ftp://127.0.0.1/", "not an http URL: ftp://127.0.0.1/"},
      {"get http://127.0.0.1:0/", "not an http URL"},
      {"get http://:80/", "not an http URL"},
  };
  for (const auto& u : usage) {
    SCOPED_TRACE(u.args);
    x = Serve(std::string("http ") + u.args + " --wait 3000", Handler());
    EXPECT_NE(x.status, 0);
    EXPECT_TRUE(x.requests.empty());
    EXPECT_NE(x.out.find(u.said), std::string::npos) << x.out;
  }
}

}  // namespace
