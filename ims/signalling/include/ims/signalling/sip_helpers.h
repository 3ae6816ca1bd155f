// The adapter's work on SIP messages: headers written for the IMS services and read back,
// message bodies, the checks of incoming requests and the routing of a request to its
// application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ims/signalling/cfg.h"
#include "ims/signalling/ssa.h"
#include "ims/sip/model.h"

// --- Headers ---
// Longest name or value of a URI parameter taken from outside (application or network).
inline constexpr std::size_t OVX_SSA_URI_PARAM_MAX = 19;
inline constexpr std::size_t OVX_SSA_DIVERSION_MAX = 128;

// A header of the unknown type inserted before the message's other unknown headers.
ovx_return_t ovx_ssa_insert_named_hdr(ovx_ssa_pdb_st* pdb, const std::string& name, const std::string& value,
                                      sip::SipMessage* msg);
// "Privacy: id" after the existing unknown headers.
ovx_return_t ovx_ssa_add_privacy_hdr(ovx_ssa_pdb_st* pdb, sip::SipMessage* msg);
// 1 when a received Privacy header (any case) holds the value "id".
int ovx_ssa_has_privacy_id(const sip::SipMessage* msg);
// "Request-Disposition: no-fork" ("d" with compact names).
ovx_return_t ovx_ssa_add_request_disposition_hdr(ovx_ssa_pdb_st* pdb, sip::SipMessage* msg);
// "P-Preferred-Identity" from an address record (kinds 3 sip, 5 tel, others as text).
ovx_return_t ovx_ssa_add_ppi_hdr(ovx_ssa_pdb_st* pdb, const ovx_address_st* identity, sip::SipMessage* msg);

// One entry of a call's diversion data.
struct ovx_diversion_entry_st {
  bool has_name = false;
  std::string address;  // at most 128 characters
  ovx_u8 kind = 0;      // 3 sip address, 4 user part only, 5 telephone number
  std::string display_name;
};
struct ovx_diversion_data_st {
  ovx_u8 counter = 0;
  std::vector<ovx_diversion_entry_st> entries;
};
// One Diversion header per entry, the counter lowered by one for each.
ovx_return_t ovx_ssa_add_diversion_hdrs(ovx_ssa_pdb_st* pdb, const ovx_diversion_data_st& data,
                                        const std::string& self_host, sip::SipMessage* msg);
// The diversion data of the received Diversion headers; false (nothing kept) on any failure.
ovx_return_t ovx_ssa_parse_diversion_hdrs(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg,
                                          ovx_diversion_data_st* out, bool* present);
// The last unknown header of that name (any case) parsed as a name-addr.
ovx_return_t ovx_ssa_parse_named_addr_hdr(const sip::SipMessage* msg, const std::string& name,
                                          sip::Ref<sip::SipAddrSpec>* addr, std::string* display_name);

// Authorization of an initial REGISTER: empty quoted nonce and response.
ovx_return_t ovx_ssa_add_initial_auth_hdr(ovx_ssa_pdb_st* pdb, const std::string& user, const std::string& realm,
                                          const std::string& uri, sip::SipMessage* msg);
// "%x" left-padded with zeros to 8 characters.
std::string ovx_ssa_format_nonce_count(std::uint32_t count);
// A client nonce of 16 random bytes as hexadecimal (digest) or base64 (AKA).
std::string ovx_ssa_make_cnonce(bool aka);

// Removes the URL parameters not allowed in a header of that type.
void ovx_ssa_filter_uri_params(sip::SipUrl* url, std::uint32_t header_type);
// Adds the ";"-separated parameters of a tag to a sip or sips address; names and values longer
// than OVX_SSA_URI_PARAM_MAX are refused.
ovx_return_t ovx_ssa_add_uri_params_from_tag(const std::string& tag, sip::SipAddrSpec* addr);
// The next "name[=value]" of a parameter text from `pos`; false at the end or for a name or
// value longer than OVX_SSA_URI_PARAM_MAX.
bool ovx_ssa_next_uri_param(const std::string& text, std::size_t* pos, std::string* name, std::string* value);
// Splits "name=value" and appends it to the URL of every sip or sips address of the headers.
ovx_return_t ovx_ssa_add_contact_param(std::vector<sip::SipHeader>* headers, const std::string& param);

// --- Profile, To and Contact ---
// The To target of an out-of-call request or INVITE, and where a stream connection goes.
struct ovx_ssa_target_st {
  std::string user_host;  // the To address without scheme
  std::string scheme;     // "sip", "sips", "tel"
  ovx_u16 port = 0;       // 0: the scheme's default
  std::string dest_host;  // empty: no destination
  ovx_u16 dest_port = 0;
};
struct ovx_ssa_proxy_st {
  bool configured = false;
  std::string host;
  ovx_u16 port = 5060;
};
// The To of a request: `target` an address record (types 3 sip, 4 E.164, 5 tel, 6 sips).
// `invite` adds the INVITE rules (phone-context keeps the E.164 target as it is).
ovx_return_t ovx_ssa_form_to_target(const ovx_address_st& target, const ovx_ssa_proxy_st& proxy, bool per_line,
                                    bool invite, ovx_ssa_target_st* out);
// The URI parameters of an address text other than transport, in order.
std::vector<std::pair<std::string, std::string>> ovx_ssa_uri_params_of(const std::string& address);
// The Contact address for the identity: type 3 and 6 the user at the self host, 4 the From
// address, 5 the self host, others unchanged.
std::string ovx_ssa_contact_address(const ovx_address_st& identity, const std::string& self_host);
// Display name, scheme and address of an application's Contact text.
ovx_return_t ovx_ssa_parse_contact_text(const std::string& text, std::string* display, std::string* address,
                                        std::string* scheme);

// --- Default headers and capability lists ---
ovx_return_t ovx_ssa_add_default_hdr(sip::Uak_st_initData* profile, const std::string& name, const std::string& value,
                                     bool merge, sip::Uak_st_error* err);
ovx_return_t ovx_ssa_delete_default_hdr(sip::Uak_st_initData* profile, const std::string& name);
// The SSA-wide defaults and the bound application's Allow, Supported, Accept, Accept-Encoding
// and Accept-Language lists.
ovx_return_t ovx_ssa_add_app_capabilities(sip::Uak_st_initData* profile, const sip::Uak_st_initData* defaults,
                                          const ovx_app_slot_st* app);
ovx_return_t ovx_ssa_add_reg_event_capabilities(sip::Uak_st_initData* profile, const sip::Uak_st_initData* defaults);
// Copies default transport and default headers.
ovx_return_t ovx_ssa_clone_profile_defaults(sip::Uak_st_initData* dst, const sip::Uak_st_initData* src);
// The values of a profile's default header (empty when none).
std::vector<std::string> ovx_ssa_default_hdr_values(const sip::Uak_st_initData* profile, const std::string& name);

// --- Bodies ---
// One outgoing body: content type (may carry parameters), its MIME headers and bytes.
struct ovx_ssa_api_body_st {
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;
  bool sdp = false;
};
// Puts the bodies into the message with the right Content-Type and Mime-Version.
ovx_return_t ovx_ssa_fill_msg_bodies(const std::vector<ovx_ssa_api_body_st>& bodies, sip::SipMessage* msg,
                                     const char* content_type, sip::Error* err);
// 1 for the fixed types and those of the profile's ACCEPT default header; every type in a
// response.
int IsSupportedMediaType(std::uint32_t kind, const sip::Uak_st_initData* profile, const std::string& media_type);
// The message's body type acceptable to the profile (no body: acceptable).
bool ovx_ssa_body_acceptable(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg);
// Flag 1 when every message/sipfrag body carries 200; a message without bodies gives 0.
ovx_return_t ovx_ssa_check_sipfrag_200(const sip::SipMessage* msg, ovx_u8* flag);
// A received request's non-SDP bodies for the application; the message's content type with
// its parameters as "type;name=value...".
struct ovx_ssa_rx_bodies_st {
  std::string content_type;
  std::vector<ovx_ssa_api_body_st> bodies;
};
ovx_return_t ovx_ssa_get_api_bodies(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_ssa_rx_bodies_st* out);

// --- Checks of incoming requests ---
ovx_return_t ovx_ssa_check_app_takes_calls(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_u8* reject);
ovx_return_t ovx_ssa_check_expires(const sip::SipMessage* msg, ovx_u8* expired);
ovx_return_t ovx_ssa_check_content_disposition(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg);
ovx_return_t ovx_ssa_check_require(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg);
// Sets the call context's flag 0x400 when the peer supports 100rel.
ovx_return_t ovx_ssa_check_supported_100rel(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, bool* supports);
// Replaces naming a mapped dialog: option bit 0x1 and that call's id.
ovx_return_t ovx_ssa_check_replaces(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_u8* options,
                                    ovx_u16* replaced_call_id);

// --- Application routing ---
ovx_return_t ovx_ssa_select_app(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_u32* app_id);
ovx_return_t ovx_ssa_match_app_rules(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, const ovx_app_slot_st* app,
                                     bool* match);
bool ovx_ssa_match_text(const std::string& text, const std::string& pattern, ovx_u8 match_type);
ovx_return_t ovx_ssa_match_app_methods(const sip::SipMessage* msg, const ovx_app_slot_st* app, bool* match);
ovx_return_t ovx_ssa_get_req_uri_text(const sip::SipMessage* msg, std::string* out);
// The wanted headers of the application as {name, value} nodes (values cut at 126 characters).
ovx_return_t ovx_ssa_copy_app_hdrs(const sip::SipMessage* msg, const ovx_app_slot_st* app,
                                   std::vector<std::pair<std::string, std::string>>* out);
