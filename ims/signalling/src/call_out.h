// The adapter's outgoing call half: the call object's profile (From, Contact, capability
// headers, transport), the To of an INVITE, the handlers of call control's requests, the
// clearing of call objects, the re-send with credentials and the per-line SIP timers.
#pragma once

#include <string>
#include <vector>

#include "ims/call/call.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/ssa.h"
#include "ims/sip_toolkit/receive.h"

// Where the adapter reads call control's record of a call (its remote party, streams,
// application and line): call control's own table unless a test binds another source.
using ovx_ssa_call_source_fn = ovx_cc_call_st* (*)(ovx_glb_pdb_st* glb, ovx_u16 call_id);
void ovx_ssa_set_call_source(ovx_ssa_call_source_fn source);
ovx_cc_call_st* ovx_ssa_call_record(ovx_glb_pdb_st* glb, ovx_u16 call_id);

// Processing-context flag: a call-related request (its profile comes from the call).
inline constexpr ovx_u32 OVX_SSA_PDB_CALL = 0x4;

// Call context flags the handlers read and set (beside calls.h's).
inline constexpr ovx_u32 OVX_CALL_CTX_KEEP_CALL_OBJECT = 0x200;
inline constexpr ovx_u32 OVX_CALL_CTX_BYE_PRIVACY = 0x4000;

// SSA context flags of the outgoing half.
inline constexpr ovx_u32 OVX_SSA_CTX_UPDATE_PENDING = 0x2;
inline constexpr ovx_u32 OVX_SSA_CTX_RELIABLE_180 = 0x10;
inline constexpr ovx_u32 OVX_SSA_CTX_MEDIA_CHANGE = 0x80000;

// The texts of an address record without its scheme and URI parameters.
std::string ovx_ssa_address_text(const ovx_address_st& address);
// The own host as text: the configured text, or the IPv4 address in dotted form.
std::string ovx_ssa_self_host(const ovx_cfg_module_data_st* cfg);

// The identity a profile is formed from.
struct ovx_ssa_identity_st {
  ovx_address_st address;
  std::string display;
  ovx_u32 app_id = 0xFFFF;
  // The request's own Supported and Accept values: when it has any, they stand in the profile
  // for the application's Supported and Accept lists (the adapter's defaults stay).
  std::vector<std::string> own_supported, own_accept;
};
// The call object's profile: From, default Contact, the adapter's default headers with the
// application's capability lists, the default transport, the Contact's transport parameter when
// one is needed. Nothing is done when the call object has a profile already.
ovx_return_t ovx_ssa_form_init_data(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, const ovx_ssa_identity_st& id);
// The Contact of an answered incoming call: the called user at the own address and port
// ("sips" for a sips identity). The call object gets a profile of the adapter's defaults first
// when it has none.
ovx_return_t ovx_ssa_add_local_contact(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, const ovx_ssa_identity_st& id);
// The To of an outgoing INVITE from the remote party's address: the proxy stands in for a
// domain or a telephone number; the remote URI's parameters (not transport) are copied and a
// transport parameter added when one was asked for. Records in the processing context where the
// request goes (`peer_host`, `peer_port`). A missing proxy sets the call's release cause 22.
ovx_return_t ovx_ssa_set_to_for_invite(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, const ovx_address_st& remote,
                                       const std::string& display, ovx_call_ctx_st* call);
// "transport=udp|tcp|tls" on every Contact of the profile, by the configured transport mode.
ovx_return_t ovx_ssa_add_contact_transport_params(ovx_ssa_pdb_st* pdb, sip::Uak_st_initData* profile);

// The line's proxy for requests of calls (configured flag, host, port).
ovx_ssa_proxy_st ovx_ssa_line_proxy(const ovx_ssa_pdb_st* pdb, ovx_u8 line_id);
// The value of the "transport" URI parameter of an address text (empty when none).
std::string ovx_ssa_uri_transport_param(const std::string& text);

// --- Handlers of call control's requests and the clearing requests ---
// True when the id is one of them; the handler's result is in *result.
bool ovx_ssa_handle_call_request(ovx_ssa_pdb_st* pdb, ovx_return_t* result);

// Call control's request for a 302 to the received INVITE.
inline constexpr ovx_u16 OVX_SSA_SEND_REDIRECT = 2223;

// Release causes the handlers set.
inline constexpr ovx_u8 OVX_CAUSE_NO_PROXY = 22;
// Error of a refused sips transport.
inline constexpr ovx_u16 OVX_SSA_ERR_SIPS_TRANSPORT = 279;

// Lets the call object go: the map's reference is dropped (its SSA context goes with the call
// object's application data), the context is marked released first.
void ovx_ssa_release_call_object(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx);
// Clears one SSA context: its running toolkit timers expire at once, otherwise its call is
// aborted; then its call object is released.
ovx_return_t ovx_ssa_clear_call_obj(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx);

// --- What the call's messages carry beyond the toolkit's forming (call_additions.cc) ---
// The application's tags onto the message's headers (type 1 URI parameters, 2 URI headers, 4
// header parameters; "req-uri" names the Request-URI). A tag of a header the message lacks is
// skipped; one the header cannot take fails.
ovx_return_t ovx_ssa_apply_tags(ovx_ssa_pdb_st* pdb, const ovx_tag_list_st& tags, sip::SipMessage* msg);
// The call's application header, tag and body lists onto the message, used once: the headers
// are kept as the call's last ones. The bodies follow the SDP already set. Every step runs;
// any failure fails the whole.
ovx_return_t ovx_ssa_apply_call_api_additions(ovx_ssa_pdb_st* pdb, ovx_cc_call_st* call, sip::SipMessage* msg);
bool ovx_ssa_call_has_api_bodies(const ovx_cc_call_st* call);
// The peer's 2xx to our INFO: its bodies and wanted headers replace the call's received ones
// and go into call control's event (2270). False when they cannot be taken.
bool ovx_ssa_info_answer_lists(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg);
// The call's application headers alone onto the message, kept as the call's last ones.
ovx_return_t ovx_ssa_insert_call_api_headers(ovx_ssa_pdb_st* pdb, ovx_cc_call_st* call, sip::SipMessage* msg);
// Moves the Supported and Accept values out of the call's application headers.
void ovx_ssa_take_api_supported_accept(ovx_cc_call_st* call, std::vector<std::string>* supported,
                                       std::vector<std::string>* accept);
// The pre-loaded routes of an IMS INVITE: the line's proxy (unless the first Service-Route entry
// is the proxy itself) and then the Service-Route of the identity's registration, in order.
// Fails when the identity has no registration.
ovx_return_t ovx_ssa_set_route_set_to_init_data(ovx_ssa_pdb_st* pdb, const ovx_address_st& identity, ovx_u8 line_id,
                                                sip::Uak_st_initData* profile);
// Call control's diversion data in the form the Diversion headers are written from.
ovx_diversion_data_st ovx_ssa_diversion_of_call(const ovx_cc_diversion_st& d);
// The Contact of a 302 from the redirect target: kind 3 user@host[:port] (5060 without a
// port), 4 the user at the own address, 5 a tel URI (*tel set); its ";" parameters copied.
ovx_return_t ovx_ssa_redirect_contact(ovx_ssa_pdb_st* pdb, const ovx_cc_diversion_entry_st& target,
                                      std::vector<sip::SipHeader>* contacts, bool* tel);
// The profile's Contacts replaced by one for the line's default public identity (in IMS mode
// its first associated URI, else its first user) at the own address and port (the line's with
// servers per line), with `display` as its display part when not empty.
ovx_return_t ovx_ssa_rebuild_contact(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, ovx_u8 line_id,
                                     const std::string& display);

// Re-sends the challenged request of the SSA context with credentials for the stored
// challenges: INVITE in a new INVITE transaction of the same call object, other methods in the
// call object's transaction. The call object stays the only owner of the context: a failure
// never frees the context on its own.
ovx_return_t ovx_ssa_resend_with_auth(ovx_ssa_pdb_st* pdb, const char* method);
// A 401 or 407 to our BYE: its challenges kept and the BYE sent again with credentials when the
// line has a user name and password (and a configured realm matches the first challenge's).
// True when it went out again: the response callback then raises no event. The context must be
// the processing context's current one.
bool ovx_ssa_resend_challenged_bye(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, std::uint32_t code);
