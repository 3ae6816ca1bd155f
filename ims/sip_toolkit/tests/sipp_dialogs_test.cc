// The test agent against sipp over loopback, as a table of scenarios both ways and over UDP and
// TCP; tshark then reads a pcap of everything the agent sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/tests/peer_tools.h"
#include "ims/sip_toolkit/tests/test_agent.h"
#include "platform/kernel/clock.h"

// Runs the SIP test agent against a real sipp process, one test per table row, and judges each
// mainly by sipp's exit status. String helpers build sipp XML and rows() joins them into
// scenarios; the fixture starts sipp, and for some rows a kamailio proxy, in a scratch directory,
// while the test pumps the agent until sipp exits. The proxy's port must be known before sipp
// starts, and the agent must be destroyed before live objects are counted. Finally what the agent
// sent is written to a pcap and read back by tshark.
extern char** environ;

namespace sip::testing {
namespace {

// Headers for requests outside a dialog. sipp fills in the bracketed keywords at each send. The To
// has no tag, and the From tag is built from sipp's process id and call number, so it stays the
// same for all requests of one call.
const char kUacHead[] =
    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]bob[call_number]\n"
    "To: <sip:alice@[remote_ip]:[remote_port]>\n"
    "Call-ID: [call_id]\n"
    "Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>\n"
    "Max-Forwards: 70\n";
// Differs from kUacHead only in the To: [last_To:] copies that header from the last message
// received, which brings in the tag the agent chose. It therefore works only after a response has
// come.
const char kInDialog[] =
    "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
    "From: <sip:bob@[local_ip]:[local_port]>;tag=[pid]bob[call_number]\n"
    "[last_To:]\n"
    "Call-ID: [call_id]\n"
    "Contact: <sip:bob@[local_ip]:[local_port];transport=[transport]>\n"
    "Max-Forwards: 70\n";
// Echoes the headers a response must share with its request, taken from the last message received.
// A response to an older request cannot use this; such rows write out the Via and CSeq themselves.
const char kReply[] =
    "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]sipp[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n";

// CDATA lets the SIP text hold the angle brackets of URIs unescaped; the regular expressions in
// the table sit in XML attributes instead and need &lt;. The newline added after the body matters
// to reply().
std::string send(const std::string& body) { return "<send><![CDATA[\n" + body + "\n]]></send>\n"; }
// The extra text is pasted inside the tag, so it must begin with a space. With optional="true"
// sipp moves on if a later expected message comes first; without it, this response has to arrive
// or the call fails.
std::string recvResponse(int code, const std::string& extra = "") {
  return "<recv response=\"" + std::to_string(code) + "\"" + extra + "/>\n";
}
// Each header in extra must end with a newline, because Content-Length follows directly. sipp
// computes [len] from the body, and the empty line before the body is written here, so callers
// pass the body alone.
std::string request(const std::string& line, const std::string& head, const std::string& cseq,
                    const std::string& extra = "", const std::string& body = "") {
  return send(line + "\n" + head + "CSeq: " + cseq + "\n" + extra + "Content-Length: [len]\n\n" + body);
}
std::string invite(const std::string& uri, const std::string& extra = "", const std::string& body = "") {
  return request("INVITE " + uri + " SIP/2.0", kUacHead, "1 INVITE", extra, body);
}
// Acknowledges CSeq 1 only, to match invite(). The row that starts at CSeq 5 builds its own ACK,
// since an ACK carries the number of its INVITE.
std::string ackTo(const std::string& uri) {
  return request("ACK " + uri + " SIP/2.0", kInDialog, "1 ACK");
}
// The text ends in a single newline after Content-Length; the one that send() appends makes the
// empty line that closes the headers. Extra headers need their own trailing newline here too.
std::string reply(int code, const std::string& reason, const std::string& extra = "") {
  return send("SIP/2.0 " + std::to_string(code) + " " + reason + "\n" + kReply + extra + "Content-Length: 0\n");
}

// The remote address keywords name the agent, even in rows through the proxy: there only the
// address sipp sends to changes, so the Request-URI still leads the proxy on to the agent.
const std::string kAlice = "sip:alice@[remote_ip]:[remote_port]";
const std::string kSdp =
    "v=0\no=bob 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\nm=audio 4000 RTP/AVP 0\n";

// Rows are initialised by position, so a row that sets a late field must spell out the ones before
// it. That is why some rows where sipp calls still give "sipp" as calledUser, which is read only
// when the agent calls.
struct Row {
  const char* name;
  bool sippCalls;   // sipp is the UAC (else the agent calls sipp's UAS)
  const char* transport;  // "u1" or "t1"
  std::string xml;  // the scenario body; empty: sipp's built-in uac or uas
  std::string calledUser = "sipp";
  // False leaves an incoming call ringing. The CANCEL row needs that to get a 487, and the UPDATE
  // row needs it so that the offer in the INVITE is still unanswered when the second offer
  // arrives.
  bool agentAnswers = true;
  // Between sipp and the agent sits kamailio as a record-routing proxy; "@PROXY@" in the
  // scenario stands for its port.
  bool viaProxy = false;
  // Makes the agent send a re-INVITE after the ACK, so that it crosses the one sipp sends at the
  // same point of the dialog.
  bool agentReInvites = false;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, the
// output would show the raw bytes of the struct.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// A scenario is one conversation in sipp's order: an unexpected message, or a check_it expression
// that does not match, fails the call and with it the test. In the prack row the INVITE's Via is
// saved in $v, because by the time of the final 200 the last message received is the PRACK, whose
// Via and CSeq belong to another transaction.
std::vector<Row> rows() {
  std::string established = invite(kAlice, "Content-Type: application/sdp\n", kSdp) + recvResponse(180, " optional=\"true\"") +
                            recvResponse(200, " rrs=\"true\"");
  // [branch-N] reuses the branch of the message N steps back, counting receives as well. In the
  // cancel row the INVITE is step 0, the 180 step 1 and the CANCEL step 2, hence [branch-2]; in
  // the UPDATE row two more steps give [branch-4]. Inserting a step means changing N. The 41 in
  // the BYE row is the length of the To header searched for, without its newline; if kUacHead's To
  // changes, find returns npos and replace throws.
  return {
      {"call_udp", true, "u1", ""},
      {"call_tcp", true, "t1", ""},
      {"called_udp", false, "u1", ""},
      {"called_tcp", false, "t1", ""},
      {"nobody_404", true, "u1", invite("sip:nobody@[remote_ip]:[remote_port]") + recvResponse(404) +
                                     ackTo("sip:nobody@[remote_ip]:[remote_port]")},
      {"sips_416", true, "u1", invite("sips:alice@[remote_ip]:[remote_port]") + recvResponse(416) +
                                   ackTo("sips:alice@[remote_ip]:[remote_port]")},
      {"content_type_415", true, "u1",
       invite(kAlice, "Content-Type: application/x-unknown\n", "hello\n") + recvResponse(415) + ackTo(kAlice)},
      {"require_420", true, "u1",
       invite(kAlice, "Require: foo\n") +
           "<recv response=\"420\"><action><ereg regexp=\"Unsupported: foo\" search_in=\"msg\" check_it=\"true\" "
           "assign_to=\"u\"/></action></recv>\n" +
           ackTo(kAlice)},
      {"session_expires_422", true, "u1",
       invite(kAlice, "Supported: timer\nSession-Expires: 60\nMin-SE: 90\n") + recvResponse(422) + ackTo(kAlice)},
      {"bye_without_dialog_481", true, "u1",
       request("BYE " + kAlice + " SIP/2.0",
               std::string(kUacHead).replace(std::string(kUacHead).find("To: <sip:alice@[remote_ip]:[remote_port]>"),
                                             41, "To: <sip:alice@[remote_ip]:[remote_port]>;tag=none"),
               "1 BYE") +
           recvResponse(481)},
      {"contact_star_400", true, "u1",
       request("OPTIONS " + kAlice + " SIP/2.0", std::string(kUacHead), "1 OPTIONS", "Contact: *\n") + recvResponse(400)},
      {"cancel", true, "u1",
       invite(kAlice) + recvResponse(180) + request("CANCEL " + kAlice + " SIP/2.0",
                                              std::string(kUacHead).replace(std::string(kUacHead).find("[branch]"), 8, "[branch-2]"),
                                              "1 CANCEL") +
           recvResponse(200) + recvResponse(487) + ackTo(kAlice),
       "sipp", false},
      {"cseq_out_of_order_500", true, "u1",
       request("INVITE " + kAlice + " SIP/2.0", kUacHead, "5 INVITE") + recvResponse(180, " optional=\"true\"") +
           recvResponse(200, " rrs=\"true\"") + request("ACK " + kAlice + " SIP/2.0", kInDialog, "5 ACK") +
           request("INFO " + kAlice + " SIP/2.0", kInDialog, "3 INFO") +
           "<recv response=\"500\"><action><ereg regexp=\"Out of Sequence\" search_in=\"msg\" check_it=\"true\" "
           "assign_to=\"s\"/></action></recv>\n" +
           request("BYE " + kAlice + " SIP/2.0", kInDialog, "6 BYE") + recvResponse(200)},
      {"prack_100rel", false, "u1",
       "<recv request=\"INVITE\"><action><ereg regexp=\"SIP/2.0/.*\" search_in=\"hdr\" header=\"Via:\" "
       "check_it=\"true\" assign_to=\"v\"/></action></recv>\n" +
           reply(183, "Session Progress", "Require: 100rel\nRSeq: 1\n") +
           "<recv request=\"PRACK\"><action><ereg regexp=\"RAck: 1 1 INVITE\" search_in=\"msg\" check_it=\"true\" "
           "assign_to=\"r\"/></action></recv>\n" +
           send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                "Content-Length: 0\n") +
           send("SIP/2.0 200 OK\nVia: [$v]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
                "CSeq: 1 INVITE\nContact: <sip:sipp@[local_ip]:[local_port]>\nContent-Length: 0\n") +
           "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" +
           send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                "Content-Length: 0\n")},
      {"digest_401", false, "u1",
       "<recv request=\"INVITE\"/>\n" +
           reply(401, "Unauthorized", "WWW-Authenticate: Digest realm=\"example\", nonce=\"abc123\", qop=\"auth\"\n") +
           "<recv request=\"ACK\"/>\n"
           "<recv request=\"INVITE\"><action><ereg regexp=\"Authorization: Digest username=\\\"alice\\\",realm=\\\"example\\\"\" "
           "search_in=\"msg\" check_it=\"true\" assign_to=\"a\"/><ereg regexp=\"CSeq: 2 INVITE\" search_in=\"msg\" "
           "check_it=\"true\" assign_to=\"c\"/></action></recv>\n" +
           reply(200, "OK") + "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + reply(200, "OK")},
      {"proxy_407", false, "u1",
       "<recv request=\"INVITE\"/>\n" +
           reply(407, "Proxy Authentication Required", "Proxy-Authenticate: Digest realm=\"proxy\", nonce=\"n7\"\n") +
           "<recv request=\"ACK\"/>\n"
           "<recv request=\"INVITE\"><action><ereg regexp=\"Proxy-Authorization: Digest\" search_in=\"msg\" "
           "check_it=\"true\" assign_to=\"a\"/></action></recv>\n" +
           reply(200, "OK") + "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + reply(200, "OK")},
      {"fork_two_180s", false, "u1",
       "<recv request=\"INVITE\"/>\n" +
           send("SIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=fork-a\n[last_Call-ID:]\n[last_CSeq:]\n"
                "Contact: <sip:sipp@[local_ip]:[local_port]>\nContent-Length: 0\n") +
           send("SIP/2.0 180 Ringing\n[last_Via:]\n[last_From:]\n[last_To:];tag=fork-b\n[last_Call-ID:]\n[last_CSeq:]\n"
                "Contact: <sip:sipp@[local_ip]:[local_port]>\nContent-Length: 0\n") +
           send("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:];tag=fork-a\n[last_Call-ID:]\n[last_CSeq:]\n"
                "Contact: <sip:sipp@[local_ip]:[local_port]>\nContent-Length: 0\n") +
           "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + reply(200, "OK")},
      {"update_with_offer_pending_500", true, "u1",
       invite(kAlice, "Content-Type: application/sdp\n", kSdp) + recvResponse(180) +
           request("UPDATE " + kAlice + " SIP/2.0", kInDialog, "2 UPDATE", "Content-Type: application/sdp\n", kSdp) +
           "<recv response=\"500\"><action><ereg regexp=\"Retry-After: 10\" search_in=\"msg\" check_it=\"true\" "
           "assign_to=\"r\"/></action></recv>\n" +
           request("CANCEL " + kAlice + " SIP/2.0",
                   std::string(kUacHead).replace(std::string(kUacHead).find("[branch]"), 8, "[branch-4]"), "1 CANCEL") +
           recvResponse(200) + recvResponse(487) + ackTo(kAlice),
       "sipp", false},
      {"version_3_505", true, "u1",
       request("OPTIONS " + kAlice + " SIP/3.0", kUacHead, "1 OPTIONS") + recvResponse(505)},
      // A 183 with two Vias is dropped: had it been taken, its 100rel would bring a PRACK.
      {"two_vias_in_response_dropped", false, "u1",
       "<recv request=\"INVITE\"/>\n" +
           send("SIP/2.0 183 Session Progress\n[last_Via:]\nVia: SIP/2.0/UDP 127.0.0.9:5099;branch=z9hG4bKextra\n"
                "[last_From:]\n[last_To:];tag=[pid]sipp[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
                "Require: 100rel\nRSeq: 1\nContact: <sip:sipp@[local_ip]:[local_port]>\nContent-Length: 0\n") +
           reply(200, "OK") + "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + reply(200, "OK")},
      // A strict next hop: the Request-URI names it and the remote target goes last in Route.
      {"strict_route", false, "u1",
       "<recv request=\"INVITE\"/>\n" +
           reply(200, "OK", "Record-Route: <sip:proxy@[local_ip]:[local_port]>\n") +
           "<recv request=\"ACK\"><action><ereg regexp=\"^ACK sip:proxy@127.0.0.1:[0-9]+ SIP/2.0\" search_in=\"msg\" "
           "check_it=\"true\" assign_to=\"r\"/><ereg regexp=\"Route: &lt;sip:sipp@127.0.0.1:[0-9]+;transport=UDP>\" "
           "search_in=\"msg\" check_it=\"true\" assign_to=\"c\"/></action></recv>\n"
           "<recv request=\"BYE\"><action><ereg regexp=\"^BYE sip:proxy@127.0.0.1\" search_in=\"msg\" "
           "check_it=\"true\" assign_to=\"a\"/></action></recv>\n" +
           reply(200, "OK")},
      // Both sides send a re-INVITE at once: the agent's is pending when sipp's arrives (491).
      {"reinvite_glare_491", false, "u1",
       "<recv request=\"INVITE\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"f\"/>"
       "<ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"t\"/>"
       "<ereg regexp=\"sip:alice@[^>;]*\" search_in=\"hdr\" header=\"Contact:\" assign_to=\"u\"/></action></recv>\n" +
           reply(200, "OK") + "<recv request=\"ACK\"/>\n" +
           send("INVITE [$u] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                "From: [$t];tag=[pid]sipp[call_number]\nTo: [$f]\nCall-ID: [call_id]\nCSeq: 1 INVITE\n"
                "Contact: <sip:sipp@[local_ip]:[local_port]>\nMax-Forwards: 70\nContent-Length: 0\n") +
           "<recv request=\"INVITE\"><action><ereg regexp=\".*\" search_in=\"hdr\" header=\"Via:\" assign_to=\"v\"/>"
           "<ereg regexp=\".*\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"c\"/></action></recv>\n"
           "<recv response=\"491\"/>\n" +
           send("ACK [$u] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-3]\n"
                "From: [$t];tag=[pid]sipp[call_number]\nTo: [$f]\nCall-ID: [call_id]\nCSeq: 1 ACK\n"
                "Max-Forwards: 70\nContent-Length: 0\n") +
           send("SIP/2.0 200 OK\nVia: [$v]\nFrom: [$f]\nTo: [$t];tag=[pid]sipp[call_number]\nCall-ID: [call_id]\n"
                "CSeq: [$c]\nContact: <sip:sipp@[local_ip]:[local_port]>\nContent-Length: 0\n") +
           "<recv request=\"ACK\"/>\n<recv request=\"BYE\"/>\n" + reply(200, "OK"),
       "sipp", true, false, true},
      // Through the proxy: the agent's 200 carries the Record-Route, the BYE comes through it.
      {"proxy_agent_called", true, "u1",
       invite(kAlice) + recvResponse(100, " optional=\"true\"") + recvResponse(180, " optional=\"true\"") +
           "<recv response=\"200\" rrs=\"true\"><action><ereg regexp=\"Record-Route: &lt;sip:127.0.0.1:@PROXY@;lr>\" "
           "search_in=\"msg\" check_it=\"true\" assign_to=\"r\"/></action></recv>\n" +
           request("ACK [next_url] SIP/2.0", std::string("[routes]\n") + kInDialog, "1 ACK") +
           request("BYE [next_url] SIP/2.0", std::string("[routes]\n") + kInDialog, "2 BYE") +
           recvResponse(200),
       "sipp", true, true},
      // The agent calls through the proxy: its ACK and BYE follow the route set back through it.
      {"proxy_agent_calls", false, "u1",
       "<recv request=\"INVITE\"><action><ereg regexp=\"Record-Route: &lt;sip:127.0.0.1:@PROXY@;lr>\" search_in=\"msg\" "
       "check_it=\"true\" assign_to=\"r\"/><ereg regexp=\"Via: SIP/2.0/UDP 127.0.0.1:@PROXY@;branch=z9hG4bK\" "
       "search_in=\"msg\" check_it=\"true\" assign_to=\"v\"/></action></recv>\n" +
           reply(200, "OK", "[last_Record-Route:]\n") +
           "<recv request=\"ACK\"><action><ereg regexp=\"Via: SIP/2.0/UDP 127.0.0.1:@PROXY@;branch=z9hG4bK\" "
           "search_in=\"msg\" check_it=\"true\" assign_to=\"a\"/></action></recv>\n"
           "<recv request=\"BYE\"><action><ereg regexp=\"Via: SIP/2.0/UDP 127.0.0.1:@PROXY@;branch=z9hG4bK\" "
           "search_in=\"msg\" check_it=\"true\" assign_to=\"c\"/></action></recv>\n" +
           reply(200, "OK"),
       "sipp", true, true},
  };
}

// Owns the scratch directory and the child processes of one row. StartProxy is called first if the
// row needs it, then Start; Exited is polled to collect sipp's status, and TearDown stops whatever
// still runs, also after a failed assertion.
class SippDialogs : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // The process id separates test binaries running at once, and the microsecond clock separates
    // the rows within one binary.
    dir_ = std::filesystem::temp_directory_path() /
           ("sipp_dialogs_" + std::to_string(getpid()) + "_" + std::to_string(platform::MonotonicUs()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Exited resets pid_ once it has reaped sipp, so this kills only a sipp that is still running
    // or not yet collected. The waitpid keeps it from staying behind as a zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (proxyPid_ > 0) {
      // kamailio's main process stops its children on SIGTERM.
      kill(proxyPid_, SIGTERM);
      waitpid(proxyPid_, nullptr, 0);
    }
    // Setting SIPP_KEEP in the environment leaves the scenario, logs and pcap in place for
    // inspection.
    if (!std::getenv("SIPP_KEEP")) std::filesystem::remove_all(dir_);
  }

  // Starts kamailio as a record-routing proxy on a free port of 127.0.0.1 (UDP and TCP) and
  // waits until it takes connections; returns its port, 0 on failure.
  std::uint16_t StartProxy() {
    std::uint16_t port = FreePort();
    std::ifstream in(KAMAILIO_PROXY_CFG);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string cfg = ss.str();
    // The search resumes where the port was just written; digits cannot match the placeholder, so
    // the loop ends after the last one.
    for (std::size_t at = cfg.find("@PORT@"); at != std::string::npos; at = cfg.find("@PORT@", at))
      cfg.replace(at, 6, std::to_string(port));
    std::ofstream((dir_ / "proxy.cfg").string()) << cfg;
    // -DD keeps the main process from detaching, so the spawned process id remains the one to
    // signal and reap. -E sends the log to stderr, which is redirected to a file below.
    std::vector<std::string> args = {"kamailio", "-f", (dir_ / "proxy.cfg").string(), "-DD", "-E", "-Y", dir_.string(),
                                     "-P", (dir_ / "kamailio.pid").string(), "-m", "16", "-M", "4"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go out of scope before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = (dir_ / "kamailio.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The order counts: stdout is opened on the log first, then stderr is made a copy of it, so
    // both end up in one file.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int spawned = posix_spawnp(&proxyPid_, "kamailio", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return 0;
    // Up to 200 tries with 50 ms between them, about 10 seconds. A successful TCP connect is taken
    // as the sign that the proxy is up, and that probe connection is closed at once.
    for (int i = 0; i < 200; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      if (up) return port;
      // kamailio died during startup, for example over its configuration. The waitpid has already
      // reaped it, so the id is cleared to keep TearDown from signalling a process that no longer
      // exists.
      if (waitpid(proxyPid_, nullptr, WNOHANG) == proxyPid_) {
        proxyPid_ = -1;
        return 0;
      }
      platform::SleepMs(50);
    }
    return 0;
  }

  // Starts sipp; the agent's port is the remote one of a UAC, sipp's port is returned for a UAS.
  std::uint16_t Start(const Row& row, std::uint16_t agentPort, std::uint16_t proxyPort = 0) {
    // -m 1 makes sipp exit after one call, and -timeout_error turns its 15 second limit into a
    // failing exit status. -nr turns off sipp's own retransmissions.
    std::vector<std::string> args = {"sipp", "-i", "127.0.0.1", "-t", row.transport, "-m", "1", "-nostdin",
                                     "-timeout", "15s", "-timeout_error", "-trace_err", "-nr"};
    std::uint16_t sippPort = FreePort();
    args.insert(args.end(), {"-p", std::to_string(sippPort)});
    if (row.xml.empty()) {
      args.insert(args.end(), {"-sn", row.sippCalls ? "uac" : "uas"});
    } else {
      auto file = dir_ / "scenario.xml";
      // Works on a copy, since the row is a const parameter. A proxyPort of 0 is harmless in rows
      // without a proxy, as they hold no placeholder.
      std::string xml = row.xml;
      for (std::size_t at = xml.find("@PROXY@"); at != std::string::npos; at = xml.find("@PROXY@", at))
        xml.replace(at, 7, std::to_string(proxyPort));
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // later statements append to the same file.
      std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" << row.name
                          << "\">\n" << xml;
      // Variables that regular-expression checks assign must be referenced.
      for (const char* v : {"u", "s", "r", "a", "c", "v", "f", "t"})
        if (row.xml.find(std::string("assign_to=\"") + v + "\"") != std::string::npos)
          std::ofstream(file, std::ios::app) << "<Reference variables=\"" << v << "\"/>\n";
      // Comes last because the Reference elements must lie inside the scenario. A row that assigns
      // a variable not in the list above gets no Reference for it, so new names have to be added
      // there.
      std::ofstream(file, std::ios::app) << "</scenario>\n";
      args.insert(args.end(), {"-sf", file.string()});
    }
    // The user part set by -s serves the built-in uac, which has no URI of its own; the scenarios
    // in the table write theirs out.
    if (row.sippCalls) args.insert(args.end(), {"-s", "alice", "127.0.0.1:" + std::to_string(agentPort)});
    // -rsa changes only where sipp sends its packets. The remote keywords keep the agent's
    // address, so the proxy receives requests whose Request-URI names the agent.
    if (row.sippCalls && proxyPort) args.insert(args.end(), {"-rsa", "127.0.0.1:" + std::to_string(proxyPort)});
    std::string log = (dir_ / "sipp.log").string();
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // sipp writes its error trace into its working directory; running it in the scratch directory
    // puts that file where Logs finds it and TearDown removes it.
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    // An EXPECT, because the fatal assertions of GoogleTest can be used only in functions
    // returning void.
    EXPECT_EQ(posix_spawnp(&pid_, "sipp", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    return sippPort;
  }
  // Binding to port 0 lets the kernel pick an unused port, and getsockname reads which one it was.
  // The socket is closed again, so the port is not reserved for the caller.
  static std::uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
  }
  bool Exited(int* status) {
    // With no process to wait for, the answer is true and status stays as the caller set it. The
    // test starts it at -1, so a sipp that never ran counts as a failure.
    if (pid_ <= 0) return true;
    int s = 0;
    // WNOHANG returns 0 while sipp runs, so polling never blocks the agent. After the reaping,
    // pid_ is cleared; a sipp ended by a signal has no exit code and is reported as -1.
    if (waitpid(pid_, &s, WNOHANG) != pid_) return false;
    pid_ = -1;
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return true;
  }
  std::string Logs() {
    std::string out;
    // Takes in the captured output of sipp and kamailio and sipp's error trace, each cut to its
    // first 3000 characters to keep a failure message readable.
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      if (e.path().extension() != ".log") continue;
      std::ifstream f(e.path());
      std::stringstream ss;
      ss << f.rdbuf();
      out += e.path().filename().string() + ":\n" + ss.str().substr(0, 3000) + "\n";
    }
    return out;
  }

  std::filesystem::path dir_;
  // -1 means that no child is left to signal or reap; whoever collects a process outside TearDown
  // must reset its id.
  pid_t pid_ = -1, proxyPid_ = -1;
};

TEST_P(SippDialogs, Scenario) {
  const Row& row = GetParam();
  int status = -1;
  std::string pcap;
  {
    // Lives in an inner block so that its destructor has run before the counts of live objects
    // below are taken; status and the pcap text are declared outside because they are needed
    // afterwards.
    TestAgent agent;
    ASSERT_TRUE(agent.ok());
    agent.answerCalls = row.agentAnswers;
    agent.reInviteAfterAck = row.agentReInvites;
    std::uint16_t proxyPort = 0;
    if (row.viaProxy) {
      proxyPort = StartProxy();
      ASSERT_NE(proxyPort, 0) << Logs();
      // Only an agent that calls needs a route to the proxy. When sipp calls, Start directs sipp
      // there instead.
      if (!row.sippCalls) {
        ASSERT_TRUE(agent.AddProxyRoute(proxyPort));
      }
    }
    std::uint16_t sippPort = Start(row, agent.port(), proxyPort);
    if (!row.sippCalls) {
      // sipp's UAS binds its port: wait until it is there, then call it.
      platform::SleepMs(300);
      ASSERT_TRUE(agent.Call(row.calledUser, sippPort, std::string(row.transport) == "t1" ? 2 : 1));
    }
    // The 20 seconds exceed sipp's own limit of 15, so a stuck scenario normally ends with sipp
    // reporting the error rather than with the test giving up first.
    agent.Pump(20000, [&] { return Exited(&status); });
    // sipp may exit right after sending its last message, such as the 200 to a BYE; this gives the
    // agent time to read and handle it.
    agent.Pump(300);
    std::string seen;
    // Keeps only the start line of each message for the failure text. If there is no CR, find
    // returns npos and the whole text is taken.
    for (const std::string& t : agent.receivedTexts) seen += t.substr(0, t.find('\r')) + "\n";
    std::string calls;
    for (const std::string& c : agent.callbacks) calls += c + " ";
    EXPECT_EQ(status, 0) << row.name << "\nreceived:\n" << seen << "callbacks: " << calls << "\n" << Logs();
    std::vector<PcapDatagram> d;
    // Every datagram gets time 0, since only the contents are examined. Messages sent over TCP are
    // stored as datagrams too, so one record holds one message.
    for (const std::string& t : agent.sentTexts) d.push_back({t, 0});
    pcap = UdpPcap(d, {127, 0, 0, 1}, {127, 0, 0, 1});
    EXPECT_FALSE(agent.sentTexts.empty());
  }
  // With the agent gone, anything still counted here was leaked by the scenario.
  EXPECT_EQ(uak_fn_uaLiveCallObjects(), 0u);
  EXPECT_EQ(uak_fn_uaLiveEventContexts(), 0u);
  // tshark reads what the agent sent: no malformed packet, the branch form, Max-Forwards 70.
  std::string file = (dir_ / "agent.pcap").string();
  std::ofstream(file, std::ios::binary) << pcap;
  // tshark prints one line for each packet that is malformed or flagged as a warning or worse, and
  // wc counts them, so 0 is the good result.
  std::string malformed = RunCommand("tshark -r " + file + " -Y '_ws.malformed || _ws.expert.severity >= warning' 2>/dev/null | wc -l");
  EXPECT_EQ(std::stoi(malformed), 0) << RunCommand("tshark -r " + file + " -V 2>/dev/null | head -80");
  // The filter leaves out responses. The fields come separated by tabs in the order asked for, for
  // example a branch, then 70, then INVITE.
  std::string branches = RunCommand("tshark -r " + file + " -Y 'sip.Request-Line' -T fields -e sip.Via.branch -e sip.Max-Forwards -e sip.Method 2>/dev/null");
  std::istringstream lines(branches);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 matches only at the start, so this is a prefix test for the branch.
    // The tabs around 70 in the next check make it match the whole middle column, not digits
    // inside a branch.
    EXPECT_EQ(line.rfind("z9hG4bK", 0), 0u) << line;
    EXPECT_NE(line.find("\t70\t"), std::string::npos) << line;
  }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SippDialogs, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sip::testing
