// Feeds arbitrary bytes to the XML tag reader as a registration-state body would arrive.
#include <cstddef>
#include <cstdint>

#include "ims/runtime/xml.h"

namespace {

ovx_return_t Start(void*, const char* name, ovx_u16*) { return name[0] != '!'; }
ovx_return_t Attr(void*, const char*, const char*, const char*, ovx_u16*) { return OVX_SUCCESS; }
ovx_return_t Text(void*, const char*, const char*) { return OVX_SUCCESS; }
ovx_return_t End(void*, const char*, ovx_u16*) { return OVX_SUCCESS; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovx_xml_context_st ctx{{Start, Attr, Text, End}, nullptr};
  ovx_u16 ecode = 0;
  (void)ovx_cmn_xml_parse_tags(reinterpret_cast<const char*>(data), size, &ctx, &ecode);
  return 0;
}
