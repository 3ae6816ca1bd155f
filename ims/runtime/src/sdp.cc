/*
 * Allocates, finds, copies and frees the SDP blocks of media streams, along with the codec,
 * attribute and capability lists that go with them. A lookup goes from the current call through
 * its stream_sdp_map to a per-stream record, whose sdp array holds one block pointer per kind. The
 * stream setters fetch a block that way and copy into it, so the block has to exist beforehand.
 * Blocks are built by placement new in pool memory, which is why releasing one means running its
 * destructor first and returning the memory second.
 */
#include "ims/runtime/sdp.h"

#include <new>

#include "ims/runtime/dbm.h"

namespace {

// Release order used by ovx_cmn_free_all_stream_sdp. A kind left out of this array would keep its
// block when the map goes away.
constexpr ovx_u8 kFreeOrder[4] = {OVX_SDP_KIND_APPLIED, OVX_SDP_KIND_REMOTE,
                                  OVX_SDP_KIND_COMMITTED, OVX_SDP_KIND_LOCAL};

// Searches the current call only. The result is null when no call is current, when no node has
// this id, or when the node has no payload.
ovx_stream_sdp_st* find_stream(ovx_glb_pdb_st* glb, ovx_u32 stream_id) {
  auto* call = static_cast<ovx_call_ctx_st*>(glb->current_call_ctx);
  if (call == nullptr) return nullptr;
  ovx_internal_node_st* node = ovx_cmn_find_node(call->stream_sdp_map, &stream_id);
  return node == nullptr ? nullptr : static_cast<ovx_stream_sdp_st*>(node->payload);
}

// Copies everything, then drops attribute lines that bit_mask does not announce, so mask and lines
// agree in the copy.
ovx_codec_attrib_st copy_codec(const ovx_codec_attrib_st& c) {
  ovx_codec_attrib_st copy = c;
  if ((c.bit_mask & OVX_CODEC_ATTRIBS) == 0) copy.attribs.lines.clear();
  return copy;
}

}  // namespace

ovx_return_t ovx_cmn_alloc_internal_sdp(ovx_glb_pdb_st* glb, ovx_sdp_stream_st** sdp,
                                        ovx_u16* ecode) {
  // The pool hands out raw memory. The placement new below has to construct the members before any
  // caller assigns to them; if the pool has nothing, the caller gets null and OVX_FAILURE.
  void* block = ovx_cmn_memget(glb, sizeof(ovx_sdp_stream_st), 0, ecode);
  *sdp = block == nullptr ? nullptr : new (block) ovx_sdp_stream_st{};
  return *sdp == nullptr ? OVX_FAILURE : OVX_SUCCESS;
}

ovx_return_t ovx_cmn_fetch_stream_sdp(ovx_glb_pdb_st* glb, ovx_u32 stream_id, ovx_u8 kind,
                                      ovx_sdp_stream_st** sdp) {
  *sdp = nullptr;
  // Keeps kind - 1 inside the sdp array. The output is already null here, so a caller sees null
  // after each kind of failure.
  if (kind < OVX_SDP_KIND_REMOTE || kind > OVX_SDP_KIND_COMMITTED) return OVX_FAILURE;
  const ovx_stream_sdp_st* stream = find_stream(glb, stream_id);
  if (stream == nullptr) return OVX_FAILURE;
  *sdp = stream->sdp[kind - 1];
  // An empty slot counts as failure, because fetching does not create blocks. A block that is
  // returned still belongs to the stream record.
  return *sdp == nullptr ? OVX_FAILURE : OVX_SUCCESS;
}

ovx_return_t ovx_cmn_set_stream_codecs(ovx_glb_pdb_st* glb, ovx_u32 stream_id, ovx_u8 kind,
                                       const ovx_codec_list_st* source) {
  ovx_sdp_stream_st* sdp = nullptr;
  if (ovx_cmn_fetch_stream_sdp(glb, stream_id, kind, &sdp) != OVX_SUCCESS) return OVX_FAILURE;
  // This replaces the whole codec list; a null source empties it.
  return ovx_cmn_clone_codec_list(glb, &sdp->codecs, source);
}

ovx_return_t ovx_cmn_set_stream_media_params(ovx_glb_pdb_st* glb, ovx_u32 stream_id,
                                             ovx_u8 kind, const ovx_sdp_stream_st* source) {
  ovx_sdp_stream_st* sdp = nullptr;
  if (ovx_cmn_fetch_stream_sdp(glb, stream_id, kind, &sdp) != OVX_SUCCESS) return OVX_FAILURE;
  return ovx_cmn_copy_media_params(glb, sdp, source);
}

// Merges rather than replaces: rtp and stream_value are always taken over, while each optional
// group is copied only if the source's bit_mask announces it. A group the source lacks keeps its
// old value and its bit in dest. Codecs are not touched here.
ovx_return_t ovx_cmn_copy_media_params(ovx_glb_pdb_st* glb, ovx_sdp_stream_st* dest,
                                       const ovx_sdp_stream_st* source) {
  if (dest == nullptr || source == nullptr) return OVX_FAILURE;
  dest->rtp = source->rtp;
  dest->stream_value = source->stream_value;
  if ((source->bit_mask & OVX_SDP_MEDIA_PARAMS) != 0) {
    dest->audio = source->audio;
    dest->video = source->video;
    dest->bit_mask |= OVX_SDP_MEDIA_PARAMS;
  }
  if ((source->bit_mask & OVX_SDP_RTCP_ADDR) != 0) {
    dest->rtcp = source->rtcp;
    dest->bit_mask |= OVX_SDP_RTCP_ADDR;
  }
  if ((source->bit_mask & OVX_SDP_ATTRIBS) != 0) {
    // Exists only to satisfy the parameter list; the clone does not write to it.
    ovx_u16 ecode = 0;
    (void)ovx_cmn_clone_attrib_list(glb, &dest->attribs, &source->attribs, &ecode);
    dest->bit_mask |= OVX_SDP_ATTRIBS;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_clone_codec_list(ovx_glb_pdb_st*, ovx_codec_list_st* dest,
                                      const ovx_codec_list_st* source) {
  if (dest == nullptr) return OVX_FAILURE;
  // Has to come before the clear below, which would otherwise empty the source as well when both
  // are the same list.
  if (source == dest) return OVX_SUCCESS;
  dest->codecs.clear();
  if (source == nullptr) return OVX_SUCCESS;
  dest->codecs.reserve(source->codecs.size());
  for (const ovx_codec_attrib_st& c : source->codecs) dest->codecs.push_back(copy_codec(c));
  return OVX_SUCCESS;
}

// Follows the same rules as the codec list clone: copying onto itself changes nothing, and a null
// source leaves dest empty.
ovx_return_t ovx_cmn_clone_attrib_list(ovx_glb_pdb_st*, ovx_encoded_attrib_list_st* dest,
                                       const ovx_encoded_attrib_list_st* source, ovx_u16*) {
  if (dest == nullptr) return OVX_FAILURE;
  if (source == dest) return OVX_SUCCESS;
  dest->lines.clear();
  if (source != nullptr) dest->lines = source->lines;
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_clone_stream_codec_info(ovx_glb_pdb_st* glb, ovx_stream_capab_st* out,
                                             const ovx_stream_capab_st* source) {
  if (out == nullptr || source == nullptr) return OVX_FAILURE;
  // The result is assembled in a local and moved out at the end, so out may be the same object as
  // source. Codecs or attributes whose bit is not set end up empty in out, whatever it held
  // before.
  ovx_stream_capab_st copy;
  copy.bit_mask = source->bit_mask;
  copy.stream_id = source->stream_id;
  copy.stream_type = source->stream_type;
  copy.audio = source->audio;
  copy.video = source->video;
  if ((source->bit_mask & OVX_CAPAB_CODECS) != 0) {
    (void)ovx_cmn_clone_codec_list(glb, &copy.codecs, &source->codecs);
  }
  if ((source->bit_mask & OVX_CAPAB_ATTRIBS) != 0) copy.attribs = source->attribs;
  *out = std::move(copy);
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_clone_stream_codec_list(ovx_glb_pdb_st* glb, ovx_stream_capab_list_st* dest,
                                             const ovx_stream_capab_list_st* source) {
  // Only an empty dest is accepted, so existing streams are neither merged nor overwritten.
  if (dest == nullptr || source == nullptr || dest == source || !dest->streams.empty()) {
    return OVX_FAILURE;
  }
  // Sized up front so that each element can be filled in place. Both pointers passed to the clone
  // are then non-null, which is why its result can be ignored.
  std::vector<ovx_stream_capab_st> streams(source->streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    (void)ovx_cmn_clone_stream_codec_info(glb, &streams[i], &source->streams[i]);
  }
  dest->streams = std::move(streams);
  return OVX_SUCCESS;
}

// The first match wins if an id occurs twice. The pointer refers into the vector, so it becomes
// invalid once streams is cleared or reallocated.
ovx_stream_capab_st* ovx_cmn_find_stream_node(ovx_stream_capab_list_st* list, ovx_u8 stream_id) {
  if (list == nullptr) return nullptr;
  for (ovx_stream_capab_st& s : list->streams) {
    if (s.stream_id == stream_id) return &s;
  }
  return nullptr;
}

ovx_return_t ovx_cmn_free_codec_attrib_list(ovx_glb_pdb_st*, ovx_codec_list_st* list, ovx_u16*) {
  if (list != nullptr) list->codecs.clear();
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_free_internal_sdp(ovx_glb_pdb_st* glb, ovx_sdp_stream_st** sdp,
                                       ovx_u16* ecode) {
  if (sdp == nullptr || *sdp == nullptr) return OVX_SUCCESS;
  // The caller's pointer is cleared before the block is torn down, so a second call with the same
  // variable ends at the check above.
  ovx_sdp_stream_st* block = *sdp;
  *sdp = nullptr;
  // The pool takes back bare memory, so storage owned by the block's members must be released
  // here.
  block->~ovx_sdp_stream_st();
  return ovx_dbm_ret_mem_to_pool(glb, 0, block, ecode);
}

// For maps whose payload is a per-stream record. The blocks have to go before the nodes, because
// they are reached only through the node payloads.
ovx_return_t ovx_cmn_free_all_stream_sdp(ovx_glb_pdb_st* glb, ovx_internal_node_st** map,
                                         ovx_u16* ecode) {
  if (map == nullptr) return OVX_SUCCESS;
  for (ovx_internal_node_st* n = *map; n != nullptr; n = n->next) {
    auto* stream = static_cast<ovx_stream_sdp_st*>(n->payload);
    if (stream == nullptr) continue;
    // Passing the slot's address lets the callee null it; empty slots are skipped there.
    for (ovx_u8 kind : kFreeOrder) (void)ovx_cmn_free_internal_sdp(glb, &stream->sdp[kind - 1], ecode);
  }
  (void)ovx_cmn_free_internal_list(glb, map, 0);
  return OVX_SUCCESS;
}

// For maps whose payload is the SDP block itself, with no record in between.
ovx_return_t ovx_cmn_free_stream_sdp_map(ovx_glb_pdb_st* glb, ovx_internal_node_st** map,
                                         ovx_u16* ecode) {
  if (map == nullptr) return OVX_SUCCESS;
  for (ovx_internal_node_st* n = *map; n != nullptr; n = n->next) {
    auto* sdp = static_cast<ovx_sdp_stream_st*>(n->payload);
    (void)ovx_cmn_free_internal_sdp(glb, &sdp, ecode);
    // The call above nulled only the local copy, so without this line the node would still point
    // at returned memory while the list is being freed.
    n->payload = nullptr;
  }
  (void)ovx_cmn_free_internal_list(glb, map, 0);
  return OVX_SUCCESS;
}

// For lists whose payload is an entry holding a block pointer. Only the block is released in the
// loop; the entry stays attached to its node.
ovx_return_t ovx_cmn_free_stream_sdp_list(ovx_glb_pdb_st* glb, ovx_internal_node_st** list,
                                          ovx_u16* ecode) {
  if (list == nullptr) return OVX_SUCCESS;
  for (ovx_internal_node_st* n = *list; n != nullptr; n = n->next) {
    auto* entry = static_cast<ovx_stream_sdp_entry_st*>(n->payload);
    if (entry != nullptr) (void)ovx_cmn_free_internal_sdp(glb, &entry->sdp, ecode);
  }
  (void)ovx_cmn_free_internal_list(glb, list, 0);
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_free_media_stream_list(ovx_glb_pdb_st* glb, ovx_internal_node_st** list) {
  if (list == nullptr) return OVX_SUCCESS;
  ovx_u16 ecode = 0;
  for (ovx_internal_node_st* n = *list; n != nullptr; n = n->next) {
    auto* stream = static_cast<ovx_stream_capab_st*>(n->payload);
    if (stream == nullptr) continue;
    // Detached first, so that the list release below does not meet a payload that is already
    // destroyed.
    n->payload = nullptr;
    stream->~ovx_stream_capab_st();
    (void)ovx_cmn_memfree(glb, stream, 0, &ecode);
  }
  (void)ovx_cmn_free_internal_list(glb, list, 0);
  return OVX_SUCCESS;
}

// Clearing the vector also destroys the codec and attribute lists inside each stream; the list
// object itself stays with the caller.
ovx_return_t ovx_cmn_free_codec_list(ovx_glb_pdb_st*, ovx_stream_capab_list_st* list) {
  if (list != nullptr) list->streams.clear();
  return OVX_SUCCESS;
}
