// REGISTER and de-REGISTER forming on the toolkit: the registration's call object and profile
// (From and To the registered user, Contact our own address, the registrar), the Expires, the
// Authorization of the context's credentials, the Service-Route as pre-loaded Route and the
// registering applications' extra headers and tags.
#include <cstdio>
#include <new>

#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/ssa.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/regm.h"
#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/digest.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/profile.h"

// Turns a registration context into a REGISTER that is either encoded to text or sent to the
// registrar. The first forming builds the profile and call object paired here and keeps them in
// ctx->call_object; later formings reuse them until they are dropped. Each message starts from the
// toolkit, then gains the Route lines, the Authorization and the applications' headers and tags,
// and a failed insertion gives up the whole message. The sending path also maps the Call-ID and
// tracks the request before dispatch, because the answer is matched through them.
struct ovx_ssa_reg_call_st {
  sip::Ref<sip::Uak_st_callObject> co;
  sip::Ref<sip::Uak_st_initData> profile;
};

namespace {

std::string without_scheme(const std::string& uri) {
  const std::size_t colon = uri.find(':');
  return colon != std::string::npos && uri.compare(0, 3, "sip") == 0 ? uri.substr(colon + 1) : uri;
}

std::string own_host(const ovx_cfg_module_data_st* c) {
  if (c->self_addr_type == OVX_TRANSPORT_ADDR_HOST_NAME) return c->self_addr_text;
  char t[32];
  std::snprintf(t, sizeof(t), "%u.%u.%u.%u", c->self_addr[0], c->self_addr[1], c->self_addr[2], c->self_addr[3]);
  return t;
}

// Everything is built in a local object and moved into the context as the last step, so a failure
// on the way leaves ctx->call_object empty and the next forming starts again.
ovx_return_t make_call(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  auto call = std::make_shared<ovx_ssa_reg_call_st>();
  sip::Uak_st_error err;
  const std::string user = without_scheme(ctx->base->user.address.text);
  const std::string host = own_host(pdb->cfg);
  const std::string user_part = user.substr(0, user.find('@'));
  char registrar[160] = {};
  if (ovx_cmn_transport_addr_to_str(&ctx->registrar, registrar) != OVX_SUCCESS) return OVX_FAILURE;
  // Port 0 means not configured and falls back to the standard SIP port.
  // ovx_ssa_registration_request applies the same rule, so profile and destination agree.
  const std::uint16_t port = ctx->registrar.port != 0 ? ctx->registrar.port : 5060;
  // The order matters: the profile must exist before its setters run, and it is complete before
  // the call object takes it. The chain stops at the first failure, so err.text describes that
  // step.
  if (sip::uak_ivk_uaInitInitData(&call->profile, &err) == 0 ||
      sip::uak_ivk_uaSetDefaultFrom(call->profile.get(), nullptr, user.c_str(), 0, "sip", &err) == 0 ||
      sip::uak_ivk_uaAddDefaultContact(call->profile.get(), nullptr, (user_part + "@" + host).c_str(),
                                       pdb->cfg->self_port, "sip", &err) == 0 ||
      sip::uak_ivk_uaSetDefaultTransport(call->profile.get(), host.c_str(), pdb->cfg->self_port, &err) == 0 ||
      sip::uak_ivk_uaSetDefaultRegistrar(call->profile.get(), registrar, port, &err) == 0 ||
      sip::uak_ivk_uaInitCall(&call->co, &err) == 0 ||
      sip::uak_ivk_uaSetInitDataInCallObject(call->co.get(), call->profile, &err) == 0) {
    ovx_port_print_log("\n[SSA]: REGISTER call object not made: %s\n", err.text);
    return OVX_FAILURE;
  }
  // The call gets a From body of its own to clone into, so it does not share the profile's header
  // object. The To below is set from the same user.
  call->co->commonInfo->from = sip::SipHeader{sip::SipHdrTypeFrom, sip::make<sip::SipCommonHeader>()};
  sip::Error e = 0;
  if (sip::sip_cloneSipCommonHeader(call->co->commonInfo->from.body.get(), call->profile->from.body.get(), &e) == 0 ||
      sip::uak_ivk_uaSetTo(call->co.get(), nullptr, user.c_str(), 0, "sip", &err) == 0) {
    return OVX_FAILURE;
  }
  // Set once per call object, so refreshes and the de-registration start from the same Call-ID.
  // Dropping the call object leads to a new value.
  call->co->commonInfo->callId = sip::uak_fn_uaFormCallIdValue(call->profile.get(), nullptr);
  // The adapter's context of the registration belongs to the call object alone: it goes when
  // the call object goes (uak_cbk_uaFreeApplicationData), never on its own.
  ovx_ssa_pdb_st spdb;
  if (ovx_ssa_init_process_ctx(pdb->glb, nullptr, &spdb) != OVX_SUCCESS ||
      sip::uak_ivk_uaInitAppData(&call->co->appData, &err) == 0) {
    return OVX_FAILURE;
  }
  auto* sctx = new (std::nothrow) ovx_ssa_ctx_st;
  if (sctx == nullptr) return OVX_FAILURE;
  ovx_ssa_init_ctx(&spdb, sctx);
  // spdb is a local of this function, so the context must not keep a pointer to it. The sending
  // path lends its own for the time of a dispatch.
  sctx->pdb = nullptr;
  sctx->rgm_ctx = ctx->base;
  // A plain back pointer: the call object owns this context through appData, and a counted
  // reference here would form a cycle that keeps both alive.
  sctx->call_object = call->co.get();
  call->co->appData->data = sctx;
  ctx->call_object = std::move(call);
  return OVX_SUCCESS;
}

std::string in_quotes(const std::string& v) { return "\"" + v + "\""; }

// The Authorization value of the context's credentials: the initial one (empty nonce and
// response) before a challenge, else the digest with the configured password or the AKA RES.
// An AUTS goes whole, base64, whatever bytes it holds.
bool authorization(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, std::string* value) {
  const ovx_rgm_auth_data_st& c = ctx->cred;
  // False is not an error for form_register_msg: the REGISTER then goes out without an
  // Authorization.
  if ((c.flags & OVX_RGM_AUTH_SCHEME) == 0 || ctx->lines.empty()) return false;
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  // With several lines in the registration, the last one supplies the user name and password.
  if (ovx_dbm_fetch_line_data(pdb->glb, ctx->lines.back(), &line, &ecode) != OVX_SUCCESS || line == nullptr) {
    return false;
  }
  const std::string& username = line->auth_key;
  if ((c.flags & OVX_RGM_AUTH_NONCE) == 0) {
    *value = "Digest username=" + in_quotes(username) + ",realm=" + in_quotes(c.realm) + ",nonce=\"\",uri=" +
             in_quotes(c.digest_uri) + ",response=\"\"";
    return true;
  }
  // Every value but 1 selects AKA. c.response is then the secret that goes into H(A1), not the
  // response value written in the header.
  const bool aka = pdb->cfg->non_ims_auth != 1;
  const std::string password = aka ? c.response : line->auth_password;
  const std::string nc = ovx_ssa_format_nonce_count(c.nonce_count);
  // This one flag decides for both the digest input and the header parameters. They must change
  // together, since the registrar recalculates the digest from what the header says.
  const bool qop = (c.flags & OVX_RGM_AUTH_QOP_NC) != 0;
  sip::DigestHex ha1, response;
  // The AKA algorithm name is not an MD5-sess one: H(A1) is the plain digest of the RES.
  sip::sip_digestCalcHA1(aka ? "MD5" : c.algorithm.c_str(), username.c_str(), c.realm.c_str(), password.data(),
                         password.size(), c.nonce.c_str(), c.cnonce.c_str(), ha1);
  sip::sip_digestCalcResponse(ha1, c.nonce.c_str(), qop ? nc.c_str() : nullptr, qop ? c.cnonce.c_str() : nullptr,
                              qop ? c.qop.c_str() : nullptr, "REGISTER", c.digest_uri.c_str(), nullptr, response);
  // With an AUTS the response goes out as an empty quoted string, and the digest calculated above
  // is not used.
  std::string v = c.scheme + " username=" + in_quotes(username) + ",realm=" + in_quotes(c.realm) + ",nonce=" +
                  in_quotes(c.nonce) + ",uri=" + in_quotes(c.digest_uri) + ",response=" +
                  in_quotes((c.flags & OVX_RGM_AUTH_AUTS) != 0 ? "" : response);
  if (!c.algorithm.empty()) v += ",algorithm=" + c.algorithm;
  if (qop) v += ",qop=" + c.qop + ",nc=" + nc + ",cnonce=" + in_quotes(c.cnonce);
  if ((c.flags & OVX_RGM_AUTH_OPAQUE) != 0) v += ",opaque=" + in_quotes(c.opaque);
  if ((c.flags & OVX_RGM_AUTH_AUTS) != 0) {
    // Base64 needs four characters for every three bytes begun, so twice the length plus 8 is
    // enough: 14 bytes need 20 and get 36. The string is then cut to the encoded length.
    std::string b64(c.auts.size() * 2 + 8, '\0');
    b64.resize(sip::sip_base64Encode(reinterpret_cast<const std::uint8_t*>(c.auts.data()), c.auts.size(), b64.data(),
                                     b64.size()));
    v += ",auts=" + in_quotes(b64);
  }
  *value = v;
  if (qop) ctx->last_cnonce = c.cnonce;
  return true;
}

// Appends at the index equal to the current count, so repeated calls keep their order, as several
// Route lines require. The value is stored as text and not parsed here.
ovx_return_t insert_line(sip::SipMessage* msg, const std::string& name, const std::string& value) {
  sip::Error err = 0;
  sip::SipHeader h;
  h.type = sip::SipHdrTypeExtension;
  h.body = sip::make<sip::SipCommonHeader>();
  h.body->text = name;
  h.body->text2 = value;
  std::uint32_t count = 0;
  (void)sip::sip_getHeaderCount(msg, sip::SipHdrTypeExtension, &count, &err);
  return sip::sip_insertHeaderAtIndex(msg, &h, count, &err) != 0 ? OVX_SUCCESS : OVX_FAILURE;
}

}  // namespace

// Releases the context's hold on the profile and call object; the next forming builds a new pair.
void ovx_ssa_drop_register_call(ovx_rgm_reg_st* ctx) { ctx->call_object.reset(); }

namespace {

// The REGISTER of the context on its call object, ready to encode.
sip::Ref<sip::SipMessage> form_register_msg(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx,
                                            sip::Ref<sip::Uak_st_overlapTransInfo>* record_out = nullptr) {
  if (ctx == nullptr || ctx->base == nullptr || pdb->cfg == nullptr) return {};
  if (!ctx->call_object && make_call(pdb, ctx) != OVX_SUCCESS) return {};
  ovx_ssa_reg_call_st& call = *ctx->call_object;
  sip::Uak_st_error err;
  sip::Ref<sip::Uak_st_overlapTransInfo> record;
  if (sip::uak_ivk_uaInitOverlapTransInfo(&record, &err) == 0) return {};
  // A duration of zero selects the de-registration; any other is given in whole seconds, rounded
  // down, so 3600500 ms becomes "3600".
  if (ctx->duration_ms == 0) {
    if (sip::uak_ivk_uaDeleteRegistration(call.co.get(), nullptr, record.get(), &err) == 0) return {};
  } else {
    const std::string expires = std::to_string(ctx->duration_ms / 1000);
    if (sip::uak_ivk_uaMakeRegister(call.co.get(), expires.c_str(), &call.profile->contacts, record.get(), &err) == 0) {
      ovx_port_print_log("\n[SSA]: REGISTER not formed: %s\n", err.text);
      return {};
    }
  }
  // This is the record's own message, so the headers added below are also in the record that the
  // caller tracks.
  sip::Ref<sip::SipMessage> msg = record->lastMessage;
  if (!msg) return {};
  for (const std::string& route : ctx->service_route) {
    if (insert_line(msg.get(), "Route", route) != OVX_SUCCESS) return {};
  }
  std::string auth;
  if (authorization(pdb, ctx, &auth) && insert_line(msg.get(), "Authorization", auth) != OVX_SUCCESS) return {};
  // Cleared even when no Authorization was added, and before the application headers, so a later
  // failure does not bring the flag back.
  ctx->flags &= ~OVX_RGM_CTX_NEW_CHALLENGE;
  // Each application's extra headers (in its order) and tags (on the Contact: its feature tags).
  for (const ovx_rgm_app_entry_st& e : ctx->apps) {
    if (e.in_use == 0) continue;
    if ((e.list_bits & 0x4000000) != 0) {
      // Entries A, B, C are inserted as C, B, A; the resulting header order depends on this
      // direction.
      for (auto h = e.headers.rbegin(); h != e.headers.rend(); ++h) {
        if (ovx_ssa_insert_named_hdr(nullptr, h->name.text, h->value.text, msg.get()) != OVX_SUCCESS) return {};
      }
    }
    if ((e.list_bits & 0x8000000) != 0 && ovx_ssa_apply_tags(nullptr, e.tags, msg.get()) != OVX_SUCCESS) return {};
  }
  if (record_out != nullptr) *record_out = record;
  return msg;
}

}  // namespace

// Only forms and encodes: nothing is sent, mapped or tracked here. *text is written on success
// alone, and the encoded message has to fit the 16384-byte buffer.
ovx_return_t ovx_ssa_form_register(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, std::string* text) {
  sip::Ref<sip::SipMessage> msg = form_register_msg(pdb, ctx);
  if (!msg) return OVX_FAILURE;
  std::string buf(16384, '\0');
  std::size_t len = 0;
  sip::Error e = 0;
  if (sip::sip_encodeMessage(msg.get(), sip::kEncodeFullNames | sip::kEncodeContentLength, buf.data(), buf.size(),
                             &len, &e) == 0) {
    return OVX_FAILURE;
  }
  buf.resize(len);
  *text = std::move(buf);
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_registration_request(ovx_ssa_pdb_st* spdb) {
  auto* ctx = static_cast<ovx_rgm_reg_st*>(spdb->msg->payload);
  if (ctx == nullptr) return OVX_FAILURE;
  if (spdb->msg->msg_id == OVX_MSG_SSA_DROP_REGISTER) {
    // Ending the registration's dialog: in IMS mode its route set goes with it.
    if (spdb->cfg != nullptr && spdb->cfg->ims_mode == 1) ctx->service_route.clear();
    ovx_ssa_drop_register_call(ctx);
    return OVX_SUCCESS;
  }
  ovx_u16 ecode = 0;
  // Forming works on the registration manager's processing context, so one is made from the same
  // globals and message.
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(spdb->glb, spdb->msg, &ecode);
  sip::Ref<sip::Uak_st_overlapTransInfo> record;
  sip::Ref<sip::SipMessage> msg = form_register_msg(&pdb, ctx, &record);
  if (!msg) return OVX_FAILURE;
  char registrar[160] = {};
  if (ovx_cmn_transport_addr_to_str(&ctx->registrar, registrar) != OVX_SUCCESS) return OVX_FAILURE;
  // Read from the context at every send, whereas the profile keeps the registrar it was given when
  // the call object was made.
  spdb->peer_host = registrar;
  spdb->peer_port = ctx->registrar.port != 0 ? ctx->registrar.port : 5060;
  sip::Uak_st_callObject* co = ctx->call_object->co.get();
  // The responses from the registrar find the registration's context by its Call-ID.
  auto* sctx = co->appData ? static_cast<ovx_ssa_ctx_st*>(co->appData->data) : nullptr;
  // An index at or beyond the map size means the context has no entry yet. A refresh finds a valid
  // index and does not add a second one.
  if (sctx != nullptr && sctx->map_index >= spdb->glb_data->map_size &&
      ovx_ssa_add_callid_callobj_map(spdb, sctx) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  if (co->uacTransaction) {
    if (!co->uacTransaction->destInfo) co->uacTransaction->destInfo = sip::make<sip::Uak_st_transportInfo>();
    co->uacTransaction->destInfo->address = spdb->peer_host;
    co->uacTransaction->destInfo->port = spdb->peer_port;
  }
  // Tracking comes before the dispatch so that the record is in place when an answer arrives; if
  // it fails, nothing is sent.
  if (ovx_ssa_track_request(co, record, "REGISTER") != OVX_SUCCESS) return OVX_FAILURE;
  // The send callback finds the registration's context through the processing context.
  spdb->ctx = sctx;
  if (sctx != nullptr) sctx->pdb = spdb;
  const ovx_return_t sent = ovx_ssa_initiate_dispatch_seq(spdb, co, msg.get());
  // Cleared whether or not the send succeeded: the registration's context outlives this request,
  // and the processing context belongs to the caller.
  if (sctx != nullptr) sctx->pdb = nullptr;
  spdb->ctx = nullptr;
  return sent;
}
