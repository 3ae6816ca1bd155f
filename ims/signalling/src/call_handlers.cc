// The handlers of call control's requests: each has the toolkit form its message in the call's
// call object, adds the adapter's headers and SDP and hands it to SSASendToPeer. Also the
// clearing of call objects (one Call-ID, all of them) and the per-line SIP timers.
#include <strings.h>

#include <cstring>
#include <new>
#include <utility>

#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/replaces.h"

namespace {

using sip::Ref;
using sip::SipMessage;
using sip::Uak_st_callObject;
using sip::Uak_st_overlapTransInfo;

// Turns each numbered request of call control into a SIP message or a clean-up of call objects.
// The dispatcher at the end picks the handler by message id; call_of finds the call's record,
// context and call object, the toolkit forms the message, the handler adds headers and bodies, and
// SSASendToPeer takes it. An outgoing INVITE puts its context into the shared map, where the
// requests that follow find it until a release takes it out. Handlers also share pdb->ctx, which a
// release sets to null when it points to the released context, so what follows a release must not
// rely on it.
ovx_ssa_call_source_fn g_call_source = nullptr;

// The request's payload bytes (call control's record); a byte past its end reads 0.
struct Payload {
  // Borrowed from the message's payload and not owned. It is null when the message came without a
  // payload, and every read then gives 0, so a flag test on it reads as not set.
  const ovx_cc_ssa_req_st* req = nullptr;
  ovx_u8 at(std::size_t i) const { return req != nullptr && i < req->bytes.size() ? req->bytes[i] : 0; }
  // Multi-byte values are big-endian: the bytes 0x01 0xF4 read as 500. If the second byte lies
  // past the end it counts as 0, so a lone 0x01 reads as 256.
  ovx_u16 u16(std::size_t i) const { return static_cast<ovx_u16>((at(i) << 8) | at(i + 1)); }
  ovx_u32 u32(std::size_t i) const {
    return (static_cast<ovx_u32>(at(i)) << 24) | (static_cast<ovx_u32>(at(i + 1)) << 16) |
           (static_cast<ovx_u32>(at(i + 2)) << 8) | at(i + 3);
  }
};

// What a handler works on: the call context, call control's record, the call's SSA context and
// call object.
struct Call {
  Payload p;
  ovx_call_ctx_st* ctx = nullptr;
  ovx_cc_call_st* record = nullptr;
  // The first usable context in the map that belongs to ctx. A forked call can have several
  // contexts, and the map's order then decides which one the handler works on.
  ovx_ssa_ctx_st* ssa = nullptr;
  // Set exactly when ssa is set, and ssa is found only through a non-null ctx. A handler that has
  // checked co may therefore use ssa and ctx without a further check; record is looked up
  // separately and can still be null.
  Uak_st_callObject* co = nullptr;
};

// A context under release stays in memory as long as something holds its call object, so the flags
// are what hides it from lookups. Once either flag is set, a later request for the call finds no
// context.
bool usable(const ovx_ssa_ctx_st* c) {
  return c != nullptr && c->call_object != nullptr &&
         (c->flags & (OVX_SSA_CTX_RELEASING | OVX_SSA_CTX_RELEASED)) == 0;
}

// Returns null both for a call without a dialog and for one whose contexts are all being released;
// callers can't tell the two apart. The pointer is borrowed from the map and is good until the
// context is released.
ovx_ssa_ctx_st* ctx_of_call(ovx_ssa_pdb_st* pdb, const ovx_call_ctx_st* call) {
  if (call == nullptr) return nullptr;
  for (ovx_ssa_ctx_st* c : pdb->glb_data->map) {
    if (c != nullptr && c->call_ctx == call && usable(c)) return c;
  }
  return nullptr;
}

// Resolves the request to a call and, as a side effect, makes the found context current in pdb and
// links it back to pdb. Parts that can't be found stay null instead of failing here, because
// handlers differ in what they need: a BYE without a call object succeeds, an ACK without one
// fails.
Call call_of(ovx_ssa_pdb_st* pdb) {
  Call c;
  c.p.req = static_cast<const ovx_cc_ssa_req_st*>(pdb->msg->payload);
  c.ctx = static_cast<ovx_call_ctx_st*>(pdb->glb->current_call_ctx);
  // The call context already current wins; the id in the payload is used for a fetch when there is
  // none. A fetched context is stored as current, so later steps of the same request get it
  // without another fetch.
  if (c.ctx == nullptr && c.p.req != nullptr) {
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_call_ctx(pdb->glb, c.p.req->call_id, &c.ctx, &ecode) == OVX_SUCCESS) {
      pdb->glb->current_call_ctx = c.ctx;
    }
  }
  // The payload's id comes first, then the id of the call context. With neither, 0xFFFF is looked
  // up, the value add_replaces also treats as no call.
  const ovx_u16 call_id = c.p.req != nullptr ? c.p.req->call_id : c.ctx != nullptr ? c.ctx->call_id : 0xFFFF;
  c.record = ovx_ssa_call_record(pdb->glb, call_id);
  // The application's lists that came with this request are the ones its message carries.
  if (c.record != nullptr && c.p.req != nullptr) {
    const ovx_cc_app_lists_st& lists = c.p.req->app_lists;
    // A list missing from the request leaves the record's earlier one in place, while a list that
    // is present but empty replaces it. Each of the three lists is decided separately.
    if (lists.headers) c.record->ssa_api_headers = *lists.headers;
    if (lists.tags) c.record->ssa_api_tags = *lists.tags;
    if (lists.bodies) c.record->ssa_api_bodies = *lists.bodies;
  }
  c.ssa = ctx_of_call(pdb, c.ctx);
  if (c.ssa != nullptr) {
    c.co = c.ssa->call_object;
    c.ssa->pdb = pdb;
    pdb->ctx = c.ssa;
  }
  return c;
}

// An empty User-Agent text is not an error: the message goes out without the header and the caller
// continues.
ovx_return_t add_user_agent(ovx_ssa_pdb_st* pdb, SipMessage* msg) {
  const std::string& ua = pdb->glb_data->user_agent;
  if (ua.empty()) return OVX_SUCCESS;
  return ovx_ssa_insert_named_hdr(pdb, "User-Agent", ua, msg);
}

// Requests formed from the profile carry its User-Agent when the profile sends its default
// headers; otherwise the adapter's text is added here.
ovx_return_t ensure_user_agent(ovx_ssa_pdb_st* pdb, SipMessage* msg) {
  if (msg == nullptr) return OVX_FAILURE;
  const auto& slot = msg->slots[sip::SipHdrTypeExtension];
  for (std::size_t i = 0; i < slot.size(); ++i) {
    if (slot[i] && strcasecmp(slot[i]->text.c_str(), "User-Agent") == 0) return OVX_SUCCESS;
  }
  return add_user_agent(pdb, msg);
}

// Modes 1 and 2 both give TCP and 3 gives TLS. Every other value, 0 included, falls back to UDP,
// so an unset mode still yields a usable scheme.
const char* scheme_text(ovx_u8 transport) {
  if (transport == 1 || transport == 2) return "TCP";
  if (transport == 3) return "TLS";
  return "UDP";
}

// The first overlap transaction of the method in the state (or 24).
Uak_st_overlapTransInfo* find_overlap(Uak_st_callObject* co, std::uint32_t method, std::uint32_t state) {
  if (co == nullptr) return nullptr;
  for (const auto& o : co->overlapTransInfo) {
    // A record in state 24 matches whichever state was asked for. The order of the list decides
    // between such a record and one in the requested state, as the first match is returned.
    if (o && o->method == method && (o->txnState == state || o->txnState == 24)) return o.get();
  }
  return nullptr;
}

// Handlers fetch this pointer after the toolkit has formed the response, because forming is what
// sets lastMessage. It is borrowed from the transaction, and null without a server transaction.
SipMessage* uas_message(Uak_st_callObject* co) {
  return co->uasTransaction ? co->uasTransaction->lastMessage.get() : nullptr;
}
SipMessage* uac_message(Uak_st_callObject* co) {
  return co->uacTransaction ? co->uacTransaction->lastMessage.get() : nullptr;
}

// A message pointer that came back null ends as a failure here, before SSASendToPeer sees it.
ovx_return_t send(ovx_ssa_pdb_st* pdb, Uak_st_callObject* co, SipMessage* msg) {
  if (msg == nullptr) return OVX_FAILURE;
  return SSASendToPeer(pdb, co, msg);
}

// The call's SDP (offer or answer) into the transaction or overlap record and its message.
ovx_return_t set_sdp(ovx_ssa_pdb_st* pdb, const Call& c, sip::Uak_st_transaction* txn, Uak_st_overlapTransInfo* rec,
                     ovx_u8 mode) {
  // The streams to describe come from call control's record, so without one there is nothing to
  // form an offer or answer from.
  if (c.record == nullptr) return OVX_FAILURE;
  Ref<sip::SdpMessage> sdp;
  sip::Error e = 0;
  if (ovx_ssa_form_sdp_from_streams(pdb, &c.record->streams, mode, &sdp, &e) != OVX_SUCCESS || !sdp) {
    trace("\n[SSA]:Failure in forming SDP");
    return OVX_FAILURE;
  }
  sip::Uak_st_error err;
  // A record takes precedence: when rec is given, txn is ignored here and in the body step below.
  // Callers may therefore pass both and let rec decide.
  const int set = rec != nullptr ? sip::uak_ivk_uaSetSdpInOverlapTransaction(rec, sdp, &err)
                                 : sip::uak_ivk_uaSetSdpInTransaction(txn, sdp, &err);
  // Two steps are needed: the first stores the SDP with the transaction or record, the second
  // writes the stored bodies into the message itself. Without the second the message would go out
  // lacking the SDP.
  if (set == 0 || sip::uak_ivk_uaSetAllMsgBody(rec != nullptr ? nullptr : txn, rec, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in setting the SDP: %s", err.text);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// "Privacy: id" while call control asks for it; `clear` ends the request.
ovx_return_t add_pending_privacy(ovx_ssa_pdb_st* pdb, ovx_cc_call_st* record, SipMessage* msg, bool clear) {
  // Only the value 1 counts as a pending request. In every other case the message is left as it is
  // and the result is success, so callers can call this without asking first.
  if (record == nullptr || record->ssa_privacy_pending != 1) return OVX_SUCCESS;
  if (ovx_ssa_add_privacy_hdr(pdb, msg) != OVX_SUCCESS) {
    trace("\n[SSA]:Failure in adding Privacy");
    return OVX_FAILURE;
  }
  if (clear) record->ssa_privacy_pending = 0;
  return OVX_SUCCESS;
}

// The application's lists onto a message of the call. With `once` false (a 183) they stay for
// the next answer.
ovx_return_t add_api_parts(ovx_ssa_pdb_st* pdb, ovx_cc_call_st* record, SipMessage* msg, bool once) {
  if (record == nullptr) return OVX_SUCCESS;
  if (once) return ovx_ssa_apply_call_api_additions(pdb, record, msg);
  // The additions work on this copy, so whatever they do to the lists, the record's own stay as
  // they were. After a 183 sent this way, the 180 or 200 that follows still finds them.
  ovx_cc_call_st kept;
  kept.ssa_api_headers = record->ssa_api_headers;
  kept.ssa_api_tags = record->ssa_api_tags;
  kept.ssa_api_bodies = record->ssa_api_bodies;
  return ovx_ssa_apply_call_api_additions(pdb, &kept, msg);
}

// In IMS mode, P-Preferred-Identity with the call's calling identity, else the line's first user.
ovx_return_t add_preferred_identity(ovx_ssa_pdb_st* pdb, const Call& c, SipMessage* msg) {
  if (pdb->cfg->ims_mode != 1) return OVX_SUCCESS;
  // Points into the call's record or the line data without copying, and is used just for the
  // insertion below. If neither source has an identity, the message goes out without the header
  // and that counts as success.
  const ovx_address_st* preferred =
      c.record != nullptr && c.record->calling_identity ? &*c.record->calling_identity : nullptr;
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (preferred == nullptr && ovx_dbm_fetch_line_data(pdb->glb, c.ctx->line_id, &line, &ecode) == OVX_SUCCESS &&
      line != nullptr && !line->users.empty()) {
    preferred = &line->users.front().user;
  }
  return preferred == nullptr ? OVX_SUCCESS : ovx_ssa_add_ppi_hdr(pdb, preferred, msg);
}

// Every other usable SSA context of the same Call-ID (forked early dialogs) is cleared.
void clear_other_contexts(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* current) {
  if (current == nullptr || current->call_object == nullptr || !current->call_object->commonInfo) return;
  const std::string call_id = current->call_object->commonInfo->callId;
  // The contexts are collected first because clearing one removes it from the map, which must not
  // change while the loop above walks it.
  std::vector<ovx_ssa_ctx_st*> others;
  for (ovx_ssa_ctx_st* c : pdb->glb_data->map) {
    if (c != nullptr && c != current && usable(c) && c->call_object->commonInfo &&
        c->call_object->commonInfo->callId == call_id) {
      others.push_back(c);
    }
  }
  for (ovx_ssa_ctx_st* c : others) (void)ovx_ssa_clear_call_obj(pdb, c);
  // Clearing works through pdb and can leave its current context changed, so the surviving dialog
  // is made current again for the rest of the request.
  pdb->ctx = current;
}

// --- INVITE ---

// Referred-By of a transfer: the referrer call control names, else our own identity.
ovx_return_t add_referred_by(const Call& c, Uak_st_callObject* co, SipMessage* msg) {
  sip::Uak_st_error err;
  if (c.record->referred_by && !c.record->referred_by->address.text.empty()) {
    std::string text = c.record->referred_by->address.text;
    // A referrer without a colon has no scheme and would not parse as a SIP URI: 1001@host becomes
    // sip:1001@host, which the next step encloses in angle brackets. A text that has a colon is
    // taken as it is, so a tel URI keeps its scheme.
    if (text.find(':') == std::string::npos) text = "sip:" + text;
    sip::SipHeader h;
    sip::Error e = 0;
    if (sip::sip_parseHeaderByType("<" + text + ">", sip::SipHdrTypeReferredBy, &h, &e) == 0) {
      trace("\n[SSA]:Failure in forming Referred-By");
      return OVX_FAILURE;
    }
    if (sip::uak_ivk_uaInsertReferredByHeader(co, msg, &h, &err) != 0) return OVX_SUCCESS;
  } else if (sip::uak_ivk_uaInsertReferredByHeader(co, msg, nullptr, &err) != 0) {
    return OVX_SUCCESS;
  }
  ovx_port_print_log("\n[SSA]:Failure in adding Referred-By: %s", err.text);
  return OVX_FAILURE;
}

// Replaces naming the dialog of the call being replaced.
ovx_return_t add_replaces(ovx_ssa_pdb_st* pdb, const Call& c, SipMessage* msg) {
  ovx_call_ctx_st* old_call = nullptr;
  ovx_u16 ecode = 0;
  // 0xFFFF marks that no call was named. A named call must still have a usable context, since
  // Replaces is built from the identifiers in that dialog's call object; a call already being
  // released can't be replaced.
  if (c.record->replaced_call_id == 0xFFFF ||
      ovx_dbm_fetch_call_ctx(pdb->glb, c.record->replaced_call_id, &old_call, &ecode) != OVX_SUCCESS) {
    trace("\n[SSA]:No call to replace");
    return OVX_FAILURE;
  }
  const ovx_ssa_ctx_st* old_ctx = ctx_of_call(pdb, old_call);
  if (old_ctx == nullptr) {
    trace("\n[SSA]:The call to replace has no dialog");
    return OVX_FAILURE;
  }
  sip::SipHeader h;
  sip::Uak_st_error err;
  sip::Error e = 0;
  if (sip::uak_ivk_uaFormAndInsertReplaces(old_ctx->call_object, nullptr, nullptr, nullptr, &h, &err) == 0 ||
      sip::sip_setHeader(msg, &h, 0, &e) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming Replaces: %s", err.text);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Has two roads. A call marked for an authentication retry is sent again from its existing
// context; any other call gets a new context and call object. On the second road the steps build
// up ownership, and every error exit after the call object is set up has to go through fail, which
// undoes just what was done.
ovx_return_t send_invite(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.ctx == nullptr || c.record == nullptr) return OVX_FAILURE;
  // The retry needs the call object that met the challenge, which send_ack_and_release keeps for
  // this purpose. Without a context there is nothing to send again, and a fresh INVITE is not
  // tried instead.
  if ((c.ctx->flags & OVX_CALL_CTX_AUTH_RETRY) != 0) {
    if (c.ssa == nullptr) return OVX_FAILURE;
    return ovx_ssa_resend_with_auth(pdb, "INVITE");
  }
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, c.ctx->line_id, &line, &ecode) != OVX_SUCCESS || line == nullptr) {
    trace("\n[SSA]:Failed to get line data from DBM");
    return OVX_FAILURE;
  }
  if (line->users.empty()) {
    trace("\n[SSA]:No user configured on the call's line");
    return OVX_FAILURE;
  }
  // Transport parameter in the target's URI text, or empty when it has none. It is handed to the
  // derivation below beside the configured mode and also decides transport_param_needed.
  const std::string param = ovx_ssa_uri_transport_param(c.record->remote.address.text);
  pdb->flags |= OVX_SSA_PDB_CALL;
  pdb->transport_param_needed = param.empty() ? 0 : 1;
  auto* ctx = new (std::nothrow) ovx_ssa_ctx_st;
  if (ctx == nullptr) return OVX_FAILURE;
  ovx_ssa_init_ctx(pdb, ctx);
  ctx->call_ctx = c.ctx;
  ctx->line_id = c.ctx->line_id;
  // The per-line flag decides whose transport setting applies: the line's own, or the one the
  // whole adapter shares.
  const ovx_u8 configured =
      (pdb->cfg->cfg_flags & OVX_CFG_FLAG_PER_LINE) != 0 ? line->transport_mode : pdb->cfg->self_transport_mode;
  if (ovx_ssa_derive_transport_mode(pdb, configured, param.empty() ? nullptr : param.c_str(), 1) != OVX_SUCCESS) {
    // The specific error code is reported when TLS was involved, through the derived mode 3 or a
    // tls parameter in the target. Other failures leave the code as it was. The context must still
    // exist here, so it is deleted after this test.
    if (ctx->transport == 3 || param == "tls") *pdb->ecode = OVX_SSA_ERR_SIPS_TRANSPORT;
    pdb->ctx = nullptr;
    delete ctx;
    return OVX_FAILURE;
  }
  if (!param.empty()) pdb->transport_param_needed = 1;
  Ref<Uak_st_callObject> co;
  sip::Uak_st_error err;
  // Until the application data exists the context has no owner, so this error exit and the one
  // above delete it themselves. Past this point a delete would free it twice.
  if (ovx_ssa_get_new_call_obj(pdb, &co) != OVX_SUCCESS || sip::uak_ivk_uaInitAppData(&co->appData, &err) == 0) {
    pdb->ctx = nullptr;
    delete ctx;
    return OVX_FAILURE;
  }
  // From here the call object owns the context: it goes with the call object's application data.
  co->appData->data = ctx;
  // A plain pointer back to the owner, without a count of its own. The call object outlives the
  // context it owns, so the pointer holds for the context's whole life.
  ctx->call_object = co.get();
  ctx->pdb = pdb;
  bool started = false;
  // The order matters: the transaction ends while the call object is alive, then the map's
  // reference is given back, and the local reference goes last. Freeing that one can destroy the
  // call object and ctx with it, so ctx must not be touched after it.
  auto fail = [&]() {
    if (started) (void)sip::uak_ivk_uaEndTransaction(co.get(), nullptr, "INVITE", 0);
    if ((ctx->flags & OVX_SSA_CTX_IN_MAP) != 0) ovx_ssa_release_call_object(pdb, ctx);
    pdb->ctx = nullptr;
    sip::uak_ivk_uaFreeCallObject(&co);
    return OVX_FAILURE;
  };
  sip::Uak_st_overlapTransInfo* none = nullptr;
  if (sip::uak_ivk_uaStartTransaction(co.get(), &none, "INVITE", &err) == 0) return fail();
  started = true;
  // This side's identity is the one call control chose for the call, else the line's first
  // user; in IMS mode the identity asserted towards the network is the call's calling identity.
  const ovx_address_st& user =
      c.record->local.address.text.empty() ? line->users.front().user : c.record->local;
  const ovx_address_st& preferred = c.record->calling_identity ? *c.record->calling_identity : user;
  ovx_ssa_identity_st id;
  id.address = user;
  if (c.record->local_name) id.display = c.record->local_name->text;
  id.app_id = c.record->app_id;
  ovx_ssa_take_api_supported_accept(c.record, &id.own_supported, &id.own_accept);
  const std::string user_text = ovx_ssa_address_text(user);
  // Keeps the part before the @ for the Contact of later answers: 1001@host gives 1001. A text
  // without an @ is kept whole, because the search then returns the largest position.
  ctx->local_user = user_text.substr(0, user_text.find('@'));
  const std::string remote_name = c.record->remote_name ? c.record->remote_name->text : std::string();
  if (ovx_ssa_form_init_data(pdb, co.get(), id) != OVX_SUCCESS ||
      ovx_ssa_set_to_for_invite(pdb, co.get(), c.record->remote, remote_name, c.ctx) != OVX_SUCCESS ||
      sip::uak_ivk_uaSetTransportSchemeInTransaction(co->uacTransaction.get(), nullptr, scheme_text(ctx->transport),
                                                      &err) == 0) {
    return fail();
  }
  if (pdb->cfg->ims_mode == 1 &&
      ovx_ssa_set_route_set_to_init_data(pdb, user, c.ctx->line_id, co->initData.get()) != OVX_SUCCESS) {
    return fail();
  }
  // The identity, target, transport scheme and route set must be in place before this call, which
  // forms the INVITE from them. What follows changes the finished message.
  if (sip::uak_ivk_uaMakeCall(co.get(), &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming INVITE: %s", err.text);
    return fail();
  }
  // A target the proxy stands in for (a number without host among them) goes to the proxy.
  if (!pdb->peer_host.empty() && co->uacTransaction) {
    if (!co->uacTransaction->destInfo) co->uacTransaction->destInfo = sip::make<sip::Uak_st_transportInfo>();
    co->uacTransaction->destInfo->address = pdb->peer_host;
    co->uacTransaction->destInfo->port = pdb->peer_port;
  }
  SipMessage* msg = uac_message(co.get());
  if (msg == nullptr || ensure_user_agent(pdb, msg) != OVX_SUCCESS) return fail();
  if (c.record->ssa_diversion && !c.record->ssa_diversion->entries.empty() &&
      ovx_ssa_add_diversion_hdrs(pdb, ovx_ssa_diversion_of_call(*c.record->ssa_diversion),
                                 ovx_ssa_self_host(pdb->cfg), msg) != OVX_SUCCESS) {
    return fail();
  }
  if (pdb->cfg->ims_mode == 1) {
    if (ovx_ssa_add_request_disposition_hdr(pdb, msg) != OVX_SUCCESS) return fail();
    // An anonymous call (call control's privacy request) asks the network to hide it too.
    if ((c.record->privacy == 1 || c.record->ssa_privacy_pending == 1) &&
        ovx_ssa_add_privacy_hdr(pdb, msg) != OVX_SUCCESS) {
      trace("\n[SSA]:Failure in adding Privacy");
      return fail();
    }
    // The INVITE has met the privacy request, so it is taken back here and the call's next message
    // does not repeat it. Outside IMS mode this block is skipped and the request stays pending.
    c.record->ssa_privacy_pending = 0;
    if (ovx_ssa_add_ppi_hdr(pdb, &preferred, msg) != OVX_SUCCESS) return fail();
  }
  // The first payload byte holds flags: 0x04 asks for Referred-By and 0x01 for Replaces. A value
  // of 0x05, an attended transfer, adds both, and a request without payload adds neither.
  if ((c.p.at(0) & 0x04) != 0 && add_referred_by(c, co.get(), msg) != OVX_SUCCESS) return fail();
  if ((c.p.at(0) & 0x01) != 0 && add_replaces(pdb, c, msg) != OVX_SUCCESS) return fail();
  ctx->stream_mask = c.record->stream_type_mask;
  if (set_sdp(pdb, c, co->uacTransaction.get(), nullptr, 1) != OVX_SUCCESS) return fail();
  if (ovx_ssa_apply_call_api_additions(pdb, c.record, msg) != OVX_SUCCESS) return fail();
  // Every body of the INVITE (the offer and the application's) stays for its re-send.
  if (sip::uak_ivk_uaCopyMsgBodyToPersistent(&msg->bodies, &co->persistentMsgBodies, "persistent", &err) == 0) {
    return fail();
  }
  const auto& content_type = msg->slots[sip::SipHdrTypeContentType];
  if (!content_type.empty()) ctx->invite_content_type = content_type[0];
  if (ovx_ssa_add_callid_callobj_map(pdb, ctx) != OVX_SUCCESS) return fail();
  // The flag and the extra count below belong together: ovx_ssa_release_call_object gives back the
  // map's reference only when it sees the flag. They are set after the insertion has succeeded, so
  // fail does not release a reference that was never taken.
  ctx->flags |= OVX_SSA_CTX_IN_MAP;
  ++co->refCount;  // the map's reference
  // Modes 1 to 3 need a connection before the INVITE can leave, so a peer host must be known by
  // now. Modes 1 and 2 set the TCP flag and 3 the TLS flag; any other mode is sent without a
  // connect step.
  if (ctx->transport >= 1 && ctx->transport <= 3) {
    if (pdb->peer_host.empty()) return fail();
    ctx->flags |= OVX_SSA_CTX_CONNECT_FIRST | (ctx->transport == 3 ? OVX_SSA_CTX_TLS : OVX_SSA_CTX_TCP);
  }
  // After a successful send the local reference goes at return and the map's keeps the call
  // object, and with it the context, alive for later requests.
  if (send(pdb, co.get(), msg) != OVX_SUCCESS) return fail();
  return OVX_SUCCESS;
}

// --- Responses to a received INVITE ---

// The answers of an incoming call carry the Contact of the called user at the own address.
ovx_return_t ensure_local_contact(ovx_ssa_pdb_st* pdb, const Call& c) {
  // A Contact already set is kept, so the first answer that needs one decides it and repeated
  // answers to the INVITE agree.
  if (c.co->initData && !c.co->initData->contacts.empty()) return OVX_SUCCESS;
  ovx_ssa_identity_st id;
  id.address.address_type = 3;
  // The text OVX is a stand-by for an unknown called user. If the line can be fetched and has a
  // user, that user's whole address replaces it below; otherwise OVX stays and the answer still
  // has a Contact.
  id.address.address.text = c.ssa->local_user.empty() ? "OVX" : c.ssa->local_user;
  if (c.ssa->local_user.empty()) {
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_line_data(pdb->glb, c.ctx->line_id, &line, &ecode) == OVX_SUCCESS && line != nullptr &&
        !line->users.empty()) {
      id.address = line->users.front().user;
    }
  }
  return ovx_ssa_add_local_contact(pdb, c.co, id);
}

ovx_return_t send_100(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr || c.ctx == nullptr) return OVX_FAILURE;
  // The 100 names the line's default public identity as its Contact, with the called user's
  // display name (the INVITE's To) as its display part.
  const bool named = (c.ctx->flags & OVX_CALL_LOCAL_NAME) != 0 && c.ctx->rcvd_local_name;
  const std::string display = named ? c.ctx->rcvd_local_name->text : std::string();
  if (ovx_ssa_rebuild_contact(pdb, c.co, c.ctx->line_id, display) != OVX_SUCCESS) return OVX_FAILURE;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaFormResponse(100, "INVITE", c.co, nullptr, 0, &err) == 0) return OVX_FAILURE;
  // The 100 echoes the INVITE's Timestamp; the later answers do not.
  if (c.co->uasTransaction) {
    auto& lists = c.co->uasTransaction->processedHeaders;
    // Runs after the 100 has been formed, since removing the entry earlier would take the echo
    // from the 100 as well. The iterator is taken from erase, as the erased one is no longer
    // valid.
    for (auto it = lists.begin(); it != lists.end();) {
      if (*it && (*it)->type == sip::SipHdrTypeTimestamp) {
        it = lists.erase(it);
      } else {
        ++it;
      }
    }
  }
  SipMessage* msg = uas_message(c.co);
  if (add_user_agent(pdb, msg) != OVX_SUCCESS) return OVX_FAILURE;
  return send(pdb, c.co, msg);
}

// Serves three requests. Plain ringing gives a 180 without SDP, ringing with SDP a 180 with it,
// and progress a 183 with it. Bit 0 of the first payload byte makes the response reliable, so that
// the caller has to confirm it with a PRACK.
ovx_return_t send_provisional(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr || !c.co->uasTransaction || ensure_local_contact(pdb, c) != OVX_SUCCESS) return OVX_FAILURE;
  const ovx_u16 id = pdb->msg->msg_id;
  const std::uint32_t code = id == OVX_SSA_SEND_PROGRESS_SDP ? 183 : 180;
  const bool with_sdp = id != OVX_SSA_SEND_RINGING;
  const bool reliable = (c.p.at(0) & 0x01) != 0;
  sip::Uak_st_error err;
  // Bodies of an earlier answer are still stored in the transaction; without this a plain 180
  // after a 183 would carry the old SDP again.
  c.co->uasTransaction->msgBodies.clear();
  if (sip::uak_ivk_uaFormResponse(code, "INVITE", c.co, nullptr, reliable ? 1 : 0, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming %u: %s", code, err.text);
    return OVX_FAILURE;
  }
  // A reliable response is kept in an overlap record of its own, and the newest is at the back.
  // Without such a record the message is taken from the server transaction, as for an unreliable
  // one.
  Uak_st_overlapTransInfo* rec = reliable && !c.co->overlapTransInfo.empty() ? c.co->overlapTransInfo.back().get()
                                                                              : nullptr;
  SipMessage* msg = rec != nullptr ? rec->lastMessage.get() : uas_message(c.co);
  if (msg == nullptr) return OVX_FAILURE;
  if (reliable && code == 180) c.ssa->flags |= OVX_SSA_CTX_RELIABLE_180;
  if (sip::uak_fn_uaAddSupportedHdrToSipMsg(c.co->initData.get(), msg, &err) == 0) return OVX_FAILURE;
  // After a 180 the privacy request is met; a 183 leaves it for the next answer.
  if (add_pending_privacy(pdb, c.record, msg, code == 180) != OVX_SUCCESS) return OVX_FAILURE;
  if (with_sdp) {
    // 0xFF means that no stream choice has been made for this context yet. The record's mask is
    // then taken once, and later answers keep it because the value is no longer 0xFF.
    if (c.ssa->stream_mask == 0xFF && c.record != nullptr) c.ssa->stream_mask = c.record->stream_type_mask;
    if (rec != nullptr) rec->msgBodies.clear();
    if (set_sdp(pdb, c, c.co->uasTransaction.get(), rec, 1) != OVX_SUCCESS) return OVX_FAILURE;
  }
  if (add_api_parts(pdb, c.record, msg, code == 180) != OVX_SUCCESS) return OVX_FAILURE;
  if (add_user_agent(pdb, msg) != OVX_SUCCESS) return OVX_FAILURE;
  return send(pdb, c.co, msg);
}

// Unlike a provisional answer, a failure in Privacy or the application's parts gives up the call
// object here. After such a failure c.ssa may be gone, so nothing may follow a call of the local
// fail but the return.
ovx_return_t send_200_for_invite(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr || !c.co->uasTransaction || ensure_local_contact(pdb, c) != OVX_SUCCESS) return OVX_FAILURE;
  sip::Uak_st_error err;
  c.co->uasTransaction->msgBodies.clear();
  if (sip::uak_ivk_uaFormResponse(200, "INVITE", c.co, nullptr, 0, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming 200 for INVITE: %s", err.text);
    return OVX_FAILURE;
  }
  SipMessage* msg = uas_message(c.co);
  if (add_user_agent(pdb, msg) != OVX_SUCCESS) return OVX_FAILURE;
  // A failed Privacy or application part releases the call object.
  auto fail = [&]() {
    ovx_ssa_release_call_object(pdb, c.ssa);
    return OVX_FAILURE;
  };
  if (add_pending_privacy(pdb, c.record, msg, true) != OVX_SUCCESS) return fail();
  // With bit 0 of the first payload byte set, the 200 carries neither SDP nor the application's
  // lists. A request without payload reads 0 there and so gets both.
  if ((c.p.at(0) & 0x01) == 0) {
    if (c.ssa->stream_mask == 0xFF && c.record != nullptr) c.ssa->stream_mask = c.record->stream_type_mask;
    if (set_sdp(pdb, c, c.co->uasTransaction.get(), nullptr, 1) != OVX_SUCCESS) return OVX_FAILURE;
    if (add_api_parts(pdb, c.record, msg, true) != OVX_SUCCESS) return fail();
  }
  if (c.record != nullptr) pdb->app = ovx_cfg_fetch_app_conf(pdb->glb, c.record->app_id);
  return send(pdb, c.co, msg);
}

ovx_return_t send_invite_final(ovx_ssa_pdb_st* pdb, std::uint32_t code) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaFormResponse(code, "INVITE", c.co, nullptr, 0, &err) == 0) {
    if (code == 487) trace("\n[SSA]:Failure in Forming 487 for AbortResp");
    return OVX_FAILURE;
  }
  SipMessage* msg = uas_message(c.co);
  if (add_user_agent(pdb, msg) != OVX_SUCCESS) return OVX_FAILURE;
  return send(pdb, c.co, msg);
}

ovx_return_t send_invite_failure(ovx_ssa_pdb_st* pdb) {
  Payload p{static_cast<const ovx_cc_ssa_req_st*>(pdb->msg->payload)};
  // 500 is preset so that a cause for which the mapping sets no code is still answered, as a
  // server error. The cause is the first two payload bytes.
  ovx_u16 code = 500;
  (void)ovx_ssa_map_cause_to_resp_code(p.u16(0), &code);
  return send_invite_final(pdb, code);
}

// 302 sending the caller to the call's redirect target, with the call's Diversion headers.
ovx_return_t send_302(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr || c.ctx == nullptr) return OVX_FAILURE;
  // The redirect target and the Diversion headers both come from this record, so a redirect
  // without it can't be formed and the INVITE stays unanswered by this request.
  if (c.record == nullptr || !c.record->ssa_diversion) {
    trace("\n[SSA]:No Diversion Info, returning Failure");
    return OVX_FAILURE;
  }
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, c.ctx->line_id, &line, &ecode) != OVX_SUCCESS || line == nullptr) {
    trace("\n[SSA]:Failed to get line data from DBM");
    return OVX_FAILURE;
  }
  const ovx_cc_diversion_st& d = *c.record->ssa_diversion;
  std::vector<sip::SipHeader> contacts;
  bool tel = false;
  // Reports through tel whether the target is a telephone number, which decides the Contact
  // handling below. That setting must be made before the response is formed, as forming writes the
  // Contacts.
  if (ovx_ssa_redirect_contact(pdb, d.contact, &contacts, &tel) != OVX_SUCCESS) return OVX_FAILURE;
  // A telephone Contact is written as it is (the toolkit keeps only sip Contacts otherwise).
  if (tel && c.co->callInfo) c.co->callInfo->contactAllKinds = 2;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaFormRedirectResponse(302, "INVITE", &contacts, c.co, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming 302: %s", err.text);
    return OVX_FAILURE;
  }
  SipMessage* msg = uas_message(c.co);
  if (msg == nullptr ||
      ovx_ssa_add_diversion_hdrs(pdb, ovx_ssa_diversion_of_call(d), ovx_ssa_self_host(pdb->cfg), msg) != OVX_SUCCESS) {
    trace("\n[SSA]:FailureInDiversionHeaderPopulation");
    return OVX_FAILURE;
  }
  return send(pdb, c.co, msg);
}

// --- ACK, BYE, CANCEL ---

ovx_return_t form_and_send_ack(ovx_ssa_pdb_st* pdb, Call& c, bool user_agent) {
  sip::Uak_st_error err;
  // The client transaction still holds the INVITE's bodies; without clearing them the ACK would
  // repeat the offer.
  if (c.co->uacTransaction) c.co->uacTransaction->msgBodies.clear();
  if (sip::uak_ivk_uaFormRequest("ACK", c.co, nullptr, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming ACK: %s", err.text);
    return OVX_FAILURE;
  }
  SipMessage* msg = uac_message(c.co);
  if (user_agent && add_user_agent(pdb, msg) != OVX_SUCCESS) return OVX_FAILURE;
  return send(pdb, c.co, msg);
}

ovx_return_t send_ack(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  // The ACK goes first, while the dialog is current. The other forks are then cleared whatever its
  // result, because the call has settled on this dialog; the result returned is the ACK's own.
  const ovx_return_t r = form_and_send_ack(pdb, c, true);
  clear_other_contexts(pdb, c.ssa);
  return r;
}

ovx_return_t send_ack_and_release(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  const ovx_return_t r = form_and_send_ack(pdb, c, false);
  clear_other_contexts(pdb, c.ssa);
  // A challenged INVITE goes out again in the same call object: it is kept for the re-send.
  const bool keep = (c.ctx->flags & (OVX_CALL_CTX_KEEP_CALL_OBJECT | OVX_CALL_CTX_AUTH_RETRY)) != 0;
  // The object is released just when the ACK went out and nothing asks to keep it. After a failed
  // send the context stays in the map, where a later request can still find and clear it.
  if (r == OVX_SUCCESS && !keep) ovx_ssa_release_call_object(pdb, c.ssa);
  // The keep flag holds for one ACK and is dropped here in every case. The retry flag stays, since
  // send_invite needs it to choose the re-send. Using c.ctx after the release is fine, as the call
  // context does not belong to the call object.
  c.ctx->flags &= ~OVX_CALL_CTX_KEEP_CALL_OBJECT;
  return r;
}

ovx_return_t send_bye(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  // With no usable call object there is no dialog to end, so the request counts as done and call
  // control can go on clearing the call.
  if (c.co == nullptr) return OVX_SUCCESS;
  sip::Uak_st_error err;
  sip::Uak_st_overlapTransInfo* none = nullptr;
  if (sip::uak_ivk_uaStartTransaction(c.co, &none, "BYE", &err) == 0) return OVX_FAILURE;
  auto fail = [&]() {
    (void)sip::uak_ivk_uaEndTransaction(c.co, nullptr, "BYE", 0);
    return OVX_FAILURE;
  };
  // A context whose reverted field is 1 uses UDP whatever its transport says: mode 2 would give
  // TCP, but with reverted set the BYE is marked UDP.
  const char* scheme = c.ssa->reverted == 1 ? "UDP" : scheme_text(c.ssa->transport);
  if (sip::uak_ivk_uaSetTransportSchemeInTransaction(c.co->uacTransaction.get(), nullptr, scheme, &err) == 0) {
    return fail();
  }
  // The BYE carries no credentials of the challenges the INVITE met.
  (void)sip::uak_ivk_uaDeleteHeaderListByCorrelation(&c.co->persistentHeaders, sip::kAuthCorrelation, &err);
  (void)sip::uak_ivk_uaDeleteHeaderListByCorrelation(&c.co->persistentHeaders, sip::kProxyAuthCorrelation, &err);
  if (sip::uak_ivk_uaTerminateCall(c.co, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming BYE: %s", err.text);
    return fail();
  }
  SipMessage* msg = uac_message(c.co);
  if (add_user_agent(pdb, msg) != OVX_SUCCESS) return fail();
  if ((c.ctx->flags & OVX_CALL_CTX_BYE_PRIVACY) != 0 && ovx_ssa_add_privacy_hdr(pdb, msg) != OVX_SUCCESS) {
    trace("\nFailed to insert Privacy header in BYE request");
    return fail();
  }
  if (send(pdb, c.co, msg) != OVX_SUCCESS) return fail();
  c.ssa->line_id = c.ctx->line_id;
  return OVX_SUCCESS;
}

ovx_return_t send_200_for_bye(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  // Set before anything is sent, so that a lookup made meanwhile no longer finds this context. The
  // release below runs even if the 200 could not be formed or sent, because the peer has ended the
  // dialog either way.
  c.ssa->flags |= OVX_SSA_CTX_RELEASING;
  sip::Uak_st_error err;
  ovx_return_t r = OVX_FAILURE;
  if (sip::uak_ivk_uaFormResponse(200, "BYE", c.co, nullptr, 0, &err) != 0) {
    SipMessage* msg = uas_message(c.co);
    if (add_user_agent(pdb, msg) == OVX_SUCCESS) r = send(pdb, c.co, msg);
  }
  ovx_ssa_release_call_object(pdb, c.ssa);
  return r;
}

ovx_return_t send_cancel(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  // As with a BYE, a call without a usable call object has nothing to cancel and this counts as
  // success.
  if (c.co == nullptr) return OVX_SUCCESS;
  sip::Uak_st_error err;
  sip::Uak_st_overlapTransInfo* none = nullptr;
  if (sip::uak_ivk_uaStartTransaction(c.co, &none, "CANCEL", &err) == 0) return OVX_FAILURE;
  if (sip::uak_ivk_uaCancelCall(c.co, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming CANCEL: %s", err.text);
    (void)sip::uak_ivk_uaEndTransaction(c.co, nullptr, "CANCEL", 0);
    return OVX_FAILURE;
  }
  SipMessage* msg = uac_message(c.co);
  if (add_user_agent(pdb, msg) != OVX_SUCCESS || send(pdb, c.co, msg) != OVX_SUCCESS) {
    (void)sip::uak_ivk_uaEndTransaction(c.co, nullptr, "CANCEL", 0);
    return OVX_FAILURE;
  }
  // Reached after the CANCEL was sent. The other early dialogs go, but this context stays, since
  // the INVITE's final response is still to come and has to be acknowledged.
  clear_other_contexts(pdb, c.ssa);
  return OVX_SUCCESS;
}

// --- PRACK and its response ---

ovx_return_t send_prack(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  // Three sources are tried in order: an INVITE overlap record in state 20, a PRACK record in
  // state 1, and a newly started PRACK transaction. Reusing a record first avoids opening a second
  // transaction for the same provisional response.
  Uak_st_overlapTransInfo* rec = find_overlap(c.co, sip::kMethodInviteNo, 20);
  if (rec == nullptr) rec = find_overlap(c.co, sip::kMethodPrackNo, 1);
  sip::Uak_st_error err;
  if (rec == nullptr) {
    if (sip::uak_ivk_uaStartTransaction(c.co, &rec, "PRACK", &err) == 0 || rec == nullptr) return OVX_FAILURE;
  }
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  // The scheme follows the line's transport mode, not the context's as in send_bye. If the line
  // can't be fetched the mode is 0, which scheme_text turns into UDP.
  const ovx_u8 mode = ovx_dbm_fetch_line_data(pdb->glb, c.ctx->line_id, &line, &ecode) == OVX_SUCCESS && line != nullptr
                          ? line->transport_mode
                          : 0;
  if (sip::uak_ivk_uaMakeTransaction("PRACK", c.co, rec, &err) == 0 ||
      sip::uak_ivk_uaSetTransportSchemeInTransaction(nullptr, rec, scheme_text(mode), &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming PRACK: %s", err.text);
    return OVX_FAILURE;
  }
  if (ensure_user_agent(pdb, rec->lastMessage.get()) != OVX_SUCCESS) return OVX_FAILURE;
  return send(pdb, c.co, rec->lastMessage.get());
}

ovx_return_t send_prack_resp(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  ovx_u16 code = 200;
  // A non-zero first byte means accepted and keeps the 200. When it is 0, bytes 2 and 3 hold the
  // SDP error that is mapped to the response code.
  if (c.p.at(0) == 0) (void)ovx_ssa_map_sdp_error_to_resp_code(c.p.u16(2), &code);
  Uak_st_overlapTransInfo* rec = find_overlap(c.co, sip::kMethodPrackNo, 22);
  if (rec == nullptr) {
    trace("\n[SSA]:No PRACK transaction to answer");
    return OVX_FAILURE;
  }
  rec->msgBodies.clear();
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaFormResponse(code, "PRACK", c.co, rec, 0, &err) == 0) return OVX_FAILURE;
  SipMessage* msg = rec->lastMessage.get();
  if (add_user_agent(pdb, msg) != OVX_SUCCESS) return OVX_FAILURE;
  // The SDP answer needs both a 200 and bit 0 of payload byte 4. Passing rec with no transaction
  // makes set_sdp write into the PRACK's record, not the INVITE's transaction.
  if (code == 200 && (c.p.at(4) & 0x01) != 0 && set_sdp(pdb, c, nullptr, rec, 1) != OVX_SUCCESS) return OVX_FAILURE;
  return send(pdb, c.co, msg);
}

// --- Media changes ---

ovx_return_t send_media_change_resp(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  // Payload layout: byte 0 tells whether the change is accepted, byte 1 holds flags, and bytes 2
  // and 3 a cause that counts when flag 0x01 is set. A refusal without a cause is answered with
  // 500, and flag 0x02 asks for SDP in the answer.
  const bool accepted = c.p.at(0) != 0;
  const ovx_u8 flags = c.p.at(1);
  ovx_u16 code = 200;
  if (!accepted) {
    code = 500;
    if ((flags & 0x01) != 0) (void)ovx_ssa_map_cause_to_resp_code(c.p.u16(2), &code);
  }
  Uak_st_overlapTransInfo* rec = find_overlap(c.co, sip::kMethodUpdateNo, 18);
  const bool update = (c.ssa->flags & OVX_SSA_CTX_UPDATE_PENDING) != 0 || rec != nullptr;
  sip::Uak_st_error err;
  SipMessage* msg = nullptr;
  if (update) {
    // The pending flag can be set while no record matches. That fails here, so an UPDATE is never
    // answered by mistake through the INVITE's transaction.
    if (rec == nullptr) return OVX_FAILURE;
    rec->msgBodies.clear();
    if (sip::uak_ivk_uaFormResponse(code, "UPDATE", c.co, rec, 0, &err) == 0) return OVX_FAILURE;
    msg = rec->lastMessage.get();
  } else {
    if (!c.co->uasTransaction) return OVX_FAILURE;
    c.co->uasTransaction->msgBodies.clear();
    if (sip::uak_ivk_uaFormResponse(code, "INVITE", c.co, nullptr, 0, &err) == 0) return OVX_FAILURE;
    msg = uas_message(c.co);
  }
  if (add_user_agent(pdb, msg) != OVX_SUCCESS) return OVX_FAILURE;
  if ((flags & 0x02) != 0 && set_sdp(pdb, c, c.co->uasTransaction.get(), update ? rec : nullptr, 1) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  if (c.record != nullptr) pdb->app = ovx_cfg_fetch_app_conf(pdb->glb, c.record->app_id);
  if (send(pdb, c.co, msg) != OVX_SUCCESS) return OVX_FAILURE;
  if (update) {
    // Cleared after the answer has been sent: if forming or sending fails, the UPDATE still counts
    // as waiting.
    c.ssa->flags &= ~OVX_SSA_CTX_UPDATE_PENDING;
    pdb->msg->status |= 0x10;
  }
  return OVX_SUCCESS;
}

ovx_return_t send_media_change_req(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr || c.record == nullptr) return OVX_FAILURE;
  const ovx_u8 asked = c.p.at(2);
  const bool connected = (c.ctx->flags & OVX_CALL_CTX_CONNECTED) != 0;
  // Before the call is connected an UPDATE is the sole choice, because a new INVITE can't be sent
  // while the first is unfinished. Once connected, payload byte 2 decides: 1 gives an UPDATE, any
  // other value a re-INVITE.
  const bool update = !connected || asked == 1;
  const char* method = update ? "UPDATE" : "INVITE";
  sip::Uak_st_error err;
  // The request's own Supported and Accept values replace the profile's.
  std::vector<std::string> supported, accept;
  ovx_ssa_take_api_supported_accept(c.record, &supported, &accept);
  if (c.co->initData) {
    for (const auto& [name, values] : {std::pair<const char*, const std::vector<std::string>&>{"Supported", supported},
                                       std::pair<const char*, const std::vector<std::string>&>{"Accept", accept}}) {
      // An empty list means that the request named no values, so the profile's default header
      // stays. Otherwise the default is deleted once before the loop, and the values are then
      // added one by one without removing each other.
      if (values.empty()) continue;
      (void)ovx_ssa_delete_default_hdr(c.co->initData.get(), name);
      for (const std::string& v : values) {
        if (ovx_ssa_add_default_hdr(c.co->initData.get(), name, v, true, &err) != OVX_SUCCESS) return OVX_FAILURE;
      }
    }
  }
  Uak_st_overlapTransInfo* rec = nullptr;
  if (sip::uak_ivk_uaStartTransaction(c.co, &rec, method, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in starting %s: %s", method, err.text);
    return OVX_FAILURE;
  }
  // Clears the media-change flag even if it was not set yet, so every failure after the start of
  // the transaction leaves the context ready for another attempt.
  auto fail = [&]() {
    (void)sip::uak_ivk_uaEndTransaction(c.co, rec, method, 0);
    c.ssa->flags &= ~OVX_SSA_CTX_MEDIA_CHANGE;
    return OVX_FAILURE;
  };
  // Drops the bodies left from the INVITE or an earlier offer, so that a re-INVITE carries just
  // the SDP formed below.
  if (c.co->uacTransaction) c.co->uacTransaction->msgBodies.clear();
  if (sip::uak_ivk_uaMakeTransaction(method, c.co, update ? rec : nullptr, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming %s: %s", method, err.text);
    return fail();
  }
  if (set_sdp(pdb, c, c.co->uacTransaction.get(), update ? rec : nullptr, 1) != OVX_SUCCESS) return fail();
  // An UPDATE lives in its overlap record and a re-INVITE in the client transaction. The message
  // must be taken from the same place the SDP was written to.
  SipMessage* msg = update ? rec->lastMessage.get() : uac_message(c.co);
  if (ensure_user_agent(pdb, msg) != OVX_SUCCESS || add_api_parts(pdb, c.record, msg, true) != OVX_SUCCESS) {
    return fail();
  }
  // Set before the send, so that the context already shows an open offer when the message leaves.
  // Failures from here on go through fail, which takes the flag back.
  c.ssa->flags |= OVX_SSA_CTX_MEDIA_CHANGE;
  if (c.ssa->call_object->initData && c.ssa->call_object->initData->from.body &&
      add_preferred_identity(pdb, c, msg) != OVX_SUCCESS) {
    return fail();
  }
  pdb->app = ovx_cfg_fetch_app_conf(pdb->glb, c.record->app_id);
  if (send(pdb, c.co, msg) != OVX_SUCCESS) return fail();
  return OVX_SUCCESS;
}

// --- INFO ---

ovx_return_t send_info(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  sip::Uak_st_error err;
  Uak_st_overlapTransInfo* rec = nullptr;
  if (sip::uak_ivk_uaStartTransaction(c.co, &rec, "INFO", &err) == 0 || rec == nullptr) return OVX_FAILURE;
  if (sip::uak_ivk_uaMakeInfo(c.co, rec, &err) == 0) {
    (void)sip::uak_ivk_uaEndTransaction(c.co, rec, "INFO", 0);
    return OVX_FAILURE;
  }
  SipMessage* msg = rec->lastMessage.get();
  // The result is kept instead of returned at once, so that a failed addition shares the exit
  // below, which ends the INFO transaction.
  const bool parts_ok = add_api_parts(pdb, c.record, msg, true) == OVX_SUCCESS &&
                        add_preferred_identity(pdb, c, msg) == OVX_SUCCESS;
  if (c.record != nullptr) pdb->app = ovx_cfg_fetch_app_conf(pdb->glb, c.record->app_id);
  if (!parts_ok || ensure_user_agent(pdb, msg) != OVX_SUCCESS || send(pdb, c.co, msg) != OVX_SUCCESS) {
    (void)sip::uak_ivk_uaEndTransaction(c.co, rec, "INFO", 0);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t send_info_resp(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.co == nullptr) return OVX_FAILURE;
  const ovx_u32 code = c.p.u32(0);
  Uak_st_overlapTransInfo* rec = find_overlap(c.co, sip::kMethodInfoNo, 18);
  // Only final responses are accepted: 200 to 699 pass, while 183 or 700 fail. A request without
  // payload gives code 0 and fails here too, before anything is formed.
  if (rec == nullptr || code < 200 || code > 699) return OVX_FAILURE;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaFormResponse(code, "INFO", c.co, rec, 0, &err) == 0) return OVX_FAILURE;
  // Flag bits 2, 3 and 4 add the header, tag and body lists call control gave for the answer.
  const ovx_u8 flags = c.p.at(4);
  if (c.record != nullptr && (flags & 0x1C) != 0) {
    // The flagged lists are swapped into this temporary record and the rest stay with the call.
    // Flags of 0x14 send headers and bodies and leave the tags for a later message. A moved list
    // is gone from the call's record even if adding it fails.
    ovx_cc_call_st parts;
    if (flags & 0x04) std::swap(parts.ssa_api_headers, c.record->ssa_api_headers);
    if (flags & 0x08) std::swap(parts.ssa_api_tags, c.record->ssa_api_tags);
    if (flags & 0x10) std::swap(parts.ssa_api_bodies, c.record->ssa_api_bodies);
    if (ovx_ssa_apply_call_api_additions(pdb, &parts, rec->lastMessage.get()) != OVX_SUCCESS) return OVX_FAILURE;
  }
  return send(pdb, c.co, rec->lastMessage.get());
}

// --- Clearing ---

ovx_return_t clear_call(ovx_ssa_pdb_st* pdb) {
  Call c = call_of(pdb);
  if (c.ssa == nullptr) return OVX_SUCCESS;
  ovx_ssa_ctx_st* current = c.ssa;
  // The other forks go first, because they are found through the Call-ID in the current call
  // object, which the next step may destroy.
  clear_other_contexts(pdb, current);
  return ovx_ssa_clear_call_obj(pdb, current);
}

ovx_return_t abort_all(ovx_ssa_pdb_st* pdb) {
  ovx_ssa_glb_data_st* g = pdb->glb_data;
  // The next open of the servers adds the default headers again.
  g->flags &= static_cast<ovx_u8>(~OVX_SSA_FLAG_DEFAULT_HDRS);
  // Emptied together with the flag above: headers left here would be in the profile twice after
  // they are added again.
  if (g->profile) g->profile->extraHeaders.clear();
  std::vector<ovx_ssa_ctx_st*> all;
  for (ovx_ssa_ctx_st* c : g->map) {
    // Contexts without the map flag hold no map reference to give back and are skipped. The rest
    // are collected before clearing, because each clearing changes the map.
    if (c != nullptr && (c->flags & OVX_SSA_CTX_IN_MAP) != 0 && c->call_object != nullptr) all.push_back(c);
  }
  for (ovx_ssa_ctx_st* c : all) (void)ovx_ssa_clear_call_obj(pdb, c);
  pdb->ctx = nullptr;
  return OVX_SUCCESS;
}

}  // namespace

// A null source brings back call control's own lookup. The setting is global and affects every
// later record lookup, so it belongs before the requests that depend on it.
void ovx_ssa_set_call_source(ovx_ssa_call_source_fn source) { g_call_source = source; }

ovx_cc_call_st* ovx_ssa_call_record(ovx_glb_pdb_st* glb, ovx_u16 call_id) {
  return g_call_source != nullptr ? g_call_source(glb, call_id) : ovx_cc_find_call(glb, call_id);
}

// Marks the context as being released and gives back the map's reference. Repeating the call is
// harmless while the context exists, as the map flag lets the second part run once. The context
// may be destroyed by this call, so a caller must not use it afterwards unless it holds its own
// reference to the call object.
void ovx_ssa_release_call_object(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  if (ctx == nullptr || ctx->call_object == nullptr) return;
  ctx->flags |= OVX_SSA_CTX_RELEASING;
  if (pdb->ctx == ctx) pdb->ctx = nullptr;
  if ((ctx->flags & OVX_SSA_CTX_IN_MAP) == 0) return;
  // Must precede the free below, which can destroy ctx along with the call object.
  ctx->flags &= ~OVX_SSA_CTX_IN_MAP;
  ovx_ssa_remove_from_map(pdb->glb_data, ctx);
  // Takes over the count that was added when the context entered the map, without raising it
  // again. A normal reference here would leave one count too many and the call object would never
  // be freed.
  auto ref = Ref<Uak_st_callObject>::adopt(ctx->call_object);
  sip::uak_ivk_uaFreeCallObject(&ref);
}

ovx_return_t ovx_ssa_clear_call_obj(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  if (ctx == nullptr || ctx->call_object == nullptr) return OVX_SUCCESS;
  sip::Uak_st_error err;
  // Aborting the call ends its transactions and their timers.
  (void)sip::uak_ivk_uaAbortCall(ctx->call_object, ctx, &err);
  // Set before the release, since ctx may no longer exist after it. The result of the abort is
  // ignored: the object is given up in any case.
  ctx->flags |= OVX_SSA_CTX_RELEASED;
  ovx_ssa_release_call_object(pdb, ctx);
  return OVX_SUCCESS;
}

void ovx_ssa_apply_line_timers(ovx_ssa_pdb_st* pdb, sip::Uak_st_eventContext* ev) {
  if (ev == nullptr || pdb->cfg == nullptr || pdb->cfg->ims_mode != 1 || pdb->glb_data == nullptr) return;
  const ovx_ssa_ctx_st* ctx = pdb->ctx;
  ovx_u8 line = OVX_INVALID_LINE;
  // The call's line comes first, as the call context is call control's own record; the context's
  // line serves when it has no call.
  if (ctx != nullptr && ctx->call_ctx != nullptr) line = ctx->call_ctx->line_id;
  else if (ctx != nullptr) line = ctx->line_id;
  if (line >= pdb->glb_data->line_calls.size()) return;
  const ovx_ssa_line_call_settings_st& l = pdb->glb_data->line_calls[line];
  // A T1 of 0 means that the line has no timers of its own, and the event keeps its defaults. The
  // multiples below would otherwise all become 0.
  if (l.t1 == 0) return;
  auto& t = ev->timerOverrides;
  t[0] = l.t1;
  t[1] = l.t2;
  t[2] = l.timer_b;
  // Multiples follow T1: with 500 ms this gives 32500, and the two 64-fold entries give 32000,
  // slightly less than this one.
  t[5] = 65 * l.t1;
  t[6] = l.timer_f;
  t[7] = 64 * l.t1;
  t[8] = 17000;
  t[9] = 64 * l.t1;
  t[10] = 17000;
  // One bit for each index set above: 0 to 2 give 0x007 and 5 to 10 give 0x7E0, together 0x7E7.
  // Indexes 3 and 4 are not overridden. A change to the entries above needs the matching change
  // here.
  ev->timerOverrideMask = 0x7E7;
}

// The return value tells whether the id belongs here, not whether the handler succeeded: a failed
// handler still gives true, with the failure in result. For an unknown id result is left
// untouched, so a caller must read it only after true.
bool ovx_ssa_handle_call_request(ovx_ssa_pdb_st* pdb, ovx_return_t* result) {
  switch (pdb->msg->msg_id) {
    case OVX_SSA_SEND_INVITE: *result = send_invite(pdb); return true;
    case OVX_SSA_SEND_TRYING: *result = send_100(pdb); return true;
    case OVX_SSA_SEND_RINGING:
    case OVX_SSA_SEND_RINGING_SDP:
    case OVX_SSA_SEND_PROGRESS_SDP: *result = send_provisional(pdb); return true;
    case OVX_SSA_SEND_INVITE_OK: *result = send_200_for_invite(pdb); return true;
    case OVX_SSA_SEND_ACK: *result = send_ack(pdb); return true;
    case OVX_SSA_SEND_INVITE_REJECT: *result = send_invite_failure(pdb); return true;
    case OVX_SSA_SEND_REDIRECT: *result = send_302(pdb); return true;
    case OVX_SSA_SEND_BYE: *result = send_bye(pdb); return true;
    case OVX_SSA_SEND_BYE_OK: *result = send_200_for_bye(pdb); return true;
    case OVX_SSA_SEND_CANCEL: *result = send_cancel(pdb); return true;
    case OVX_SSA_SEND_MEDIA_PARAM_PRACK_RESP:
    case OVX_SSA_SEND_ALERT_PRACK_RESP: *result = send_prack_resp(pdb); return true;
    case OVX_SSA_SEND_REJECT_ACK:
    case OVX_SSA_SEND_REDIRECT_ACK: *result = send_ack_and_release(pdb); return true;
    case OVX_SSA_SEND_MEDIA_PARAM_PRACK:
    case OVX_SSA_SEND_ALERT_PRACK: *result = send_prack(pdb); return true;
    case OVX_SSA_SEND_OFFER_CHANGE_RESP: *result = send_media_change_resp(pdb); return true;
    case OVX_SSA_SEND_REQUEST_TERMINATED: *result = send_invite_final(pdb, 487); return true;
    case OVX_SSA_SEND_INFO: *result = send_info(pdb); return true;
    case OVX_SSA_SEND_OFFER_CHANGE: *result = send_media_change_req(pdb); return true;
    case OVX_SSA_SEND_INFO_RESP: *result = send_info_resp(pdb); return true;
    case OVX_SSA_SEND_CALL_CLEAR: *result = clear_call(pdb); return true;
    case 2326: *result = abort_all(pdb); return true;
    default: return false;
  }
}
