// The registration manager's readers of outside input: a REGISTER response read into the
// registration response indication (in IMS mode, for a registration and a de-registration),
// and the AKA nonce of a challenge. The first byte chooses the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ims/signalling/src/regm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    ovx_cfg_module_data_st cfg;
    cfg.ims_mode = 1;
    cfg.self_addr_type = (data[0] & 0x4) != 0 ? OVX_TRANSPORT_ADDR_HOST_NAME : OVX_TRANSPORT_ADDR_IPV4;
    cfg.self_addr_text = "phone.example";
    ovx_rgm_pdb_st pdb;
    pdb.cfg = &cfg;
    ovx_rgm_reg_st ctx;
    ctx.duration_ms = (data[0] & 0x2) != 0 ? 0 : 3600000;
    ovx_rgm_reg_resp_st out;
    if (ovx_ssa_read_register_response_text(&pdb, &ctx, input, &out) == OVX_SUCCESS) {
      if (out.result > 1 || out.failure_type > 11 || out.ctx != &ctx) __builtin_trap();
      if (ctx.warning.size() > 128) __builtin_trap();
    }
  } else {
    std::string rand, autn;
    ovx_u16 cause = 0;
    if (ovx_rgm_decode_aka_nonce(input, &rand, &autn, &cause) == OVX_SUCCESS) {
      if (rand.size() != 16 || autn.size() != 16) __builtin_trap();
    } else if (cause != 127) {
      __builtin_trap();
    }
  }
  return 0;
}
