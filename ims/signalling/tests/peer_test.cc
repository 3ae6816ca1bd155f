// The adapter's automatic answers against sipp over loopback UDP and TCP, and the TCP cuts of a
// Python socket script: the adapter runs in the test with real sockets in place of the
// environment layer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/peer_link.h"
#include "ims/sip/message.h"
#include "ims/sip/codec.h"
#include "platform/testing/testing.h"

namespace {

using platform::testing::RunCommand;

// Plays requests at the adapter over real loopback sockets and checks what it answers. SetUp
// routes the adapter's sends, closes and reads to link_ and the sockets, and RunSipp opens a port,
// maps one dialog and runs one sipp process per entry of Rows while ServeOnce moves the traffic.
// The tests then count sent_ or read the client's output. The tshark test leaves the sockets
// aside: it builds headers with the adapter's own functions, wraps the encoded text in a capture
// and compares what tshark reads. One dialog context is shared by a whole run and has to leave the
// adapter's map before the fixture goes.
class PeerTest : public SignallingHarness {
 public:
  // The hooks capture nothing, so they find the running fixture through this pointer; SetUp sets
  // it before it installs them.
  static PeerTest* self;
  void SetUp() override {
    SignallingHarness::SetUp();
    self = this;
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    AddApp(1, false, {"OPTIONS"});
    // The tshark test fetches this application by its id 2. Its Allow comes out there as
    // INVITE,ACK,CANCEL,BYE,OPTIONS, though BYE alone is listed here.
    AddApp(2, true, {"BYE"});
    send_hook_ = [](const RecordedSend& s) { return self->link_.Send(s); };
    // Shutting down ends both directions, so the peer sees the end of the stream, but the
    // descriptor number stays taken and cannot be given to a new socket yet.
    close_hook_ = [](ovx_u16 fd) { shutdown(fd, SHUT_RDWR); };
    consume_hook_ = [](ovx_u16 fd, std::size_t count) { return self->link_.Consume(fd, count); };
  }
  void TearDown() override {
    link_.CloseAll();
    SignallingHarness::TearDown();
  }

  // A dialog the adapter knows, for the in-dialog refusals.
  void MapDialog(const std::string& call_id) {
    // Each of these three calls creates what the next one needs: the call object, its common info,
    // then the key inside that. The headers parsed below are written into that key.
    sip::Uak_st_error err;
    ASSERT_EQ(sip::uak_ivk_uaInitCall(&dialog_co_, &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaInitCommonInfo(&dialog_co_->commonInfo, &err), 1);
    ASSERT_EQ(sip::uak_ivk_uaInitCallObjectKey(dialog_co_->commonInfo.get(), &err), 1);
    sip::Error e = 0;
    auto& key = *dialog_co_->commonInfo->key;
    // A request from sipp names the adapter in To and sipp in From, so the local side is parsed as
    // a To header and the remote side as a From header. The tags local1 and remote1 are the ones
    // the dlg@sipp rows send.
    ASSERT_EQ(sip::sip_parseHeaderByType("<sip:dialog@127.0.0.1>;tag=local1", sip::SipHdrTypeTo, &key.localHeader, &e),
              1);
    ASSERT_EQ(sip::sip_parseHeaderByType("<sip:sipp@127.0.0.1>;tag=remote1", sip::SipHdrTypeFrom, &key.remoteHeader, &e),
              1);
    dialog_co_->commonInfo->callId = call_id;
    key.callId = call_id;
    ovx_ssa_pdb_st pdb;
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
    ovx_ssa_init_ctx(&pdb, &dialog_);
    // This is a plain pointer and dialog_co_ stays the owner, so the call object has to live as
    // long as the context is mapped. It is attached before the mapping because the map call gets
    // only the context and no Call-ID.
    dialog_.call_object = dialog_co_.get();
    ASSERT_EQ(ovx_ssa_add_callid_callobj_map(&pdb, &dialog_), OVX_SUCCESS);
  }

  struct Row {
    std::string call_id;  // sipp's Call-ID for the row (-cid_str)
    std::string steps;
  };

  // One sipp run per row, each with its own Call-ID, so that no row's requests fall into the
  // dialog another row left (a refused INVITE stays for its ACK). The dialog rows use the
  // Call-ID, tags and To address of the dialog MapDialog made.
  std::vector<Row> Rows(bool tcp) {
    // The via row names this transport in its Via. Over UDP it sends "SIP/2.0/TCP" and expects a
    // 400 whose Via reads "SIP/2.0/UDP"; over TCP the two change places.
    const std::string wrong = tcp ? "UDP" : "TCP";
    const std::string right = tcp ? "TCP" : "UDP";
    // The From tag also picks the To user: "remote1" gives sip:dialog, the address in MapDialog's
    // key, and other tags give sip:phone. An empty to_tag leaves the tag out, as in a request
    // outside a dialog. sipp fills in the bracketed words, so the default Via follows the
    // transport of the run.
    auto request = [&](const std::string& method, const std::string& from_tag, const std::string& to_tag,
                       const std::string& via = "[transport]") {
      return "  <send><![CDATA[\n" + method + " sip:phone@[remote_ip]:[remote_port] SIP/2.0\n" +
             "Via: SIP/2.0/" + via + " [local_ip]:[local_port];branch=[branch]\n" +
             "From: <sip:sipp@127.0.0.1>;tag=" + from_tag + "\n" + "To: <sip:" +
             (from_tag == "remote1" ? "dialog" : "phone") + "@127.0.0.1>" +
             (to_tag.empty() ? "" : ";tag=" + to_tag) + "\n" + "Call-ID: [call_id]\n" + "CSeq: 1 " + method +
             "\n" + "Max-Forwards: 70\n" + "Content-Length: 0\n\n]]></send>\n";
    };
    std::vector<Row> rows;
    rows.push_back({"invite@sipp", request("INVITE", "t1", "") + "  <recv response=\"503\"/>\n"});
    rows.push_back({"options@sipp", request("OPTIONS", "t2", "") + "  <recv response=\"405\"/>\n"});
    // The To tag "nobody" belongs to no mapped dialog, which is why the BYE is answered with 481.
    rows.push_back({"bye@sipp", request("BYE", "t3", "nobody") + "  <recv response=\"481\"/>\n" +
                                    // The ACK gets nothing: the BYE row's run would time out on an answer.
                                    request("ACK", "t4", "nobody") + "  <pause milliseconds=\"200\"/>\n"});
    // These three reuse the Call-ID of the mapped dialog with both its tags, so the 405 is the
    // answer to a request inside a known dialog.
    for (const char* m : {"SUBSCRIBE", "REGISTER", "PUBLISH"}) {
      rows.push_back({"dlg@sipp", request(m, "remote1", "local1") + "  <recv response=\"405\"/>\n"});
    }
    // With check_it sipp fails the run when the expression does not match, so the row tests the
    // Via as well as the 400. The Reference line counts as a use of v, which sipp would otherwise
    // reject as a variable used once.
    rows.push_back({"via@sipp", request("INVITE", "t5", "", wrong) + "  <recv response=\"400\">\n    <action><ereg regexp=\"SIP/2.0/" +
                                    right +
                                    "\" search_in=\"hdr\" header=\"Via:\" check_it=\"true\" assign_to=\"v\"/></action>\n  </recv>\n" +
                                    "  <Reference variables=\"v\"/>\n"});
    // This case needs datagrams: on a stream a Content-Length larger than the bytes at hand only
    // means that more is still to come.
    if (!tcp) {
      // A datagram whose Content-Length runs past its end: 400, whatever the method.
      auto cut = [&](const std::string& method, const std::string& from_tag) {
        std::string t = request(method, from_tag, "");
        // The 19 characters replaced are "Content-Length: 0" and the two line ends after it. The
        // new header promises 300 bytes while the body "hello" has 5.
        t.replace(t.find("Content-Length: 0\n\n"), 19, "Content-Type: text/plain\nContent-Length: 300\n\nhello");
        return t + "  <recv response=\"400\"/>\n";
      };
      rows.push_back({"cutinvite@sipp", cut("INVITE", "t6")});
      rows.push_back({"cutmessage@sipp", cut("MESSAGE", "t7")});
    }
    return rows;
  }

  // Runs the rows one after another against a single port of the link. The number n gives each
  // scenario its own name (row0, row1 and so on) in the device folder.
  void RunSipp(bool tcp) {
    const ovx_u16 port = tcp ? link_.OpenListener() : link_.OpenUdp();
    ASSERT_NE(port, 0);
    MapDialog("dlg@sipp");
    int n = 0;
    for (const Row& row : Rows(tcp)) {
      // sipp binds its own socket of the run's transport to this port: a port free for UDP
      // may be in use over TCP (another test's connection) and sipp would stop at once.
      ovx_u16 local = 0;
      const int probe = BoundLoopbackSocket(tcp ? SOCK_STREAM : SOCK_DGRAM, &local);
      ASSERT_GE(probe, 0);
      // The probe only finds a free port; it has to be closed before sipp can bind the same one.
      close(probe);
      // The callback serves the link while sipp runs. Without it the adapter would never read the
      // requests and each row that waits for an answer would time out.
      const SippOutcome run = RunSippScenario(device_.Folder(), "row" + std::to_string(n++), row.steps, port, local, tcp,
                                              row.call_id, [this] { link_.ServeOnce(); });
      EXPECT_TRUE(run.ok) << row.steps << run.output << run.errors << Log();
    }
    // The map holds a plain pointer to dialog_, a member of this fixture, so the entry is taken
    // out while both still exist.
    ovx_ssa_remove_from_map(Ssa(), &dialog_);
  }

  PeerLink link_{this};
  sip::Ref<sip::Uak_st_callObject> dialog_co_;
  ovx_ssa_ctx_st dialog_;
};
PeerTest* PeerTest::self = nullptr;

TEST_F(PeerTest, SippSeesTheAutomaticAnswersOverUdp) {
  RunSipp(false);
  // Nine answers (two to requests cut short), the ACK unanswered.
  EXPECT_EQ(sent_.size(), 9u);
}

TEST_F(PeerTest, SippSeesTheAutomaticAnswersOverTcp) {
  RunSipp(true);
  // Seven rows with one answer each: 503, 405, 481, three times 405 and 400. The two cut datagrams
  // are left out over TCP and the ACK again gets nothing.
  EXPECT_EQ(sent_.size(), 7u);
  for (const RecordedSend& s : sent_) EXPECT_EQ(s.transport, 2);
}

TEST_F(PeerTest, PythonTcpCutsAreFramedExactly) {
  const ovx_u16 port = link_.OpenListener();
  ASSERT_NE(port, 0);
  // The shell appends the script's exit status to its output as "rc=0", so one string carries both
  // the result and the lines checked below.
  const std::string cmd = std::string("python3 ") + SIGNALLING_TEST_DIR + "/tcp_cuts.py 127.0.0.1 " +
                          std::to_string(port) + " 2>&1; echo rc=$?";
  const std::string out = RunServing(cmd, [this] { link_.ServeOnce(); });
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_NE(out.find("two in one segment: 503 503"), std::string::npos) << out;
  EXPECT_NE(out.find("split: 503"), std::string::npos) << out;
  EXPECT_NE(out.find("oversized: closed"), std::string::npos) << out;
  EXPECT_NE(out.find("eleventh: closed"), std::string::npos) << out;
  // No connection may keep its node once the script has ended, including those the script reports
  // as closed.
  EXPECT_EQ(OpenNodes(), 0u) << out;
}

}  // namespace

namespace {

// A raw-IPv4 pcap of one UDP datagram.
std::string Pcap(const std::string& text) {
  std::string out;
  auto le32 = [&out](std::uint32_t v) {
    // The low byte goes first, so le32(101) writes 65 00 00 00 in hex. The fields of the packet
    // itself go through be16, high byte first, as network order demands.
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  le32(0xa1b2c3d4);
  // The length is given because the text holds zero bytes; without it the string would end at the
  // first of them.
  out += std::string("\x02\x00\x04\x00", 4);
  le32(0);
  le32(0);
  le32(65535);
  le32(101);
  // The packet is built apart from the file header because its size has to be written in front of
  // it.
  std::string f;
  auto be16 = [&f](std::uint16_t v) {
    f += static_cast<char>(v >> 8);
    f += static_cast<char>(v);
  };
  f += '\x45';
  f += '\0';
  // The IPv4 length covers 20 bytes of IP header, 8 of UDP header and the text: 400 bytes of text
  // give 428 here and 408 in the UDP length below. Above 65507 bytes of text the 16 bits would
  // wrap.
  be16(static_cast<std::uint16_t>(28 + text.size()));
  be16(0);
  be16(0);
  f += '\x40';
  f += '\x11';
  be16(0);
  f += std::string("\x0a\x00\x00\x02\x0a\x00\x00\x09", 8);
  be16(5060);
  be16(5060);
  be16(static_cast<std::uint16_t>(8 + text.size()));
  be16(0);
  f += text;
  le32(0);
  le32(0);
  // The size is written twice, as bytes kept and as bytes on the wire; they are equal because
  // nothing is cut off.
  le32(static_cast<std::uint32_t>(f.size()));
  le32(static_cast<std::uint32_t>(f.size()));
  return out + f;
}

TEST_F(PeerTest, TsharkReadsTheAllowToContactAndImsHeadersWritten) {
  std::string text = "INVITE sip:+4912@proxy.example;user=phone SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKts\r\n"
                     "From: <sip:alice@ims.example>;tag=a1\r\nTo: <sip:x@y>\r\nCall-ID: ts@x\r\nCSeq: 1 INVITE\r\n"
                     "Max-Forwards: 70\r\nAllow: INVITE\r\nContact: <sip:placeholder@z>\r\nContent-Length: 0\r\n\r\n";
  // The decoder is told size() - 1, so this zero byte lies inside the buffer just behind the
  // message and is not part of it.
  text.push_back('\0');
  sip::Ref<sip::SipMessage> msg;
  std::uint32_t options = 0;
  std::string leftover;
  sip::Error err = 0;
  ASSERT_EQ(sip::sip_decodeMessage(text.data(), &msg, &options, text.size() - 1, &leftover, &err), 1);
  ovx_ssa_pdb_st pdb;
  ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
  ovx_ssa_ctx_st ctx;
  ovx_ssa_init_ctx(&pdb, &ctx);
  // The Allow rewrite works for the application set here; it replaces the single INVITE of the
  // text above with that application's methods.
  pdb.app = ovx_cfg_fetch_app_conf(&glb_, 2);
  ASSERT_NE(pdb.app, nullptr);
  ASSERT_EQ(ovx_ssa_rewrite_allow(&pdb, msg.get(), "INVITE"), OVX_SUCCESS);

  ovx_address_st target;
  target.address.text = "+4912;user=phone";
  target.address_type = 4;
  ovx_ssa_target_st to;
  ASSERT_EQ(ovx_ssa_form_to_target(target, ovx_ssa_proxy_st{true, "proxy.example", 5060}, false, true, &to),
            OVX_SUCCESS);
  std::string to_text = "<" + to.scheme + ":" + to.user_host;
  for (const auto& [n, v] : ovx_ssa_uri_params_of(target.address.text)) to_text += ";" + n + (v.empty() ? "" : "=" + v);
  to_text += ">";
  sip::SipHeader to_hdr;
  ASSERT_EQ(sip::sip_parseHeaderByType(to_text, sip::SipHdrTypeTo, &to_hdr, &err), 1);
  // The old To goes before the new one is inserted; otherwise the message would carry two and
  // tshark would report both.
  ASSERT_EQ(sip::sip_deleteAllHeaderType(msg.get(), sip::SipHdrTypeTo, &err), 1);
  ASSERT_EQ(sip::sip_insertHeaderAtIndex(msg.get(), &to_hdr, 0, &err), 1);

  ovx_address_st self;
  self.address.text = "alice@ims.example";
  self.address_type = 3;
  sip::SipHeader contact;
  ASSERT_EQ(sip::sip_parseHeaderByType("<sip:" + ovx_ssa_contact_address(self, "10.0.0.2") + ">",
                                       sip::SipHdrTypeContactAddress, &contact, &err),
            1);
  std::vector<sip::SipHeader> contacts{contact};
  // The parameter lands inside the angle brackets, as part of the URI, which the expected text
  // below shows.
  ASSERT_EQ(ovx_ssa_add_contact_param(&contacts, "transport=tcp"), OVX_SUCCESS);
  ASSERT_EQ(sip::sip_deleteAllHeaderType(msg.get(), sip::SipHdrTypeContact, &err), 1);
  ASSERT_EQ(sip::sip_insertHeaderAtIndex(msg.get(), &contacts[0], 0, &err), 1);

  ASSERT_EQ(ovx_ssa_add_privacy_hdr(&pdb, msg.get()), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_add_request_disposition_hdr(&pdb, msg.get()), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_add_ppi_hdr(&pdb, &self, msg.get()), OVX_SUCCESS);
  ovx_diversion_data_st div;
  div.counter = 2;
  div.entries.push_back({false, "carol@10.1.1.1", 3, ""});
  ASSERT_EQ(ovx_ssa_add_diversion_hdrs(&pdb, div, "10.0.0.2", msg.get()), OVX_SUCCESS);

  char buf[sip::kMaxMessageText];
  std::size_t len = 0;
  ASSERT_EQ(sip::sip_encodeMessage(msg.get(), sip::kEncodeFullNames | sip::kEncodeContentLength, buf, sizeof(buf), &len,
                                   &err),
            1);
  const auto pcap = device_.Folder() / "headers.pcap";
  // The unnamed stream is destroyed at the end of this statement, so the file is complete before
  // tshark opens it.
  std::ofstream(pcap, std::ios::binary) << Pcap(std::string(buf, len));
  int status = 0;
  const std::string out = RunCommand("tshark -r " + pcap.string() +
                                         " -T fields -E separator='|' -e sip.Allow -e sip.To -e sip.Contact"
                                         " -e sip.Privacy -e sip.Request-Disposition -e sip.P-Preferred-Identity"
                                         " -e sip.Diversion 2>/dev/null",
                                     &status);
  EXPECT_EQ(out,
            "INVITE,ACK,CANCEL,BYE,OPTIONS|<sip:+4912@proxy.example;user=phone>|<sip:alice@10.0.0.2;transport=tcp>|id|"
            "no-fork|<sip:alice@ims.example>|<sip:carol@10.1.1.1>;counter= 2\n")
      << std::string(buf, len);
}

}  // namespace
