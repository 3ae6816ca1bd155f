// The registration the outgoing-call tests stand on: a pooled context of the user as the
// registration manager keeps it after its 2xx; a user registered already gets the new route.
#include <string>
#include <vector>

#include "ims/runtime/dbm.h"
#include "ims/signalling/src/regm.h"

bool CallsOutRegister(ovx_glb_pdb_st* glb, const ovx_address_st& user, std::vector<std::string> service_route);

bool CallsOutRegister(ovx_glb_pdb_st* glb, const ovx_address_st& user, std::vector<std::string> service_route) {
  ovx_u16 ecode = 0;
  // A user registered already gets the new Service-Route.
  ovx_internal_msg_st msg;
  msg.glb_pdb = glb;
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(glb, &msg, &ecode);
  ovx_rgm_reg_st* known = nullptr;
  if (pdb.rgm != nullptr && ovx_rgm_find_ctx_by_aor(&pdb, user, &known) == OVX_SUCCESS && known != nullptr) {
    known->service_route = std::move(service_route);
    return true;
  }
  ovx_rgm_ctx_st* base = nullptr;
  if (ovx_dbm_alloc_rgm_ctx(glb, &base, &ecode) != OVX_SUCCESS || base == nullptr) return false;
  base->user = user;
  ovx_rgm_reg_st* reg = ovx_rgm_reg_of(glb, base);
  if (reg == nullptr) return false;
  reg->base = base;
  reg->service_route = std::move(service_route);
  return true;
}
