// Received SDP through the adapter's validation in each mode, the AMR fmtp reader on the raw
// input, and the accepted streams back through the SDP former as an answer. The first byte picks
// the mode and the starting stream mask; nothing may crash or write past a record.
#include <cstdint>
#include <string>
#include <string_view>

#include "ims/signalling/src/calls.h"
#include "ims/sip/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  ovx_glb_pdb_st glb;
  ovx_call_ctx_st call;
  ovx_ssa_ctx_st ctx;
  ovx_ssa_pdb_st pdb;
  pdb.glb = &glb;
  pdb.ctx = &ctx;
  if (control & 0x80) glb.current_call_ctx = &call;
  if (control & 0x40) pdb.flags |= OVX_SSA_PDB_SESSION_DISPOSITION;
  ctx.stream_mask = static_cast<ovx_u8>((control >> 2) & 0x0F);

  ovx_codec_attrib_st codec;
  (void)ovx_ssa_parse_amr_fmtp(&pdb, std::string(text.substr(0, 512)), &codec);
  if (codec.audio.mode.modes.size() > OVX_MAX_AUDIO_MODES) __builtin_trap();

  sip::Ref<sip::SdpMessage> sdp;
  sip::Error err = 0;
  if (!sip::sdp_parseMessage(text, &sdp, &err)) return 0;
  ovx_ssa_stream_list_st list;
  const ovx_u8 mode = control & 0x03;
  if (ovx_ssa_validate_sdp(&pdb, sdp.get(), mode > 2 ? 0 : mode, &list)) {
    if (list.refused_count > OVX_SSA_MAX_REFUSED_PAIRS) __builtin_trap();
    std::vector<ovx_stream_sdp_info_st> streams;
    (void)ovx_ssa_add_rcvd_streams_to_call(&list, &streams);
    for (auto& s : streams) {
      s.local_sdp = s.remote_sdp;
      if (s.local_sdp && s.local_sdp->media_mode == OVX_MEDIA_MODE_NONE) s.local_sdp->media_mode = OVX_MEDIA_MODE_SENDRECV;
    }
    sip::Ref<sip::SdpMessage> answer;
    if (ovx_ssa_form_sdp_from_streams(&pdb, &streams, 1, &answer, &err)) (void)ovx_ssa_sdp_text(*answer);
  } else if (!list.streams.empty() || ctx.rejection == 0) {
    __builtin_trap();
  }
  return 0;
}
