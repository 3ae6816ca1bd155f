/*
 * Walks XML text held in memory once, front to back, and hands names, attributes and character
 * data to the caller's callbacks without building a tree. ovx_cmn_xml_parse_tags loops over the
 * top-level elements, and ovx_cmn_xml_parse_tag handles one element and calls itself for children.
 * They share *position, which the helpers move past what they accept, so a step begins where the
 * last one stopped. An element yields start_tag, its attributes, then text and children in
 * document order, then end_tag. Any failure ends the whole parse, and callbacks already made are
 * not undone.
 */
#include "ims/runtime/xml.h"

#include <cstring>

#include "ims/runtime/log.h"

namespace {

// The text ends at `length` or at the first zero byte.
char at(const ovx_xml_text_st& t, std::size_t pos) { return pos < t.length ? t.data[pos] : '\0'; }

// Needs no length check: past the end at() gives a zero byte, which differs from the next
// character of s and stops the loop.
bool starts_with(const ovx_xml_text_st& t, std::size_t pos, const char* s) {
  for (std::size_t i = 0; s[i] != '\0'; ++i) {
    if (at(t, pos + i) != s[i]) return false;
  }
  return true;
}

// Backspace (8) counts as blank beside tab, line feed, carriage return and space; vertical tab and
// form feed do not.
bool is_blank(char c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

void fail_line(const char* line) {
  ovx_port_print_timestamp();
  ovx_port_print_log(line);
}

// Shared by the name, attribute and text loops, which call it before storing a character that
// would take the place of the closing zero byte.
ovx_return_t too_long(ovx_u16* ecode) {
  fail_line("ovx_cmn_xml_parse_tag(): XML item longer than 999 characters\n");
  if (ecode != nullptr) *ecode = OVX_XML_ERR_TOO_LONG;
  return OVX_FAILURE;
}

}  // namespace

ovx_return_t ovx_cmn_xml_skip_spaces(const ovx_xml_text_st& text, std::size_t* position) {
  while (is_blank(at(text, *position))) ++*position;
  return OVX_SUCCESS;
}

// Leaves *position on the delimiter, so the caller can still tell '>' from a blank. A backslash
// also ends a name.
ovx_return_t ovx_cmn_xml_read_name(const ovx_xml_text_st& text, std::size_t* position,
                                   char (&name)[OVX_XML_MAX_ITEM_LEN + 1], ovx_u16* ecode) {
  std::size_t n = 0;
  for (char c = at(text, *position); c != '\0' && !is_blank(c) && c != '<' && c != '>' && c != '\\';
       c = at(text, *position)) {
    if (n == OVX_XML_MAX_ITEM_LEN) return too_long(ecode);
    name[n++] = c;
    ++*position;
  }
  name[n] = '\0';
  return OVX_SUCCESS;
}

// For "<?xml?>" at position 0 the search starts at 1, finds "?>" at 5 and sets *position to 7. If
// the terminator is missing, *position stays put.
ovx_return_t ovx_cmn_xml_skip_past(const ovx_xml_text_st& text, std::size_t* position,
                                   const char* terminator) {
  for (std::size_t p = *position + 1; at(text, p) != '\0'; ++p) {
    if (starts_with(text, p, terminator)) {
      *position = p + std::strlen(terminator);
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

// Leaves *position on the closing '>', which the loop in ovx_cmn_xml_parse_tag steps over. For
// id="7"> the callback gets id and 7. Both buffers are reused for the next attribute, so a
// callback must copy what it wants to keep.
ovx_return_t ovx_cmn_xml_parse_attrs(const ovx_xml_text_st& text, std::size_t* position,
                                     const char* element, ovx_xml_context_st* context,
                                     ovx_u16* ecode) {
  char name[OVX_XML_MAX_ITEM_LEN + 1];
  char value[OVX_XML_MAX_ITEM_LEN + 1];
  ovx_cmn_xml_skip_spaces(text, position);
  while (at(text, *position) != '>') {
    std::size_t n = 0;
    for (char c = at(text, *position); c != '='; c = at(text, *position)) {
      if (c == '\0' || c == '<' || c == '>') {
        fail_line("ovx_cmn_xml_parse_tag():XML invalid syntax -- = or > expected\n");
        return OVX_FAILURE;
      }
      if (n == OVX_XML_MAX_ITEM_LEN) return too_long(ecode);
      name[n++] = c;
      ++*position;
    }
    name[n] = '\0';
    ++*position;
    ovx_cmn_xml_skip_spaces(text, position);
    if (at(text, *position) != '"') {
      fail_line("ovx_cmn_xml_parse_tag():XML invalid syntax -- \" expected\n");
      return OVX_FAILURE;
    }
    ++*position;
    n = 0;
    for (char c = at(text, *position); c != '"'; c = at(text, *position)) {
      if (c == '\0' || c == '<' || c == '>') {
        fail_line("ovx_cmn_xml_parse_tag():XML invalid syntax -- > or \" expected\n");
        return OVX_FAILURE;
      }
      if (n == OVX_XML_MAX_ITEM_LEN) return too_long(ecode);
      value[n++] = c;
      ++*position;
    }
    value[n] = '\0';
    ++*position;
    ovx_cmn_xml_skip_spaces(text, position);
    if (context->cbks.attrib != nullptr &&
        context->cbks.attrib(context->user, element, name, value, ecode) == OVX_FAILURE) {
      return OVX_FAILURE;
    }
  }
  ovx_cmn_xml_skip_spaces(text, position);
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_xml_parse_tag(const ovx_xml_text_st& text, std::size_t* position,
                                   ovx_xml_context_st* context, ovx_u16* ecode, int depth) {
  static constexpr const char* kInvalidEnd =
      "ovx_cmn_xml_parse_tag()XML invalid syntax--invalid end tag expecting node-name\n";
  // Bounds the recursion, since a level keeps three item-sized buffers on the stack.
  if (depth >= OVX_XML_MAX_DEPTH) {
    fail_line("ovx_cmn_xml_parse_tag(): XML nested too deep\n");
    if (ecode != nullptr) *ecode = OVX_XML_ERR_TOO_DEEP;
    return OVX_FAILURE;
  }
  ovx_cmn_xml_skip_spaces(text, position);
  if (starts_with(text, *position, "<?") && !ovx_cmn_xml_skip_past(text, position, "?>")) {
    fail_line("ovx_cmn_xml_parse_tag(): ?> not found\n");
    return OVX_FAILURE;
  }
  if (starts_with(text, *position, "<!--") && !ovx_cmn_xml_skip_past(text, position, "-->")) {
    fail_line("ovx_cmn_xml_parse_tag(): \"-->\" not found\n");
    return OVX_FAILURE;
  }
  if (starts_with(text, *position, "</")) {
    fail_line("ovx_cmn_xml_parse_tag(): XML invalid syntax--Improper Close tag\n\n");
    return OVX_FAILURE;
  }
  // Not an error: after "<?xml?>" and a line break there is no '<' yet, so the caller's loop skips
  // the blank and calls again.
  if (at(text, *position) != '<') return OVX_SUCCESS;

  char name[OVX_XML_MAX_ITEM_LEN + 1];
  ++*position;
  ovx_cmn_xml_skip_spaces(text, position);
  if (ovx_cmn_xml_read_name(text, position, name, ecode) == OVX_FAILURE) return OVX_FAILURE;
  const ovx_xml_callbacks_st& cb = context->cbks;
  if (cb.start_tag != nullptr && cb.start_tag(context->user, name, ecode) == OVX_FAILURE) {
    return OVX_FAILURE;
  }
  ovx_cmn_xml_skip_spaces(text, position);
  if (at(text, *position) != '>' &&
      ovx_cmn_xml_parse_attrs(text, position, name, context, ecode) == OVX_FAILURE) {
    return OVX_FAILURE;
  }
  const std::size_t name_len = std::strlen(name);
  // The four extra bytes hold "</", '>' and the zero byte. Including '>' keeps </ab> from matching
  // element a.
  char end_tag[OVX_XML_MAX_ITEM_LEN + 4] = "</";
  std::memcpy(end_tag + 2, name, name_len);
  end_tag[name_len + 2] = '>';
  end_tag[name_len + 3] = '\0';
  char run[OVX_XML_MAX_ITEM_LEN + 1];
  for (;;) {
    ovx_cmn_xml_skip_spaces(text, position);
    // The element's own end tag must be tested before any other "</", and both before a plain '<',
    // which would start a child.
    if (starts_with(text, *position, end_tag)) {
      *position += name_len + 3;
      return cb.end_tag == nullptr ? OVX_SUCCESS : cb.end_tag(context->user, name, ecode);
    }
    if (starts_with(text, *position, "</")) {
      fail_line(kInvalidEnd);
      return OVX_FAILURE;
    }
    if (at(text, *position) == '<') {
      if (ovx_cmn_xml_parse_tag(text, position, context, ecode, depth + 1) == OVX_FAILURE) {
        return OVX_FAILURE;
      }
      continue;
    }
    if (at(text, *position) == '>') ++*position;
    std::size_t n = 0;
    std::size_t p = *position;
    for (; at(text, p) != '<'; ++p) {
      if (at(text, p) == '\0') {
        fail_line(kInvalidEnd);
        return OVX_FAILURE;
      }
      if (n == OVX_XML_MAX_ITEM_LEN) return too_long(ecode);
      run[n++] = at(text, p);
    }
    // An empty run means the '>' was just passed and '<' follows, so the next round takes another
    // branch and the loop still advances.
    if (n == 0) continue;
    while (n > 0 && run[n - 1] == ' ') --n;
    // For "<a> hi </a>" the run " hi " becomes " hi", and the trailing space is left for the skip
    // at the top of the loop.
    run[n] = '\0';
    *position += n;
    if (n == 0) continue;
    if (cb.tag_data != nullptr && cb.tag_data(context->user, name, run) == OVX_FAILURE) {
      return OVX_FAILURE;
    }
  }
}

ovx_return_t ovx_cmn_xml_parse_tags(const char* text, std::size_t length,
                                    ovx_xml_context_st* context, ovx_u16* ecode) {
  // Tested before the pointers, so a zero length succeeds even with a null text or context.
  if (length == 0) return OVX_SUCCESS;
  if (text == nullptr || context == nullptr) return OVX_FAILURE;
  const ovx_xml_text_st t{text, length};
  std::size_t position = 0;
  for (;;) {
    ovx_cmn_xml_skip_spaces(t, &position);
    if (at(t, position) == '\0') return OVX_SUCCESS;
    if (at(t, position) != '<') return OVX_FAILURE;
    if (ovx_cmn_xml_parse_tag(t, &position, context, ecode) == OVX_FAILURE) return OVX_FAILURE;
  }
}
