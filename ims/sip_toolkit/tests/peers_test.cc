// Formed messages against real peers: tshark dissects a pcap of a dialog's messages (no
// malformed packet, no expert warning, the identifiers as meant), and sipp as a UAS checks a
// formed INVITE with its regular expressions and answers it over UDP on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/tests/form_fixture.h"
#include "ims/sip_toolkit/tests/peer_tools.h"
#include "platform/kernel/clock.h"

// Runs complete call exchanges through the toolkit and lets external programs judge the text it
// forms. One test forms messages as caller and as callee, writes them to a capture and compares
// the fields tshark prints with the values set up before. The other starts sipp as a child
// process, sends it an INVITE, feeds its 486 back into the call and sends the ACK. The fixture
// owns the scratch directory, the child and the socket, and gives them up in TearDown even when a
// test stops early. This environment is handed to the child unchanged.
extern char** environ;

namespace sip::testing {
namespace {

// A tool that is not installed is recognised by empty output from "command -v".
std::string run(const std::string& cmd) { return RunCommand(cmd); }

// One datagram a message from 192.0.2.1 to 192.0.2.2, a second apart.
std::string pcapOf(const std::vector<std::string>& texts) {
  std::vector<PcapDatagram> datagrams;
  // The time comes from the number of datagrams already stored: 1000 ms for the first, 2000 ms for
  // the second.
  for (const std::string& t : texts) datagrams.push_back({t, 1000 * (datagrams.size() + 1)});
  return UdpPcap(datagrams, {192, 0, 2, 1}, {192, 0, 2, 2});
}

class PeersTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    // The process id and the test's name together keep parallel runs and the tests of one run in
    // separate directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("sip_ua_peers_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The test must be strict: kill with -1 would signal every process this user may signal. The
    // wait after the kill reaps the child, so it is gone before its directory is removed.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (udp_ >= 0) close(udp_);
    std::filesystem::remove_all(dir_);
    FormTest::TearDown();
  }

  std::filesystem::path dir_;
  // -1 while there is no child to clean up. The spawn fills it in, and the test that reaps the
  // child sets it back.
  pid_t pid_ = -1;
  int udp_ = -1;
};

TEST_F(PeersTest, TsharkDissectsADialogsFormedMessages) {
  if (run("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
  // This route is expected as the Route header in each of the caller's three messages.
  ASSERT_EQ(uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), nullptr, "pcscf.example.com", 5060, "lr", "sip", &err_), 1);
  std::vector<std::string> texts;
  co_->sessionTimer->sessionInterval = 1800;
  // The local side is the caller here, so the header is expected to read "1800;refresher=uac".
  co_->sessionTimer->refresher = kRefresherLocal;
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1) << err_.text;
  // The reference keeps the INVITE at hand after the CANCEL and the ACK have taken its place as
  // lastMessage.
  Ref<SipMessage> inv = co_->uacTransaction->lastMessage;
  texts.push_back(text(inv.get()));
  // Nothing is really sent in this test, so the call's state is moved by hand as if the INVITE had
  // gone out.
  ASSERT_EQ(uak_fn_uaChangeCallStateRequest(co_.get(), nullptr, inv.get(), kStateSent, &err_), 1);
  // The 180 brings the To tag bob-1. The CANCEL formed next must still go without it, while the
  // ACK after the 486 must have it.
  sendAndReceive(inv, "SIP/2.0 180 Ringing", "bob-1");
  ASSERT_EQ(uak_ivk_uaCancelCall(co_.get(), &err_), 1) << err_.text;
  texts.push_back(text(co_->uacTransaction->lastMessage.get()));
  sendAndReceive(inv, "SIP/2.0 486 Busy Here", "bob-1");
  ASSERT_EQ(uak_ivk_uaMakeTransaction("ACK", co_.get(), nullptr, &err_), 1) << err_.text;
  texts.push_back(text(co_->uacTransaction->lastMessage.get()));

  // Calls only the base class's set-up, to begin afresh for the callee's side. The derived one is
  // not needed again, as the scratch directory stays in use.
  FormTest::SetUp();
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  ASSERT_EQ(uak_ivk_uaFormResponse(183, "INVITE", co_.get(), nullptr, 1, &err_), 1) << err_.text;
  // The 183 is read from the first overlapTransInfo entry, while the 200 below is found in
  // uasTransaction.
  texts.push_back(text(co_->overlapTransInfo[0]->lastMessage.get()));
  ASSERT_EQ(uak_ivk_uaFormResponse(200, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  texts.push_back(text(co_->uasTransaction->lastMessage.get()));

  auto file = dir_ / "dialog.pcap";
  std::ofstream(file, std::ios::binary) << pcapOf(texts);
  std::string out = run("tshark -n -r " + file.string() +
                        " -T fields -E separator='|' -E occurrence=a -E aggregator=','"
                        " -e sip.Method -e sip.Status-Code -e sip.Call-ID -e sip.from.tag -e sip.to.tag"
                        " -e sip.Via.branch -e sip.CSeq.seq -e sip.Max-Forwards -e sip.Route -e sip.Contact"
                        " -e sip.Session-Expires -e sip.RSeq -e _ws.malformed -e _ws.expert 2>/dev/null");
  std::vector<std::vector<std::string>> rows;
  std::stringstream ls(out);
  for (std::string line; std::getline(ls, line);) {
    std::vector<std::string> f;
    std::stringstream fs(line);
    for (std::string x; std::getline(fs, x, '|');) f.push_back(x);
    // One entry for each -e option. The last two are empty for a good packet, and getline drops a
    // trailing empty field, so short rows are filled up before they are indexed.
    f.resize(14);
    rows.push_back(f);
  }
  // One row a frame is needed, because the checks below pair rows[i] with texts[i].
  ASSERT_EQ(rows.size(), texts.size()) << out;
  // INVITE, CANCEL, ACK of the caller.
  EXPECT_EQ(rows[0][0], "INVITE");
  EXPECT_EQ(rows[1][0], "CANCEL");
  EXPECT_EQ(rows[2][0], "ACK");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(idForm(rows[i][3], "OVX_")) << rows[i][3];
    EXPECT_TRUE(idForm(rows[i][5], "z9hG4bK")) << rows[i][5];
    EXPECT_EQ(rows[i][6], "1");
    EXPECT_EQ(rows[i][7], "70");
    EXPECT_EQ(rows[i][8], "<sip:pcscf.example.com:5060;lr>");
    EXPECT_EQ(rows[i][2], rows[0][2]);
  }
  EXPECT_EQ(rows[1][5], rows[0][5]);  // CANCEL: the INVITE's branch
  EXPECT_EQ(rows[1][4], "");          // and no To tag
  EXPECT_EQ(rows[2][4], "bob-1");
  EXPECT_EQ(rows[0][9], "<sip:alice@192.0.2.1:5062>");
  EXPECT_EQ(rows[0][10], "1800;refresher=uac");
  // 183 and 200 of the callee.
  EXPECT_EQ(rows[3][1], "183");
  EXPECT_EQ(rows[3][11], "2");
  EXPECT_EQ(rows[4][1], "200");
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(rows[i][2], "carol-call");
    EXPECT_EQ(rows[i][3], "carol-tag");
    EXPECT_TRUE(idForm(rows[i][4], "OVX_")) << rows[i][4];
    EXPECT_EQ(rows[i][5], "z9hG4bKcarol");
    EXPECT_EQ(rows[i][6], "3");
    EXPECT_EQ(rows[i][9], "<sip:alice@192.0.2.1:5062>");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][12], "") << "malformed frame " << i + 1 << "\n" << texts[i];
    EXPECT_EQ(rows[i][13], "") << "expert info on frame " << i + 1 << "\n" << texts[i];
  }
}

TEST_F(PeersTest, SippChecksAFormedInviteAndTakesItsAck) {
  if (run("command -v sipp").empty()) GTEST_SKIP() << "sipp is not installed";
  udp_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  // The bind asked for port 0, so the kernel chose one. It is read back here, since the formed
  // INVITE must name it.
  getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &n);
  std::uint16_t ours = ntohs(a.sin_port);
  // sipp's port: a free one picked by the kernel, then handed over.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in b = a;
  b.sin_port = 0;
  bind(probe, reinterpret_cast<sockaddr*>(&b), sizeof b);
  getsockname(probe, reinterpret_cast<sockaddr*>(&b), &n);
  std::uint16_t theirs = ntohs(b.sin_port);
  // The probe has to be closed before sipp starts, or sipp could not bind the same port.
  close(probe);

  // The regular expression compares this as one string, so the order of the methods counts as well
  // as their presence.
  std::string allow = "INVITE,BYE,CANCEL,ACK,INFO,PRACK,COMET,OPTIONS,SUBSCRIBE,NOTIFY,MESSAGE,REFER,REGISTER,UPDATE";
  // With check_it a mismatch makes sipp fail the call, and that shows in its exit status. The
  // Reference element counts as a use of the assigned variables, which sipp otherwise rejects as
  // used only once.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uas\">\n"
      "<recv request=\"INVITE\"><action>\n"
      "<ereg regexp=\"Via: SIP/2.0/UDP 127.0.0.1:[0-9]+;branch=z9hG4bK[0-9]+-[0-9]+\" search_in=\"msg\" check_it=\"true\" assign_to=\"1\"/>\n"
      "<ereg regexp=\"From: [^\\r\\n]*;tag=OVX_[0-9]+-[0-9]+\" search_in=\"msg\" check_it=\"true\" assign_to=\"2\"/>\n"
      "<ereg regexp=\"Max-Forwards: 70[^0-9]\" search_in=\"msg\" check_it=\"true\" assign_to=\"3\"/>\n"
      "<ereg regexp=\"Allow: " + allow + "[^A-Z,]\" search_in=\"msg\" check_it=\"true\" assign_to=\"4\"/>\n"
      "<ereg regexp=\"Session-Expires: 1800;refresher=uac\" search_in=\"msg\" check_it=\"true\" assign_to=\"5\"/>\n"
      "</action></recv>\n"
      "<Reference variables=\"1,2,3,4,5\"/>\n"
      "<send><![CDATA[\n\nSIP/2.0 486 Busy Here\n[last_Via:]\n[last_From:]\n[last_To:];tag=sipp-[pid]\n[last_Call-ID:]\n"
      "[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n"
      "<recv request=\"ACK\"/>\n"
      "</scenario>\n";
  auto file = dir_ / "uas.xml";
  std::ofstream(file) << xml;
  std::string log = (dir_ / "sipp.log").string();
  std::string port = std::to_string(theirs);
  std::vector<std::string> args = {"sipp", "-sf", file.string(), "-i", "127.0.0.1", "-p", port, "-m", "1",
                                   "-nostdin", "-timeout", "20s", "-timeout_error", "-trace_err"};
  // The spawn call wants writable char pointers ended by a null. They point into args, so args
  // must not change until the child has been started.
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The order matters: descriptor 1 is opened on the log first, and then descriptor 2 is made a
  // copy of it, so both streams end up in one file.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // sipp writes its error file into its working directory. Starting it in dir_ lets the checks
  // below find that file and TearDown remove it.
  posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  ASSERT_EQ(posix_spawnp(&pid_, "sipp", &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);

  ASSERT_EQ(uak_ivk_uaSetDefaultTransport(profile_.get(), "127.0.0.1", ours, &err_), 1);
  ASSERT_EQ(uak_ivk_uaSetTo(co_.get(), nullptr, ("sipp@127.0.0.1:" + port).c_str(), 0, "sip", &err_), 1);
  co_->sessionTimer->sessionInterval = 1800;
  co_->sessionTimer->refresher = kRefresherLocal;
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1) << err_.text;
  Ref<SipMessage> inv = co_->uacTransaction->lastMessage;
  ASSERT_EQ(uak_fn_uaChangeCallStateRequest(co_.get(), nullptr, inv.get(), kStateSent, &err_), 1);
  std::string t = text(inv.get());
  sockaddr_in to = a;
  to.sin_port = htons(theirs);
  // Resend until sipp is up and answers (it may still be starting).
  std::string answer;
  std::uint64_t until = platform::MonotonicMs() + 10000;
  while (answer.empty() && platform::MonotonicMs() < until) {
    // A datagram sent before sipp has bound its port is lost without an answer, so the same bytes
    // go out again after each wait of 300 ms, for at most 10 seconds.
    sendto(udp_, t.data(), t.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{udp_, POLLIN, 0};
    if (poll(&p, 1, 300) > 0) {
      char buf[10241];
      ssize_t got = recv(udp_, buf, sizeof buf - 1, 0);
      if (got > 0) answer.assign(buf, static_cast<std::size_t>(got));
    }
  }
  ASSERT_FALSE(answer.empty()) << "no answer from sipp\n" << run("cat " + log + " " + dir_.string() + "/*errors.log") << t;
  ASSERT_TRUE(answer.starts_with("SIP/2.0 486")) << answer;
  Ref<SipMessage> busy = decode(answer);
  ASSERT_TRUE(busy);
  // The test stands in for the receiving side: it stores the response as the transaction's last
  // message, then moves the call state, and only then asks for the ACK.
  co_->uacTransaction->lastMessage = busy;
  ASSERT_EQ(uak_fn_uaChangeCallStateResponse(co_.get(), nullptr, busy.get(), kStateReceived, &err_), 1);
  EXPECT_EQ(co_->callInfo->callState, 10u);
  ASSERT_EQ(uak_ivk_uaMakeTransaction("ACK", co_.get(), nullptr, &err_), 1) << err_.text;
  std::string ack = text(co_->uacTransaction->lastMessage.get());
  // The ACK for a failure response belongs to the INVITE's own transaction and so must have the
  // same branch. A new one would not match at the peer.
  EXPECT_EQ(topBranch(co_->uacTransaction->lastMessage.get()), topBranch(inv.get()));
  sendto(udp_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

  int status = -1;
  until = platform::MonotonicMs() + 15000;
  while (platform::MonotonicMs() < until) {
    // WNOHANG lets the loop keep its own deadline of 15 seconds. Once the child is reaped its id
    // may be given to another process, so pid_ is cleared to keep TearDown from killing a
    // stranger.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    pollfd p{udp_, POLLIN, 0};
    // Serves as a pause of at most 50 ms between looks at the child; nothing is read from the
    // socket.
    poll(&p, 1, 50);
  }
  ASSERT_EQ(pid_, -1) << "sipp did not finish";
  std::string errors;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().string().find("_errors.log") != std::string::npos) errors += run("cat " + e.path().string());
  // Exit status 0 means that the one call ran through the whole scenario, with the header checks
  // passed and the ACK received. On failure the logs and the INVITE are printed, because the
  // directory is removed afterwards.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run("cat " + log) << errors << t;
}

}  // namespace
}  // namespace sip::testing
