// Stream SDP utilities: find, replace, copy and free the SDP records that call control, the
// media-manager interface and the SIP stack adapter keep per media stream. They work on the
// codec's in-memory media records (`ovx_sdp_stream_st`, `ovx_codec_list_st`,
// `ovx_stream_capab_st`, `ovx_encoded_attrib_list_st`) and the keyed lists of ims/runtime/cmn.h.
// SDP records live in pool-0 blocks and are returned through the database manager.
#pragma once

#include "ims/runtime/cmn.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

// Kinds of SDP kept per stream.
inline constexpr ovx_u8 OVX_SDP_KIND_REMOTE = 1;
inline constexpr ovx_u8 OVX_SDP_KIND_LOCAL = 2;
inline constexpr ovx_u8 OVX_SDP_KIND_APPLIED = 3;
inline constexpr ovx_u8 OVX_SDP_KIND_COMMITTED = 4;

// Payload of the call context's stream SDP map: one SDP per kind (index kind - 1), each may be
// null.
struct ovx_stream_sdp_st {
  ovx_sdp_stream_st* sdp[4] = {};
};

// Entry of a stream SDP list: the stream id and the SDP it holds.
struct ovx_stream_sdp_entry_st {
  ovx_u32 stream_id = 0;
  ovx_sdp_stream_st* sdp = nullptr;
};

// A new empty SDP record in a pool-0 block; 0 (ecode set) when no block is free.
ovx_return_t ovx_cmn_alloc_internal_sdp(ovx_glb_pdb_st* glb_pdb, ovx_sdp_stream_st** sdp,
                                        ovx_u16* ecode);

// The current call context's SDP of that kind for the stream; 0 and null when the stream is
// absent, the kind is not 1 to 4 or that SDP is null.
ovx_return_t ovx_cmn_fetch_stream_sdp(ovx_glb_pdb_st* glb_pdb, ovx_u32 stream_id, ovx_u8 kind,
                                      ovx_sdp_stream_st** sdp);
// Replaces the codec list of that SDP by a copy of the source; 0 when the SDP is absent.
ovx_return_t ovx_cmn_set_stream_codecs(ovx_glb_pdb_st* glb_pdb, ovx_u32 stream_id, ovx_u8 kind,
                                       const ovx_codec_list_st* source);
// Copies the transport and media part of the source into that SDP; 0 when it is absent.
ovx_return_t ovx_cmn_set_stream_media_params(ovx_glb_pdb_st* glb_pdb, ovx_u32 stream_id,
                                             ovx_u8 kind, const ovx_sdp_stream_st* source);
// RTP address and stream value always; media parameters, RTCP address and attribute lines
// each only when the source has its bit, which is then set in the destination. Codecs are
// left alone.
ovx_return_t ovx_cmn_copy_media_params(ovx_glb_pdb_st* glb_pdb, ovx_sdp_stream_st* dest,
                                       const ovx_sdp_stream_st* source);
// Replaces the destination by a copy of the source codecs; a codec's attribute lines are
// copied only when its 0x04 bit is set.
ovx_return_t ovx_cmn_clone_codec_list(ovx_glb_pdb_st* glb_pdb, ovx_codec_list_st* dest,
                                      const ovx_codec_list_st* source);
ovx_return_t ovx_cmn_clone_attrib_list(ovx_glb_pdb_st* glb_pdb, ovx_encoded_attrib_list_st* dest,
                                       const ovx_encoded_attrib_list_st* source, ovx_u16* ecode);
// A fresh copy of the stream capability: bit mask, id, type and media parameters, the codecs
// when 0x01 and the attribute lines when 0x04. The one-byte setting is not carried (0).
ovx_return_t ovx_cmn_clone_stream_codec_info(ovx_glb_pdb_st* glb_pdb, ovx_stream_capab_st* out,
                                             const ovx_stream_capab_st* source);
// Copies every stream capability into an empty destination; 0 (both unchanged) otherwise.
ovx_return_t ovx_cmn_clone_stream_codec_list(ovx_glb_pdb_st* glb_pdb,
                                             ovx_stream_capab_list_st* dest,
                                             const ovx_stream_capab_list_st* source);
ovx_stream_capab_st* ovx_cmn_find_stream_node(ovx_stream_capab_list_st* list, ovx_u8 stream_id);

ovx_return_t ovx_cmn_free_codec_attrib_list(ovx_glb_pdb_st* glb_pdb, ovx_codec_list_st* list,
                                            ovx_u16* ecode);
// Frees the SDP record and sets the pointer to null; a null SDP is success.
ovx_return_t ovx_cmn_free_internal_sdp(ovx_glb_pdb_st* glb_pdb, ovx_sdp_stream_st** sdp,
                                       ovx_u16* ecode);
// The call context's map: every stream's four SDPs, then the map itself.
ovx_return_t ovx_cmn_free_all_stream_sdp(ovx_glb_pdb_st* glb_pdb, ovx_internal_node_st** map,
                                         ovx_u16* ecode);
// A keyed list whose payloads are SDP records.
ovx_return_t ovx_cmn_free_stream_sdp_map(ovx_glb_pdb_st* glb_pdb, ovx_internal_node_st** map,
                                         ovx_u16* ecode);
// A keyed list of `ovx_stream_sdp_entry_st` payloads: each entry's SDP, then the list.
ovx_return_t ovx_cmn_free_stream_sdp_list(ovx_glb_pdb_st* glb_pdb, ovx_internal_node_st** list,
                                          ovx_u16* ecode);
// A keyed list of stream capability records in pool-0 blocks.
ovx_return_t ovx_cmn_free_media_stream_list(ovx_glb_pdb_st* glb_pdb,
                                            ovx_internal_node_st** list);
ovx_return_t ovx_cmn_free_codec_list(ovx_glb_pdb_st* glb_pdb, ovx_stream_capab_list_st* list);
