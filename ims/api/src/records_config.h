// Payload routines of the application management and configuration ids (1 to 35, 2184).
#pragma once

#include "ims/api/payloads_config.h"
#include "ims/api/src/wire_io.h"

namespace ovx_codec_detail {

// Kinds 1, 2 and 4 are the only routes the engine knows; another kind cannot be encoded and is
// read as the kind byte alone.
template <class IO>
void routing_info(IO& io, Ref<IO, ovx_routing_info_st> r) {
  // The kind has to be handled before the switch: when reading, r.kind is filled by this line and
  // then selects the layout of the rest.
  io.u8(r.kind);
  switch (r.kind) {
    case 1:
      taddr(io, r.address, true);
      break;
    case 2:
      io.u8(r.value);
      taddr(io, r.address, true);
      break;
    case 4:
      // Kind 4 carries no address, only two numbers, and so takes 1 + 4 + 4 = 9 bytes.
      io.u32(r.value1);
      io.u32(r.value2);
      break;
    default:
      if constexpr (!IO::kDecoding) {
        io.fail();
      }
      break;
  }
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_app_add_req_st> r) {
  io.u8(r.bit_mask);
  str(io, r.app_name);
  // The size travels as the caller set it. It is not computed from the routing data, and the
  // reader goes by the kind byte rather than by this number.
  io.u32(r.routing_info_size);
  // No presence flag is sent for the routing part. The reader therefore always creates and reads
  // one, and a sender without one must fail here, or the receiver would take the application list
  // for routing data.
  if constexpr (IO::kDecoding) {
    routing_info(io, r.routing.emplace());
  } else {
    if (!r.routing) {
      io.fail();
      return;
    }
    routing_info(io, *r.routing);
  }
  // u32 count, u8 value, then the entries.
  std::size_t n = r.app_list.entries.size();
  // When packing, n is the number of entries and is written; when unpacking it is replaced by the
  // count read. If the count is refused, the value and the entries are skipped.
  if (io.count(4, kNoCapacity, n)) {
    // This byte stands between the count and the first entry, so it must be handled before the
    // loop.
    io.u8(r.app_list.value);
    auto entry = [&](auto& e) {
      io.u8(e.value1);
      io.u8(e.value2);
      str(io, e.first);
      str(io, e.second);
    };
    if constexpr (IO::kDecoding) {
      // The ok test ends the loop at the first failed read. A count of 4000000000 in a short
      // message thus stops when the data runs out instead of adding that many empty entries.
      for (std::size_t i = 0; i < n && io.ok(); ++i) {
        entry(r.app_list.entries.emplace_back());
      }
    } else {
      for (const auto& e : r.app_list.entries) {
        entry(e);
      }
    }
  }
  string_list(io, r.header_names);
  // No count is sent for these lists, nor for the settings below. Both sides rely on the number of
  // elements the member already has, so changing that number changes the wire format.
  for (auto& l : r.lists) {
    string_list(io, l);
  }
  if (r.bit_mask & 0x01) capab_list(io, r.streams);
  for (auto& s : r.settings) {
    io.u8(s);
  }
}

// Used for each record of the network confirmation. Every field hangs on the record's own one-byte
// mask: 0x05 gives mask, context id and value, 1 + 4 + 1 = 6 bytes.
template <class IO>
void network_record(IO& io, Ref<IO, ovx_network_record_st> r) {
  io.u8(r.bit_mask);
  if (r.bit_mask & 0x01) io.u32(r.context_id);
  if (r.bit_mask & 0x02) taddr(io, r.own_address, false);
  if (r.bit_mask & 0x04) io.u8(r.value);
  if (r.bit_mask & 0x08) str(io, r.text);
  if (r.bit_mask & 0x10) user_list(io, r.users);
  if (r.bit_mask & 0x20) taddr_list(io, r.addresses);
}

// The records travel with 0x04 and their count with 0x02. Without the count a receiver reads no
// record, so records given with 0x04 alone cannot be sent.
template <class IO>
void rec(IO& io, Ref<IO, ovx_network_cfm_st> r) {
  io.u8(r.bit_mask);
  io.u8(r.result);
  if (r.bit_mask & 0x01) io.u16(r.error_cause);
  // n stays 0 unless 0x02 is set, so a reader that sees 0x04 alone runs its loop zero times.
  std::size_t n = 0;
  if (r.bit_mask & 0x02) {
    n = r.records.size();
    if (!io.count(1, OVX_MAX_NETWORK_RECORDS, n)) {
      return;
    }
  }
  // With 0x02 alone the message ends after the count, and a reader leaves the record list empty.
  if (!(r.bit_mask & 0x04)) {
    return;
  }
  if constexpr (IO::kDecoding) {
    for (std::size_t i = 0; i < n && io.ok(); ++i) {
      network_record(io, r.records.emplace_back());
    }
  } else {
    // An empty list with 0x04 alone is accepted, since the receiver would read no record either
    // way.
    if (!(r.bit_mask & 0x02) && !r.records.empty()) {
      io.fail();
      return;
    }
    for (const auto& rec_ : r.records) {
      network_record(io, rec_);
    }
  }
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_app_remove_req_st> r) {
  io.u32(r.app);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_app_remove_cfm_st> r) {
  io.u8(r.result);
  io.u16(r.error_cause);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_configure_cfm_st> r) {
  io.u16(r.api_id);
  io.u8(r.result);
  io.u16(r.error_cause);
}
// Same as ovx_configure_cfm_st with one more byte at the end, 6 bytes instead of 5.
template <class IO>
void rec(IO& io, Ref<IO, ovx_configure_ext_cfm_st> r) {
  io.u16(r.api_id);
  io.u8(r.result);
  io.u16(r.error_cause);
  io.u8(r.value);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_network_activate_req_st> r) {
  io.u8(r.value);
  str(io, r.name);
  // The mask follows the name here, so it is not at a fixed offset. The deactivate request has it
  // at offset 4, behind the context id.
  io.u32(r.bit_mask);
  if (r.bit_mask & 0x01) octets(io, r.data);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_network_deactivate_req_st> r) {
  io.u32(r.context_id);
  io.u32(r.bit_mask);
  if (r.bit_mask & 0x01) octets(io, r.data);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_event_indication_st> r) {
  io.u32(r.value);
  octets(io, r.data);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_get_line_settings_req_st> r) {
  io.u32(r.value1);
  io.u8(r.value2);
  octets(io, r.data);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_address_st> r) {
  io.u16(r.value1);
  io.u8(r.value2);
  taddr(io, r.address, true);
}
// Fixed layout without mask or counts, 2 + 1 + 4 + 4 = 11 bytes. The pair, triple and quad records
// below work the same way with 6, 9 and 10 bytes.
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_values_st> r) {
  io.u16(r.value1);
  io.u8(r.value2);
  io.u32(r.value3);
  io.u32(r.value4);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_pair_st> r) {
  io.u16(r.value1);
  io.u32(r.value2);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_triple_st> r) {
  io.u8(r.value1);
  io.u32(r.value2);
  io.u32(r.value3);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_quad_st> r) {
  io.u16(r.value1);
  io.u32(r.value2);
  io.u16(r.value3);
  io.u16(r.value4);
}

// Common start of the three long records below; a change here alters all of them at once.
template <class IO>
void long_head(IO& io, Ref<IO, ovx_cfg_long_head_st> h) {
  io.u8(h.value1);
  io.u16(h.value2);
  io.u32(h.value3);
  str(io, h.text);
  taddr(io, h.address, true);
  io.u32(h.value4);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_long16_st> r) {
  long_head(io, r.head);
  // The extra text before the value and the data block at the end set this record apart from the
  // other two long ones.
  str(io, r.text);
  io.u32(r.value);
  for (auto& l : r.byte_lists) {
    byte_list(io, l);
  }
  block32(io, r.data, OVX_MAX_DATA_BLOCK);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_long17_st> r) {
  long_head(io, r.head);
  io.u32(r.value);
  for (auto& l : r.byte_lists) {
    byte_list(io, l);
  }
}
// Runs the same steps as ovx_cfg_long17_st. Any difference on the wire comes from the record
// types, since the loop covers as many byte lists as the type holds.
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_long18_st> r) {
  long_head(io, r.head);
  io.u32(r.value);
  for (auto& l : r.byte_lists) {
    byte_list(io, l);
  }
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_strings_st> r) {
  io.u8(r.value1);
  io.u16(r.value2);
  io.u32(r.value3);
  for (auto& s : r.strings) {
    str(io, s);
  }
  io.u32(r.value4);
  header_list(io, r.headers);
  block32(io, r.data, OVX_MAX_DATA_BLOCK);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_masked_st> r) {
  io.u8(r.bit_mask);
  io.u16(r.value1);
  io.u16(r.value2);
  io.u32(r.value3);
  if (r.bit_mask & 0x01) byte_list(io, r.byte_list);
  if (r.bit_mask & 0x02) str(io, r.text);
  if (r.bit_mask & 0x04) io.u8(r.value_04);
  // The header list, the value and the data block are sent whatever the mask says; the mask
  // governs just the three fields above.
  header_list(io, r.headers);
  io.u32(r.value4);
  skippable_block32(io, r.data);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_set_transport_req_st> r) {
  io.u8(r.bit_mask);
  // The five proxy fields share one bit and travel as a group. The second address group under 0x10
  // works the same way with four fields.
  if (r.bit_mask & 0x01) {
    io.u8(r.proxy.line_id);
    io.u8(r.proxy.action);
    taddr(io, r.proxy.address, true);
    io.u8(r.proxy.transport_mode);
    io.u8(r.proxy.value);
  }
  if (r.bit_mask & 0x02) taddr(io, r.own_address, false);
  if (r.bit_mask & 0x04) io.u8(r.own_transport_mode);
  if (r.bit_mask & 0x08) io.u16(r.own_sip_port);
  if (r.bit_mask & 0x10) {
    io.u8(r.second.value1);
    io.u8(r.second.value2);
    taddr(io, r.second.address, true);
    io.u8(r.second.value3);
  }
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_set_call_param_req_st> r) {
  io.u16(r.bit_mask);
  if (r.bit_mask & 0x0001) io.u8(r.default_call_settings);
  if (r.bit_mask & 0x0002) io.u8(r.further_settings);
  if (r.bit_mask & 0x0004) io.u32(r.setup_timer);
  if (r.bit_mask & 0x0008) io.u32(r.alerting_timer);
  if (r.bit_mask & 0x0010) io.u32(r.release_timer);
  if (r.bit_mask & 0x0020) io.u32(r.modify_media_timer);
  if (r.bit_mask & 0x0040) io.u32(r.reg_response_timer);
  if (r.bit_mask & 0x0080) io.u32(r.reg_retry_timer);
  if (r.bit_mask & 0x0800) io.u32(r.value_0800);
  if (r.bit_mask & 0x2000) io.u32(r.value_2000);
  // The text of 0x1000 follows the number of 0x2000, so mask 0x3000 gives the number first. Bits
  // without a test here, such as 0x0100, travel in the mask but add no field.
  if (r.bit_mask & 0x1000) str(io, r.text_1000);
  // The flag is always sent, so a mask of 0 gives a record of 3 bytes.
  io.u8(r.config_flag);
}

// All eight bits of the one-byte mask are in use. Another optional field would need a wider mask
// and so a different wire format.
template <class IO>
void rec(IO& io, Ref<IO, ovx_set_self_id_req_st> r) {
  io.u8(r.bit_mask);
  io.u8(r.line_id);
  if (r.bit_mask & 0x01) io.u8(r.action);
  if (r.bit_mask & 0x02) addr(io, r.public_address);
  if (r.bit_mask & 0x04) io.u8(r.priority);
  if (r.bit_mask & 0x08) str(io, r.display_name);
  if (r.bit_mask & 0x10) io.u8(r.default_settings);
  if (r.bit_mask & 0x20) str(io, r.text_20);
  if (r.bit_mask & 0x40) str(io, r.text_40);
  if (r.bit_mask & 0x80) str(io, r.text_80);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_set_registration_req_st> r) {
  io.u8(r.line_id);
  io.u8(r.action);
  taddr(io, r.registrar, true);
  // The mask comes only after the registrar address, and its highest tested bit is served first.
  // Mask 0x0B adds value_08, mode and duration, 4 + 1 + 4 = 9 bytes.
  io.u8(r.bit_mask);
  if (r.bit_mask & 0x08) io.u32(r.value_08);
  if (r.bit_mask & 0x01) io.u8(r.registration_mode);
  if (r.bit_mask & 0x02) io.u32(r.registration_duration);
  if (r.bit_mask & 0x04) taddr(io, r.address_04, true);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_get_system_settings_resp_st> r) {
  io.u32(r.value1);
  io.u8(r.value2);
  io.u16(r.value3);
  io.u8(r.value4);
  io.u8(r.value5);
  // The number of values is not sent; it is fixed by the member, as with the other uncounted
  // arrays in these records.
  for (auto& v : r.values) {
    io.u32(v);
  }
  io.u8(r.value6);
  io.u8(r.value7);
  taddr(io, r.address, true);
  user_list(io, r.users);
  string_list(io, r.strings);
  io.u8(r.value8);
  io.u16(r.value9);
  io.u8(r.value10);
  io.u8(r.value11);
  io.u32(r.value12);
  io.u32(r.value13);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_get_line_settings_resp_st> r) {
  io.u32(r.value1);
  taddr(io, r.address1, true);
  taddr(io, r.address2, true);
  io.u8(r.value2);
  addr(io, r.public_address);
  str(io, r.text1);
  io.u8(r.value3);
  str(io, r.text2);
  str(io, r.text3);
  io.u8(r.value4);
  io.u32(r.value5);
  taddr(io, r.address3, true);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_cfg_server_st> r) {
  io.u16(r.value1);
  io.u8(r.value2);
  io.u8(r.value3);
  taddr(io, r.address, true);
  io.u8(r.value4);
  str(io, r.text1);
  str(io, r.text2);
}

template <class IO>
void rec(IO& io, Ref<IO, ovx_set_line_param_req_st> r) {
  io.u8(r.value);
  io.u16(r.bit_mask);
  for (unsigned i = 0; i < r.values.size(); ++i) {
    // Entry i belongs to mask bit 1 << i, so mask 0x0005 sends values[0] and values[2]. The next
    // bit with a field of its own is 0x0020, so the array can hold at most five entries before the
    // two meanings clash.
    if (r.bit_mask & (1u << i)) io.u32(r.values[i]);
  }
  if (r.bit_mask & 0x0020) io.u8(r.value_0020);
  if (r.bit_mask & 0x0040) io.u8(r.value_0040);
  // The stream type is not in the message at this point; the mask bit decides it, and it is passed
  // to the list helper as a constant.
  if (r.bit_mask & 0x0400) codec_list(io, r.audio_codecs, OVX_STREAM_TYPE_AUDIO);
  if (r.bit_mask & 0x0800) codec_list(io, r.video_codecs, OVX_STREAM_TYPE_VIDEO);
}

// u32 length L; L bytes and a terminating zero byte.
inline void trace_text(Packer& io, const std::string& t) {
  // The length leaves out the terminator. The text "abc" is sent as length 3, three characters and
  // a zero byte, 8 bytes in all.
  io.u32(static_cast<uint32_t>(t.size()));
  io.text(t);
  io.u8(0);
}
inline void trace_text(Unpacker& io, std::string& t) {
  uint32_t n = 0;
  io.u32(n);
  io.text(t, n);
  // Steps over the terminator, which the length does not count. Without this the position would be
  // one byte short of the end of the text.
  io.take(1);
}
template <class IO>
void rec(IO& io, Ref<IO, ovx_trace_nw_buff_ind_st> r) {
  taddr(io, r.peer, true);
  trace_text(io, r.text);
}

}  // namespace ovx_codec_detail
