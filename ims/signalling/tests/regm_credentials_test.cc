// Registration credentials: the AKA nonce reader, digest and AKA checks and their causes, nonce
// count and client nonce, the ISIM's RES and AUTS (against osmo-auc-gen's vectors), and the
// authenticating line.
#include <gtest/gtest.h>

#include <cctype>

#include "ims/call/nm.h"
#include "ims/signalling/tests/regm_fixture.h"
#include "ims/sip/text.h"
#include "platform/testing/testing.h"

namespace {

using Credentials = RegmTest;

// Puts authentication challenges on a registration and checks what ovx_rgm_prepare_credentials
// makes of them: its result, the cause in pdb, the credentials in the context and the ready flag.
// A test registers alice through Context, stores a challenge, points pdb.ctx at the registration
// and then prepares. Setting non_ims_auth selects digest; otherwise AKA runs on the fixture's
// card, on a runner the test installs or through the network manager. The context keeps its
// credentials from one challenge to the next, so tests either rely on that or clear them between
// rows.
ovx_rgm_reg_st* Context(RegmTest& t) {
  EXPECT_EQ(t.Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  return t.Ctx();
}

TEST_F(Credentials, AkaNonceReader) {
  struct Case {
    std::string nonce;
    bool ok;
  };
  // The bytes count from 1 to 40, so each one tells its position: RAND must be 1 to 16 and AUTN 17
  // to 32. The last eight belong to neither.
  std::string forty(40, '\0');
  for (int i = 0; i < 40; ++i) forty[i] = static_cast<char>(i + 1);
  // The limit is 32 decoded bytes, 16 for each part: 31 fail, 32 pass and more are accepted. The
  // last row cuts the base64 text to 20 characters, which hold only 15 bytes.
  for (const Case& c : {Case{Base64(std::string(31, 'r')), false}, Case{Base64(std::string(32, 'r')), true},
                        Case{Base64(forty), true}, Case{"!!!!not base64!!!!", false}, Case{"", false},
                        Case{Base64(std::string(32, 'r')).substr(0, 20), false}}) {
    std::string rand, autn;
    ovx_u16 cause = 0;
    EXPECT_EQ(ovx_rgm_decode_aka_nonce(c.nonce, &rand, &autn, &cause) == OVX_SUCCESS, c.ok) << c.nonce;
    EXPECT_EQ(cause, c.ok ? 0 : 127) << c.nonce;
  }
  std::string rand, autn;
  ovx_u16 cause = 0;
  ASSERT_EQ(ovx_rgm_decode_aka_nonce(Base64(forty), &rand, &autn, &cause), OVX_SUCCESS);
  EXPECT_EQ(rand, forty.substr(0, 16));
  EXPECT_EQ(autn, forty.substr(16, 16));
}

TEST_F(Credentials, DigestChecksAndTheirCauses) {
  Cfg()->non_ims_auth = 1;
  struct Case {
    std::string scheme, algorithm, realm;
    bool line_realm;
    ovx_return_t result;
    ovx_u16 cause;
    bool ready;
  };
  // The causes tell the refusals apart: 125 for the scheme, 126 for the algorithm and 159 for the
  // realm. Success does not imply readiness: an empty algorithm and Basic return success with
  // cause 0 while the ready flag stays off.
  const Case cases[] = {
      {"Digest", "MD5", "ims.example", false, OVX_SUCCESS, 0, true},
      {"digest", "md5-sess", "ims.example", false, OVX_SUCCESS, 0, true},
      {"Digest", "SHA-256", "ims.example", false, OVX_FAILURE, 126, false},
      {"Digest", "", "ims.example", false, OVX_SUCCESS, 0, false},  // no algorithm: MD5
      {"Bearer", "MD5", "ims.example", false, OVX_FAILURE, 125, false},
      {"Basic", "", "ims.example", false, OVX_SUCCESS, 0, false},
      {"Digest", "MD5", "other.example", false, OVX_SUCCESS, 0, true},   // no configured realm: any
      {"Digest", "MD5", "other.example", true, OVX_FAILURE, 159, false},  // configured realm differs
      {"Digest", "MD5", "ims.example", true, OVX_SUCCESS, 0, true},
  };
  ovx_rgm_reg_st* ctx = Context(*this);
  ASSERT_NE(ctx, nullptr);
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  line->realm = "ims.example";
  for (const Case& c : cases) {
    // The realm stays on the line in every row; bit 0x20 alone decides whether it is compared.
    // That is why "other.example" passes in one row and fails with 159 in the next.
    line->reg_flags = static_cast<ovx_u8>(c.line_realm ? line->reg_flags | 0x20 : line->reg_flags & ~0x20);
    Challenge(ctx, c.scheme, c.algorithm, c.realm, "abc");
    // A fresh pdb per row starts without the cause of the row before. The context is shared, so
    // the ready flag of the md5-sess row has to be gone by the SHA-256 row.
    ovx_rgm_pdb_st pdb = Pdb();
    pdb.ctx = ctx;
    EXPECT_EQ(ovx_rgm_prepare_credentials(&pdb), c.result) << c.scheme << " " << c.algorithm << " " << c.realm;
    EXPECT_EQ(pdb.cause, c.cause) << c.scheme << " " << c.algorithm << " " << c.realm;
    EXPECT_EQ((ctx->flags & OVX_RGM_CTX_CRED_READY) != 0, c.ready) << c.scheme << " " << c.algorithm;
  }
}

// A digest challenge offering qop is ready with a client nonce, with or without an opaque.
TEST_F(Credentials, DigestWithQopIsReadyWithOrWithoutOpaque) {
  Cfg()->non_ims_auth = 1;
  ovx_rgm_reg_st* ctx = Context(*this);
  ASSERT_NE(ctx, nullptr);
  for (bool opaque : {false, true}) {
    Challenge(ctx, "Digest", "MD5", "ims.example", "abc", "auth");
    if (opaque) {
      // The text and its flag are set together, because the flag is what says that the challenge
      // carried an opaque.
      ctx->challenge.opaque = "xyz";
      ctx->challenge.flags |= OVX_RGM_AUTH_OPAQUE;
    }
    ovx_rgm_pdb_st pdb = Pdb();
    pdb.ctx = ctx;
    ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS) << opaque;
    // The two values differ in one bit, 0x80, which is set when the opaque is carried over to the
    // credentials.
    EXPECT_EQ(ctx->cred.flags, opaque ? 0x6BF : 0x63F);
    EXPECT_NE(ctx->flags & OVX_RGM_CTX_CRED_READY, 0u) << opaque;
  }
}

class TwoLineCredentials : public RegmTest {
 protected:
  void SetUp() override {
    // The number of lines has to be set before the base class sets up, since that is where it is
    // used.
    lines_ = 2;
    RegmTest::SetUp();
  }
};

// The realm check walks the registration's lines with a configured realm and stops at the
// first that matches: a later line of another realm does not undo it.
TEST_F(TwoLineCredentials, RealmWalkStopsAtTheMatchingLine) {
  Cfg()->non_ims_auth = 1;
  ovx_rgm_reg_st* ctx = Context(*this);
  ASSERT_NE(ctx, nullptr);
  ovx_line_data_st* first = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &first, &ecode_), OVX_SUCCESS);
  first->realm = "ims.example";
  first->reg_flags |= 0x20;
  // The second line gets the same user, so that one registration can stand for both lines.
  ovx_line_data_st* second = ConfigureLine(1, "sip:alice@ims.example");
  ASSERT_NE(second, nullptr);
  second->realm = "other.example";
  second->reg_flags |= 0x20;
  struct Case {
    const char* realm;
    ovx_return_t result;
    ovx_u16 cause;
  };
  // Each of the first two realms matches one line and passes, whichever line it is; the third
  // matches neither and fails with 159.
  for (const Case& c : {Case{"ims.example", OVX_SUCCESS, 0}, Case{"other.example", OVX_SUCCESS, 0},
                        Case{"third.example", OVX_FAILURE, 159}}) {
    // The order is set again for each row because preparing can change it: the line that
    // authenticates moves to the end of the list.
    ctx->lines = {0, 1};
    Challenge(ctx, "Digest", "MD5", c.realm, "abc");
    ovx_rgm_pdb_st pdb = Pdb();
    pdb.ctx = ctx;
    EXPECT_EQ(ovx_rgm_prepare_credentials(&pdb), c.result) << c.realm;
    EXPECT_EQ(pdb.cause, c.cause) << c.realm;
  }
}

TEST_F(Credentials, NonceCountStartsAtOneAndSurvivesAndEveryChallengeGetsAFreshClientNonce) {
  Cfg()->non_ims_auth = 1;
  ovx_rgm_reg_st* ctx = Context(*this);
  ctx->flags |= OVX_RGM_CTX_REGISTERED_BEFORE;
  ovx_rgm_pdb_st pdb = Pdb();
  pdb.ctx = ctx;
  Challenge(ctx, "Digest", "MD5", "ims.example", "n1", "auth");
  ctx->challenge.opaque = "op";
  ctx->challenge.flags |= OVX_RGM_AUTH_OPAQUE;
  ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS);
  EXPECT_EQ(ctx->cred.flags, 0x6BF);
  EXPECT_NE(ctx->flags & OVX_RGM_CTX_CRED_READY, 0u);
  EXPECT_EQ(ctx->cred.nonce_count, 1u);
  EXPECT_EQ(ctx->cred.qop, "auth");
  EXPECT_EQ(ctx->cred.opaque, "op");
  EXPECT_EQ(ctx->cred.digest_uri, "sip:ims.example");
  // The client nonce is 32 hex digits; this copy is compared with the one made for the next
  // challenge.
  const std::string first = ctx->cred.cnonce;
  ASSERT_EQ(first.size(), 32u);
  for (char c : first) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)));
  // The value 7 stands for a count already in use. A new nonce neither restarts it at 1 nor raises
  // it, so it is still 7 after the next preparation.
  ctx->cred.nonce_count = 7;
  Challenge(ctx, "Digest", "MD5", "ims.example", "n2", "auth");
  ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS);
  EXPECT_EQ(ctx->cred.nonce_count, 7u);
  EXPECT_NE(ctx->cred.cnonce, first);  // not reused, even for a context registered before
  // An empty qop offered means "auth".
  Challenge(ctx, "Digest", "MD5", "ims.example", "n3", "");
  // The flag separates a qop that was offered empty from one that was not offered; the text is
  // empty in both cases.
  ctx->challenge.flags |= OVX_RGM_AUTH_QOP_OFFERED;
  ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS);
  EXPECT_EQ(ctx->cred.qop, "auth");
}

TEST_F(Credentials, AkaAgreesWithOsmoAucGenAndResynchronises) {
  // The tool gets the same K and OPc as the fixture's card, so the two sides can agree only if
  // both compute the same functions. The fixed RAND gives the same vector on every run.
  const std::string key = " -3 -a milenage -k " + Hex(std::string(isim_.k.begin(), isim_.k.end())) + " -o " +
                          Hex(std::string(isim_.opc.begin(), isim_.opc.end())) + " -r 00112233445566778899aabbccddeeff";
  const std::string gen = platform::testing::RunCommand("osmo-auc-gen" + key + " -s 77 -f 8000 2>&1");
  const std::string rand = Bytes(Field(gen, "RAND")), autn = Bytes(Field(gen, "AUTN"));
  ASSERT_EQ(rand.size(), 16u) << gen;
  ASSERT_EQ(autn.size(), 16u) << gen;
  // The nonce carries RAND first and AUTN after it, 32 bytes in all, which is the order the nonce
  // reader splits them in.
  const std::string nonce = Base64(rand + autn);

  ovx_rgm_reg_st* ctx = Context(*this);
  ovx_rgm_pdb_st pdb = Pdb();
  pdb.ctx = ctx;
  Challenge(ctx, "Digest", "AKAv1-MD5", "ims.example", nonce, "auth");
  ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS);
  EXPECT_EQ(pdb.cause, 0);
  // The response holds the raw bytes of RES and not hex text, so it is converted before it is
  // compared with the tool's output.
  EXPECT_EQ(Hex(ctx->cred.response), Field(gen, "RES"));
  EXPECT_EQ(Hex(ctx->ck), Field(gen, "CK"));
  EXPECT_EQ(Hex(ctx->ik), Field(gen, "IK"));
  EXPECT_NE(ctx->cred.flags & OVX_RGM_AUTH_RESPONSE, 0);
  EXPECT_NE(ctx->flags & OVX_RGM_CTX_CRED_READY, 0u);
  EXPECT_TRUE(ctx->cred.opaque.empty());
  // The same nonce again: nothing is recomputed.
  ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS);
  // A second run with the same AUTN would find its sequence number already used and end in AUTS,
  // so a repeated nonce must not reach the card again.
  EXPECT_EQ(aka_runs_, 1);

  // A fresh nonce with the same SQN: the card answers with AUTS, from which osmo-auc-gen
  // recovers the card's SQN.
  Challenge(ctx, "Digest", "AKAv1-MD5", "ims.example", Base64(rand + autn + "x"), "auth");
  // The added "x" makes the nonce 33 bytes long and so a different text, while the first 32 still
  // give the same RAND and AUTN. The card therefore runs again and meets sequence number 77 a
  // second time.
  ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS);
  EXPECT_EQ(aka_runs_, 2);
  // AUTS is 14 bytes: the concealed sequence number takes 6 and its check code 8.
  ASSERT_EQ(ctx->cred.auts.size(), 14u);
  // The answer carries either RES or AUTS, so the flag of the earlier response has to be gone. The
  // credentials count as ready all the same, because AUTS is sent back to the network.
  EXPECT_EQ(ctx->cred.flags & OVX_RGM_AUTH_RESPONSE, 0);
  EXPECT_NE(ctx->cred.flags & OVX_RGM_AUTH_AUTS, 0);
  EXPECT_NE(ctx->flags & OVX_RGM_CTX_CRED_READY, 0u);
  // Given the AUTS, the tool checks it with the same keys and prints the card's sequence number,
  // the 77 of the first run.
  const std::string resync =
      platform::testing::RunCommand("osmo-auc-gen" + key + " -A " + Hex(ctx->cred.auts) + " 2>&1");
  EXPECT_EQ(Field(resync, "SQN.MS"), "77") << resync;
}

TEST_F(Credentials, ResAndAutsHoldingZeroBytesAreKeptWhole) {
  aka_fails_ = false;
  ovx_rgm_set_aka_runner([](ovx_glb_pdb_st*, const std::string&, const std::string&, ovx_rgm_aka_result_st* out) {
    // The length is passed explicitly since RES holds zero bytes. Code that treats it as a C
    // string would keep only the first byte.
    out->res = std::string("\x01\x00\x02\x00", 4);
    return OVX_SUCCESS;
  });
  ovx_rgm_reg_st* ctx = Context(*this);
  ovx_rgm_pdb_st pdb = Pdb();
  pdb.ctx = ctx;
  Challenge(ctx, "Digest", "AKAv1-MD5", "ims.example", Base64(std::string(32, '\0')));
  ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS);
  EXPECT_EQ(ctx->cred.response, std::string("\x01\x00\x02\x00", 4));
  ovx_rgm_set_aka_runner([](ovx_glb_pdb_st*, const std::string&, const std::string&, ovx_rgm_aka_result_st* out) {
    out->auts = std::string("\x00\x11\x00", 3) + std::string(11, '\x22');
    return OVX_SUCCESS;
  });
  // With 33 bytes the nonce differs from the 32 of the first challenge, so it counts as new and
  // the second runner is called.
  Challenge(ctx, "Digest", "AKAv1-MD5", "ims.example", Base64(std::string(33, '\0')));
  ASSERT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_SUCCESS);
  // Three bytes and eleven more make the 14 of an AUTS; it starts with a zero byte, which would
  // leave an empty C string.
  EXPECT_EQ(ctx->cred.auts.size(), 14u);
  EXPECT_EQ(ctx->cred.auts[0], '\0');
}

TEST_F(Credentials, AkaRefusalsAndFailures) {
  struct Case {
    std::string scheme, algorithm, nonce;
    bool run_fails;
    ovx_return_t result;
    ovx_u16 cause;
  };
  // These 32 bytes are long enough to be split, but they were not made with the card's key, so its
  // AUTN cannot pass the card's check.
  const std::string good = Base64(std::string(32, '\x5a'));
  // Without non_ims_auth only Digest with AKAv1-MD5 is taken, and the last row shows that case
  // does not matter. A run that fails is an error with cause 100. A card that refuses the network
  // is not: the call succeeds with cause 85, though nothing is ready to send.
  const Case cases[] = {
      {"Basic", "AKAv1-MD5", good, false, OVX_FAILURE, 125},
      {"Digest", "MD5", good, false, OVX_FAILURE, 126},
      {"Digest", "AKAv1-MD5", Base64(std::string(31, 'a')), false, OVX_FAILURE, 127},
      {"Digest", "AKAv1-MD5", good, true, OVX_FAILURE, 100},
      {"Digest", "akav1-md5", good, false, OVX_SUCCESS, 85},  // the ISIM refused the network
  };
  ovx_rgm_reg_st* ctx = Context(*this);
  for (const Case& c : cases) {
    aka_fails_ = c.run_fails;
    // Several rows use the same nonce. Clearing the credentials keeps a row from being taken for a
    // repeat of one already handled.
    ctx->cred = ovx_rgm_auth_data_st{};
    Challenge(ctx, c.scheme, c.algorithm, "ims.example", c.nonce);
    ovx_rgm_pdb_st pdb = Pdb();
    pdb.ctx = ctx;
    EXPECT_EQ(ovx_rgm_prepare_credentials(&pdb), c.result) << c.scheme << c.algorithm;
    EXPECT_EQ(pdb.cause, c.cause) << c.scheme << c.algorithm;
    EXPECT_EQ(ctx->flags & OVX_RGM_CTX_CRED_READY, 0u);
  }
}

TEST_F(Credentials, AChallengeThatCannotBeAnsweredReportsItsCauseAndReleases) {
  ovx_rgm_reg_st* ctx = Context(*this);
  // The nonce decodes to 20 bytes, short of the 32 needed, so the challenge fails in the nonce
  // reader with cause 127.
  Challenge(ctx, "Digest", "AKAv1-MD5", "ims.example", Base64(std::string(20, 'a')));
  (void)Respond(ctx, 0, 3);
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Cause(cfm[0]), 127);
  // The registration is released along with the confirm, so ctx points to nothing usable from here
  // on.
  EXPECT_EQ(CtxCount(), 0u);
}

TEST_F(Credentials, TheAuthenticatingLineMovesToTheEnd) {
  ovx_rgm_reg_st* ctx = Context(*this);
  ASSERT_NE(ctx, nullptr);
  // Tried from the last: line 7 has no data and line 3 no key; line 0 authenticates and moves
  // to the end, the lines after it moving up.
  ctx->lines = {0, 3, 7};
  ovx_rgm_pdb_st pdb = Pdb();
  pdb.ctx = ctx;
  ASSERT_EQ(ovx_rgm_select_auth_line(&pdb), OVX_SUCCESS);
  EXPECT_EQ(ctx->lines, (std::vector<ovx_u8>{3, 7, 0}));
  // Digest needs a password too; AKA the key alone.
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  // Bit 0x10 is left out, the one the line setup sets together with a configured password. AKA
  // still finds its line, while digest finds none.
  line->reg_flags = 0x02 | 0x04 | 0x08;
  EXPECT_EQ(ovx_rgm_select_auth_line(&pdb), OVX_SUCCESS);
  Cfg()->non_ims_auth = 1;
  EXPECT_EQ(ovx_rgm_select_auth_line(&pdb), OVX_FAILURE);
  // Preparing fails without a cause, so the registration manager raises 236.
  EXPECT_EQ(ovx_rgm_prepare_credentials(&pdb), OVX_FAILURE);
  // The failure comes with cause 0, so a caller cannot take the cause alone as the sign of
  // success.
  EXPECT_EQ(pdb.cause, 0);
}

}  // namespace

namespace {

// What the network manager double saw of the run and answers with.
struct NmAka {
  ovx_return_t result = OVX_SUCCESS;
  ovx_u16 code = 0;
  std::string res, ck, ik, auts;
  // Copies of the requests as they arrived, one for each run.
  std::vector<ovx_nm_aka_req_st> seen;
};
// The entry point is a plain function without a state of its own, so it reaches the running test's
// double through this pointer. It has to be set before a run is started.
NmAka* g_nm = nullptr;

// The request is answered in place: the caller's own struct comes back with the code and the
// results filled in. A message with another id or without a payload is refused before anything is
// recorded.
ovx_return_t nm_aka(ovx_internal_msg_st* msg) {
  if (msg->msg_id != OVX_NM_AKA_REQ || msg->payload == nullptr) return OVX_FAILURE;
  auto* r = static_cast<ovx_nm_aka_req_st*>(msg->payload);
  // The copy is taken before the answer is written, so it shows what was asked.
  g_nm->seen.push_back(*r);
  r->code = g_nm->code;
  r->res = g_nm->res;
  r->ck = g_nm->ck;
  r->ik = g_nm->ik;
  r->auts = g_nm->auts;
  return g_nm->result;
}

// With no runner set, the run goes to the network manager as 2377 with RAND and AUTN of the
// nonce and the manager's own data; its answer becomes RES with CK and IK, AUTS, or the causes.
TEST_F(Credentials, AkaRunsThroughTheNetworkManager) {
  ovx_rgm_set_aka_runner(nullptr);
  NmAka nm;
  g_nm = &nm;
  nm_entry_ = nm_aka;
  struct Case {
    const char* name;
    ovx_return_t result;
    ovx_u16 code;
    ovx_return_t outcome;
    ovx_u16 cause;
    ovx_u16 flag;  // RES or AUTS taken
  };
  // Code 0 brings RES and code 1 AUTS. Codes 2 and 3 are refusals by the card, which succeed with
  // cause 85, and 7 is unknown and fails with 100. In the last row the return value counts: code 0
  // does not help when the manager reports failure.
  const Case cases[] = {
      {"RES", OVX_SUCCESS, 0, OVX_SUCCESS, 0, OVX_RGM_AUTH_RESPONSE},
      {"AUTS", OVX_SUCCESS, 1, OVX_SUCCESS, 0, OVX_RGM_AUTH_AUTS},
      {"refused", OVX_SUCCESS, 2, OVX_SUCCESS, 85, 0},
      {"refused (3)", OVX_SUCCESS, 3, OVX_SUCCESS, 85, 0},
      {"unknown code", OVX_SUCCESS, 7, OVX_FAILURE, 100, 0},
      {"not run", OVX_FAILURE, 0, OVX_FAILURE, 100, 0},
  };
  ovx_rgm_reg_st* ctx = Context(*this);
  void* nm_data = nullptr;
  ovx_u16 ecode = 0;
  // The manager's own data is fetched here to compare it with the pointer that each request
  // carries.
  ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_NM, &nm_data, &ecode), OVX_SUCCESS);
  char n = 'a';
  for (const Case& c : cases) {
    nm.seen.clear();
    nm.result = c.result;
    nm.code = c.code;
    nm.res = "res-" + std::string(c.name);
    nm.ck = std::string(16, 'c');
    nm.ik = std::string(16, 'i');
    nm.auts = std::string(14, 's');
    // RES is left only for code 0 and AUTS only for code 1. CK and IK stay filled in every row, so
    // the AUTS row can show that keys are not taken over with it.
    if (c.code != 0) nm.res.clear();
    if (c.code != 1) nm.auts.clear();
    // The context is shared by the rows, so credentials, keys and the ready flag are cleared;
    // otherwise a refused row could pass or fail on what the row before had stored.
    ctx->cred = ovx_rgm_auth_data_st{};
    ctx->ck.clear();
    ctx->ik.clear();
    ctx->flags &= ~OVX_RGM_CTX_CRED_READY;
    // The letter advances twice per row: the first row uses 'a' for RAND and 'b' for AUTN, the
    // second 'c' and 'd'. Each nonce is therefore new and causes a run, and swapped halves would
    // be noticed.
    const std::string rand(16, n++), autn(16, n++);
    Challenge(ctx, "Digest", "AKAv1-MD5", "ims.example", Base64(rand + autn));
    ovx_rgm_pdb_st pdb = Pdb();
    pdb.ctx = ctx;
    EXPECT_EQ(ovx_rgm_prepare_credentials(&pdb), c.outcome) << c.name;
    EXPECT_EQ(pdb.cause, c.cause) << c.name;
    // Exactly one request per row: the manager is asked once, also when it refuses or fails.
    ASSERT_EQ(nm.seen.size(), 1u) << c.name;
    EXPECT_EQ(nm.seen[0].rand, rand) << c.name;
    EXPECT_EQ(nm.seen[0].autn, autn) << c.name;
    EXPECT_EQ(nm.seen[0].nm_data, nm_data) << c.name;
    EXPECT_EQ(ctx->cred.flags & (OVX_RGM_AUTH_RESPONSE | OVX_RGM_AUTH_AUTS), c.flag) << c.name;
    if (c.flag == OVX_RGM_AUTH_RESPONSE) {
      EXPECT_EQ(ctx->cred.response, nm.res);
      EXPECT_EQ(ctx->ck, nm.ck);
      EXPECT_EQ(ctx->ik, nm.ik);
      EXPECT_NE(ctx->flags & OVX_RGM_CTX_CRED_READY, 0u);
    } else if (c.flag == OVX_RGM_AUTH_AUTS) {
      EXPECT_EQ(ctx->cred.auts, nm.auts);
      EXPECT_TRUE(ctx->ck.empty());
    } else {
      EXPECT_EQ(ctx->flags & OVX_RGM_CTX_CRED_READY, 0u) << c.name;
    }
  }
  // Both are reset before nm goes out of scope, so that no later message reaches a double that is
  // gone.
  nm_entry_ = nullptr;
  g_nm = nullptr;
}

}  // namespace
