// The requests the core sends to the IMS engine and the messages it hands to the bridge.
#include <algorithm>
#include <cstring>
#include <memory>

#include "share/client/core/media_records.h"
#include "share/client/core/port_socket.h"
#include "share/client/core/port_util.h"
#include "share/client/core/port_window.h"
#include "share/client/core/src/core_state.h"

namespace {

// Builds the envelope that the engine requests below start from. The length is the caller's figure
// for this message and is not computed from the payload, so a change of a record's layout has to
// be matched at the call. Builders that fill a typed payload fetch it with std::get, which throws
// if the api id did not select that alternative.
std::unique_ptr<ovx_api_msg_st> Request(vs_core_handle_st* core, uint16_t api_id,
                                        uint16_t length, uint16_t call_id = OVX_NO_CALL_ID,
                                        uint8_t source = VS_MODULE_CORE) {
  auto msg = std::make_unique<ovx_api_msg_st>(
      ovx_clib_make_api_msg(api_id, source, OVX_MODULE_OVX, call_id));
  msg->header.api_length = length;
  // Without private state the header keeps the application id that ovx_clib_make_api_msg gave it.
  if (vs_core_state_st* s = vs_core_state(core)) msg->header.app_id = s->config.application_id;
  return msg;
}

// Takes ownership of the message and gives it up to the port. The port's error code is dropped
// here, so callers learn only the result.
int Send(vs_core_handle_st* core, std::unique_ptr<ovx_api_msg_st> msg) {
  uint16_t error = 0;
  return vs_port_send_api_msg(core, std::move(msg), &error);
}

ovx_string_st Str(std::string_view text) { return ovx_string_st{std::string(text)}; }

// A media request whose record travels as its memory image.
template <class T>
int SendRaw(vs_core_handle_st* core, uint16_t api_id, uint16_t length, uint16_t call_id,
            const T& record) {
  auto msg = Request(core, api_id, length, call_id);
  ovx_raw_payload_st raw;
  raw.bytes.resize(sizeof(T));
  // The bytes are copied as they lie in memory, padding and host byte order included, so T has to
  // be trivially copyable and its layout must match what the receiver reads. The length in the
  // header comes from the caller and is independent of sizeof(T).
  std::memcpy(raw.bytes.data(), &record, sizeof(T));
  msg->payload = std::move(raw);
  return Send(core, std::move(msg));
}

// Copies at most 255 bytes so that the path stays terminated.
void SetPath(vs_media_path_st& path, std::string_view text) {
  // No terminator is written here: the byte after the copied text must already be zero in the
  // record passed in. Longer paths are cut without an error.
  const std::size_t n = std::min(text.size(), sizeof(path.text) - 1);
  std::memcpy(path.text, text.data(), n);
  path.length = static_cast<uint16_t>(n);
}

// Each new entry is put at the head.
void AddHeader(ovx_header_list_st& list, std::string_view name, std::string_view value) {
  list.headers.insert(list.headers.begin(), ovx_header_st{Str(name), Str(value)});
}
// The kind is 1 for the exact lower-case text "req-uri" and 4 for anything else; the Contact and
// Require tags added in these sources therefore all get 4.
void AddTag(ovx_tag_list_st& list, std::string_view header, std::string_view value) {
  list.tags.insert(list.tags.begin(),
                   ovx_tag_st{static_cast<uint8_t>(header == "req-uri" ? 1 : 4), Str(header),
                              Str(value)});
}
void AddString(ovx_string_list_st& list, std::string_view text) {
  list.strings.insert(list.strings.begin(), Str(text));
}

// What the answers to an offered share carry (alerted, connect): the privacy flag when privacy is
// asked for, the User-Agent header and the voice-call Contact tag.
template <class Req>
void AddAnswerParts(Req& req, const vs_config_data_st& c) {
  if (c.privacy_reqd != 0) {
    req.bit_mask |= 0x1000000;
    req.value_01000000 = 1;
  }
  AddHeader(req.headers, "User-Agent", vs_text(c.user_agent));
  AddTag(req.tags, "Contact", "+g.3gpp.cs-voice");
  // The mask bits must accompany the two lists, so both are set here, next to the code that fills
  // them, and the callers need not repeat them.
  req.bit_mask |= OVX_MASK_HEADER_LIST | OVX_MASK_TAG_LIST;
}

// The local transport address record (140 bytes): u32 kind 1, u16 family 2, the four address
// bytes of the engine channel, and its port as the last 32-bit member.
ovx_octets_st LocalAddressRecord(vs_core_handle_st* core) {
  ovx_octets_st record;
  // Zero filling matters because only the first ten bytes and the last four are written below.
  record.data.assign(140, 0);
  ovx_transport_addr_st self;
  // Starts as null because vs_core_get leaves it untouched when the core is null; a core without a
  // context also yields null.
  void* port = nullptr;
  vs_core_get(core, &port, VS_CORE_GET_PORT_CTX);
  vs_port_get_self_address(static_cast<vs_port_ctx_st*>(port), &self);
  const uint32_t kind = 1;
  const uint16_t family = 2;
  // Widened to 32 bits first, so that the four bytes copied to offset 136 hold the whole value and
  // end exactly at byte 140.
  const uint32_t port_value = self.port;
  std::memcpy(record.data.data(), &kind, 4);
  std::memcpy(record.data.data() + 4, &family, 2);
  // For another address type the four address bytes stay zero, while kind, family and port are
  // still filled in.
  if (self.type == OVX_TRANSPORT_ADDR_IPV4) std::memcpy(record.data.data() + 6, self.ipv4.data(), 4);
  std::memcpy(record.data.data() + 136, &port_value, 4);
  return record;
}

// Address text of the transport and registration requests: four dot-separated decimal numbers
// (leading spaces and tabs skipped) give an IPv4 address, anything else a name.
ovx_transport_addr_st AddressOf(const std::string& text) {
  ovx_transport_addr_st addr;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::array<uint8_t, 4> octets{};
  int parts = 0;
  bool ok = true;
  std::size_t start = i;
  // Runs one step past the last character, so that the end of the text closes the final part just
  // as a dot closes the others.
  for (std::size_t j = i; j <= text.size(); ++j) {
    if (j == text.size() || text[j] == '.') {
      const std::string part = text.substr(start, j - start);
      // Rejects empty parts, as in "10..0.1", parts longer than three characters and a fifth part.
      // The check on parts also keeps the index into octets within its four entries.
      if (part.empty() || part.size() > 3 || parts == 4) {
        ok = false;
        break;
      }
      const int value = vs_port_atoi(part.c_str());
      if (value > 255 || (value == 0 && part.find_first_not_of('0') != std::string::npos)) {
        ok = false;
        break;
      }
      octets[static_cast<std::size_t>(parts++)] = static_cast<uint8_t>(value);
      start = j + 1;
    }
  }
  // The count is checked again because too few parts raise no error in the loop: "10.0.0" arrives
  // here with ok still true but parts at 3, and goes out as a name.
  if (ok && parts == 4) {
    addr.type = OVX_TRANSPORT_ADDR_IPV4;
    addr.ipv4 = octets;
  } else {
    addr.type = OVX_TRANSPORT_ADDR_HOST_NAME;
    addr.host_name.text = text.substr(0, ovx_string_st::kCapacity);
  }
  return addr;
}

// The bridge callback receives a pointer to a record that the calling builder still owns and
// releases on return, so the pointer is good only for the duration of the call. With no state or
// no callback registered nothing is delivered and the result is 0.
int Deliver(vs_core_handle_st* core, const void* msg) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr || s->deliver == nullptr) return 0;
  uint16_t error = 0;
  return s->deliver(core, msg, &error);
}

template <class T>
void Stamp(T& msg, uint16_t api_id) {
  // The length covers the whole record including this header and has to fit in 16 bits. Stamp
  // overwrites the header only, so the order of stamping and filling the other fields does not
  // matter.
  msg.header = {api_id, static_cast<uint16_t>(sizeof(T)), 1, VS_MODULE_CORE, VS_MODULE_GUI};
}

void CopyCounted(vs_counted_text_st& to, const vs_counted_text_st& from) {
  vs_set_text(to, vs_text(from));
}

}  // namespace

// Announces the application to the engine with the streams it can offer, its own address for
// routing, and the header names, methods and body types it lists. The streams come from the same
// builders as those of vs_msg_create_call_req, so both follow the current configuration.
int vs_msg_app_add_req(vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  auto msg = Request(core, OVX_APP_ADD_REQ, 224);
  // Replaces the id that Request copied from the configuration, so a value left there does not go
  // out with the add request.
  msg->header.app_id = 0xFFFF;
  auto& req = std::get<ovx_app_add_req_st>(msg->payload);
  ovx_stream_capab_st video;
  if (vs_media_video_stream(s->config, &video)) {
    req.streams.streams.insert(req.streams.streams.begin(), std::move(video));
    ovx_stream_capab_st audio;
    if (s->config.audio_with_video == 1 && vs_media_audio_stream(s->config, &audio)) {
      // Inserted at the head, so the audio stream precedes the video stream in the list although
      // its stream id is the higher one.
      req.streams.streams.insert(req.streams.streams.begin(), std::move(audio));
    }
    req.bit_mask |= 0x01;
  }
  ovx_routing_info_st routing;
  routing.kind = 1;
  void* port = nullptr;
  vs_core_get(core, &port, VS_CORE_GET_PORT_CTX);
  vs_port_get_self_address(static_cast<vs_port_ctx_st*>(port), &routing.address);
  // Type 0 means that no address type was filled in; the routing record then goes out as IPv4 with
  // whatever address bytes it holds.
  if (routing.address.type == 0) routing.address.type = OVX_TRANSPORT_ADDR_IPV4;
  req.routing = routing;
  req.routing_info_size = 140;
  // AddString inserts at the head, so each of these lists is sent in reverse: the methods, for
  // example, go out as CANCEL, BYE, OPTIONS, ACK, INVITE.
  for (const char* name : {"Contact", "To", "From", "Req-Uri", "Retry-After", "Privacy"}) {
    AddString(req.header_names, name);
  }
  for (const char* method : {"INVITE", "ACK", "OPTIONS", "BYE", "CANCEL"}) {
    AddString(req.lists[0], method);
  }
  for (const char* type : {"multipart/mixed", "application/sdp"}) AddString(req.lists[2], type);
  return Send(core, std::move(msg));
}

// The request has no fields to fill: the application id that Request puts into the header tells
// which application is meant.
int vs_msg_app_remove_req(vs_core_handle_st* core) {
  return Send(core, Request(core, OVX_APP_REMOVE_REQ, 20));
}

int vs_msg_network_activate_req(vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  auto msg = Request(core, OVX_NETWORK_ACTIVATE_REQ, 160);
  auto& req = std::get<ovx_network_activate_req_st>(msg->payload);
  // The front entry is the newest of the access-network list. With an empty list, value and name
  // keep their defaults and the request is still sent.
  if (!s->networks.empty()) {
    req.value = 1;
    req.name = Str(vs_text(s->networks.front()));
  }
  req.bit_mask = 0x01;
  req.data = LocalAddressRecord(core);
  return Send(core, std::move(msg));
}

int vs_msg_network_deactivate_req(vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  // Sent in the name of the configured source module instead of the core, as is the register
  // request; the network to take down is named by the id kept in the configuration.
  auto msg = Request(core, OVX_NETWORK_DEACTIVATE_REQ, 32, OVX_NO_CALL_ID, s->config.source_module);
  std::get<ovx_network_deactivate_req_st>(msg->payload).context_id = s->config.network_id;
  return Send(core, std::move(msg));
}

int vs_msg_set_transport_req(vs_core_handle_st* core, uint8_t action) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_config_data_st& c = s->config;
  auto msg = Request(core, OVX_SET_TRANSPORT_REQ, 430);
  auto& req = std::get<ovx_set_transport_req_st>(msg->payload);
  const std::string proxy = vs_text(c.proxy_address);
  if (!proxy.empty()) {
    req.bit_mask |= 0x01;
    // The callers' action 1 becomes 0 for the engine and any other value becomes 2. The self-id
    // and registration requests translate it in the same way.
    req.proxy.action = action == 1 ? 0 : 2;
    req.proxy.address = AddressOf(proxy);
    // Must follow the assignment of the address, because AddressOf returns a complete record that
    // would overwrite a port set earlier.
    req.proxy.address.port = c.proxy_port;
  }
  req.bit_mask |= 0x04;
  const std::string self = vs_text(c.self_transport_address);
  if (!self.empty()) {
    req.bit_mask |= 0x02;
    req.own_address = AddressOf(self);
  }
  req.bit_mask |= 0x08;
  // The own port travels in its own field and is sent even if no own address is configured,
  // whereas the proxy port goes out only together with a proxy address.
  req.own_sip_port = c.self_port;
  return Send(core, std::move(msg));
}

int vs_msg_set_self_id_req(vs_core_handle_st* core, uint8_t action) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_config_data_st& c = s->config;
  auto msg = Request(core, OVX_SET_SELF_ID_REQ, 674);
  auto& req = std::get<ovx_set_self_id_req_st>(msg->payload);
  req.bit_mask = 0x01;
  req.action = action == 1 ? 0 : 2;
  // Identity and credentials are sent only in operation mode 2; in other modes the request carries
  // just the action.
  if (c.operation_mode == 2) {
    if (const std::string name = vs_text(c.public_username); !name.empty()) {
      req.bit_mask |= 0x08;
      req.display_name = Str(name);
    }
    if (const std::string id = vs_text(c.public_userid); !id.empty()) {
      req.bit_mask |= 0x02;
      req.public_address = {Str(id), c.public_userid_type};
    }
    // Unlike the public name and id, which are left out when empty, the two private texts are
    // announced regardless of their content.
    req.bit_mask |= 0x20 | 0x40;
    req.text_20 = Str(vs_text(c.private_userid));
    req.text_40 = Str(vs_text(c.private_password));
  }
  return Send(core, std::move(msg));
}

int vs_msg_set_registration_req(vs_core_handle_st* core, uint8_t action) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_config_data_st& c = s->config;
  auto msg = Request(core, OVX_SET_REGISTRATION_REQ, 300);
  auto& req = std::get<ovx_set_registration_req_st>(msg->payload);
  req.action = action == 1 ? 0 : 2;
  // An empty registrar is not skipped: AddressOf turns it into a host name without text. The port
  // is set afterwards for the same reason as the proxy port.
  req.registrar = AddressOf(vs_text(c.registrar));
  req.registrar.port = c.registrar_port;
  // A duration of 0 leaves the field unannounced, so a zero never goes out as a requested
  // duration.
  if (c.registration_duration != 0) {
    req.bit_mask |= 0x02;
    req.registration_duration = c.registration_duration;
  }
  return Send(core, std::move(msg));
}

// Serves registration and deregistration alike. Both name the first public identity of the
// configuration, so the binding that is removed belongs to the identity that was registered, as
// long as that entry has not changed in between.
int vs_msg_register_req(vs_core_handle_st* core, bool deregister) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_config_data_st& c = s->config;
  auto msg = Request(core, OVX_REGISTER_REQ, 316, OVX_NO_CALL_ID, c.source_module);
  auto& req = std::get<ovx_register_req_st>(msg->payload);
  if (!c.public_ids.empty()) {
    req.bit_mask |= 0x01;
    req.address = {Str(vs_text(c.public_ids.front().uri)), c.public_ids.front().type};
  }
  if (deregister) {
    req.bit_mask |= 0x04;
    // In SIP an expiry of zero asks the registrar to remove the binding, which makes this register
    // request a deregistration.
    req.expiry = 0;
  }
  AddHeader(req.headers, "User-Agent", vs_text(c.user_agent));
  AddTag(req.tags, "Require", "Pref");
  AddTag(req.tags, "Contact", "+g.3gpp.cs-voice");
  req.bit_mask |= OVX_MASK_HEADER_LIST | OVX_MASK_TAG_LIST;
  return Send(core, std::move(msg));
}

int vs_msg_codec_info_req(vs_core_handle_st* core, const vs_conf_profile_st* profile,
                          uint8_t old_codecs, bool connected, uint16_t call_id) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  auto msg = Request(core, OVX_CFG_CODEC_INFO_REQ, 1140, call_id);
  auto& req = std::get<ovx_cfg_codec_info_req_st>(msg->payload);
  std::vector<const char*> names;
  // During a connected share only the codecs named by old_codecs are described: bit 1 for
  // H263-2000, bit 2 for MP4V-ES. With neither bit set the request goes out without entries.
  // Otherwise both codecs are listed.
  if (connected) {
    if (old_codecs & 1) names.push_back("H263-2000");
    if (old_codecs & 2) names.push_back("MP4V-ES");
  } else {
    names = {"H263-2000", "MP4V-ES"};
  }
  uint8_t frame_rate = 10;
  uint16_t bit_rate = 40;
  uint8_t quality = 12;
  // Any profile lowers the quality value from 12 to 5, but the rates change only if the profile
  // carries its codec part. A profile with that part, frame rate 5 and bit rate 128 gives 8, 120
  // and quality 5; one without it keeps 10 and 40.
  if (profile != nullptr) {
    quality = 5;
    if (profile->bit_mask & VS_PROFILE_CODECS) {
      frame_rate = vs_media_frame_rate(profile->frames_per_second);
      bit_rate = vs_media_bit_rate(profile->bit_rate);
    }
  }
  for (const char* name : names) {
    ovx_codec_info_st entry;
    entry.bit_mask = 0x03;
    entry.codec_type = OVX_STREAM_TYPE_VIDEO;
    const bool h263 = std::strcmp(name, "H263-2000") == 0;
    // Setting 1 marks the default codec. With default_codec 1 this is H263-2000 and MP4V-ES gets
    // 2; with any other value the two swap, so exactly one of the two names ever gets 1.
    entry.setting = (s->config.default_codec == 1) == h263 ? 1 : 2;
    entry.name.text = name;
    // The 96 in this text is the payload type that media.cc gives H263-2000, so the two have to
    // change together. MP4V-ES gets no such line.
    if (h263) entry.attribs.lines.push_back(Str("fmtp:96 PROFILE=0; LEVEL=45"));
    entry.video.bit_mask = 0x1F;
    entry.video.value_01 = frame_rate;
    entry.video.value_08 = quality;
    entry.video.value_10 = bit_rate;
    entry.video.values_02 = {90000};
    entry.video.picture = {144, 176};
    req.entries.push_back(std::move(entry));
  }
  return Send(core, std::move(msg));
}

int vs_msg_port_range_req(vs_core_handle_st* core) {
  auto msg = Request(core, OVX_CFG_PORT_RANGE_REQ, 32);
  ovx_raw_payload_st raw;
  raw.bytes.assign(16, 0);
  // The range runs from 49152, where the dynamic ports begin, to 49252. Both ends are copied as
  // 16-bit values in host byte order at offsets 0 and 2.
  const uint16_t first = 49152;
  const uint16_t last = first + 100;
  std::memcpy(raw.bytes.data(), &first, 2);
  std::memcpy(raw.bytes.data() + 2, &last, 2);
  raw.bytes[4] = 1;
  msg->payload = std::move(raw);
  return Send(core, std::move(msg));
}

int vs_msg_display_req(vs_core_handle_st* core, uint16_t api_id, uint16_t call_id) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_display_st& d = s->config.display;
  auto msg = Request(core, api_id, 296, call_id);
  ovx_raw_payload_st raw;
  // The body is a fixed image: presence at 0, window name at 2, second name at 132, window handle
  // at 264, rectangle at 268 and orientation at 276. The first name may therefore take at most 130
  // bytes and the second at most 132 before they run into the next field.
  raw.bytes.assign(280, 0);
  uint8_t presence = 0;
  // The names and the handle need both the configuration's display flag and their own mask bit.
  // Rectangle and orientation below depend on the mask bit alone and have no bit in the presence
  // byte.
  if (s->config.flags & VS_CFG_DISPLAY) {
    if (d.mask & 1) {
      presence |= 1;
      std::memcpy(raw.bytes.data() + 2, &d.window_name, sizeof(d.window_name));
    }
    if (d.mask & 2) {
      presence |= 2;
      std::memcpy(raw.bytes.data() + 132, &d.second_name, sizeof(d.second_name));
    }
    if (d.mask & 4) {
      presence |= 4;
      std::memcpy(raw.bytes.data() + 264, &d.window, 4);
    }
  }
  if (d.mask & 8) {
    const uint16_t rect[4] = {d.left, d.top, d.width, d.height};
    std::memcpy(raw.bytes.data() + 268, rect, sizeof(rect));
  }
  if (d.mask & 16) raw.bytes[276] = d.orientation;
  raw.bytes[0] = presence;
  msg->payload = std::move(raw);
  vs_port_print(core, "\nOrientation: %d Co-ordinates {x,y,hx,hy} {%d,%d,%d,%d}, Window Handle %d\n",
                d.orientation, d.left, d.top, d.width, d.height, static_cast<int>(d.window));
  return Send(core, std::move(msg));
}

int vs_msg_conf_profile_resp(vs_core_handle_st* core, bool success, uint16_t error_code) {
  vs_conf_profile_resp_st m;
  Stamp(m, VS_VS_GUI_CONF_PROFILE_RESP);
  m.result = success ? 1 : 0;
  // The error code is announced only on failure; on success the caller's error_code is ignored.
  if (!success) {
    m.presence = 1;
    m.error_code = error_code;
  }
  return Deliver(core, &m);
}

int vs_msg_set_default_profile_ind(vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_config_data_st& c = s->config;
  // The record is allocated on the heap and released when the function returns, after Deliver has
  // handed it out.
  auto m = std::make_unique<vs_set_default_profile_ind_st>();
  Stamp(*m, VS_VS_GUI_SET_DEFAULT_PROFILE_IND);
  m->presence = VS_PROFILE_CODECS | VS_PROFILE_PRIVACY | VS_PROFILE_DIRECT_ROUTED;
  m->codec_choosed = c.codec_choosed;
  m->frames_per_second = c.frames_per_second;
  m->bit_rate = c.bit_rate;
  m->default_codec = c.default_codec;
  m->spare = c.spare;
  m->operation_mode = c.operation_mode;
  m->network_count = c.networks.count;
  // All five slots are copied whatever the count says; the receiver goes by network_count and by
  // the presence bit set below.
  for (int i = 0; i < 5; ++i) CopyCounted(m->networks[i], c.networks.names[i]);
  if (c.networks.count != 0) m->presence |= 0x400;
  if (!vs_text(c.apn_name).empty()) {
    m->presence |= VS_PROFILE_APN;
    CopyCounted(m->apn_name, c.apn_name);
  }
  m->privacy_reqd = c.privacy_reqd;
  if (c.operation_mode == 2) {
    // Sets the presence bit and the text together, and neither for an empty text, so a bit always
    // stands for a field with content.
    const auto put = [&](uint32_t bit, vs_counted_text_st& to, const vs_counted_text_st& from) {
      if (vs_text(from).empty()) return;
      m->presence |= bit;
      CopyCounted(to, from);
    };
    put(VS_PROFILE_REGISTRAR, m->registrar, c.registrar);
    put(VS_PROFILE_PROXY, m->proxy_address, c.proxy_address);
    put(VS_PROFILE_PRIVATE_USERID, m->private_userid, c.private_userid);
    put(VS_PROFILE_PASSWORD, m->private_password, c.private_password);
    if (const std::string id = vs_text(c.public_userid); !id.empty()) {
      m->presence |= VS_PROFILE_PUBLIC_USERID;
      // The bridge gets the identity as a URI, while the configuration keeps it without a scheme:
      // type 5 with id 12345 becomes tel:12345, any other type sip:12345. strncpy is bounded by
      // the size of the target field.
      const std::string uri = (c.public_userid_type == 5 ? "tel:" : "sip:") + id;
      vs_port_strncpy(m->public_userid, uri.c_str(), sizeof(m->public_userid));
    }
    put(VS_PROFILE_PUBLIC_USERNAME, m->public_username, c.public_username);
  }
  m->direct_routed_call = c.direct_routed_call;
  m->zoom = c.zoom;
  m->brightness = c.brightness;
  return Deliver(core, m.get());
}

int vs_msg_provide_conf_profile_ind(vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_config_data_st& c = s->config;
  auto m = std::make_unique<vs_provide_conf_profile_ind_st>();
  Stamp(*m, VS_VS_GUI_PROVIDE_CONF_PROFILE_IND);
  m->presence = 3;
  m->mode = (c.operation_mode & 1) ? 1 : 2;
  m->networks = c.networks;
  // An odd operation mode asks for 0x103 only; an even one adds 0xFC, which gives 0x1FF. The same
  // low bit selects mode 1 or 2 above, so the two fields stay consistent.
  m->need_mask = 0x103 | ((c.operation_mode & 1) ? 0 : 0xFC);
  return Deliver(core, m.get());
}

int vs_msg_error_ind(vs_core_handle_st* core, uint16_t error_id, uint32_t cause) {
  vs_error_ind_st m;
  Stamp(m, VS_VS_GUI_ERROR_IND);
  m.error_id = error_id;
  m.cause = cause;
  return Deliver(core, &m);
}

// Common exit of the event builders below, which fill in only the body. The copy is needed because
// the header is stamped into it while the caller's record is const.
int vs_msg_event_ind(vs_core_handle_st* core, const vs_event_ind_st& ind) {
  auto m = std::make_unique<vs_event_ind_st>(ind);
  Stamp(*m, VS_VS_GUI_EVENT_IND);
  return Deliver(core, m.get());
}

int vs_msg_registration_status(vs_core_handle_st* core, uint32_t msg_id, uint16_t state) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  vs_event_ind_st ind;
  // In these event records the bits 0x03 stand for category and event and 0x04 for msg_id; here
  // 0x10 adds reg_state. A builder that fills another field has to add its bit as well.
  ind.presence = 0x17;
  ind.category = 2;
  ind.event = 20;
  ind.msg_id = msg_id;
  ind.reg_state = state;
  // Without a public identity the status is still reported, only without the identity and its bit.
  if (!s->config.public_ids.empty()) {
    ind.presence |= VS_IND_IDENTITY;
    CopyCounted(ind.identity, s->config.public_ids.front().uri);
    ind.identity_type = s->config.public_ids.front().type;
  }
  return vs_msg_event_ind(core, ind);
}

int vs_msg_options_req(vs_core_handle_st* core, uint16_t call_id) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  auto msg = Request(core, OVX_OPTIONS_REQ, 444, call_id);
  auto& req = std::get<ovx_options_req_st>(msg->payload);
  // The query goes to the other party of the voice call, with the address type exactly as stored;
  // vs_msg_create_call_req filters that type first.
  req.destination = {Str(vs_text(s->cs_call.address)), s->cs_call.address_type};
  // AddHeader inserts at the head, so the list starts with Accept-Language, the last one added,
  // and ends with Accept.
  AddHeader(req.headers, "Accept", "application/sdp");
  AddHeader(req.headers, "Accept-Contact", "*;+g.3gpp.cs-voice;explicit");
  AddHeader(req.headers, "Accept-Encoding", "text/plain");
  AddHeader(req.headers, "Accept-Language", "en");
  AddTag(req.tags, "Contact", "+g.3gpp.cs-voice");
  req.bit_mask |= OVX_MASK_HEADER_LIST | OVX_MASK_TAG_LIST;
  return Send(core, std::move(msg));
}

int vs_msg_options_cfm(vs_core_handle_st* core, uint16_t call_id, uint8_t result, bool tag) {
  auto msg = Request(core, OVX_OPTIONS_CFM, 208, call_id);
  auto& cfm = std::get<ovx_options_cfm_st>(msg->payload);
  cfm.result = result;
  AddHeader(cfm.headers, "Accept", "application/sdp");
  cfm.bit_mask |= OVX_MASK_HEADER_LIST;
  // The tag bit is set only together with the tag, so the mask does not announce an empty list.
  if (tag) {
    AddTag(cfm.tags, "Contact", "+g.3gpp.cs-voice");
    cfm.bit_mask |= OVX_MASK_TAG_LIST;
  }
  return Send(core, std::move(msg));
}

int vs_msg_terminate_call_req(vs_core_handle_st* core, uint16_t call_id, uint8_t reason) {
  auto msg = Request(core, OVX_TERMINATE_CALL_REQ, 24, call_id);
  auto& req = std::get<ovx_terminate_call_req_st>(msg->payload);
  req.bit_mask = 0x01;
  req.reason = reason;
  return Send(core, std::move(msg));
}

int vs_msg_local_user_terminate_resp(vs_core_handle_st* core, uint16_t call_id) {
  return Send(core, Request(core, OVX_LOCAL_USER_TERMINATE_CALL_RESP, 20, call_id));
}

int vs_msg_call_modify_cfm(vs_core_handle_st* core, uint16_t call_id) {
  auto msg = Request(core, OVX_CALL_MODIFY_CFM, 184, call_id);
  // The result is fixed, so this builder can only accept a modification; it has no way to refuse
  // one.
  std::get<ovx_call_modify_cfm_st>(msg->payload).result = 1;
  return Send(core, std::move(msg));
}

int vs_msg_capability_ind(vs_core_handle_st* core, uint8_t capability) {
  vs_port_print(core, "\nCapability Status is %d\n", capability);
  vs_event_ind_st ind;
  ind.presence = 0x0B;
  ind.category = 2;
  ind.event = 1;
  ind.capability = capability;
  return vs_msg_event_ind(core, ind);
}

int vs_msg_share_event(vs_core_handle_st* core, uint8_t category, uint32_t event,
                       uint32_t msg_id) {
  vs_event_ind_st ind;
  ind.presence = 0x07;
  ind.category = category;
  ind.event = event;
  ind.msg_id = msg_id;
  return vs_msg_event_ind(core, ind);
}

int vs_msg_network_status_ind(vs_core_handle_st* core, uint16_t status) {
  vs_event_ind_st ind;
  ind.presence = 0x43;
  ind.category = 2;
  ind.event = 19;
  ind.nw_status = status;
  return vs_msg_event_ind(core, ind);
}

int vs_msg_create_call_req(vs_core_handle_st* core, uint16_t call_id, const std::string& clip) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_config_data_st& c = s->config;
  auto msg = Request(core, OVX_CREATE_CALL_REQ, 848, call_id);
  auto& req = std::get<ovx_create_call_req_st>(msg->payload);
  const uint8_t t = s->cs_call.address_type;
  req.called_party = {Str(vs_text(s->cs_call.address)),
                      static_cast<uint8_t>(t == 3 || t == 4 || t == 5 || t == 6 ? t : 0)};
  req.bit_mask |= 0x10;
  // The caller is the identity kept in the registered record, not the first public identity of the
  // configuration that vs_msg_register_req uses.
  req.calling_party = {Str(vs_text(s->registered.uri)), s->registered.type};
  // Privacy sets two separate settings here, each with its own bit, unlike the single flag of the
  // answers in AddAnswerParts.
  if (c.privacy_reqd != 0) {
    req.bit_mask |= 0x02 | 0x80;
    req.setting_02 = 1;
    req.setting_80 = 1;
  }
  if (c.precondition_support == 1) {
    req.bit_mask |= 0x100;
    req.setting_100 = 1;
  }
  ovx_stream_capab_st video;
  if (vs_media_video_stream(c, &video)) {
    req.streams.streams.insert(req.streams.streams.begin(), std::move(video));
    ovx_stream_capab_st audio;
    if (c.audio_with_video == 1 && vs_media_audio_stream(c, &audio)) {
      req.streams.streams.insert(req.streams.streams.begin(), std::move(audio));
    }
    req.bit_mask |= 0x40;
  }
  // A non-empty path turns the request into a recorded-clip share; the offered streams stay the
  // same as for live video. A path beyond the capacity of the file name is cut.
  if (!clip.empty()) {
    req.bit_mask |= 0x200;
    req.media_file.text = clip.substr(0, ovx_file_name_st::kCapacity);
  }
  AddHeader(req.headers, "Accept-Contact", "*;+g.3gpp.cs-voice=TRUE");
  AddHeader(req.headers, "User-Agent", vs_text(c.user_agent));
  AddHeader(req.headers, "Accept-Encoding", "text/plain");
  AddHeader(req.headers, "Accept-Language", "en");
  AddTag(req.tags, "Contact", "+g.3gpp.cs-voice");
  req.bit_mask |= OVX_MASK_HEADER_LIST | OVX_MASK_TAG_LIST;
  return Send(core, std::move(msg));
}

int vs_msg_connect_media_device_req(vs_core_handle_st* core, uint16_t call_id, bool display,
                                    bool camera) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  vs_connect_media_device_req_st rec;
  rec.devices = display ? 4 : 0;
  if (camera) {
    rec.devices |= 8;
    // Source bit 2 takes precedence over bit 1, so only one of the two is passed on. Display and
    // camera with source 3 give 4 + 8 + 16 = 28, with source 1 they give 44, and with source 0
    // just 12.
    if (s->config.camera_source & 2) {
      rec.devices |= 16;
    } else if (s->config.camera_source & 1) {
      rec.devices |= 32;
    }
  }
  return SendRaw(core, OVX_CONNECT_MEDIA_DEVICE_REQ, 28, call_id, rec);
}

int vs_msg_send_stats_req(vs_core_handle_st* core, uint16_t call_id, uint8_t side) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  auto msg = Request(core, OVX_SEND_STATS_REQ, 24, call_id);
  ovx_raw_payload_st raw;
  raw.bytes.assign(8, 0);
  raw.bytes[0] = 1;
  // Configured values below a lower limit are replaced by a default, not raised to the limit:
  // fewer than 2 retries become 5, and an interval of 200 becomes 3000 while 201 is kept.
  raw.bytes[1] = s->config.num_retry < 2 ? 5 : s->config.num_retry;
  raw.bytes[2] = side;
  const uint32_t interval = s->config.time_interval < 201 ? 3000 : s->config.time_interval;
  // Written at offset 4 of the eight-byte body, behind the three single bytes and one that stays
  // zero.
  std::memcpy(raw.bytes.data() + 4, &interval, 4);
  msg->payload = std::move(raw);
  return Send(core, std::move(msg));
}

int vs_msg_local_user_alerted_req(vs_core_handle_st* core, uint16_t call_id) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  auto msg = Request(core, OVX_LOCAL_USER_ALERTED_REQ, 212, call_id);
  auto& req = std::get<ovx_local_user_alerted_req_st>(msg->payload);
  AddAnswerParts(req, s->config);
  return Send(core, std::move(msg));
}

int vs_msg_connect_req(vs_core_handle_st* core, uint16_t call_id) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  auto msg = Request(core, OVX_CONNECT_REQ, 208, call_id);
  auto& req = std::get<ovx_connect_req_st>(msg->payload);
  AddAnswerParts(req, s->config);
  ovx_stream_capab_st answer;
  // Accepting a share adds the answer stream to the parts it has in common with the alerted
  // request. The stream list is announced by 0x20000000 here, whereas the create-call request uses
  // 0x40 for its own.
  if (vs_media_answer_stream(&answer)) {
    req.streams.streams.insert(req.streams.streams.begin(), std::move(answer));
    req.bit_mask |= 0x20000000;
  }
  return Send(core, std::move(msg));
}

int vs_msg_get_stats_req(vs_core_handle_st* core, uint16_t call_id, bool engine_id) {
  vs_get_stats_req_st rec;
  rec.engine_id_used = engine_id ? 1 : 0;
  return SendRaw(core, OVX_GET_STATS_REQ, 19, call_id, rec);
}

int vs_msg_play_media_req(vs_core_handle_st* core, uint16_t call_id, const std::string& path) {
  vs_play_media_req_st rec;
  SetPath(rec.path, path);
  return SendRaw(core, OVX_PLAY_MEDIA_REQ, 288, call_id, rec);
}

int vs_msg_stop_media_play_req(vs_core_handle_st* core, uint16_t call_id,
                               const std::string& file) {
  vs_stop_media_play_req_st rec;
  // An empty name leaves the presence at its default, so the request carries no file. A given name
  // is subject to the length limit of SetPath.
  if (!file.empty()) {
    rec.presence = 1;
    SetPath(rec.file, file);
  }
  return SendRaw(core, OVX_STOP_MEDIA_PLAY_REQ, 284, call_id, rec);
}

int vs_msg_playback_device_req(vs_core_handle_st* core, uint16_t call_id, uint8_t device) {
  vs_playback_device_req_st rec;
  rec.device = device;
  return SendRaw(core, OVX_SET_MEDIA_PLAYBACK_DEVICE_REQ, 19, call_id, rec);
}

int vs_msg_media_record_req(vs_core_handle_st* core, uint16_t call_id, const std::string& path) {
  vs_media_record_req_st rec;
  // Both branches convert to string_view, so the path is not copied here; the view stays valid
  // because the caller's string outlives this call.
  SetPath(rec.path, path.empty() ? std::string_view("\\My Documents\\test.3GP") : path);
  return SendRaw(core, OVX_MEDIA_RECORD_REQ, 284, call_id, rec);
}

int vs_msg_stop_media_record_req(vs_core_handle_st* core, uint16_t call_id) {
  return SendRaw(core, OVX_STOP_MEDIA_RECORD_REQ, 28, call_id, vs_stop_media_record_req_st{});
}

int vs_msg_pause_media_req(vs_core_handle_st* core, uint16_t call_id, bool pause) {
  vs_pause_media_req_st rec;
  rec.pause = pause ? 1 : 0;
  return SendRaw(core, OVX_PAUSE_MEDIA_REQ, 30, call_id, rec);
}

int vs_msg_video_attrib_req(vs_core_handle_st* core, uint16_t call_id, uint32_t selector,
                            uint32_t value) {
  vs_video_attrib_req_st rec;
  rec.selector = selector;
  // With selector 0 the value is forced to 0, so a leftover argument does not reach the engine
  // without a selector.
  rec.value = selector != 0 ? value : 0;
  return SendRaw(core, OVX_CFG_SET_VIDEO_ATTRIB_REQ, 292, call_id, rec);
}

int vs_msg_video_display_req(vs_core_handle_st* core, uint16_t api_id, uint16_t call_id) {
  // The request has no body fields to fill: the api id passed in is all that separates switching
  // the display on from switching it off.
  return Send(core, Request(core, api_id, 16, call_id));
}

int vs_msg_check_media_file_format_req(vs_core_handle_st* core, uint16_t call_id,
                                       const std::string& file) {
  auto msg = Request(core, OVX_CHECK_MEDIA_FILE_FORMAT_REQ, 274, call_id);
  auto& req = std::get<ovx_check_media_file_format_req_st>(msg->payload);
  // An over-long name is cut to the capacity, so the engine is then asked about the shortened
  // name.
  req.file.text = file.substr(0, ovx_file_name_st::kCapacity);
  return Send(core, std::move(msg));
}

int vs_msg_new_inc_call_ind(vs_core_handle_st* core, const ovx_incoming_call_ind_st& ind) {
  vs_event_ind_st m;
  m.presence = 0x07;
  m.category = 1;
  m.event = 7;
  m.msg_id = 12;
  // Address and name are independent: each is copied and announced only if the engine's indication
  // carries its bit. With neither present, the bridge still gets the event, but without a caller.
  if (ind.bit_mask & 0x08) {
    m.presence |= VS_IND_CALLER_ADDRESS;
    vs_set_text(m.caller_address, ind.calling_party.address.text);
    const uint8_t t = ind.calling_party.address_type;
    // Uses the same filter as the called party of a create-call request: types 3 to 6 are kept,
    // others become 0.
    m.caller_address_type = t == 3 || t == 4 || t == 5 || t == 6 ? t : 0;
  }
  if (ind.bit_mask & 0x10) {
    m.presence |= VS_IND_CALLER_NAME;
    vs_set_text(m.caller_name, ind.calling_name.text);
  }
  return vs_msg_event_ind(core, m);
}

int vs_msg_stats_ind(vs_core_handle_st* core, const vs_get_stats_resp_st& resp) {
  vs_event_ind_st m;
  m.presence = 0x203;
  m.category = 3;
  m.event = 32;
  m.stats_type = resp.type;
  // A failed answer is still reported, with its type but without values, so the bridge gets a
  // reply to its request either way.
  if (resp.result == 1) {
    // Type 0 brings the sender's values, 1 the receiver's and 2 both.
    if (resp.type == 0 || resp.type == 2) {
      for (int i = 0; i < 9; ++i) {
        // Bit i of the presence belongs to values[i]: a presence of 5 copies entries 0 and 2 and
        // leaves the others at their defaults. The receiver loop works the same way with ten
        // entries.
        if (resp.sender_presence & (1u << i)) {
          m.sender.presence |= static_cast<uint16_t>(1u << i);
          m.sender.values[i] = resp.sender[i];
        }
      }
    }
    if (resp.type == 1 || resp.type == 2) {
      for (int i = 0; i < 10; ++i) {
        if (resp.receiver_presence & (1u << i)) {
          m.receiver.presence |= static_cast<uint16_t>(1u << i);
          m.receiver.values[i] = resp.receiver[i];
        }
      }
    }
  }
  return vs_msg_event_ind(core, m);
}

int vs_msg_camera_value_ind(vs_core_handle_st* core, uint32_t event, uint8_t value) {
  vs_event_ind_st m;
  m.category = 3;
  m.event = event;
  // Any event other than 44 is treated as brightness, so the caller must pass 44 or 45 only.
  if (event == 44) {
    m.presence = 0x403;
    m.zoom = value;
  } else {
    m.presence = 0x803;
    m.brightness = value;
  }
  return vs_msg_event_ind(core, m);
}

int vs_msg_clip_format_ind(vs_core_handle_st* core, const ovx_check_media_file_format_resp_st& r,
                           uint8_t supported) {
  vs_event_ind_st m;
  m.presence = 0x1007;
  m.category = 3;
  m.event = 46;
  // The message id follows the verdict: 0 if the clip is supported, 40 for any other value of
  // supported.
  m.msg_id = supported == 1 ? 0 : 40;
  m.clip_supported = supported;
  // The engine's mask is passed on unchanged, which works because the fields below are copied
  // under the same bits. Picture height and width share the one bit 0x04.
  m.clip_presence = r.bit_mask;
  if (r.bit_mask & 0x01) m.clip_codec_flags = r.value_01;
  if (r.bit_mask & 0x02) m.clip_frame_rate = r.value_02;
  if (r.bit_mask & 0x04) {
    m.clip_height = r.picture.height;
    m.clip_width = r.picture.width;
  }
  if (r.bit_mask & 0x08) m.clip_bit_rate = r.value_08;
  if (r.bit_mask & 0x10) m.clip_duration = r.value_10;
  if (r.bit_mask & 0x20) m.clip_codec = static_cast<uint8_t>(r.value_20);
  return vs_msg_event_ind(core, m);
}

int vs_msg_display_window_ind(vs_core_handle_st* core, bool has_window, uint32_t window) {
  vs_event_ind_st m;
  m.presence = 0x03;
  m.category = 3;
  m.event = 47;
  // The separate flag lets a window value of 0 be told from no window at all: without it the event
  // goes out with neither the value nor its presence bit.
  if (has_window) {
    m.presence |= VS_IND_WINDOW;
    m.window = window;
  }
  return vs_msg_event_ind(core, m);
}
