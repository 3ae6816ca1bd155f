// A small XML tag reader: walks a text buffer element by element and reports each start tag,
// attribute, text run and end tag to four callbacks (its user is the registration manager,
// which reads the registration-state bodies of NOTIFY requests with it).
//
// The input comes from the network, so the reader never reads past `length` (nor past a zero
// byte), refuses names, values and text runs of more than 999 characters, and refuses nesting
// deeper than OVX_XML_MAX_DEPTH levels; each refusal sets its own error code. Not supported
// (the parse fails): empty-element tags "/>", single-quoted values. Character and entity
// references reach the callbacks undecoded; a document-type declaration or CDATA section reads
// as a start tag. Callbacks already made are not undone on failure.
//
// It keeps no state of its own; the read position is the caller's integer.
#pragma once

#include <cstddef>

#include "ims/runtime/types.h"

inline constexpr std::size_t OVX_XML_MAX_ITEM_LEN = 999;
inline constexpr int OVX_XML_MAX_DEPTH = 16;
// Error codes of the limits (other failures leave the error-code slot to the callbacks).
inline constexpr ovx_u16 OVX_XML_ERR_TOO_DEEP = 301;
inline constexpr ovx_u16 OVX_XML_ERR_TOO_LONG = 302;

struct ovx_xml_callbacks_st {
  ovx_return_t (*start_tag)(void* ctx, const char* name, ovx_u16* ecode) = nullptr;
  ovx_return_t (*attrib)(void* ctx, const char* element, const char* name, const char* value,
                         ovx_u16* ecode) = nullptr;
  ovx_return_t (*tag_data)(void* ctx, const char* element, const char* text) = nullptr;
  ovx_return_t (*end_tag)(void* ctx, const char* name, ovx_u16* ecode) = nullptr;
};

// The context record handed to the parser: the callbacks and the caller's own data, which the
// callbacks receive as `ctx`.
struct ovx_xml_context_st {
  ovx_xml_callbacks_st cbks;
  void* user = nullptr;
};

// The text being read: bytes up to `length` (or an earlier zero byte).
struct ovx_xml_text_st {
  const char* data = nullptr;
  std::size_t length = 0;
};

ovx_return_t ovx_cmn_xml_parse_tags(const char* text, std::size_t length,
                                    ovx_xml_context_st* context, ovx_u16* ecode);
ovx_return_t ovx_cmn_xml_parse_tag(const ovx_xml_text_st& text, std::size_t* position,
                                   ovx_xml_context_st* context, ovx_u16* ecode, int depth = 0);
ovx_return_t ovx_cmn_xml_parse_attrs(const ovx_xml_text_st& text, std::size_t* position,
                                     const char* element, ovx_xml_context_st* context,
                                     ovx_u16* ecode);
ovx_return_t ovx_cmn_xml_skip_spaces(const ovx_xml_text_st& text, std::size_t* position);
ovx_return_t ovx_cmn_xml_read_name(const ovx_xml_text_st& text, std::size_t* position,
                                   char (&name)[OVX_XML_MAX_ITEM_LEN + 1], ovx_u16* ecode);
ovx_return_t ovx_cmn_xml_skip_past(const ovx_xml_text_st& text, std::size_t* position,
                                   const char* terminator);
