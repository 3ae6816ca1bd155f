// The core's initialisation record as the bridge fills it at start; the port reads the channel
// members, the core the rest.
#pragma once

#include <cstdint>
#include <cstdio>

#include "share/client/core/gui_msg.h"


struct vs_core_handle_st;
// The bridge's delivery entry: (core, message with its header, error). The core keeps nothing of
// the message after the call.
using vs_gui_deliver_fn = int (*)(vs_core_handle_st* core, const void* message, uint16_t* error);

struct vs_init_params_st {
  uint8_t operation_mode = 0;
  char self_ip[33] = {};
  uint16_t self_ims_engine_msg_receiving_port = 0;
  uint8_t is_gui_on_socket = 0;
  uint16_t self_gui_msg_receiving_port = 0;
  char gui_ip[32] = {};
  uint16_t gui_listening_port = 0;
  char ims_engine_ip[32] = {};
  uint16_t ims_engine_listening_port = 0;
  uint8_t cache_required = 0;
  uint8_t vs_cs_tight_coupling = 0;
  uint8_t reserved_flag = 0;
  std::FILE* p_log_file_ptr = nullptr;
  void* p_es_instance = nullptr;
  uint8_t audio_with_video = 0;
  uint8_t send_video_statistics = 0;
  uint8_t precondition_support = 0;
  uint8_t parallel_options = 0;
  uint32_t time_interval = 0;
  uint8_t num_retry = 0;
  uint8_t show_trace = 0;
  uint8_t strict_direction = 0;
  vs_counted_text_st application_name;
  uint16_t clip_bit_rate_upper = 0;
  uint16_t clip_bit_rate_lower = 0;
  uint8_t clip_frame_rate_upper = 0;
  uint8_t clip_frame_rate_lower = 0;
  vs_gui_deliver_fn deliver = nullptr;
  // Device path of the profile file; null for "\Windows\RuzorEzidi.dat".
  const char16_t* profile_path = nullptr;
};
