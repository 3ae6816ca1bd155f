// The transaction layer against sipp in real time, over loopback: the test stands in for the
// toolkit and the adapter (the hook doubles send over real UDP and TCP sockets), runs the timers
// on the real clock with short timer values (T1 200 ms, so the schedule is two fifths of the
// standard one), writes a pcap of what it sent and has tshark give the gaps between the sends.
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
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip_toolkit/tests/hooks_double.h"
#include "ims/sip_toolkit/tests/peer_tools.h"
#include "ims/sip_toolkit/transaction.h"
#include "platform/kernel/clock.h"

extern char** environ;

namespace sip::testing {
namespace {

std::string run(const std::string& cmd) { return RunCommand(cmd); }

std::uint16_t freePort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Whether something listens on 127.0.0.1:port (UDP bound, or TCP listening).
bool bound(std::uint16_t port, bool udp) {
  std::ifstream f(udp ? "/proc/net/udp" : "/proc/net/tcp");
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  for (std::string line; std::getline(f, line);)
    if (line.find(want) != std::string::npos && (udp || line.find(" 0A ") != std::string::npos)) return true;
  return false;
}

// A pcap of the datagrams sent (on loopback), with their send times.
std::string pcapOf(const std::vector<SentText>& sent) {
  std::vector<PcapDatagram> datagrams;
  for (const SentText& s : sent) datagrams.push_back({s.text, s.atMs});
  return UdpPcap(datagrams, {127, 0, 0, 1}, {127, 0, 0, 1});
}

const char kHeaders[] =
    "[last_Via:]\r\n"
    "[last_From:]\r\n"
    "[last_Call-ID:]\r\n";

std::string scenario(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"t\">\n" + body + "</scenario>\n";
}

class Sipp : public ::testing::Test {
 protected:
  void SetUp() override {
    Hooks::Get().Reset();
    Error err = 0;
    ASSERT_EQ(uak_fn_uaTxnStoreInit(&err), 1);
    dir_ = std::filesystem::temp_directory_path() / ("sipp_txn_" + std::to_string(getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &n);
    ourPort_ = ntohs(a.sin_port);
    dest_ = make<Uak_st_transportInfo>();
    dest_->address = "127.0.0.1";
    Hooks::Get().onSend = [this](const SentText& s) { return Deliver(s); };
  }
  void TearDown() override {
    uak_fn_uaTxnStoreFree();
    Hooks::Get().Reset();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
    std::filesystem::remove_all(dir_);
  }

  // Starts sipp as a UAS of the scenario on a free port, transport "u1" or "t1".
  void StartSipp(const std::string& xml, const std::string& transport) {
    bool udp = transport == "u1";
    port_ = freePort(udp ? SOCK_DGRAM : SOCK_STREAM);
    dest_->port = port_;
    auto file = dir_ / "uas.xml";
    std::ofstream(file) << xml;
    std::string portText = std::to_string(port_);
    std::string log = (dir_ / "sipp.log").string();
    std::vector<std::string> args = {"sipp",      "-sf", file.string(), "-i",       "127.0.0.1", "-p",
                                     portText,    "-t",  transport,     "-m",       "1",         "-nostdin",
                                     "-timeout",  "20s", "-timeout_error", "-trace_err"};
    if (noRetrans_) args.push_back("-nr");
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    ASSERT_EQ(posix_spawnp(&pid_, "sipp", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    std::uint64_t until = platform::MonotonicMs() + 10000;
    while (!bound(port_, udp) && platform::MonotonicMs() < until) platform::SleepMs(20);
    ASSERT_TRUE(bound(port_, udp)) << "sipp did not start";
  }
  // sipp's exit status once its one call is over.
  int WaitSipp() {
    int status = -1;
    std::uint64_t until = platform::MonotonicMs() + 15000;
    while (platform::MonotonicMs() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      platform::SleepMs(20);
    }
    return -1;
  }

  int Deliver(const SentText& s) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(s.port);
    if (s.transport == kSendDatagram)
      return sendto(udp_, s.text.data(), s.text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
             static_cast<ssize_t>(s.text.size());
    if (tcp_ < 0) {
      tcp_ = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    }
    return write(tcp_, s.text.data(), s.text.size()) == static_cast<ssize_t>(s.text.size());
  }

  // Runs timers and receives datagrams for `ms` of real time; each received message is matched
  // and handed to `onMessage` with its result.
  void Pump(std::uint64_t ms, const std::function<void(SipMessage&, std::uint32_t)>& onMessage = {}) {
    std::uint64_t until = platform::MonotonicMs() + ms;
    for (;;) {
      std::uint64_t now = platform::MonotonicMs();
      if (now >= until) break;
      std::int64_t next = Hooks::Get().NextDueInMs();
      std::uint64_t wait = until - now;
      if (next >= 0 && static_cast<std::uint64_t>(next) < wait) wait = static_cast<std::uint64_t>(next);
      pollfd p{udp_, POLLIN, 0};
      if (platform::PollFor(&p, 1, static_cast<std::uint32_t>(wait)) > 0 && (p.revents & POLLIN)) {
        char buf[10241];
        ssize_t n = recv(udp_, buf, sizeof buf - 1, 0);
        bool lost = n > 0 && dropFinals_ > 0 && std::string_view(buf, static_cast<std::size_t>(n)).substr(0, 9) == "SIP/2.0 4";
        if (lost) --dropFinals_;
        if (n > 0 && !lost) {
          buf[n] = '\0';
          Ref<SipMessage> m;
          Ref<Uak_st_txnKey> k;
          std::uint32_t result = 99;
          Error err = 0;
          if (uak_fn_uaDecodeAndMatchTxn(buf, &m, context_.get(), static_cast<std::size_t>(n), nullptr, &result, &k,
                                         &err) &&
              onMessage)
            onMessage(*m, result);
        }
      }
      Hooks::Get().RunDue();
    }
  }

  // Pumps `ms`, then on until the transaction's time-out came: a loaded machine fires it late,
  // and how late is for ExpectAbout to judge.
  void PumpToTimeout(std::uint64_t ms, const std::function<void(SipMessage&, std::uint32_t)>& onMessage = {}) {
    Pump(ms, onMessage);
    for (int i = 0; i < 200 && Hooks::Get().timeouts.empty(); ++i) Pump(50, onMessage);
  }

  Error Send(const std::string& text, std::uint32_t flags) {
    std::string copy = text;
    Ref<SipMessage> m;
    std::uint32_t options = 0;
    Error err = 0;
    std::size_t len = copy.size();
    if (!sip_decodeMessage(copy.data(), &m, &options, len, nullptr, &err)) return err;
    Ref<Uak_st_txnKey> k;
    (void)uak_fn_uaTxnSendMessage(m.get(), dest_.get(), flags, context_.get(), 1, &k, &err);
    return err;
  }

  std::string Request(const std::string& method, const std::string& extra = "") {
    return method + " sip:uas@127.0.0.1:" + std::to_string(port_) + " SIP/2.0\r\n" +
           "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(ourPort_) + ";branch=z9hG4bK-rt1\r\n" +
           "Max-Forwards: 70\r\n"
           "From: <sip:ue@127.0.0.1>;tag=ue1\r\n"
           "To: <sip:uas@127.0.0.1>" + extra + "\r\n"
           "Call-ID: rt-" + std::to_string(getpid()) + "@127.0.0.1\r\n"
           "CSeq: 1 " + method + "\r\n"
           "Contact: <sip:ue@127.0.0.1:" + std::to_string(ourPort_) + ">\r\n"
           "Content-Length: 0\r\n\r\n";
  }

  // Timer values for the run: T1 200 ms and the others as given.
  void Timers(std::initializer_list<std::pair<int, std::uint32_t>> values) {
    ev_.timerOverrideMask = 0x001;
    ev_.timerOverrides[0] = 200;
    for (auto [slot, v] : values) {
      ev_.timerOverrideMask |= 1u << slot;
      ev_.timerOverrides[slot] = v;
    }
    Error err = 0;
    ASSERT_EQ(uak_fn_uaInitMsgContext(&context_, nullptr, nullptr, &ev_, kEncodeFullNames | kEncodeContentLength,
                                      &err),
              1);
  }

  // The gaps between the sends of a method, in ms, as tshark reads them from the pcap.
  std::vector<double> Gaps(const std::string& method) {
    auto pcap = dir_ / "sent.pcap";
    std::ofstream(pcap, std::ios::binary) << pcapOf(Hooks::Get().sent);
    std::string out = run("tshark -n -r " + pcap.string() + " -Y 'sip.Method == \"" + method +
                          "\"' -T fields -e frame.time_relative 2>/dev/null");
    std::vector<double> times, gaps;
    std::istringstream in(out);
    for (double t; in >> t;) times.push_back(t * 1000);
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
  }

  // Timers run on real time here: a fire is never early by more than the capture's noise, but a
  // loaded machine may make it late. Each timer starts when the one before it fired, so a late
  // fire does not shorten the next gap.
  static constexpr double kEarlyMs = 60;
  static constexpr double kLateMs = 300;

  static void ExpectAbout(double got, double want, const std::string& what) {
    EXPECT_GE(got, want - kEarlyMs) << what;
    EXPECT_LE(got, want + kLateMs) << what;
  }

  void ExpectGaps(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ExpectAbout(got[i], want[i], "gap " + std::to_string(i));
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int udp_ = -1;
  int tcp_ = -1;
  std::uint16_t ourPort_ = 0;
  int dropFinals_ = 0;
  bool noRetrans_ = false;  // failure responses still to lose on their way in
  std::uint16_t port_ = 0;
  Ref<Uak_st_transportInfo> dest_;
  Uak_st_eventContext ev_;
  Ref<Uak_st_msgContext> context_;
};

TEST_F(Sipp, UnansweredInviteOverUdpDoublesItsGapsAndTimesOutAtTimerB) {
  Timers({{2, 6400}});
  StartSipp(scenario("<recv request=\"INVITE\"/>\n<pause milliseconds=\"6800\"/>\n"), "u1");
  std::uint64_t start = platform::MonotonicMs();
  ASSERT_EQ(Send(Request("INVITE"), 0), kErrNone);
  PumpToTimeout(6700);
  ExpectGaps(Gaps("INVITE"), {200, 400, 800, 1600, 3200});
  ASSERT_EQ(Hooks::Get().timeouts.size(), 1u);
  EXPECT_EQ(Hooks::Get().timeouts[0].timerId, 1u);
  ExpectAbout(static_cast<double>(Hooks::Get().timeouts[0].atMs - start), 6400, "timeout");
  EXPECT_EQ(uak_fn_uaTxnStore().entries, 0u);
  EXPECT_EQ(WaitSipp(), 0);
}

TEST_F(Sipp, MessageWithATryingAfterAWhileIsRepeatedAtT2) {
  Timers({{1, 800}, {6, 6400}});
  StartSipp(scenario(std::string("<recv request=\"MESSAGE\"/>\n<pause milliseconds=\"500\"/>\n"
                                 "<send><![CDATA[\nSIP/2.0 100 Trying\n") +
                     kHeaders + "[last_To:]\n[last_CSeq:]\nContent-Length: 0\n\n]]></send>\n"
                                "<pause milliseconds=\"6600\"/>\n"),
            "u1");
  ASSERT_EQ(Send(Request("MESSAGE"), 0), kErrNone);
  int provisional = 0;
  PumpToTimeout(6600, [&](SipMessage& m, std::uint32_t result) {
    if (m.startLine->number == 100) {
      ++provisional;
      EXPECT_EQ(result, kTxnPassUp);
    }
  });
  EXPECT_GE(provisional, 1);
  // 0.2 and 0.4 s before the 100 at 0.5 s, then T2.
  ExpectGaps(Gaps("MESSAGE"), {200, 400, 800, 800, 800, 800, 800, 800, 800});
  ASSERT_EQ(Hooks::Get().timeouts.size(), 1u);
  EXPECT_EQ(Hooks::Get().timeouts[0].timerId, 6u);
  EXPECT_EQ(WaitSipp(), 0);
}

TEST_F(Sipp, InviteOverTcpIsSentOnce) {
  Timers({{2, 1000}});
  StartSipp(scenario("<recv request=\"INVITE\"/>\n<pause milliseconds=\"1200\"/>\n"), "t1");
  std::uint64_t start = platform::MonotonicMs();
  ASSERT_EQ(Send(Request("INVITE"), kTransportStream), kErrNone);
  PumpToTimeout(1300);
  ASSERT_EQ(Hooks::Get().sent.size(), 1u);
  EXPECT_EQ(Hooks::Get().sent[0].transport, kSendStream);
  ASSERT_EQ(Hooks::Get().timeouts.size(), 1u);
  EXPECT_EQ(Hooks::Get().timeouts[0].timerId, 1u);
  ExpectAbout(static_cast<double>(Hooks::Get().timeouts[0].atMs - start), 1000, "timeout");
  EXPECT_EQ(WaitSipp(), 0);
}

// sipp sends the 486 twice (the test loses the first on its way in) and, after the ACK, once
// more; the layer answers that one with its stored ACK. sipp runs with -nr: its own answer to a
// repeated ACK (resending its last message) would otherwise ping-pong with ours.
TEST_F(Sipp, LostBusyIsTakenFromItsRepetitionAndARepeatedOneResendsTheAck) {
  Timers({{0, 500}});  // no INVITE retransmission before the second 486 at 0.2 s
  noRetrans_ = true;
  std::string busy = std::string("<send><![CDATA[\nSIP/2.0 486 Busy Here\n") + kHeaders +
                     "To: <sip:uas@127.0.0.1>;tag=busy1\nCSeq: 1 INVITE\nContent-Length: 0\n\n]]></send>\n";
  StartSipp(scenario("<recv request=\"INVITE\"/>\n" + busy + "<pause milliseconds=\"200\"/>\n" + busy +
                     "<recv request=\"ACK\"/>\n" + busy + "<recv request=\"ACK\"/>\n"),
            "u1");
  ASSERT_EQ(Send(Request("INVITE"), 0), kErrNone);
  dropFinals_ = 1;
  std::vector<std::uint32_t> results;
  Pump(1200, [&](SipMessage& m, std::uint32_t result) {
    if (m.startLine->number != 486) return;
    results.push_back(result);
    if (result == kTxnPassUp) {
      EXPECT_EQ(Send(Request("ACK", ";tag=busy1"), 0), kErrNone);
    }
  });
  EXPECT_EQ(results, (std::vector<std::uint32_t>{kTxnPassUp, kTxnRetransmission}));
  int acks = 0;
  for (const auto& s : Hooks::Get().sent) acks += s.text.rfind("ACK ", 0) == 0;
  EXPECT_EQ(acks, 2);
  EXPECT_EQ(WaitSipp(), 0) << std::ifstream(dir_ / "sipp.log").rdbuf();
}

}  // namespace
}  // namespace sip::testing
