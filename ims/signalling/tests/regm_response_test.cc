// REGISTER responses read into the registration response indication: the response table, the
// granted expiry of our own binding, Service-Route, P-Associated-URI, contacts, challenges, and
// what reaches the state machine.
#include <gtest/gtest.h>

#include "ims/signalling/tests/regm_fixture.h"

namespace {

// Feeds handwritten response texts to the reader and checks the indication it returns together
// with what it stores in the registration context. SetUp registers once, so a context with a
// REGISTER under way exists; Text wraps a status and headers into a full message, and Read parses
// it against that context. The context's duration_ms must be set before reading, because the same
// 200 means different things for a registration and a de-registration. Reading alone does not
// drive the state machine; the last test does that by passing the result to Respond.
class Response : public RegmTest {
 protected:
  void SetUp() override {
    RegmTest::SetUp();
    Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    const ovx_u8 own[4] = {10, 0, 0, 5};
    std::copy(own, own + 4, Cfg()->self_addr);
    ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
    ctx_ = Ctx();
  }

  // A response to the REGISTER with these status line and headers.
  static std::string Text(const std::string& status, const std::string& headers) {
    // The extra headers go in just before Content-Length, so each must bring its own line end. An
    // empty string adds none.
    return "SIP/2.0 " + status +
           "\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK1\r\n"
           "From: <sip:alice@ims.example>;tag=a1\r\nTo: <sip:alice@ims.example>;tag=b2\r\n"
           "Call-ID: reg1@10.0.0.5\r\nCSeq: 1 REGISTER\r\n" +
           headers + "Content-Length: 0\r\n\r\n";
  }

  ovx_rgm_reg_resp_st Read(const std::string& status, const std::string& headers) {
    ovx_rgm_reg_resp_st out;
    ovx_rgm_pdb_st pdb = Pdb();
    // Success here means only that the text was a readable response. A 403 also returns it, with
    // the refusal in out. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_EQ(ovx_ssa_read_register_response_text(&pdb, ctx_, Text(status, headers), &out), OVX_SUCCESS) << status;
    return out;
  }

  ovx_rgm_reg_st* ctx_ = nullptr;
};

TEST_F(Response, TheResponseTable) {
  // The value is the granted time in milliseconds for a success, but the Min-Expires in seconds
  // for a 423 that has one, and 0 in the other cases.
  struct Case {
    std::string status, headers;
    ovx_u8 result, type;
    ovx_u32 value;
  };
  const std::string own = "Contact: <sip:alice@10.0.0.5:5060>;expires=600\r\n";
  // The requested duration is 3600 seconds. A grant of 600 gives 600000 ms, one of 7200 is longer
  // than asked and fails with type 5, and one of 0 or a missing Contact fails with type 2.
  const Case cases[] = {
      {"200 OK", own + "Expires: 600\r\n", 1, 0, 600000},
      {"202 Accepted", own, 1, 0, 600000},
      {"200 OK", "Contact: <sip:alice@10.0.0.5:5060>;expires=7200\r\n", 0, 5, 0},
      {"200 OK", "Expires: 600\r\n", 0, 2, 0},  // no Contact
      {"200 OK", "Contact: <sip:alice@10.0.0.5:5060>;expires=0\r\n", 0, 2, 0},
      {"302 Moved", "", 0, 1, 0},
      {"491 Pending", "", 0, 1, 0},
      {"400 Bad", "", 0, 2, 0},
      {"403 Forbidden", "", 0, 11, 0},
      {"404 Not Found", "", 0, 2, 0},
      {"480 Unavailable", "", 0, 8, 0},
      {"500 Error", "", 0, 10, 0},
      {"503 Unavailable", "Retry-After: 30\r\n", 0, 9, 0},
      {"423 Too Brief", "Min-Expires: 1800\r\n", 0, 4, 1800},
      {"423 Too Brief", "", 0, 2, 0},
      {"401 Unauthorized", "", 0, 1, 0},  // no challenge to take
      {"401 Unauthorized", "WWW-Authenticate: Basic realm=\"ims.example\"\r\n", 0, 6, 0},
      {"420 Bad Extension", "", 0, 2, 0},
      {"380 Alternative", "", 0, 1, 0},
      {"606 Not Acceptable", "", 0, 2, 0},
  };
  for (const Case& c : cases) {
    // Set anew for each case, because the 7200 second grant changes the duration in the context
    // and the later cases would be measured against that.
    ctx_->duration_ms = 3600000;
    const ovx_rgm_reg_resp_st r = Read(c.status, c.headers);
    EXPECT_EQ(r.result, c.result) << c.status << " " << c.headers;
    EXPECT_EQ(r.failure_type, c.type) << c.status << " " << c.headers;
    EXPECT_EQ(r.value, c.value) << c.status << " " << c.headers;
    EXPECT_EQ(r.ctx, ctx_);
  }
  // The log is checked once after the loop, for the case that had no Contact.
  EXPECT_NE(Log().find("[SSA]: No Contact header in Register Response"), std::string::npos);
}

TEST_F(Response, ALongerGrantInImsModeBecomesTheRequestedDuration) {
  ctx_->duration_ms = 3600000;
  const ovx_rgm_reg_resp_st r = Read("200 OK", "Contact: <sip:alice@10.0.0.5>;expires=7200\r\n");
  EXPECT_EQ(r.failure_type, 5);
  // The granted 7200 seconds is stored as 7200000 ms, although the response itself counts as a
  // failure.
  EXPECT_EQ(ctx_->duration_ms, 7200000u);
  Cfg()->ims_mode = 0;
  // The first read raised the duration to 7200000. Without this reset the same grant would no
  // longer be longer than requested.
  ctx_->duration_ms = 3600000;
  const ovx_rgm_reg_resp_st n = Read("200 OK", "Contact: <sip:alice@10.0.0.5>;expires=7200\r\n");
  EXPECT_EQ(n.failure_type, 2);
  EXPECT_EQ(ctx_->duration_ms, 3600000u);
}

TEST_F(Response, DeRegistrationNeedsExpiresZero) {
  // A duration of 0 marks the REGISTER as a de-registration, which turns the meaning of expires
  // around: 0 is now the success.
  ctx_->duration_ms = 0;
  // A known route is planted so that the check below can tell whether the Service-Route of the 200
  // was taken.
  ctx_->service_route = {"<sip:keep@pcscf>"};
  ovx_rgm_reg_resp_st r = Read("200 OK", "Contact: <sip:alice@10.0.0.5>;expires=0\r\nService-Route: <sip:new@scscf;lr>\r\n");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(ctx_->service_route, (std::vector<std::string>{"<sip:keep@pcscf>"}));  // nothing more read
  // A binding that still has 60 seconds to live means the registrar did not remove it.
  r = Read("200 OK", "Contact: <sip:alice@10.0.0.5>;expires=60\r\n");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.failure_type, 2);
}

TEST_F(Response, OurOwnBindingGivesTheExpiryNotAnotherDevicesOrTheExpiresHeader) {
  ctx_->duration_ms = 3600000;
  // Three candidates compete: 30 seconds from another device, 1800 from our own address and 60
  // from the header. Our binding wins although it is listed second, giving 1800000 ms.
  const ovx_rgm_reg_resp_st r = Read("200 OK",
                                     "Contact: <sip:alice@10.9.9.9:5060>;expires=30\r\n"
                                     "Contact: <sip:alice@10.0.0.5:5060>;expires=1800\r\n"
                                     "Expires: 60\r\n");
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.value, 1800000u);
  // Without our binding the Expires header holds, then the first Contact's parameter.
  EXPECT_EQ(Read("200 OK", "Contact: <sip:alice@10.9.9.9>;expires=30\r\nExpires: 60\r\n").value, 60000u);
  EXPECT_EQ(Read("200 OK", "Contact: <sip:alice@10.9.9.9>;expires=30\r\n").value, 30000u);
}

TEST_F(Response, ServiceRouteAssociatedUrisAndContactsOfA2xx) {
  // Must be non-zero, since a de-registration reads no routes.
  ctx_->duration_ms = 3600000;
  Read("200 OK",
       "Contact: <sip:alice@10.0.0.5>;expires=600\r\n"
       "Service-Route: <sip:orig@scscf.ims.example;lr>\r\n"
       "P-Associated-URI: <sip:alice@ims.example>, <tel:+15551234>\r\n");
  ASSERT_EQ(ctx_->service_route.size(), 1u);
  EXPECT_EQ(ctx_->service_route[0], "<sip:orig@scscf.ims.example;lr>");
  ASSERT_EQ(ctx_->assoc_uris.size(), 2u);
  EXPECT_EQ(ctx_->assoc_uris[0].address.text, "sip:alice@ims.example");
  EXPECT_EQ(ctx_->assoc_uris[1].address.text, "tel:+15551234");
  EXPECT_EQ(ctx_->contacts, (std::vector<std::string>{"sip:alice@10.0.0.5"}));
  // Without P-Associated-URI the registered address is its own associated URI.
  Read("200 OK", "Contact: <sip:alice@10.0.0.5>;expires=600\r\n");
  // One entry after the earlier two shows that a new 200 replaces the list and does not add to it.
  ASSERT_EQ(ctx_->assoc_uris.size(), 1u);
  EXPECT_EQ(ctx_->assoc_uris[0].address.text, "sip:alice@ims.example");
  // With a host name as own address, another host's Contact is skipped.
  Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_HOST_NAME;
  Cfg()->self_addr_text = "phone.example";
  // Both hosts are granted the same time, so only the host name can decide which Contact is kept.
  Read("200 OK", "Contact: <sip:alice@phone.example>;expires=600\r\nContact: <sip:alice@10.9.9.9>;expires=600\r\n");
  EXPECT_EQ(ctx_->contacts, (std::vector<std::string>{"sip:alice@phone.example"}));
  EXPECT_NE(Log().find("[SSA] Contact sip:alice@10.9.9.9 ignored:host_name not with self_ip"), std::string::npos);
}

TEST_F(Response, TheServiceRouteOfAnIdentityAndTheLineUsersAssociatedUris) {
  ctx_->duration_ms = 3600000;
  Read("200 OK",
       "Contact: <sip:alice@10.0.0.5>;expires=600\r\n"
       "Service-Route: <sip:orig@scscf.ims.example;lr>\r\n"
       "Service-Route: <sip:term@icscf.ims.example;lr>\r\n"
       "P-Associated-URI: <sip:alice@ims.example>, <tel:+15551234>\r\n");
  const std::vector<std::string>* route = nullptr;
  ASSERT_EQ(ovx_rgm_get_service_route(&glb_, Sip("sip:alice@ims.example"), &route), OVX_SUCCESS);
  ASSERT_NE(route, nullptr);
  // Two separate Service-Route headers form one route set, and their order must be kept because it
  // is the order in which requests travel through the proxies.
  EXPECT_EQ(*route, (std::vector<std::string>{"<sip:orig@scscf.ims.example;lr>", "<sip:term@icscf.ims.example;lr>"}));
  // An associated URI of the registration finds the same route set; another identity none.
  ASSERT_EQ(ctx_->assoc_uris.size(), 2u);
  const std::vector<std::string>* by_assoc = nullptr;
  ASSERT_EQ(ovx_rgm_get_service_route(&glb_, ctx_->assoc_uris[1], &by_assoc), OVX_SUCCESS);
  // Compares the pointers and not the contents: both identities must lead to the very same stored
  // list.
  EXPECT_EQ(by_assoc, route);
  const std::vector<std::string>* none = nullptr;
  EXPECT_EQ(ovx_rgm_get_service_route(&glb_, Sip("sip:bob@ims.example"), &none), OVX_FAILURE);

  // The registered user on the line now carries the associated URIs.
  ovx_line_data_st* line = nullptr;
  // The line is fetched once and looked at again after the de-registration below, so it must point
  // at the stored line.
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  ASSERT_EQ(line->users.size(), 1u);
  ASSERT_EQ(line->users[0].assoc[0].size(), 2u);
  EXPECT_EQ(line->users[0].assoc[0][1].address.text, "tel:+15551234");

  // The adapter dropping the REGISTER call ends the route set in IMS mode.
  ovx_internal_msg_st m;
  // Built by hand in place of the adapter. The payload is the context whose call is dropped.
  m.msg_id = OVX_MSG_SSA_DROP_REGISTER;
  m.glb_pdb = &glb_;
  m.payload = ctx_;
  ASSERT_EQ(ovx_ssa_process_mesg(&m), OVX_SUCCESS);
  EXPECT_TRUE(ctx_->service_route.empty());

  // The 200 to the de-REGISTER clears the line user's associated URIs and keeps no route.
  ctx_->duration_ms = 0;
  const ovx_rgm_reg_resp_st r = Read("200 OK", "Contact: <sip:alice@10.0.0.5>;expires=0\r\n"
                                               "Service-Route: <sip:new@scscf;lr>\r\n");
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(line->users[0].assoc[0].empty());
  EXPECT_TRUE(ctx_->service_route.empty());
}

TEST_F(Response, ChallengesAreStoredWithoutQuotes) {
  // The parameters come both quoted and bare, as algorithm does, and the context must hold them
  // alike.
  const ovx_rgm_reg_resp_st r =
      Read("401 Unauthorized",
           "WWW-Authenticate: Digest realm=\"ims.example\", nonce=\"MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=\", "
           "algorithm=AKAv1-MD5, qop=\"auth\", opaque=\"xyz\"\r\n");
  EXPECT_EQ(r.failure_type, 3);
  EXPECT_EQ(ctx_->challenge.scheme, "Digest");
  EXPECT_EQ(ctx_->challenge.realm, "ims.example");
  EXPECT_EQ(ctx_->challenge.nonce, "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=");
  EXPECT_EQ(ctx_->challenge.algorithm, "AKAv1-MD5");
  EXPECT_EQ(ctx_->challenge.qop, "auth");
  EXPECT_EQ(ctx_->challenge.opaque, "xyz");
  // Tested for equality, so a flag set for a parameter that the challenge did not have would fail
  // as well.
  EXPECT_EQ(ctx_->challenge.flags, OVX_RGM_AUTH_SCHEME | OVX_RGM_AUTH_REALM | OVX_RGM_AUTH_NONCE |
                                       OVX_RGM_AUTH_ALGORITHM | OVX_RGM_AUTH_QOP_OFFERED | OVX_RGM_AUTH_OPAQUE);
  EXPECT_NE(ctx_->flags & OVX_RGM_CTX_NEW_CHALLENGE, 0u);
  // A proxy's challenge of a 407; a challenge without nonce cannot be answered.
  EXPECT_EQ(Read("407 Proxy", "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n\"\r\n").failure_type, 3);
  // Type 7 sets this apart from a scheme that is not supported (6) and from a 401 without any
  // challenge (1), both in the response table.
  EXPECT_EQ(Read("401 Unauthorized", "WWW-Authenticate: Digest realm=\"p\"\r\n").failure_type, 7);
}

TEST_F(Response, WarningOfAFailureIsKept) {
  Read("403 Forbidden", "Warning: 399 ims.example \"Barred\"\r\n");
  EXPECT_NE(ctx_->flags & OVX_RGM_CTX_WARNING, 0u);
  // Kept as received, with the code, the host and the quotes, unlike the challenge parameters,
  // which lose theirs.
  EXPECT_EQ(ctx_->warning, "399 ims.example \"Barred\"");
}

TEST_F(Response, ARequestOrGarbageIsNoResponse) {
  ovx_rgm_reg_resp_st out;
  ovx_rgm_pdb_st pdb = Pdb();
  // A well-formed message, so it can only be refused for being a request. The second text below is
  // not SIP at all.
  const std::string request = "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4;branch=z9hG4bKx\r\n"
                              "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\n"
                              "Content-Length: 0\r\n\r\n";
  EXPECT_EQ(ovx_ssa_read_register_response_text(&pdb, ctx_, request, &out), OVX_FAILURE);
  EXPECT_EQ(ovx_ssa_read_register_response_text(&pdb, ctx_, "\x01\x02 garbage", &out), OVX_FAILURE);
}

TEST_F(Response, A423WithMinExpiresIsRetriedWithIt) {
  const ovx_rgm_reg_resp_st r = Read("423 Interval Too Brief", "Min-Expires: 1800\r\n");
  ASSERT_EQ(Respond(ctx_, r.result, r.failure_type, r.value), OVX_SUCCESS);
  // The first of the two is the REGISTER from SetUp, the second is the retry.
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 2u);
  // The 423 reports 1800 in seconds, and the retry must carry it as 1800000 ms.
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[1].duration_ms, 1800000u);
  // The 200 that follows registers.
  const ovx_rgm_reg_resp_st ok = Read("200 OK", "Contact: <sip:alice@10.0.0.5>;expires=1800\r\n");
  ASSERT_EQ(Respond(ctx_, ok.result, ok.failure_type, ok.value), OVX_SUCCESS);
  EXPECT_EQ(ctx_->state, OVX_RGM_03_REGISTERED);
}

}  // namespace
