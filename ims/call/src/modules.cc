// Installs CM, CC and the MMI in the runtime's module table.
#include "ims/call/call.h"
#include "ims/call/src/cm.h"
#include "ims/call/src/mmi.h"
#include "ims/runtime/modules.h"

ovx_return_t ovx_cc_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_cc_deinit(ovx_glb_pdb_st* glb, void* data);

void ovx_call_install_modules() {
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_MMI, {ovx_mmi_init, ovx_mmi_deinit, ovx_mmi_process_mesg});
  // CC has an init and a deinit of its own, but its messages go to ovx_cm_process_mesg, which CM
  // installs too, so a change there affects both modules.
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_CC, {ovx_cc_init, ovx_cc_deinit, ovx_cm_process_mesg});
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {ovx_cm_init, ovx_cm_deinit, ovx_cm_process_mesg});
}
