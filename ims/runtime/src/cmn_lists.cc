/*
 * Releases, copies, splits and filters the header, tag, string and message body lists carried by
 * API records. The entries live in standard containers, so releasing means clearing and cloning
 * means assigning; the glb and ecode parameters play no part in that. Extracting headers by name
 * moves their values into a string list and then splits it at commas through
 * ovx_cmn_split_string_list.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "ims/runtime/cmn.h"

namespace {

// An empty source leaves dest as it was instead of clearing it: a dest with two entries still has
// two afterwards. Start with an empty dest where an exact copy is needed.
template <typename Vector>
ovx_return_t clone_entries(const Vector& source, Vector* dest) {
  if (dest == nullptr) return OVX_FAILURE;
  if (source.empty() || &source == dest) return OVX_SUCCESS;
  *dest = source;
  return OVX_SUCCESS;
}

}  // namespace

// A null list is accepted. The list object itself stays usable and still belongs to its owner.
ovx_return_t ovx_cmn_free_header_list(ovx_glb_pdb_st*, ovx_header_list_st* list, ovx_u16*) {
  if (list != nullptr) list->headers.clear();
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_free_tag_list(ovx_glb_pdb_st*, ovx_tag_list_st* list, ovx_u16*) {
  if (list != nullptr) list->tags.clear();
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_free_string_list(ovx_glb_pdb_st*, ovx_string_list_st* list, ovx_u16*) {
  if (list != nullptr) list->strings.clear();
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_free_msg_body_list(ovx_glb_pdb_st*, ovx_msg_body_list_st* list, ovx_u16*) {
  if (list != nullptr) list->bodies.clear();
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_clone_header_list(ovx_glb_pdb_st*, const ovx_header_list_st* source,
                                       ovx_header_list_st* dest, ovx_u16*) {
  if (source == nullptr || dest == nullptr) return OVX_FAILURE;
  return clone_entries(source->headers, &dest->headers);
}

ovx_return_t ovx_cmn_clone_tag_list(ovx_glb_pdb_st*, const ovx_tag_list_st* source,
                                    ovx_tag_list_st* dest, ovx_u16*) {
  if (source == nullptr || dest == nullptr) return OVX_FAILURE;
  return clone_entries(source->tags, &dest->tags);
}

ovx_return_t ovx_cmn_clone_string_list(ovx_glb_pdb_st*, const ovx_string_list_st* source,
                                       ovx_string_list_st* dest, ovx_u16*) {
  if (source == nullptr || dest == nullptr) return OVX_FAILURE;
  return clone_entries(source->strings, &dest->strings);
}

ovx_return_t ovx_cmn_clone_msg_body_list(ovx_glb_pdb_st*, const ovx_msg_body_list_st* source,
                                         ovx_msg_body_list_st* dest, ovx_u16*) {
  if (source == nullptr || dest == nullptr) return OVX_FAILURE;
  // Without bodies the content type is not copied either, and dest keeps its old one.
  if (source->bodies.empty() || source == dest) return OVX_SUCCESS;
  dest->content_type = source->content_type;
  dest->bodies = source->bodies;
  return OVX_SUCCESS;
}

// Replaces each string by its comma-separated parts, in order. Parts are not trimmed and empty
// ones are kept: "a, b,,c" gives "a", " b", "" and "c", and an empty string stays one empty entry.
ovx_return_t ovx_cmn_split_string_list(ovx_glb_pdb_st*, ovx_string_list_st* list) {
  if (list == nullptr) return OVX_FAILURE;
  // The parts are collected in a separate vector, since inserting into the list during the loop
  // would invalidate its iterators.
  std::vector<ovx_string_st> split;
  split.reserve(list->strings.size());
  for (const ovx_string_st& s : list->strings) {
    std::size_t start = 0;
    for (std::size_t comma; (comma = s.text.find(',', start)) != std::string::npos;
         start = comma + 1) {
      split.push_back({s.text.substr(start, comma - start)});
    }
    // Adds the rest after the last comma, or the whole string if it has none.
    split.push_back({s.text.substr(start)});
  }
  list->strings = std::move(split);
  return OVX_SUCCESS;
}

// Takes the matching headers out of list and leaves their values, split at commas, in out. Names
// are compared case-sensitively. Previous contents of out are lost, and no match gives an empty
// out with success.
ovx_return_t ovx_cmn_extract_hdrs_by_name(ovx_glb_pdb_st* glb, ovx_header_list_st* list,
                                          const char* name, ovx_string_list_st* out) {
  if (list == nullptr || name == nullptr || out == nullptr) return OVX_FAILURE;
  out->strings.clear();
  auto& headers = list->headers;
  // The predicate is true for headers that stay, so the matches gather at the end. The stable form
  // keeps the original order in both groups.
  const auto moved = std::stable_partition(headers.begin(), headers.end(),
                                           [&](const ovx_header_st& h) { return h.name.text != name; });
  // The values are moved out, so the erase below must follow to drop the emptied headers.
  for (auto i = moved; i != headers.end(); ++i) out->strings.push_back(std::move(i->value));
  headers.erase(moved, headers.end());
  return ovx_cmn_split_string_list(glb, out);
}
