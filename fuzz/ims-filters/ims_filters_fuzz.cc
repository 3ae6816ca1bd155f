// An application's filter expressions and filter records as they come in an add request: the
// expression parser and the filter-list builder. A parsed expression, written back with its
// connector and its quotes doubled, parses to the same strings; a refused one leaves nothing.
// The first byte gives the field and match types of the filter built from the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ims/signalling/cfg_network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> values;
  ovx_u8 and_flag = 0;
  if (ovx_cfg_parse_filter_expr(text, &values, &and_flag) == OVX_SUCCESS) {
    if (values.empty() || and_flag > 1 || (and_flag == 1 && values.size() < 2)) __builtin_trap();
    std::string again;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].empty()) __builtin_trap();
      if (i > 0) again += and_flag == 1 ? " & " : " | ";
      again += '"';
      for (char c : values[i]) again += c == '"' ? std::string("\"\"") : std::string(1, c);
      again += '"';
    }
    std::vector<std::string> back;
    ovx_u8 back_flag = 0;
    if (ovx_cfg_parse_filter_expr(again, &back, &back_flag) != OVX_SUCCESS || back != values) __builtin_trap();
    if (values.size() > 1 && back_flag != and_flag) __builtin_trap();
  } else if (!values.empty() || and_flag != 0) {
    __builtin_trap();
  }
  ovx_app_add_list_st req;
  req.value = data[0] >> 7;
  req.entries.push_back({static_cast<std::uint8_t>(data[0] & 0x7), static_cast<std::uint8_t>((data[0] >> 3) & 0x3),
                         {(data[0] & 0x40) != 0 ? "Subject" : ""}, {text}});
  ovx_app_filter_list_st list;
  bool has = false;
  ovx_u16 cause = 0;
  if (ovx_cfg_build_filter_list(req, &list, &has, &cause) == OVX_SUCCESS) {
    if (!has || list.rules.size() != 1 || list.rules[0].values.empty()) __builtin_trap();
  } else if (has || cause != OVX_CAUSE_INVALID_FILTER) {
    __builtin_trap();
  }
  return 0;
}
