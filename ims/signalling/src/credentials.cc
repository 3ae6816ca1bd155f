// Registration credentials: the authenticating line, digest credentials from a challenge, IMS
// AKA (nonce into RAND and AUTN, the ISIM's RES or AUTS, CK and IK) and the initial credentials
// of a first REGISTER.
#include <algorithm>
#include <cstring>
#include <utility>
#include <strings.h>

#include "ims/call/nm.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/text.h"

namespace {

// Builds the credentials that a REGISTER carries and keeps them in the registration context, next
// to the challenge they answer. ovx_rgm_prepare_credentials drives the work: it moves a line able
// to authenticate to the back of the list, then fills initial credentials while no challenge
// scheme is known, or answers the challenge by digest or by AKA. The answering paths rebuild
// ctx->cred from ctx->challenge, so the challenge must be stored first. Failures leave a cause in
// pdb->cause where one is set, and the ready flag is raised last, from the credential flags.
ovx_rgm_aka_runner_fn g_aka_runner = nullptr;

// Causes of the credential checks.
constexpr ovx_u16 kCauseAuthFailure = 85;
constexpr ovx_u16 kCauseAkaRunFailed = 100;
constexpr ovx_u16 kCauseBadScheme = 125;
constexpr ovx_u16 kCauseBadAlgorithm = 126;
constexpr ovx_u16 kCauseShortNonce = 127;
constexpr ovx_u16 kCauseRealm = 159;


bool digest_auth(const ovx_rgm_pdb_st* pdb) { return pdb->cfg->non_ims_auth == 1; }

ovx_line_data_st* line_data(ovx_rgm_pdb_st* pdb, ovx_u8 id) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, id, &line, &ecode) != OVX_SUCCESS) return nullptr;
  return line;
}

// The credentials rebuilt from the challenge: nonce, scheme, algorithm, realm and digest uri;
// the nonce count survives.
void rebuild_from_challenge(ovx_rgm_reg_st* ctx) {
  const ovx_u32 count = ctx->cred.nonce_count;
  ovx_rgm_auth_data_st& c = ctx->cred;
  const ovx_rgm_auth_data_st& ch = ctx->challenge;
  c = ovx_rgm_auth_data_st{};
  c.nonce = ch.nonce;
  c.nonce_count = count;
  c.scheme = ch.scheme;
  c.algorithm = ch.algorithm;
  c.realm = ch.realm;
  c.digest_uri = "sip:" + ch.realm;
}

// qop, nonce count and a client nonce when the challenge offered a qop. The client nonce is
// new for every challenge: a predictable or reused one would weaken the digest.
void add_qop(ovx_rgm_reg_st* ctx) {
  ovx_rgm_auth_data_st& c = ctx->cred;
  if ((ctx->challenge.flags & OVX_RGM_AUTH_QOP_OFFERED) == 0) return;
  c.flags |= OVX_RGM_AUTH_QOP_NC;
  if (c.nonce_count == 0) c.nonce_count = 1;
  c.qop = ctx->challenge.qop.empty() ? "auth" : ctx->challenge.qop;
  c.cnonce = ovx_rgm_make_cnonce();
  c.flags |= OVX_RGM_AUTH_CNONCE;
}

// Digest flags must equal one of the listed sets exactly, while for AKA extra bits are allowed.
// For example 0x2CF contains all of 0x24F and so is ready for AKA, but it equals no digest set and
// is not ready there.
bool ready(bool digest, ovx_u16 f) {
  if (digest) {
    for (ovx_u16 m : {0x20F, 0x28F, 0x61F, 0x69F, 0x6BF, 0x63F}) {
      if (f == m) return true;
    }
    return false;
  }
  for (ovx_u16 m : {0x24F, 0x30F, 0x67F}) {
    if ((f & m) == m) return true;
  }
  return false;
}

// The run goes to the network manager (2377), which carries it to the platform wrapper: its
// code 0 gives RES, CK and IK, 1 (synchronisation failure) AUTS, 2 and 3 neither (the ISIM
// refused the network). No network manager, or one that cannot run it, fails the run.
ovx_return_t default_aka_runner(ovx_glb_pdb_st* glb, const std::string& rand, const std::string& autn,
                                ovx_rgm_aka_result_st* out) {
  const ovx_module_hooks_st nm = ovx_mrm_module_hooks(OVX_INT_MODULE_NM);
  if (nm.entry == nullptr) return OVX_FAILURE;
  // The request lives on this stack frame and the message only points to it, so the answer is read
  // from the same object once entry returns.
  ovx_nm_aka_req_st req;
  ovx_u16 ecode = 0;
  (void)ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_NM, &req.nm_data, &ecode);
  req.rand = rand;
  req.autn = autn;
  ovx_internal_msg_st m;
  m.msg_id = OVX_NM_AKA_REQ;
  m.glb_pdb = glb;
  m.payload = &req;
  if (nm.entry(&m) != OVX_SUCCESS) return OVX_FAILURE;
  *out = ovx_rgm_aka_result_st{};
  switch (req.code) {
    case 0:
      out->res = std::move(req.res);
      out->ck = std::move(req.ck);
      out->ik = std::move(req.ik);
      return OVX_SUCCESS;
    case 1:
      out->auts = std::move(req.auts);
      return OVX_SUCCESS;
    case 2:
    // Success with an empty result is deliberate here: ovx_rgm_aka_credentials sees neither RES
    // nor AUTS and sets the authentication failure cause, not the run failure cause.
    case 3:
      return OVX_SUCCESS;
    default:
      return OVX_FAILURE;
  }
}

}  // namespace

// Passing null brings back the default runner, because the choice is made at each AKA run.
void ovx_rgm_set_aka_runner(ovx_rgm_aka_runner_fn runner) { g_aka_runner = runner; }

std::string ovx_rgm_make_cnonce() { return ovx_ssa_make_cnonce(false); }

// Searches from the back, so the line chosen last time is tried first, and moves the match to the
// back, where ovx_rgm_initial_credentials expects it. With lines {1, 2, 3} and only 2 qualifying,
// the list becomes {1, 3, 2}. Digest mode needs the password flag besides the key flag.
ovx_return_t ovx_rgm_select_auth_line(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  for (std::size_t i = ctx->lines.size(); i-- > 0;) {
    const ovx_line_data_st* line = line_data(pdb, ctx->lines[i]);
    if (line == nullptr || (line->reg_flags & OVX_LINE_AUTH_KEY) == 0) continue;
    if (digest_auth(pdb) && (line->reg_flags & OVX_LINE_AUTH_PASSWORD) == 0) continue;
    // The id is copied before the erase, which shifts the later elements down.
    const ovx_u8 id = ctx->lines[i];
    ctx->lines.erase(ctx->lines.begin() + static_cast<std::ptrdiff_t>(i));
    ctx->lines.push_back(id);
    return OVX_SUCCESS;
  }
  return OVX_FAILURE;
}

ovx_return_t ovx_rgm_digest_credentials(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  const ovx_rgm_auth_data_st& ch = ctx->challenge;
  const bool basic = sip::equalsNoCase(ch.scheme, "Basic");
  if (!sip::equalsNoCase(ch.scheme, "Digest") && !basic) {
    pdb->cause = kCauseBadScheme;
    return OVX_FAILURE;
  }
  // A challenge without algorithm means MD5 (RFC 2617 section 3.2.1).
  const bool md5 =
      (ch.flags & OVX_RGM_AUTH_ALGORITHM) == 0 || ch.algorithm.empty() || sip::equalsNoCase(ch.algorithm, "MD5");
  // Basic carries no algorithm, so only Digest is held to MD5 or MD5-sess.
  if (!basic && !md5 && !sip::equalsNoCase(ch.algorithm, "MD5-sess")) {
    pdb->cause = kCauseBadAlgorithm;
    return OVX_FAILURE;
  }
  // One line with the challenge's realm is enough: a mismatch sets the cause, and a later match
  // clears it again. Lines without a realm are passed over, so if none has one the check does not
  // fail. The cause must not already hold the realm value on entry; ovx_rgm_prepare_credentials
  // clears it.
  for (ovx_u8 id : ctx->lines) {
    const ovx_line_data_st* line = line_data(pdb, id);
    if (line == nullptr || (line->reg_flags & OVX_LINE_REALM) == 0) continue;
    if (line->realm == ch.realm) {
      pdb->cause = 0;
      break;
    }
    pdb->cause = kCauseRealm;
  }
  if (pdb->cause == kCauseRealm) return OVX_FAILURE;
  rebuild_from_challenge(ctx);
  ovx_rgm_auth_data_st& c = ctx->cred;
  c.opaque = ch.opaque;
  // The rebuild has cleared the flags, so they are taken over from the challenge here, before
  // add_qop adds its own bits.
  c.flags = static_cast<ovx_u16>(ch.flags | OVX_RGM_AUTH_URI);
  add_qop(ctx);
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_decode_aka_nonce(const std::string& nonce, std::string* rand, std::string* autn,
                                      ovx_u16* cause) {
  // Base64 turns four characters into three bytes, so a buffer as long as the text is large
  // enough.
  std::string bytes(nonce.size(), '\0');
  const long n = sip::sip_base64Decode(nonce, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  // RAND and AUTN take 16 bytes each. Bytes after the first 32 are ignored, and a negative decode
  // result is refused by the same test.
  if (n < 32) {
    *cause = kCauseShortNonce;
    return OVX_FAILURE;
  }
  *rand = bytes.substr(0, 16);
  *autn = bytes.substr(16, 16);
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_aka_credentials(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  const ovx_rgm_auth_data_st& ch = ctx->challenge;
  if (!sip::equalsNoCase(ch.scheme, "Digest")) {
    pdb->cause = kCauseBadScheme;
    return OVX_FAILURE;
  }
  if (!sip::equalsNoCase(ch.algorithm, "AKAv1-MD5")) {
    pdb->cause = kCauseBadAlgorithm;
    return OVX_FAILURE;
  }
  if ((ch.flags & OVX_RGM_AUTH_NONCE) == 0 || ch.nonce.empty()) return OVX_FAILURE;
  // A repeated nonce keeps the credentials already computed. Running AKA again with the same AUTN
  // would present a sequence number that the ISIM has already seen.
  if ((ctx->cred.flags & OVX_RGM_AUTH_NONCE) != 0 && ctx->cred.nonce == ch.nonce) return OVX_SUCCESS;

  rebuild_from_challenge(ctx);
  ovx_rgm_auth_data_st& c = ctx->cred;
  if ((ch.flags & OVX_RGM_AUTH_QOP_OFFERED) != 0) c.flags |= OVX_RGM_AUTH_QOP_OFFERED;
  add_qop(ctx);
  c.flags |= 0x20F;

  std::string rand, autn;
  if (ovx_rgm_decode_aka_nonce(ch.nonce, &rand, &autn, &pdb->cause) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_rgm_aka_result_st out;
  const ovx_rgm_aka_runner_fn run = g_aka_runner != nullptr ? g_aka_runner : default_aka_runner;
  if (run(pdb->glb, rand, autn, &out) != OVX_SUCCESS) {
    pdb->cause = kCauseAkaRunFailed;
    return OVX_FAILURE;
  }
  // Both result bits are cleared first, so that afterwards at most one of them tells which answer
  // the credentials hold.
  c.flags = static_cast<ovx_u16>(c.flags & ~(OVX_RGM_AUTH_RESPONSE | OVX_RGM_AUTH_AUTS));
  if (!out.res.empty() && out.auts.empty()) {
    c.response = out.res;
    c.flags |= OVX_RGM_AUTH_RESPONSE;
    // CK and IK are stored only together with a RES; a synchronisation failure leaves the
    // context's keys as they were.
    ctx->ck = out.ck;
    ctx->ik = out.ik;
    pdb->cause = 0;
  } else if (out.res.empty() && !out.auts.empty()) {
    c.auts = out.auts;
    c.flags |= OVX_RGM_AUTH_AUTS;
    pdb->cause = 0;
  } else {
    // Neither or both answers present counts as a refused network. The return value is still
    // success, so a caller must look at the cause as well.
    pdb->cause = kCauseAuthFailure;
  }
  return OVX_SUCCESS;
}

// Starts a registration afresh: old credentials, challenge and challenge count are dropped. Digest
// mode stops there with empty credentials, while otherwise the registrar's address in text form
// serves as realm and, after \"sip:\", as digest uri.
ovx_return_t ovx_rgm_initial_credentials(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  if (ctx->lines.empty()) return OVX_FAILURE;
  const ovx_line_data_st* line = line_data(pdb, ctx->lines.back());
  if (line == nullptr) return OVX_FAILURE;
  ctx->cred = ovx_rgm_auth_data_st{};
  ctx->challenge = ovx_rgm_auth_data_st{};
  ctx->challenge_count = 0;
  if (digest_auth(pdb)) return OVX_SUCCESS;
  char text[160] = {};
  if (ovx_cmn_transport_addr_to_str(&line->registrar, text) != OVX_SUCCESS) return OVX_FAILURE;
  ctx->cred.realm = text;
  ctx->cred.digest_uri = std::string("sip:") + text;
  ctx->cred.scheme = "Digest";
  ctx->cred.flags |= 0x205;
  return OVX_SUCCESS;
}

// When neither digest nor IMS mode is configured, this succeeds and leaves the credentials
// untouched.
static ovx_return_t compute_credentials(ovx_rgm_pdb_st* pdb) {
  if (digest_auth(pdb)) return ovx_rgm_digest_credentials(pdb);
  if (pdb->cfg->ims_mode == 1) return ovx_rgm_aka_credentials(pdb);
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_prepare_credentials(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  if (ovx_rgm_select_auth_line(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  // Cleared before any early return, so initial credentials and failed attempts are not marked
  // ready.
  ctx->flags &= ~OVX_RGM_CTX_CRED_READY;
  if ((ctx->challenge.flags & OVX_RGM_AUTH_SCHEME) == 0) return ovx_rgm_initial_credentials(pdb);
  // A cause left from an earlier attempt would otherwise make the realm check in
  // ovx_rgm_digest_credentials fail.
  pdb->cause = 0;
  if (compute_credentials(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (ready(digest_auth(pdb), ctx->cred.flags)) ctx->flags |= OVX_RGM_CTX_CRED_READY;
  return OVX_SUCCESS;
}
