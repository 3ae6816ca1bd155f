/*
 * Checks the requests that the `uak_ivk_ua` makers build, by reading back the finished message as
 * a CSeq number or as encoded text. The makers return 1 on success, or 0 with a code in `err_`.
 * Requests of the call itself end up in `co_->uacTransaction`, while PRACK, UPDATE, REGISTER and
 * NOTIFY each get an overlap record that must be initialised first. Both kinds draw on one CSeq
 * sequence per call object, so the order of calls within a test decides the expected numbers.
 */
#include <gtest/gtest.h>


#include "ims/sip/message.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/tests/form_fixture.h"

namespace sip::testing {
namespace {

using MakerTest = FormTest;

// Gives 0 when the message has no CSeq header, which differs from each number expected here and so
// fails the comparison.
std::uint32_t cseqOf(const SipMessage* m) {
  const SipCommonHeader* c = toolkit_detail::firstBody(m, SipHdrTypeCseq);
  return c ? c->number : 0;
}

// Traces one sequence: INVITE takes 1, PRACK takes 2, ACK takes none and BYE takes 3. `localCseq`
// still reads 1 after the PRACK and the ACK, so the last number used must be kept apart from it.
TEST_F(MakerTest, CseqNumbersGrowAcrossCallAndOverlapTransactions) {
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1) << err_.text;
  Ref<SipMessage> inv = co_->uacTransaction->lastMessage;
  EXPECT_EQ(cseqOf(inv.get()), 1u);
  EXPECT_EQ(co_->inUse, 1u);
  EXPECT_EQ(co_->commonInfo->key->callDirection, 1u);
  EXPECT_TRUE(idForm(co_->commonInfo->callId, "", "@192.0.2.1")) << co_->commonInfo->callId;
  EXPECT_EQ(co_->commonInfo->key->callId, co_->commonInfo->callId);
  Ref<Uak_st_overlapTransInfo> prack;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&prack, &err_), 1);
  ASSERT_EQ(uak_ivk_uaMakeTransaction("PRACK", co_.get(), prack.get(), &err_), 1) << err_.text;
  EXPECT_EQ(cseqOf(prack->lastMessage.get()), 2u);
  EXPECT_EQ(co_->commonInfo->localCseq, 1u);  // the INVITE's number stays for CANCEL and ACK
  ASSERT_EQ(uak_ivk_uaMakeTransaction("ACK", co_.get(), nullptr, &err_), 1) << err_.text;
  EXPECT_EQ(co_->commonInfo->localCseq, 1u);
  ASSERT_EQ(uak_ivk_uaMakeTransaction("BYE", co_.get(), nullptr, &err_), 1) << err_.text;
  EXPECT_EQ(cseqOf(co_->uacTransaction->lastMessage.get()), 3u);

  // Puts the number at 2^31, where an ordinary BYE is refused with `kErrCseqLimit`.
  // `uak_ivk_uaTerminateCall` still goes one further, to 2147483649, so a call at the limit can be
  // ended.
  co_->commonInfo->localCseq = 2147483648u;
  EXPECT_EQ(uak_ivk_uaMakeTransaction("BYE", co_.get(), nullptr, &err_), 0);
  EXPECT_EQ(err_.code, kErrCseqLimit);
  ASSERT_EQ(uak_ivk_uaTerminateCall(co_.get(), &err_), 1) << err_.text;
  EXPECT_EQ(cseqOf(co_->uacTransaction->lastMessage.get()), 2147483649u);
}

// Values added under the same header name are joined into one line, in the order added and after
// the built-in `timer`.
TEST_F(MakerTest, ExtraHeadersByMethodAndPlacement) {
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Supported", "100rel", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Supported", "replaces", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Require", "100rel", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "User-Agent", "phone/1.0", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1) << err_.text;
  std::string inv = text(co_->uacTransaction->lastMessage.get());
  EXPECT_NE(inv.find("\r\nSupported: timer,100rel,replaces\r\n"), std::string::npos) << inv;
  EXPECT_NE(inv.find("\r\nRequire: 100rel\r\n"), std::string::npos) << inv;
  EXPECT_NE(inv.find("\r\nUser-Agent: phone/1.0\r\n"), std::string::npos) << inv;
  EXPECT_EQ(allowOrder(inv), "INVITE,BYE,CANCEL,ACK,INFO,PRACK,COMET,OPTIONS,SUBSCRIBE,NOTIFY,MESSAGE,REFER,REGISTER,UPDATE");
  // Set by hand because a call state such as 0 or 1 makes `uak_ivk_uaMakeUpdate` refuse. The
  // UPDATE then has to drop `100rel` from Supported, and with it the whole Require header, whose
  // only value it was.
  co_->callInfo->callState = 12;
  Ref<Uak_st_overlapTransInfo> rec;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&rec, &err_), 1);
  ASSERT_EQ(uak_ivk_uaMakeUpdate(co_.get(), rec.get(), &err_), 1) << err_.text;
  std::string upd = text(rec->lastMessage.get());
  EXPECT_NE(upd.find("\r\nSupported: timer,replaces\r\n"), std::string::npos) << upd;
  EXPECT_EQ(upd.find("Require:"), std::string::npos) << upd;
  ASSERT_EQ(uak_ivk_uaMakeTransaction("ACK", co_.get(), nullptr, &err_), 1);
  std::string ack = text(co_->uacTransaction->lastMessage.get());
  // The default User-Agent went into the INVITE but must not appear in the ACK.
  EXPECT_EQ(ack.find("User-Agent"), std::string::npos) << ack;
}

TEST_F(MakerTest, UpdateIsRefusedWhenIdle) {
  // Each state gets a fresh record, so the empty `lastMessage` shows that this very refusal built
  // nothing.
  for (std::uint32_t state : {0u, 1u, 15u, 17u}) {
    co_->callInfo->callState = state;
    Ref<Uak_st_overlapTransInfo> rec;
    ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&rec, &err_), 1);
    EXPECT_EQ(uak_ivk_uaMakeUpdate(co_.get(), rec.get(), &err_), 0) << state;
    EXPECT_EQ(err_.code, kErrNoOverlap) << state;
    EXPECT_FALSE(rec->lastMessage);
  }
}

TEST_F(MakerTest, RegisterExpiresAndContacts) {
  ASSERT_EQ(uak_ivk_uaSetDefaultRegistrar(profile_.get(), "registrar.example.com", 5060, &err_), 1);
  Ref<Uak_st_overlapTransInfo> first, second;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&first, &err_), 1);
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&second, &err_), 1);
  // A negative lifetime is refused before any message is stored.
  EXPECT_EQ(uak_ivk_uaMakeRegister(co_.get(), "-5", nullptr, first.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  EXPECT_FALSE(first->lastMessage);
  SipHeader star;
  Error e = 0;
  ASSERT_EQ(sip_parseHeaderFromString("Contact: *", SipHdrTypeContactStar, &star, &e), 1);
  // SIP allows the wildcard contact only together with an expiry of 0, so combining it with 3600
  // has to fail.
  std::vector<SipHeader> wildcard{star};
  EXPECT_EQ(uak_ivk_uaMakeRegister(co_.get(), "3600", &wildcard, first.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  // Succeeds on the record that was refused twice. The message has CSeq 1, so the refusals used up
  // no number.
  ASSERT_EQ(uak_ivk_uaMakeRegister(co_.get(), "3600", &profile_->contacts, first.get(), &err_), 1) << err_.text;
  std::string reg = text(first->lastMessage.get());
  EXPECT_TRUE(reg.starts_with("REGISTER sip:registrar.example.com:5060 SIP/2.0\r\n")) << reg;
  EXPECT_NE(reg.find("\r\nExpires: 3600\r\n"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\r\nContact: <sip:alice@192.0.2.1:5062>\r\n"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\r\nCSeq: 1 REGISTER\r\n"), std::string::npos) << reg;
  // With no contact list given, the request removes all bindings: it carries `Contact: *` and
  // `Expires: 0`. It takes CSeq 2, although it uses a different record.
  ASSERT_EQ(uak_ivk_uaDeleteRegistration(co_.get(), nullptr, second.get(), &err_), 1) << err_.text;
  std::string del = text(second->lastMessage.get());
  EXPECT_NE(del.find("\r\nExpires: 0\r\n"), std::string::npos) << del;
  EXPECT_NE(del.find("\r\nContact: *\r\n"), std::string::npos) << del;
  EXPECT_NE(del.find("\r\nCSeq: 2 REGISTER\r\n"), std::string::npos) << del;
}

TEST_F(MakerTest, NotifyReportsTheReferProgressAsSipfrag) {
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1);
  co_->callInfo->callState = 12;
  // A provisional response keeps the subscription active for 60 seconds. A final one ends it,
  // whether it reports success (200) or failure (486).
  struct Case {
    std::uint32_t code;
    std::string state;
  } cases[] = {{180, "active;expires=60"}, {200, "terminated;reason=noresource"}, {486, "terminated;reason=noresource"}};
  for (const Case& c : cases) {
    Ref<SipMessage> resp = decode(response(c.code, "INVITE"));
    Ref<Uak_st_overlapTransInfo> rec;
    ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&rec, &err_), 1);
    ASSERT_EQ(uak_ivk_uaFormNotify(co_.get(), rec.get(), "refer", resp.get(), &err_), 1) << err_.text;
    std::string t = text(rec->lastMessage.get());
    EXPECT_NE(t.find("\r\nSubscription-State: " + c.state + "\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nEvent: refer\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\r\nContent-Type: message/sipfrag\r\n"), std::string::npos) << t;
    // The blank line in the pattern ties the status line to the start of the body, so a match in
    // the headers would not do.
    EXPECT_NE(t.find("\r\n\r\nSIP/2.0 " + std::to_string(c.code) + " Reason\r\n"), std::string::npos) << t;
  }
  Ref<SipMessage> resp = decode(response(200, "INVITE"));
  // The NOTIFY needs an overlap record to be stored in; without one it is refused even though the
  // response is valid.
  EXPECT_EQ(uak_ivk_uaFormNotify(co_.get(), nullptr, "refer", resp.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
}

}  // namespace
}  // namespace sip::testing
