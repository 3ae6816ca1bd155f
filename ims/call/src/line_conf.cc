// The line and engine values call control takes from the configuration module.
#include "ims/call/src/cc.h"

namespace {

// Keeps the per-line and engine-wide settings of call control in its module data and hands them
// back to readers. Setters go through line_conf with create set, so a line's first setting adds
// its record, while getters look up without creating and leave the data as it was. Without module
// data the setters do nothing and the getters report no value. Values come back as an optional or
// a pointer, so an unset value differs from a stored 0.
ovx_cc_line_conf_st* line_conf(ovx_glb_pdb_st* glb, ovx_u8 line, bool create) {
  ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  if (d == nullptr) return nullptr;
  if (create) return &d->lines[line];
  const auto it = d->lines.find(line);
  return it == d->lines.end() ? nullptr : &it->second;
}

}  // namespace

void ovx_cc_set_line_registered(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 registered) {
  if (auto* l = line_conf(glb, line, true)) l->registered = registered;
}

void ovx_cc_set_line_display_name(ovx_glb_pdb_st* glb, ovx_u8 line, const ovx_string_st& name) {
  if (auto* l = line_conf(glb, line, true)) {
    l->display_name = name;
    // The cut is made on the stored copy, since the argument is const: a name of 200 bytes keeps
    // its first 130.
    if (l->display_name->text.size() > 130) l->display_name->text.resize(130);
  }
}

void ovx_cc_set_line_options(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 options) {
  if (auto* l = line_conf(glb, line, true)) l->options = options;
}

void ovx_cc_set_line_codecs(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 stream_type,
                            const std::vector<ovx_codec_attrib_st>& codecs) {
  // Replaces the whole list of this stream type; lists of the line's other stream types stay.
  if (auto* l = line_conf(glb, line, true)) l->codecs[stream_type] = codecs;
}

void ovx_cc_set_line_rtp_dscp(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 dscp) {
  if (auto* l = line_conf(glb, line, true)) l->rtp_dscp = dscp;
}

void ovx_cc_set_line_mode(ovx_glb_pdb_st* glb, ovx_u8 mode) {
  if (ovx_cc_glb_data_st* d = ovx_cc_data(glb)) d->line_mode = mode;
}

void ovx_cc_set_info_answer_time(ovx_glb_pdb_st* glb, ovx_u32 ms) {
  if (ovx_cc_glb_data_st* d = ovx_cc_data(glb)) d->info_answer_ms = ms;
}

void ovx_cc_set_self_address_text(ovx_glb_pdb_st* glb, const ovx_string_st& text) {
  if (ovx_cc_glb_data_st* d = ovx_cc_data(glb)) d->self_address_text = text;
}

void ovx_cc_set_alert_during_modify(ovx_glb_pdb_st* glb, ovx_u8 alert) {
  if (ovx_cc_glb_data_st* d = ovx_cc_data(glb)) d->alert_during_modify = alert;
}

std::optional<ovx_u8> ovx_cc_line_registered(ovx_glb_pdb_st* glb, ovx_u8 line) {
  const auto* l = line_conf(glb, line, false);
  return l != nullptr ? l->registered : std::nullopt;
}

const ovx_string_st* ovx_cc_line_display_name(ovx_glb_pdb_st* glb, ovx_u8 line) {
  const auto* l = line_conf(glb, line, false);
  // The pointer leads into the stored record, so a later set of the name changes the text the
  // caller sees.
  return l != nullptr && l->display_name ? &*l->display_name : nullptr;
}

std::optional<ovx_u8> ovx_cc_line_options(ovx_glb_pdb_st* glb, ovx_u8 line) {
  const auto* l = line_conf(glb, line, false);
  return l != nullptr ? l->options : std::nullopt;
}

const std::vector<ovx_codec_attrib_st>* ovx_cc_line_codecs(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 stream_type) {
  const auto* l = line_conf(glb, line, false);
  if (l == nullptr) return nullptr;
  const auto it = l->codecs.find(stream_type);
  // An empty list reads like one that was not set, so storing an empty list withdraws the setting
  // and callers need no check for a list without codecs.
  return it == l->codecs.end() || it->second.empty() ? nullptr : &it->second;
}

std::optional<ovx_u8> ovx_cc_line_rtp_dscp(ovx_glb_pdb_st* glb, ovx_u8 line) {
  const auto* l = line_conf(glb, line, false);
  return l != nullptr ? l->rtp_dscp : std::nullopt;
}

std::optional<ovx_u8> ovx_cc_line_mode(ovx_glb_pdb_st* glb) {
  const ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  return d != nullptr ? d->line_mode : std::nullopt;
}

std::optional<ovx_u32> ovx_cc_info_answer_time(ovx_glb_pdb_st* glb) {
  const ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  return d != nullptr ? d->info_answer_ms : std::nullopt;
}

const ovx_string_st* ovx_cc_self_address_text(ovx_glb_pdb_st* glb) {
  const ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  return d != nullptr && d->self_address_text ? &*d->self_address_text : nullptr;
}

std::optional<ovx_u8> ovx_cc_alert_during_modify(ovx_glb_pdb_st* glb) {
  const ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  return d != nullptr ? d->alert_during_modify : std::nullopt;
}
