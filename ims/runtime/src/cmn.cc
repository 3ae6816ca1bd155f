/*
 * Helpers shared by the runtime's modules. The memory and timer wrappers find the port context
 * through glb, call the port layer and raise a coded error when that call fails. Two kinds of
 * singly linked list are built on those wrappers, so their nodes must be released through the
 * matching free function. Further helpers convert and classify addresses, look up parameters, and
 * answer readiness questions from the configuration record in glb's module data. Outgoing messages
 * pass through one process-wide sender that has to be registered first.
 */
#include "ims/runtime/cmn.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ims/runtime/cfg.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/port_string.h"
#include "ims/runtime/printers.h"
#include "ims/runtime/report.h"

namespace {

// A missing glb or glb_data becomes a null context, which the wrappers below pass on to the port
// layer instead of stopping.
ovx_port_context_st* port_of(ovx_glb_pdb_st* glb) {
  return glb == nullptr || glb->glb_data == nullptr ? nullptr : glb->glb_data->port_ctx;
}

// As a function-local static the pointer is constructed on first use, so registering a sender
// during another file's static initialisation works too.
std::atomic<ovx_send_fn>& sender() {
  static std::atomic<ovx_send_fn> s{nullptr};
  return s;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

void* ovx_cmn_memget(ovx_glb_pdb_st* glb, std::size_t size, ovx_u16 pool_type, ovx_u16* ecode) {
  void* block = ovx_port_memget(port_of(glb), size, pool_type, ecode);
  if (block == nullptr) ovx_cmn_raise_error(glb, ecode, OVX_ERR_MEM_ALLOC, nullptr);
  return block;
}

// A failed release is raised as well as returned, so list code that discards the result still
// passes the failure to ovx_cmn_raise_error.
ovx_return_t ovx_cmn_memfree(ovx_glb_pdb_st* glb, void* block, ovx_u16 pool_type, ovx_u16* ecode) {
  if (ovx_port_memfree(port_of(glb), block, pool_type, ecode) == OVX_SUCCESS) return OVX_SUCCESS;
  ovx_cmn_raise_error(glb, ecode, OVX_ERR_MEM_FREE, nullptr);
  return OVX_FAILURE;
}

// Needs no port context, so it can be called before glb exists. With a null glb no error is
// raised, and the caller has only the null result and ecode to go by.
void* ovx_cmn_heap_memget(ovx_glb_pdb_st* glb, std::size_t size, ovx_u16* ecode) {
  void* block = ovx_port_static_memget(size, ecode);
  if (block == nullptr && glb != nullptr) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_MEM_ALLOC, nullptr);
  }
  return block;
}

ovx_return_t ovx_cmn_heap_memfree(ovx_glb_pdb_st* glb, void* block, ovx_u16* ecode) {
  if (ovx_port_static_memfree(block, ecode) == OVX_SUCCESS) return OVX_SUCCESS;
  ovx_cmn_raise_error(glb, ecode, OVX_ERR_MEM_FREE, nullptr);
  return OVX_FAILURE;
}

ovx_return_t ovx_cmn_start_timer(ovx_glb_pdb_st* glb, ovx_timer_data_st* data,
                                 ovx_u32 duration_ms, ovx_u32* timer_id, ovx_u16* ecode) {
  if (ovx_port_start_timer(port_of(glb), data, duration_ms, timer_id, ecode) == OVX_SUCCESS) {
    return OVX_SUCCESS;
  }
  ovx_cmn_raise_error(glb, ecode, OVX_ERR_TIMER_START, nullptr);
  return OVX_FAILURE;
}

ovx_return_t ovx_cmn_stop_timer(ovx_glb_pdb_st* glb, ovx_u32 timer_id, ovx_u16* ecode) {
  if (ovx_port_stop_timer(port_of(glb), timer_id) == OVX_SUCCESS) return OVX_SUCCESS;
  ovx_cmn_raise_error(glb, ecode, OVX_ERR_TIMER_STOP, nullptr);
  return OVX_FAILURE;
}

void ovx_cmn_set_sender(ovx_send_fn s) { sender().store(s); }

// Success says nothing about delivery: the sender's own result is dropped, and without a
// registered sender the message is only printed.
ovx_return_t ovx_cmn_send_to_external(ovx_glb_pdb_st* glb, ovx_api_header_st* msg, ovx_u16*) {
  ovx_port_print_api_header(msg);
  // One load serves both the test and the call, so a concurrent ovx_cmn_set_sender cannot change
  // the pointer in between.
  if (const ovx_send_fn send = sender().load()) (void)send(port_of(glb), msg);
  return OVX_SUCCESS;
}

// Appends at the tail and stores the payload pointer without copying it. ovx_cmn_free_list later
// releases the payload too, so it must come from the pool type that is passed there. Duplicates
// are not checked.
ovx_return_t ovx_cmn_add_node_to_list(ovx_glb_pdb_st* glb, ovx_list_node_st** head,
                                      void* payload) {
  ovx_u16 ecode = 0;
  auto* node = static_cast<ovx_list_node_st*>(ovx_cmn_memget(glb, sizeof(ovx_list_node_st), 0, &ecode));
  if (node == nullptr) return OVX_FAILURE;
  node->payload = payload;
  // link holds the address of a pointer, first the head and then each next field, so an empty list
  // needs no special case. The new node's next is not written here; the end of the list relies on
  // the block arriving zeroed.
  ovx_list_node_st** link = head;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return OVX_SUCCESS;
}

// Both keys must point to at least four readable bytes. Copying them out avoids any demand on
// their alignment.
ovx_return_t ovx_cmn_match_u32_key(const ovx_internal_node_st* node, const void* key) {
  ovx_u32 a = 0, b = 0;
  std::memcpy(&a, node->key, sizeof a);
  std::memcpy(&b, key, sizeof b);
  return a == b ? OVX_SUCCESS : OVX_FAILURE;
}

// The matcher decides how the key is held. With one, the caller's pointer is stored as it is and
// must stay valid while the node lives; without one, four bytes are copied into a block of the
// node's own and compared as a u32. ovx_cmn_free_internal_list releases the key from pool 0 in
// both cases, so a key passed with a matcher is handed over to the list.
ovx_return_t ovx_cmn_add_node_to_internal_list(ovx_glb_pdb_st* glb, ovx_internal_node_st** head,
                                               void* payload, void* key, ovx_match_fn match) {
  ovx_u16 ecode = 0;
  auto* node = static_cast<ovx_internal_node_st*>(
      ovx_cmn_memget(glb, sizeof(ovx_internal_node_st), 0, &ecode));
  if (node == nullptr) return OVX_FAILURE;
  node->payload = payload;
  if (match != nullptr) {
    node->key = key;
    node->match = match;
  } else {
    node->key = ovx_cmn_memget(glb, sizeof(ovx_u32), 0, &ecode);
    // The node is not linked yet, so nothing else could release it after this return.
    if (node->key == nullptr) {
      (void)ovx_cmn_memfree(glb, node, 0, &ecode);
      return OVX_FAILURE;
    }
    std::memcpy(node->key, key, sizeof(ovx_u32));
    node->match = ovx_cmn_match_u32_key;
  }
  ovx_internal_node_st** link = head;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return OVX_SUCCESS;
}

// Returns the first match in insertion order, so a later node with an equal key stays hidden. Each
// node is compared by its own matcher, and key must have the form which that matcher expects.
ovx_internal_node_st* ovx_cmn_find_node(ovx_internal_node_st* head, const void* key) {
  for (; head != nullptr; head = head->next) {
    if (head->match != nullptr && head->match(head, key) == OVX_SUCCESS) return head;
  }
  return nullptr;
}

// Payloads are released from pool_type, the nodes themselves from pool 0. The result is that of
// the last node's release; payload failures do not show in it, and an empty list returns
// OVX_FAILURE.
ovx_return_t ovx_cmn_free_list(ovx_glb_pdb_st* glb, ovx_list_node_st** head, ovx_u16 pool_type) {
  ovx_return_t result = OVX_FAILURE;
  ovx_u16 ecode = 0;
  for (ovx_list_node_st* n = *head; n != nullptr;) {
    // next has to be read before the node holding it is released.
    ovx_list_node_st* next = n->next;
    if (n->payload != nullptr) (void)ovx_cmn_memfree(glb, n->payload, pool_type, &ecode);
    result = ovx_cmn_memfree(glb, n, 0, &ecode);
    n = next;
  }
  *head = nullptr;
  return result;
}

// Works like ovx_cmn_free_list, including the failure result for an empty list, and also releases
// each node's key.
ovx_return_t ovx_cmn_free_internal_list(ovx_glb_pdb_st* glb, ovx_internal_node_st** head,
                                        ovx_u16 pool_type) {
  ovx_return_t result = OVX_FAILURE;
  ovx_u16 ecode = 0;
  for (ovx_internal_node_st* n = *head; n != nullptr;) {
    ovx_internal_node_st* next = n->next;
    if (n->payload != nullptr) (void)ovx_cmn_memfree(glb, n->payload, pool_type, &ecode);
    (void)ovx_cmn_memfree(glb, n->key, 0, &ecode);
    result = ovx_cmn_memfree(glb, n, 0, &ecode);
    n = next;
  }
  *head = nullptr;
  return result;
}

// Steps through the list without an iterator: null asks for the first payload, and each later call
// passes the payload returned before. Null comes back at the end and for an unknown payload.
// Payloads must be distinct and non-null: in A, B, A the step after the second A finds the first
// one and returns B again, so the walk would not end.
void* ovx_cmn_next_list_node_data(ovx_list_node_st* head, const void* payload) {
  if (payload == nullptr) return head == nullptr ? nullptr : head->payload;
  for (; head != nullptr; head = head->next) {
    if (head->payload == payload) return head->next == nullptr ? nullptr : head->next->payload;
  }
  return nullptr;
}

// The same stepping for keyed lists; the position is given by the payload, not by the key.
void* ovx_cmn_next_internal_node_data(ovx_internal_node_st* head, const void* payload) {
  if (payload == nullptr) return head == nullptr ? nullptr : head->payload;
  for (; head != nullptr; head = head->next) {
    if (head->payload == payload) return head->next == nullptr ? nullptr : head->next->payload;
  }
  return nullptr;
}

// The count is a u8, so it wraps: 256 nodes give 0.
ovx_return_t ovx_cmn_get_list_count(const ovx_list_node_st* head, ovx_u8* count) {
  ovx_u8 n = 0;
  for (; head != nullptr; head = head->next) ++n;
  *count = n;
  return OVX_SUCCESS;
}

ovx_return_t ovx_cmn_str_to_transport_addr(const char* text, ovx_transport_addr_st* address) {
  if (text == nullptr) return OVX_FAILURE;
  return ovx_port_str_to_ipv4(text, address);
}

namespace {

// text must have room for OVX_MAX_STR_LEN + 1 characters. text_form adds OVX_TRANSPORT_ADDR_TEXT
// to the types that are written. For a type that is not handled the buffer stays untouched
// although the result is success, so callers should initialise it beforehand.
ovx_return_t addr_to_str(const ovx_transport_addr_st* a, char* text, bool text_form) {
  if (a == nullptr || text == nullptr) return OVX_FAILURE;
  if (a->type == OVX_TRANSPORT_ADDR_IPV4) {
    std::snprintf(text, OVX_MAX_STR_LEN + 1, "%d.%d.%d.%d", a->ipv4[0], a->ipv4[1], a->ipv4[2],
                  a->ipv4[3]);
  } else if (a->type == OVX_TRANSPORT_ADDR_HOST_NAME ||
             (text_form && a->type == OVX_TRANSPORT_ADDR_TEXT)) {
    std::snprintf(text, OVX_MAX_STR_LEN + 1, "%s", a->host_name.text.c_str());
  }
  return OVX_SUCCESS;
}

}  // namespace

ovx_return_t ovx_cmn_transport_addr_to_str(const ovx_transport_addr_st* a, char* text) {
  return addr_to_str(a, text, false);
}

ovx_return_t ovx_cmn_nw_addr_to_str(const ovx_transport_addr_st* a, char* text) {
  return addr_to_str(a, text, true);
}

// Derives a class from the text, then fills in or checks address_type. "bob@host" gives 3, or 6 if
// the type already says 6; "+1555" and "cafe" give 4; "+1-555" gives 5. "bob" gives 0 and is
// refused, because 'o' is neither a hex digit nor a dash.
ovx_return_t ovx_cmn_validate_address(ovx_glb_pdb_st*, ovx_address_st* a) {
  if (a == nullptr) return OVX_FAILURE;
  const std::string& t = a->address.text;
  ovx_u8 cls = 0;
  if (t.find('@') != std::string::npos) {
    // Text with an '@' is not empty, so reading its first character is valid. A leading '+'
    // together with '@' is refused.
    cls = t[0] == '+' ? 0 : a->address_type == 6 ? 6 : 3;
  } else if (!t.empty() && (t[0] == '+' || is_hex(t[0]))) {
    bool hex_only = true, dashes = false, valid = true;
    for (std::size_t i = 1; i < t.size(); ++i) {
      if (t[i] == '-') {
        dashes = true;
        hex_only = false;
      } else if (!is_hex(t[i])) {
        valid = false;
      }
    }
    cls = !valid ? 0 : hex_only ? 4 : dashes ? 5 : 0;
  }
  if (cls == 0) return OVX_FAILURE;
  // Type 0 means not yet classified, and this is the only case in which the address is changed.
  if (a->address_type == 0) {
    a->address_type = cls;
    return OVX_SUCCESS;
  }
  // Classes other than 3 may stand in for each other: type 5 with the text "1555" (class 4)
  // passes. Class 3 must match exactly, so type 4 with "bob@host" fails.
  return cls == a->address_type || (cls != 3 && a->address_type != 3) ? OVX_SUCCESS : OVX_FAILURE;
}

void ovx_cmn_init_string(ovx_string_st* s) { s->text.clear(); }

// Type 0 lets ovx_cmn_validate_address fill in the class later.
void ovx_cmn_init_address(ovx_address_st* a) {
  a->address.text.clear();
  a->address_type = 0;
}

// Cuts tokens out of text in place and keeps its position in cursor, so text must be writable and
// outlive the tokens. Runs of delimiters are skipped, so no empty token is returned: "a;;b" split
// at ";" gives "a", then "b", then null.
char* ovx_port_strtok_r(char* text, const char* delimiters, char** cursor) {
  char* p = text != nullptr ? text : *cursor;
  if (p == nullptr) return nullptr;
  p += std::strspn(p, delimiters);
  // Only delimiters were left. The null cursor makes further calls with null text return null as
  // well.
  if (*p == '\0') {
    *cursor = nullptr;
    return nullptr;
  }
  char* end = p + std::strcspn(p, delimiters);
  if (*end == '\0') {
    *cursor = nullptr;
  } else {
    *end = '\0';
    *cursor = end + 1;
  }
  return p;
}

// Searches params first, then the headers. The value points into work, which must hold
// OVX_MAX_STR_LEN + 1 characters and stay alive as long as the value is used; longer input is cut
// off. For "a=1; b", name "a" gives "1", while "b" succeeds with a null value, so callers must
// test value as well as the result.
ovx_return_t ovx_cmn_get_param_value(const char* params, const char* name, char* work,
                                     const char** value, const char* header_name,
                                     const ovx_header_list_st* headers) {
  if (params == nullptr || name == nullptr || work == nullptr || value == nullptr) {
    return OVX_FAILURE;
  }
  std::snprintf(work, OVX_MAX_STR_LEN + 1, "%s", params);
  char* cursor = nullptr;
  for (char* tok = ovx_port_strtok_r(work, " ;", &cursor); tok != nullptr;
       tok = ovx_port_strtok_r(nullptr, " ;", &cursor)) {
    char* eq = std::strchr(tok, '=');
    // Only the first '=' is cut, so "x=a=b" gives the value "a=b".
    if (eq != nullptr) *eq = '\0';
    if (std::strcmp(tok, name) == 0) {
      *value = eq == nullptr ? nullptr : eq + 1;
      return OVX_SUCCESS;
    }
  }
  if (header_name == nullptr || headers == nullptr) return OVX_FAILURE;
  const std::string_view wanted(name);
  // In the fallback a header's whole value has to read name=value; it is not split at ';'. Names
  // are compared case-sensitively. An empty value is skipped here, whereas "a=" in params gives an
  // empty string.
  for (const ovx_header_st& h : headers->headers) {
    if (h.name.text != header_name) continue;
    const std::string& text = h.value.text;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size() ||
        std::string_view(text).substr(0, eq) != wanted) {
      continue;
    }
    std::snprintf(work, OVX_MAX_STR_LEN + 1, "%s", text.c_str() + eq + 1);
    *value = work;
    return OVX_SUCCESS;
  }
  return OVX_FAILURE;
}

// Both pointers must belong to the same array and element_size must not be 0. An element 24 bytes
// past base with size 8 has index 3.
ovx_return_t ovx_cmn_get_array_index(const void* base, const void* element,
                                     std::size_t element_size, ovx_u16* index) {
  *index = static_cast<ovx_u16>((static_cast<const char*>(element) -
                                 static_cast<const char*>(base)) /
                                static_cast<std::ptrdiff_t>(element_size));
  return OVX_SUCCESS;
}

// ready is cleared before the other checks, so it holds 0 on those failures too. ecode may be
// null.
ovx_return_t ovx_cmn_check_engine_ready(ovx_glb_pdb_st* glb, ovx_u8* ready, ovx_u16* ecode) {
  if (ready == nullptr) return OVX_FAILURE;
  *ready = 0;
  if (glb == nullptr || glb->glb_data == nullptr ||
      glb->glb_data->module_data[OVX_INT_MODULE_CFG] == nullptr) {
    if (ecode != nullptr) *ecode = OVX_ERR_NO_MODULE_DATA;
    return OVX_FAILURE;
  }
  const auto* cfg =
      static_cast<const ovx_cfg_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_CFG]);
  *ready = cfg->not_ready != 0 ? 0 : 1;
  return OVX_SUCCESS;
}

// Success means that the current mode has an open server over which a call can go out, not that
// the transport is TCP. Mode 2 accepts slot 0 or slot 1; mode 1 always fails.
ovx_return_t ovx_cmn_check_transport_is_tcp(ovx_glb_pdb_st* glb, ovx_u8 line_id) {
  if (glb == nullptr || glb->glb_data == nullptr ||
      glb->glb_data->module_data[OVX_INT_MODULE_CFG] == nullptr) {
    return OVX_FAILURE;
  }
  const auto* cfg =
      static_cast<const ovx_cfg_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_CFG]);
  ovx_u8 mode = cfg->self_transport_mode;
  // The configuration module keeps the slots of the open SIP servers (UDP, TCP, TLS) in the
  // per-mode values, and per line in the line's server slots; 10 is a server not open.
  const ovx_u16* slots = cfg->per_mode_transport;
  // With the value 2 the line's own settings apply. Mode and slots have to be switched together,
  // since the mode selects which slots are read.
  if (cfg->per_line_transport == 2) {
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_line_data(glb, line_id, &line, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
    mode = line->transport_mode;
    slots = line->server_slots;
  }
  constexpr ovx_u16 kNotOpen = 10;
  bool usable = true;
  switch (mode) {
    case 0: usable = slots[0] != kNotOpen; break;
    case 1: usable = false; break;  // TCP only: a call cannot go out
    case 2: usable = slots[0] != kNotOpen || slots[1] != kNotOpen; break;
    case 3: usable = slots[2] != kNotOpen; break;
    // A mode outside 0 to 3 counts as usable.
    default: break;
  }
  return usable ? OVX_SUCCESS : OVX_FAILURE;
}

// On failure pending is left unwritten, so the result must be checked before it is read.
ovx_return_t ovx_cmn_check_init_complete_pending(ovx_glb_pdb_st* glb, ovx_u8* pending) {
  if (glb == nullptr || glb->glb_data == nullptr ||
      glb->glb_data->module_data[OVX_INT_MODULE_CFG] == nullptr) {
    return OVX_FAILURE;
  }
  *pending = static_cast<const ovx_cfg_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_CFG])
                 ->init_complete_pending;
  return OVX_SUCCESS;
}

// Tells whether a refused request should be answered. ovx_cmn_send_failure_resp does not repeat
// the payload checks made here. An id added to this switch also needs a row in failure_row_of, or
// sending its response fails.
ovx_return_t ovx_cmn_api_needs_failure_resp(ovx_glb_pdb_st*, const ovx_api_msg_st* msg) {
  if (msg == nullptr) return OVX_FAILURE;
  const ovx_u16 id = msg->header.api_id;
  switch (id) {
    case 11: case 17: case 18: case 19: case 39: case 45: case 46: case 48: case 76:
    case 82: case 83: case 84: case 85: case 86:
      return OVX_SUCCESS;
    case OVX_REGISTER_REQ: {
      const auto* r = std::get_if<ovx_register_req_st>(&msg->payload);
      // Bit 0x04 has to be set for expiry to count. With that bit and an expiry of 0 no answer is
      // due; an expiry of 0 without the bit still gets one.
      const bool deregister = r != nullptr && (r->bit_mask & 0x04) != 0 && r->expiry == 0;
      return deregister ? OVX_FAILURE : OVX_SUCCESS;
    }
    case OVX_SUBSCRIBE_REQ: {
      const auto* r = std::get_if<ovx_subscribe_req_st>(&msg->payload);
      // A value of 0 needs no answer, and neither does a payload that is not a subscribe record.
      return r != nullptr && r->value != 0 ? OVX_SUCCESS : OVX_FAILURE;
    }
    default:
      return OVX_FAILURE;
  }
}
