// Challenges of a 401/407 kept in the SSA context, the credentials answering them, the IMS AKA
// resynchronisation token in a REGISTER and the HTTP handler's digest operation.
#include <sys/random.h>

#include <cctype>
#include <cstdio>
#include <string_view>

#include "ims/runtime/log.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/calls.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/digest.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/replaces.h"

namespace {

// Matches anywhere in the text and not by whole list items, so "auth" is also found inside
// "auth-int"; an empty needle matches at once.
bool containsNoCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (sip::equalsNoCase(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

}  // namespace

// Replaces the context's challenges with those the toolkit reads from the response. On failure the
// list is empty and the counter 0, so nothing from an earlier response can be answered. Success
// can still leave an empty list, which is why callers test for that too.
ovx_return_t ovx_ssa_store_challenges(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co,
                                      sip::Uak_st_overlapTransInfo* overlap, sip::Uak_st_error* err) {
  if (pdb == nullptr || pdb->ctx == nullptr) return OVX_FAILURE;
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  ctx->challenges.clear();
  ctx->challenge_counter = 0;
  if (!sip::uak_ivk_uaGetAuthParams(co, overlap, &ctx->challenges, err)) {
    ctx->challenges.clear();
    return OVX_FAILURE;
  }
  ctx->challenge_counter = static_cast<ovx_u32>(ctx->challenges.size());
  return OVX_SUCCESS;
}

std::string ovx_ssa_new_cnonce() {
  std::uint8_t bytes[16] = {};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return "";  // no random bytes: no predictable nonce instead
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", and the 16 bytes become 32
  // characters.
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

// Builds one entry per challenge in the same order, because the toolkit gets both lists side by
// side when the request is formed. Entries and the nonce count are gathered locally and handed
// over at the end, so a failure leaves the output empty and the context's count as it was.
ovx_return_t ovx_ssa_make_credentials(ovx_ssa_ctx_st* ctx, const ovx_ssa_line_auth_st& line,
                                      sip::List<sip::Uak_st_uacAuthInfo>* out) {
  out->clear();
  sip::List<sip::Uak_st_uacAuthInfo> infos;
  ovx_u32 count = ctx->nonce_count;
  for (const auto& c : ctx->challenges) {
    // One empty entry or unsupported scheme fails the whole set, even if another challenge could
    // be answered.
    if (!c || !(sip::equalsNoCase(c->scheme, "Digest") || sip::equalsNoCase(c->scheme, "Basic"))) return OVX_FAILURE;
    auto info = sip::make<sip::Uak_st_uacAuthInfo>();
    info->username = line.user;
    info->password = line.password;
    const std::string qop = sip::sip_unquoteString(c->qop);
    if (!qop.empty()) {
      // The longer name must be tested first because it contains the shorter one: "auth,auth-int"
      // gives auth-int. A qop with neither leaves the field empty, and the entry then carries no
      // cnonce or nonce count.
      info->qop = containsNoCase(qop, "auth-int") ? "auth-int" : containsNoCase(qop, "auth") ? "auth" : "";
    }
    if (!info->qop.empty()) {
      info->cnonce = ovx_ssa_new_cnonce();
      if (info->cnonce.empty()) return OVX_FAILURE;
      char nc[9];
      // Eight hex digits and the terminator fill the buffer exactly. From a count of 0, two
      // challenges with qop get 00000001 and 00000002, and the context then keeps 2.
      std::snprintf(nc, sizeof nc, "%08x", ++count);
      info->nonceCount = nc;
    }
    infos.push_back(std::move(info));
  }
  ctx->nonce_count = count;
  *out = std::move(infos);
  return OVX_SUCCESS;
}

// Puts the token into the first Authorization header of a request that is already formed. With
// plain digest configured, or without the AUTS flag, the request stays untouched and the call
// succeeds.
ovx_return_t ovx_ssa_add_aka_auts(ovx_ssa_pdb_st* pdb, sip::SipMessage* request, ovx_u16 auth_flags,
                                  const std::vector<ovx_u8>& auts) {
  if (pdb != nullptr && pdb->cfg != nullptr && pdb->cfg->non_ims_auth == 1) return OVX_SUCCESS;
  if (!(auth_flags & OVX_RGM_AUTH_AUTS)) return OVX_SUCCESS;
  // A request carries either the AKA result or the resynchronisation token, so both flags together
  // are refused.
  if (auth_flags & OVX_RGM_AUTH_RES) return OVX_FAILURE;
  if (request == nullptr || auts.empty()) return OVX_FAILURE;
  auto& slot = request->slots[sip::SipHdrTypeAuthorization];
  if (slot.empty() || !slot[0]) return OVX_FAILURE;
  // The token is encoded over its stored length: a zero byte inside it is sent too.
  std::string b64(auts.size() * 4 / 3 + 8, '\0');
  const std::size_t n = sip::sip_base64Encode(auts.data(), auts.size(), b64.data(), b64.size());
  if (n == 0) return OVX_FAILURE;
  b64.resize(n);
  auto p = sip::make<sip::SipParam>();
  p->name = "auts";
  p->values.emplace_back("\"" + b64 + "\"");
  sip::SipCommonHeader& h = *slot[0];
  h.params.insert(h.params.begin(), std::move(p));
  // With the token present, an existing response parameter stays in the header but its value
  // becomes an empty quoted string. None is added if it was missing.
  for (auto& q : h.params) {
    if (q && sip::equalsNoCase(q->name, "response")) {
      q->values.clear();
      q->values.emplace_back("\"\"");
    }
  }
  return OVX_SUCCESS;
}

// Hashes the credentials first, then the body, and combines both into creds->response. The
// password goes with its length, so it may hold zero bytes; the other texts end at their first
// zero.
ovx_return_t ovx_ssa_compute_digest_response(void*, const ovx_http_digest_challenge_st* challenge,
                                             ovx_http_digest_creds_st* creds, std::size_t body_length,
                                             const void* body) {
  sip::DigestHex ha1, hbody;
  sip::sip_digestCalcHA1(challenge->algorithm.c_str(), creds->user.c_str(), challenge->realm.c_str(),
                         creds->password.data(), creds->password.size(), challenge->nonce.c_str(),
                         creds->cnonce.c_str(), ha1);
  // Without a body the hash is that of the empty string, whatever length was given.
  sip::sip_md5Hex(body != nullptr ? body : "", body != nullptr ? body_length : 0, hbody);
  sip::sip_digestCalcResponse(ha1, challenge->nonce.c_str(), creds->nonce_count.c_str(), creds->cnonce.c_str(),
                              challenge->qop.c_str(), creds->method.c_str(), creds->uri.c_str(), hbody,
                              creds->response);
  return OVX_SUCCESS;
}

namespace {

// Starts the transaction of the re-sent request: INVITE a new INVITE transaction of the call
// object; other methods reuse the call object's transaction. A failed INVITE start releases
// the call object alone, which takes its SSA context with it.
ovx_return_t start_auth_transaction(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, const char* method,
                                    sip::Uak_st_overlapTransInfo** record, bool* started) {
  *record = nullptr;
  *started = false;
  // The record stays null and started stays false here, so the caller's failure path does not end
  // a transaction that this function did not begin.
  if (!sip::equalsNoCase(method, "INVITE")) return OVX_SUCCESS;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaStartTransaction(co, record, "INVITE", &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in starting the INVITE with credentials: %s", err.text);
    (void)sip::uak_ivk_uaEndTransaction(co, nullptr, "INVITE", 0);
    ovx_ssa_release_call_object(pdb, pdb->ctx);
    return OVX_FAILURE;
  }
  *started = true;
  return OVX_SUCCESS;
}

}  // namespace

// Answers the stored challenges with the line's credentials and sends the request again:
// credentials first, then the transaction, headers and bodies, the formed message, and the send.
// ovx_ssa_store_challenges must have filled the context before.
ovx_return_t ovx_ssa_resend_with_auth(ovx_ssa_pdb_st* pdb, const char* method) {
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  if (ctx == nullptr || ctx->call_object == nullptr || method == nullptr) return OVX_FAILURE;
  sip::Uak_st_callObject* co = ctx->call_object;
  // The context is touched only while pdb still points to it, since the steps in between may have
  // detached it.
  auto done = [&](ovx_return_t r) {
    // Whatever the outcome, the challenges are answered once.
    if (pdb->ctx == ctx) ctx->challenges.clear();
    return r;
  };
  const ovx_u8 line_id = ctx->call_ctx != nullptr ? ctx->call_ctx->line_id : ctx->line_id;
  const auto& lines = pdb->glb_data->line_auth;
  if (line_id >= lines.size()) return done(OVX_FAILURE);
  sip::List<sip::Uak_st_uacAuthInfo> infos;
  if (ovx_ssa_make_credentials(ctx, lines[line_id], &infos) != OVX_SUCCESS) {
    ovx_port_print_log("\n[SSA]:Challenge cannot be answered, %s not re-sent", method);
    return done(OVX_FAILURE);
  }
  // The kept bodies of a re-sent INVITE go again under the content type they had (the
  // application's multipart type among them).
  const sip::Ref<sip::SipCommonHeader> content_type =
      sip::equalsNoCase(method, "INVITE") ? ctx->invite_content_type : nullptr;
  sip::Uak_st_overlapTransInfo* record = nullptr;
  bool started = false;
  // Returns without done(), because a failed INVITE start has already released the call object and
  // the context with it.
  if (start_auth_transaction(pdb, co, method, &record, &started) != OVX_SUCCESS) return OVX_FAILURE;
  // Ends only a transaction started here; a BYE uses the call object's existing one, which is left
  // alone.
  auto fail = [&]() {
    if (started) (void)sip::uak_ivk_uaEndTransaction(co, record, method, 0);
    return done(OVX_FAILURE);
  };
  sip::Uak_st_error err;
  if (co->uacTransaction) co->uacTransaction->msgBodies.clear();
  // Forming comes last because it builds the message from the headers and bodies prepared before
  // it. The chain stops at the first failure, so err.text describes that step.
  if (sip::uak_ivk_uaAddExtraHeaders(co, record, method, &err) == 0 ||
      (co->uacTransaction && sip::uak_ivk_uaCopyMsgBodyFromPersistent(&co->persistentMsgBodies,
                                                                     &co->uacTransaction->msgBodies, "persistent",
                                                                     &err) == 0) ||
      sip::uak_ivk_uaFormRequestWithAuthorization(co, record, method, 1, &ctx->challenges, &infos, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming %s with credentials: %s", method, err.text);
    return fail();
  }
  // The new INVITE's message is in its overlap record; without one, the message is taken from the
  // call object's client transaction.
  sip::SipMessage* msg = record != nullptr && record->lastMessage ? record->lastMessage.get()
                         : co->uacTransaction ? co->uacTransaction->lastMessage.get()
                                              : nullptr;
  if (msg == nullptr) return fail();
  // Only a message with several bodies needs the kept multipart type. The formed Content-Type is
  // deleted first so that the kept one replaces it.
  if (content_type && msg->bodies.size() > 1) {
    sip::Error e = 0;
    (void)sip::sip_deleteAllHeaderType(msg, sip::SipHdrTypeContentType, &e);
    const sip::SipHeader h{sip::SipHdrTypeContentType, content_type};
    if (sip::sip_setHeader(msg, &h, 0, &e) == 0) return fail();
  }
  // The application's headers that call control gave with the request; its tags and bodies
  // went with the first request (the bodies again from the kept ones).
  ovx_cc_call_st* call = ctx->call_ctx != nullptr ? ovx_ssa_call_record(pdb->glb, ctx->call_ctx->call_id) : nullptr;
  if (call != nullptr) {
    if (ovx_ssa_insert_call_api_headers(pdb, call, msg) != OVX_SUCCESS) return fail();
    // Cleared only after the headers were inserted; if that fails, the call record keeps its tags
    // and bodies.
    call->ssa_api_tags.tags.clear();
    call->ssa_api_bodies = ovx_msg_body_list_st{};
  }
  if (SSASendToPeer(pdb, co, msg) != OVX_SUCCESS) return fail();
  return done(OVX_SUCCESS);
}

// True means the BYE has been taken over and the caller must not end the call yet; on false,
// uak_cbk_uaByeRejected ends it as if the BYE had been answered.
bool ovx_ssa_resend_challenged_bye(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, std::uint32_t code) {
  if ((code != 401 && code != 407) || pdb == nullptr || pdb->ctx == nullptr || co == nullptr) return false;
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  sip::Uak_st_error err;
  if (ovx_ssa_store_challenges(pdb, co, nullptr, &err) != OVX_SUCCESS || ctx->challenges.empty()) return false;
  const ovx_u8 line_id = ctx->call_ctx != nullptr ? ctx->call_ctx->line_id : ctx->line_id;
  const auto& lines = pdb->glb_data->line_auth;
  const ovx_u8 needed = OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD;
  // Both bits must be set: a line with a user but no password cannot answer.
  bool answerable = line_id < lines.size() && (lines[line_id].flags & needed) == needed;
  // A line bound to a realm answers only if the first challenge names exactly that realm, compared
  // without its quotes. A line without the realm flag answers any realm.
  if (answerable && (lines[line_id].flags & OVX_LINE_AUTH_REALM) != 0 && ctx->challenges.front()) {
    answerable = sip::sip_unquoteString(ctx->challenges.front()->realm) == lines[line_id].realm;
  }
  if (!answerable) {
    // Dropped here because no re-send follows that would clear them.
    ctx->challenges.clear();
    return false;
  }
  // The re-send's own outcome is reported by its transaction; the call waits for its answer.
  (void)ovx_ssa_resend_with_auth(pdb, "BYE");
  return true;
}
