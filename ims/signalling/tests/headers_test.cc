// Headers written and read by the adapter, bodies, To and Contact forming, default headers.
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/sip_text.h"
#include "ims/sip/message.h"

namespace {

// Fixture for the tests below. On top of the harness it holds a process context, a call context
// set up from it, and `msg_`, a decoded INVITE that the header writers change in place. gtest
// builds a new object for each test, so headers added to `msg_` in one test do not reach another.
class HeadersTest : public SignallingHarness {
 public:
  void SetUp() override {
    SignallingHarness::SetUp();
    // The configuration module is initialised before the adapter's contexts are built on `glb_`. A
    // failed ASSERT in SetUp makes gtest skip the test body, so no test dereferences a null
    // `msg_`.
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb_), OVX_SUCCESS);
    ovx_ssa_init_ctx(&pdb_, &ctx_);
    msg_ = Decode(Request("INVITE"));
    ASSERT_TRUE(msg_);
  }
  // The extension headers in message order, as pairs of name and value. Names the stack has no
  // type of its own for, such as Privacy and Diversion here, land in this slot, while Allow has a
  // header type of its own and is read through that.
  std::vector<std::pair<std::string, std::string>> Unknown() const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto& slot = msg_->slots[sip::SipHdrTypeExtension];
    for (std::size_t i = 0; i < slot.size(); ++i) out.emplace_back(slot[i]->text, slot[i]->text2);
    return out;
  }
  // The message as it would be sent. It checks with EXPECT because gtest's ASSERT macros return
  // without a value and so do not compile in a function that returns a string.
  std::string Encoded() {
    char buf[sip::kMaxMessageText];
    std::size_t len = 0;
    sip::Error err = 0;
    EXPECT_EQ(sip::sip_encodeMessage(msg_.get(), sip::kEncodeFullNames | sip::kEncodeContentLength, buf, sizeof(buf),
                                     &len, &err),
              1);
    return std::string(buf, len);
  }
  ovx_ssa_pdb_st pdb_;
  ovx_ssa_ctx_st ctx_;
  sip::Ref<sip::SipMessage> msg_;
};

// Each insertion goes to the front of the extension slot: X-A, X-B, X-C read back as X-C, X-B,
// X-A. Code that needs a given order on the wire must therefore insert backwards.
TEST_F(HeadersTest, NamedHeadersStandInReverseOrderOfInsertion) {
  ASSERT_EQ(ovx_ssa_insert_named_hdr(&pdb_, "X-A", "1", msg_.get()), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_insert_named_hdr(&pdb_, "X-B", "2", msg_.get()), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_insert_named_hdr(&pdb_, "X-C", "3", msg_.get()), OVX_SUCCESS);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Unknown(), (std::vector<P>{{"X-C", "3"}, {"X-B", "2"}, {"X-A", "1"}}));
  // An empty value is refused and leaves a line in the log.
  EXPECT_EQ(ovx_ssa_insert_named_hdr(&pdb_, "X-D", "", msg_.get()), OVX_FAILURE);
  EXPECT_NE(Log().find(" :[SSA]: Invalid Value in unknown header\n"), std::string::npos);
  // Privacy goes after them; Request-Disposition before.
  ASSERT_EQ(ovx_ssa_add_privacy_hdr(&pdb_, msg_.get()), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_add_request_disposition_hdr(&pdb_, msg_.get()), OVX_SUCCESS);
  EXPECT_EQ(Unknown().back(), (P{"Privacy", "id"}));
  EXPECT_EQ(Unknown().front(), (P{"Request-Disposition", "no-fork"}));
  // The compact setting is read at each call, so it takes effect without a new init. The second
  // call adds a header rather than replacing the first, which is why the encoded text still holds
  // the long name further down.
  Cfg()->sip_compact_headers = 1;
  ASSERT_EQ(ovx_ssa_add_request_disposition_hdr(&pdb_, msg_.get()), OVX_SUCCESS);
  EXPECT_EQ(Unknown().front(), (P{"d", "no-fork"}));
  const std::string text = Encoded();
  EXPECT_NE(text.find("\r\nPrivacy: id\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nRequest-Disposition: no-fork\r\n"), std::string::npos);
}

// The value is compared by whole elements between semicolons: "header;id" asks for privacy, while
// "identity" does not, although it starts with the same letters. A message without the header
// answers 0.
TEST_F(HeadersTest, PrivacyIdIsFoundInAnyCaseOfTheName) {
  const struct {
    const char* header;
    int expected;
  } cases[] = {{"Privacy: header;id\r\n", 1}, {"PRIVACY: id\r\n", 1}, {"Privacy: none\r\n", 0},
               {"Privacy: identity\r\n", 0}, {"", 0}};
  for (const auto& c : cases) {
    auto m = Decode(Request("INVITE", "sip:alice@10.0.0.2", c.header));
    ASSERT_TRUE(m) << c.header;
    EXPECT_EQ(ovx_ssa_has_privacy_id(m.get()), c.expected) << c.header;
  }
}

// The entries are written in the order given, unlike named headers inserted one by one. The
// counter starts at `data.counter` and drops by one for each: 3 for the first, 2 for the second.
// The port 5062 is left out of the written URI, and the display text is copied as it stands, with
// its trailing space.
TEST_F(HeadersTest, DiversionHeadersCountDownAndAreBounded) {
  ovx_diversion_data_st data;
  data.counter = 3;
  data.entries.push_back({true, "carol@proxy.example:5062", 3, "\"Carol\" "});
  data.entries.push_back({false, "+4912345", 5, ""});
  ASSERT_EQ(ovx_ssa_add_diversion_hdrs(&pdb_, data, "10.0.0.2", msg_.get()), OVX_SUCCESS);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(Unknown(), (std::vector<P>{{"Diversion", "\"Carol\" <sip:carol@proxy.example>;counter= 3"},
                                       {"Diversion", "<tel:+4912345>;counter= 2"}}));
  ovx_diversion_data_st user;
  user.counter = 1;
  user.entries.push_back({false, "dave", 4, ""});
  EXPECT_EQ(ovx_ssa_add_diversion_hdrs(&pdb_, user, "0.0.0.0", msg_.get()), OVX_FAILURE);
  EXPECT_NE(Log().find("\n[SSA]:Self IP not configured"), std::string::npos);
  ovx_diversion_data_st big;
  big.entries.push_back({false, std::string(120, 'a'), 5, ""});
  EXPECT_EQ(ovx_ssa_add_diversion_hdrs(&pdb_, big, "10.0.0.2", msg_.get()), OVX_FAILURE);
  EXPECT_NE(Log().find("\n[SSA]:max diversion str size exceeded!!"), std::string::npos);
  ovx_diversion_data_st bad;
  // A kind that the writer does not know fails the call instead of being skipped.
  bad.entries.push_back({false, "x", 9, ""});
  EXPECT_EQ(ovx_ssa_add_diversion_hdrs(&pdb_, bad, "10.0.0.2", msg_.get()), OVX_FAILURE);
}

// Reading strips the scheme and turns it into the kind: 3 for sip, 5 for tel. The port stays in
// the address here, although the writer drops it. The counter 4 comes from the first header, and
// the second, which has none, does not reset it.
TEST_F(HeadersTest, ReceivedDiversionTakesTheCounterOrTheDefault) {
  auto m = Decode(Request("INVITE", "sip:alice@10.0.0.2",
                          "Diversion: \"Carol\" <sip:carol@10.1.1.1:5070>;counter=4\r\n"
                          "Diversion: <tel:+4912345>\r\n"));
  ASSERT_TRUE(m);
  ovx_diversion_data_st data;
  bool present = false;
  ASSERT_EQ(ovx_ssa_parse_diversion_hdrs(&pdb_, m.get(), &data, &present), OVX_SUCCESS);
  ASSERT_TRUE(present);
  EXPECT_EQ(data.counter, 4);
  ASSERT_EQ(data.entries.size(), 2u);
  EXPECT_EQ(data.entries[0].kind, 3);
  EXPECT_EQ(data.entries[0].address, "carol@10.1.1.1:5070");
  EXPECT_TRUE(data.entries[0].has_name);
  EXPECT_EQ(data.entries[1].kind, 5);
  EXPECT_EQ(data.entries[1].address, "+4912345");

  // Without a counter parameter the configured default applies, so the 4 still in `data` from the
  // first parse becomes 7.
  Cfg()->default_diversion_counter = 7;
  auto plain = Decode(Request("INVITE", "sip:alice@10.0.0.2", "Diversion: <sip:carol@10.1.1.1>\r\n"));
  ASSERT_EQ(ovx_ssa_parse_diversion_hdrs(&pdb_, plain.get(), &data, &present), OVX_SUCCESS);
  EXPECT_EQ(data.counter, 7);
  // A broken one leaves no diversion data.
  auto broken = Decode(Request("INVITE", "sip:alice@10.0.0.2", "Diversion: <<<\r\n"));
  ASSERT_TRUE(broken);
  ovx_diversion_data_st none;
  EXPECT_EQ(ovx_ssa_parse_diversion_hdrs(&pdb_, broken.get(), &none, &present), OVX_FAILURE);
  // `present` was true after the first parse, so false here is not just its starting value left
  // over.
  EXPECT_FALSE(present);
  EXPECT_TRUE(none.entries.empty());
}

// The header name matches in any case, and the later of two matches wins. A tel URI is not split
// into a SIP URL: it comes back as kind "other" with the whole text in `uri`. The display name
// keeps its quotes.
TEST_F(HeadersTest, IdentityInTheFromFormTakesTheLastMatchingHeader) {
  auto m = Decode(Request("INVITE", "sip:alice@10.0.0.2",
                          "P-Asserted-Identity: <sip:first@10.0.0.9>\r\n"
                          "p-asserted-identity: \"Bob\" <tel:+4955>\r\n"));
  ASSERT_TRUE(m);
  sip::Ref<sip::SipAddrSpec> addr;
  std::string display;
  ASSERT_EQ(ovx_ssa_parse_named_addr_hdr(m.get(), "P-Asserted-Identity", &addr, &display), OVX_SUCCESS);
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->kind, sip::SipAddrOther);
  EXPECT_EQ(addr->uri, "tel:+4955");
  EXPECT_EQ(display, "\"Bob\"");
  // The fixture's INVITE carries no such header, which is a failure and not an empty address.
  EXPECT_EQ(ovx_ssa_parse_named_addr_hdr(msg_.get(), "P-Asserted-Identity", &addr, &display), OVX_FAILURE);
}

// The first Authorization is sent before any challenge, so nonce and response are present but
// empty.
TEST_F(HeadersTest, InitialAuthorizationAndNonceCountAndClientNonce) {
  ASSERT_EQ(ovx_ssa_add_initial_auth_hdr(&pdb_, "alice@ims.example", "ims.example", "sip:ims.example", msg_.get()),
            OVX_SUCCESS);
  ASSERT_EQ(Unknown().size(), 1u);
  EXPECT_EQ(Unknown()[0].second,
            "Digest username=\"alice@ims.example\",realm=\"ims.example\",nonce=\"\",uri=\"sip:ims.example\","
            "response=\"\"");
  // The nonce count is eight lower-case hex digits padded with zeros: 0x1ab becomes 000001ab.
  EXPECT_EQ(ovx_ssa_format_nonce_count(1), "00000001");
  EXPECT_EQ(ovx_ssa_format_nonce_count(0x1ab), "000001ab");
  // Two calls in a row must differ, since a client nonce is meant to be fresh. The flag selects
  // the length: 32 characters, or 24 when it is true.
  const std::string a = ovx_ssa_make_cnonce(false);
  const std::string b = ovx_ssa_make_cnonce(false);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(ovx_ssa_make_cnonce(true).size(), 24u);
}

TEST_F(HeadersTest, UriParametersFilteredByHeaderAndBoundedFromOutside) {
  // Gives a newly decoded URL each time, because the filter removes parameters in place and a
  // second use would start from an already reduced list.
  auto url = [] {
    auto a = Decode(Request("INVITE", "sip:alice@10.0.0.2;ttl=3;maddr=1.2.3.4;lr;transport=tcp;user=phone"));
    return a->startLine->addrSpec->url;
  };
  auto names = [](const sip::SipUrl* u) {
    std::string out;
    for (const auto& p : u->params) out += p->name + ",";
    return out;
  };
  // Of ttl, maddr, lr, transport and user, a From URI keeps only user, while a Contact loses only
  // ttl.
  auto from = url();
  ovx_ssa_filter_uri_params(from.get(), sip::SipHdrTypeFrom);
  EXPECT_EQ(names(from.get()), "user,");
  auto contact = url();
  ovx_ssa_filter_uri_params(contact.get(), sip::SipHdrTypeContact);
  EXPECT_EQ(names(contact.get()), "maddr,lr,transport,user,");

  auto addr = Decode(Request("INVITE"))->startLine->addrSpec;
  // A parameter without "=" is accepted as a bare name.
  ASSERT_EQ(ovx_ssa_add_uri_params_from_tag("a=1;b", addr.get()), OVX_SUCCESS);
  EXPECT_EQ(names(addr->url.get()), "a,b,");
  // Names and values of outside text are held in 20 bytes: a longer one is refused.
  EXPECT_EQ(ovx_ssa_add_uri_params_from_tag(std::string(40, 'n') + "=1", addr.get()), OVX_FAILURE);
  EXPECT_EQ(ovx_ssa_add_uri_params_from_tag("n=" + std::string(21, 'v'), addr.get()), OVX_FAILURE);
  // The refused calls added nothing: the list is as it was before them.
  EXPECT_EQ(names(addr->url.get()), "a,b,");
  // The text before the first semicolon is the address and is passed over. Then user is kept,
  // transport is left out, the 30-character name is dropped without ending the scan, and k=v after
  // it is still read.
  const auto params = ovx_ssa_uri_params_of("+4912@x;user=phone;transport=tcp;" + std::string(30, 'z') + "=1;k=v");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], std::make_pair(std::string("user"), std::string("phone")));
  EXPECT_EQ(params[1], std::make_pair(std::string("k"), std::string("v")));
}

// An address with its type code. As the tests below use them, 3 is a user and host for sip, 4 a
// user part or number without a host, 5 a number for tel and 6 an address for sips.
ovx_address_st Addr(const std::string& text, ovx_u8 type) {
  ovx_address_st a;
  a.address.text = text;
  a.address_type = type;
  return a;
}

TEST_F(HeadersTest, ToTargetsWithProxySubstitution) {
  ovx_ssa_proxy_st proxy{true, "proxy.example", 5070};
  ovx_ssa_target_st t;
  ASSERT_EQ(ovx_ssa_form_to_target(Addr("bob@example.com", 3), proxy, false, false, &t), OVX_SUCCESS);
  EXPECT_EQ(t.user_host, "bob@proxy.example");
  EXPECT_EQ(t.port, 5070);
  EXPECT_EQ(t.dest_host, "proxy.example");
  ASSERT_EQ(ovx_ssa_form_to_target(Addr("bob@10.1.2.3:5080", 3), proxy, false, false, &t), OVX_SUCCESS);
  EXPECT_EQ(t.user_host, "bob@10.1.2.3");
  EXPECT_EQ(t.port, 5080);
  EXPECT_EQ(t.dest_host, "10.1.2.3");
  EXPECT_EQ(t.dest_port, 5080);
  // A tel URI names no host, so without a proxy there is nowhere to send the request. With one,
  // the same number succeeds.
  EXPECT_EQ(ovx_ssa_form_to_target(Addr("+4912", 5), ovx_ssa_proxy_st{}, false, false, &t), OVX_FAILURE);
  ASSERT_EQ(ovx_ssa_form_to_target(Addr("+4912", 5), proxy, false, false, &t), OVX_SUCCESS);
  EXPECT_EQ(t.scheme, "tel");
  EXPECT_EQ(t.user_host, "+4912");
  // A bare number written as a SIP address borrows the proxy's host. If it already carries a
  // phone-context, as in the next case, no host is added and the context is cut from the result.
  ASSERT_EQ(ovx_ssa_form_to_target(Addr("+4912", 4), proxy, false, true, &t), OVX_SUCCESS);
  EXPECT_EQ(t.user_host, "+4912@proxy.example");
  ASSERT_EQ(ovx_ssa_form_to_target(Addr("+4912;phone-context=ims.example", 4), proxy, false, true, &t), OVX_SUCCESS);
  EXPECT_EQ(t.user_host, "+4912");
  ASSERT_EQ(ovx_ssa_form_to_target(Addr("bob@x.example", 6), proxy, true, false, &t), OVX_SUCCESS);
  EXPECT_EQ(t.scheme, "sips");
  EXPECT_EQ(t.dest_host, "proxy.example");
}

// The contact host is the local address: the host of a full address is replaced, a bare user gets
// it appended, and a tel number leaves the local address alone, without a user.
TEST_F(HeadersTest, ContactAddressAndConfiguredContactText) {
  EXPECT_EQ(ovx_ssa_contact_address(Addr("alice@ims.example", 3), "10.0.0.2"), "alice@10.0.0.2");
  EXPECT_EQ(ovx_ssa_contact_address(Addr("+4912", 4), "10.0.0.2"), "+4912@10.0.0.2");
  EXPECT_EQ(ovx_ssa_contact_address(Addr("+4912", 5), "10.0.0.2"), "10.0.0.2");
  std::string display, address, scheme;
  // The scheme is recognised in any case and returned in lower case. The angle brackets go, but
  // the parameters inside them stay with the address.
  ASSERT_EQ(ovx_ssa_parse_contact_text("\"Al\" <SIPS:al@h;x=1>", &display, &address, &scheme), OVX_SUCCESS);
  EXPECT_EQ(display, "\"Al\"");
  EXPECT_EQ(scheme, "sips");
  EXPECT_EQ(address, "al@h;x=1");
  // A prefix other than sip or sips is not taken as a scheme: "im:" stays in the address and the
  // scheme falls back to sip.
  ASSERT_EQ(ovx_ssa_parse_contact_text("im:al@h", &display, &address, &scheme), OVX_SUCCESS);
  EXPECT_EQ(scheme, "sip");
  EXPECT_EQ(address, "im:al@h");
}

// Names and values are both compared without regard to case, so "100REL" under "supported" is a
// duplicate and adds nothing, while "path" joins the existing entry. One entry per name remains.
TEST_F(HeadersTest, DefaultHeadersMergeValuesOnce) {
  sip::Ref<sip::Uak_st_initData> p = sip::make<sip::Uak_st_initData>();
  sip::Uak_st_error err;
  ASSERT_EQ(ovx_ssa_add_default_hdr(p.get(), "Supported", "100rel", true, &err), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_add_default_hdr(p.get(), "supported", "100REL", true, &err), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_add_default_hdr(p.get(), "Supported", "path", true, &err), OVX_SUCCESS);
  ASSERT_EQ(p->extraHeaders.size(), 1u);
  EXPECT_EQ(ovx_ssa_default_hdr_values(p.get(), "SUPPORTED"), (std::vector<std::string>{"100rel", "path"}));
  // The flag mirrors the fourth argument: "yes" for true, empty for false.
  EXPECT_EQ(p->extraHeaders[0].flag, "yes");
  ASSERT_EQ(ovx_ssa_add_default_hdr(p.get(), "X-One", "v", false, &err), OVX_SUCCESS);
  EXPECT_EQ(p->extraHeaders[1].flag, "");
  EXPECT_EQ(ovx_ssa_add_default_hdr(p.get(), "X-One", "", false, &err), OVX_FAILURE);
  EXPECT_EQ(err.code, 2015u);
  // Deleting matches the name in any case too and removes the entry with all its values, leaving
  // X-One as the only one.
  ASSERT_EQ(ovx_ssa_delete_default_hdr(p.get(), "supported"), OVX_SUCCESS);
  EXPECT_EQ(p->extraHeaders.size(), 1u);

  // The target profile starts empty. It receives the body types accepted for registration events
  // as well as the headers of the source profile, here X-One.
  sip::Ref<sip::Uak_st_initData> reg = sip::make<sip::Uak_st_initData>();
  ASSERT_EQ(ovx_ssa_add_reg_event_capabilities(reg.get(), p.get()), OVX_SUCCESS);
  EXPECT_EQ(ovx_ssa_default_hdr_values(reg.get(), "Accept"),
            (std::vector<std::string>{"application/reginfo+xml", "multipart/mixed", "multipart/related"}));
  EXPECT_EQ(ovx_ssa_default_hdr_values(reg.get(), "X-One"), std::vector<std::string>{"v"});
}

// With no application in `pdb_` the received Allow headers are all removed, not just emptied.
TEST_F(HeadersTest, AllowIsRewrittenByTheAdaptersRules) {
  auto m = Decode(Request("MESSAGE", "sip:alice@10.0.0.2", "Allow: INVITE, BYE\r\nAllow: REFER\r\n"));
  ASSERT_TRUE(m);
  ASSERT_EQ(ovx_ssa_rewrite_allow(&pdb_, m.get(), "MESSAGE"), OVX_SUCCESS);
  // Starts at 9 so that the 0 expected below must have been written by the call.
  std::uint32_t count = 9;
  sip::Error err = 0;
  ASSERT_EQ(sip::sip_getHeaderCount(m.get(), sip::SipHdrTypeAllow, &count, &err), 1);
  EXPECT_EQ(count, 0u);
  auto m2 = Decode(Request("MESSAGE", "sip:alice@10.0.0.2", "Allow: INVITE\r\n"));
  ovx_app_slot_st app;
  // An application that takes calls gets the call methods first and then the methods of its own
  // list, so INVITE to OPTIONS is followed by MESSAGE.
  app.takes_calls = 1;
  app.allow = {"MESSAGE"};
  pdb_.app = &app;
  ASSERT_EQ(ovx_ssa_rewrite_allow(&pdb_, m2.get(), "MESSAGE"), OVX_SUCCESS);
  char buf[1000];
  ASSERT_EQ(sip::sip_getHeaderAsString(m2.get(), sip::SipHdrTypeAllow, 0, buf, sizeof(buf), &err), 1);
  EXPECT_NE(std::string(buf).find("INVITE,ACK,CANCEL,BYE,OPTIONS,MESSAGE"), std::string::npos) << buf;
}

// The same `msg_` is filled three times, so each call must also set the content type anew. A lone
// SDP body needs no Mime-Version, while the plain text with a header of its own gets one.
TEST_F(HeadersTest, BodiesOneSdpAndMultipart) {
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=-\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\nm=video 4000 RTP/AVP 96\r\n";
  sip::Error err = 0;
  ASSERT_EQ(ovx_ssa_fill_msg_bodies({{"application/sdp", {}, sdp, true}}, msg_.get(), nullptr, &err), OVX_SUCCESS);
  std::string text = Encoded();
  EXPECT_NE(text.find("\r\nContent-Type: application/sdp\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Mime-Version"), std::string::npos);
  EXPECT_NE(text.find("m=video 4000 RTP/AVP 96"), std::string::npos);

  ASSERT_EQ(ovx_ssa_fill_msg_bodies({{"text/plain", {{"Content-Disposition", "render"}}, "hello", false}}, msg_.get(),
                                    nullptr, &err),
            OVX_SUCCESS);
  text = Encoded();
  EXPECT_NE(text.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nMime-Version: 1.0\r\n"), std::string::npos);

  // More than one body makes a multipart message with a fixed boundary. The first part has no type
  // given, and its last field, which marks it as SDP, supplies application/sdp.
  ASSERT_EQ(ovx_ssa_fill_msg_bodies({{"", {}, sdp, true}, {"text/plain", {}, "hi", false}}, msg_.get(), nullptr, &err),
            OVX_SUCCESS);
  text = Encoded();
  EXPECT_NE(text.find("Content-Type: multipart/mixed;boundary=OVXMsgBodyBoundary\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nMime-Version: 1.0\r\n"), std::string::npos);
  EXPECT_NE(text.find("--OVXMsgBodyBoundary"), std::string::npos);
  EXPECT_NE(text.find("application/sdp"), std::string::npos);
}

TEST_F(HeadersTest, SipfragStatusAndReceivedBodiesForTheApplication) {
  const std::string frag = "SIP/2.0 180 Ringing\r\n";
  auto notify = Decode(Request("NOTIFY", "sip:alice@10.0.0.2", "Content-Type: message/sipfrag\r\n", "UDP", "", "n@x",
                               frag));
  ASSERT_TRUE(notify);
  // Starts at 9 so that a 0 from the call can be told from a value never written.
  ovx_u8 flag = 9;
  ASSERT_EQ(ovx_ssa_check_sipfrag_200(notify.get(), &flag), OVX_SUCCESS);
  EXPECT_EQ(flag, 0);
  auto ok = Decode(Request("NOTIFY", "sip:alice@10.0.0.2", "Content-Type: message/sipfrag\r\n", "UDP", "", "n@x",
                           "SIP/2.0 200 OK\r\n"));
  ASSERT_EQ(ovx_ssa_check_sipfrag_200(ok.get(), &flag), OVX_SUCCESS);
  EXPECT_EQ(flag, 1);
  // A message without a sipfrag body is not an error: it succeeds with 0, as a status other than
  // 200 does.
  ASSERT_EQ(ovx_ssa_check_sipfrag_200(msg_.get(), &flag), OVX_SUCCESS);
  EXPECT_EQ(flag, 0);

  auto message = Decode(Request("MESSAGE", "sip:alice@10.0.0.2", "Content-Type: text/plain;charset=utf-8;a=b\r\n", "UDP",
                                "", "m@x", "hello"));
  ASSERT_TRUE(message);
  // Needed before the bodies are read: the reason for a refusal is recorded in the call context,
  // which the rejection check further down reads from `ctx_`.
  pdb_.ctx = &ctx_;
  ovx_ssa_rx_bodies_st bodies;
  ASSERT_EQ(ovx_ssa_get_api_bodies(&pdb_, message.get(), &bodies), OVX_SUCCESS);
  EXPECT_EQ(bodies.content_type, "text/plain;charset=utf-8;a=b");
  ASSERT_EQ(bodies.bodies.size(), 1u);
  EXPECT_EQ(bodies.bodies[0].bytes, "hello");

  // A type that is not supported fails the call and sets the content-type bit in the context's
  // rejection mask.
  auto odd = Decode(Request("MESSAGE", "sip:alice@10.0.0.2", "Content-Type: application/x-odd\r\n", "UDP", "", "m@x",
                            "zz"));
  EXPECT_EQ(ovx_ssa_get_api_bodies(&pdb_, odd.get(), &bodies), OVX_FAILURE);
  EXPECT_NE(ctx_.rejection & OVX_SSA_REJ_CONTENT_TYPE, 0);
  // A profile's ACCEPT default header admits the type; a response takes every type.
  sip::Uak_st_error e;
  ASSERT_EQ(ovx_ssa_add_default_hdr(Ssa()->profile.get(), "Accept", "application/x-odd", true, &e), OVX_SUCCESS);
  EXPECT_EQ(ovx_ssa_get_api_bodies(&pdb_, odd.get(), &bodies), OVX_SUCCESS);
  // With an empty profile the request case shows the built-in types, matched in any case, and the
  // response case shows that the profile is not consulted.
  sip::Ref<sip::Uak_st_initData> empty = sip::make<sip::Uak_st_initData>();
  EXPECT_EQ(IsSupportedMediaType(sip::SipMessageResponse, empty.get(), "application/x-odd"), 1);
  EXPECT_EQ(IsSupportedMediaType(sip::SipMessageRequest, empty.get(), "TEXT/PLAIN"), 1);
}

}  // namespace
