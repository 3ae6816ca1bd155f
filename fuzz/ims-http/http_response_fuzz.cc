// Feeds arbitrary bytes to the HTTP response parser as the reassembly would: completeness, status,
// header values, body type and body extraction. Every buffer handed out must go back to the pools.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ims/engine/http.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/port_context.h"

namespace {

ovx_port_context_st* pools() {
  static ovx_port_context_st ctx;
  static bool ready = [] {
    ovx_port_init_pool_tables();
    ovx_pool_config_st general;
    ovx_dbm_general_pool_config(2, &general);
    ovx_u16 ecode = 0;
    return ovx_port_create_general_pools(&ctx, &general, &ecode) == OVX_SUCCESS;
  }();
  if (!ready) std::abort();
  return &ctx;
}

void release(ovx_port_context_st* ctx, char* block) {
  ovx_u16 ecode = 0;
  if (ovx_port_memfree(ctx, block, 0, &ecode) != OVX_SUCCESS) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ovx_port_context_st* ctx = pools();
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the parser works on zero-terminated text
  ovx_u16 ecode = 0;
  (void)ovx_port_check_http_msg(ctx, text.c_str(), &ecode);
  int code = 0;
  (void)ovx_port_get_http_status_code(ctx, &code, text.c_str(), &ecode);
  for (const char* name : {"Content-Length", "Transfer-Encoding", "ETag"}) {
    char* value = nullptr;
    if (ovx_port_get_http_hdr_value(ctx, text.c_str(), name, &value, &ecode) == OVX_SUCCESS) {
      release(ctx, value);
    }
  }
  (void)ovx_port_get_http_body_type(ctx, text.c_str(), &ecode);
  ovx_u32 length = 0;
  char* body = nullptr;
  int owned = 0;
  if (ovx_port_get_http_body(ctx, text.data(), &length, &body, &owned, &ecode) == OVX_SUCCESS &&
      owned != 0) {
    release(ctx, body);
  }
  return 0;
}
