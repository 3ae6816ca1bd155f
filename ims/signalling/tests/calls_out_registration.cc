// The registration the outgoing-call tests stand on: a pooled context of the user as the
// registration manager keeps it after its 2xx.
#include <string>
#include <vector>

#include "ims/runtime/dbm.h"
#include "ims/signalling/src/regm.h"

bool CallsOutRegister(ovx_glb_pdb_st* glb, const ovx_address_st& user, std::vector<std::string> service_route);

bool CallsOutRegister(ovx_glb_pdb_st* glb, const ovx_address_st& user, std::vector<std::string> service_route) {
  ovx_rgm_ctx_st* base = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_alloc_rgm_ctx(glb, &base, &ecode) != OVX_SUCCESS || base == nullptr) return false;
  base->user = user;
  ovx_rgm_reg_st* reg = ovx_rgm_reg_of(glb, base);
  if (reg == nullptr) return false;
  reg->base = base;
  reg->service_route = std::move(service_route);
  return true;
}
