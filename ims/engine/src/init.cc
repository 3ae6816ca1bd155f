/*
 * Starts the engine, runs it and takes it down again. ovx_es_main is the outer sequence: load the
 * media manager, open the log if the registry asks for it, initialise from default parameters,
 * print them, run the message loop until it ends, then unwind. ovx_init checks and corrects the
 * parameters, creates the global block, brings up the modules and the configuration, and can send
 * a first activation and registration. The global block passes from mrm_init through ovx_init to
 * the caller, and ovx_deinit ends it.
 */
#include "ims/engine/init.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ims/engine/es.h"
#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/timer.h"
#include "platform/kernel/device.h"
#include "platform/registry/registry.h"

namespace {

// Fails when the configuration module has no entry hook. The message lives in this stack frame, so
// a pointer to it is valid just for the duration of the call.
ovx_return_t call_cfg(ovx_glb_pdb_st* glb, ovx_u16 msg_id, void* payload) {
  ovx_module_entry_fn cfg = ovx_mrm_module_hooks(OVX_INT_MODULE_CFG).entry;
  if (cfg == nullptr) return OVX_FAILURE;
  ovx_internal_msg_st msg;
  msg.msg_id = msg_id;
  msg.glb_pdb = glb;
  msg.payload = payload;
  return cfg(&msg);
}

// Hands a start-up request to the configuration module as the current API message.
ovx_return_t startup_request(ovx_glb_pdb_st* glb, ovx_api_msg_st msg, ovx_u16 msg_id) {
  // The payload is null, so current_api_msg is the way the module gets at the request. It is
  // cleared straight after the call because msg is a local copy that ends with this function.
  glb->current_api_msg = &msg.header;
  const ovx_return_t result = call_cfg(glb, msg_id, nullptr);
  glb->current_api_msg = nullptr;
  return result;
}

ovx_return_t auto_activate(ovx_glb_pdb_st* glb, const ovx_init_param_st* p) {
  if (p->apn_length == 0 || p->access_net_type != 1) return OVX_FAILURE;
  ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_NETWORK_ACTIVATE_REQ_ID, OVX_MODULE_STARTUP,
                                             OVX_MODULE_OVX, 0xFFFF, 0xFFFE);
  msg.header.api_length = 164;
  auto* req = std::get_if<ovx_network_activate_req_st>(&msg.payload);
  if (req == nullptr) return OVX_FAILURE;
  req->value = 1;
  // The APN need not be terminated: strnlen stops at the first null or at apn_length, so
  // "internet" in a length of 16 gives 8 characters.
  req->name.text.assign(p->apn, strnlen(p->apn, p->apn_length));
  return startup_request(glb, std::move(msg), OVX_INT_MSG_NETWORK_ACTIVATE);
}

ovx_return_t auto_register(ovx_glb_pdb_st* glb, const ovx_init_param_st* p) {
  if (p->access_net_type != 1) return OVX_FAILURE;
  ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_REGISTER_REQ_ID, OVX_MODULE_STARTUP,
                                             OVX_MODULE_OVX, 0xFFFF, 0xFFFE);
  msg.header.api_length = 320;
  auto* req = std::get_if<ovx_register_req_st>(&msg.payload);
  if (req == nullptr) return OVX_FAILURE;
  req->bit_mask = 0x04;
  req->expiry = 600000;
  return startup_request(glb, std::move(msg), OVX_INT_MSG_STARTUP_REGISTER);
}

// The unique_ptr holds the block until the modules are up, and release then hands it to the
// caller. On failure out is not written.
ovx_return_t mrm_init(ovx_u32 timer_count, ovx_u8 scale, ovx_u8 log_level, ovx_glb_pdb_st** out) {
  ovx_port_print_log("[MRM]: Entering function <ovx_mrm_init>\n");
  auto glb = std::unique_ptr<ovx_glb_pdb_st>(new (std::nothrow) ovx_glb_pdb_st{});
  if (glb == nullptr) return OVX_FAILURE;
  ovx_mrm_init_glb_pdb(glb.get());
  glb->scale_factor = scale;
  glb->timer_count = timer_count;
  glb->log_mode = log_level;
  // These hooks connect the common layer to the engine: expired timers come back as queued
  // messages, and messages for applications go through ovx_adm_process_mesg.
  ovx_mrm_set_timer_expiry_cbk(ovx_mrm_timer_expiry_cbk);
  ovx_cmn_set_app_dispatcher(ovx_adm_process_mesg);
  ovx_cmn_set_sender([](ovx_port_context_st* ctx, ovx_api_header_st* msg) {
    ovx_u16 ecode = 0;
    return ovx_send(ctx, msg, &ecode);
  });
  ovx_u16 ecode = 0;
  if (ovx_mrm_init_modules(glb.get(), &ecode) != OVX_SUCCESS) {
    ovx_port_print_log("[MRM]: Exitting function <ovx_mrm_init> with FAILURE\n");
    return OVX_FAILURE;
  }
  ovx_port_print_log("[MRM]: Exitting function <ovx_mrm_init> with SUCCESS\n");
  *out = glb.release();
  return OVX_SUCCESS;
}

// The service's Enable_Log switch: only a 4-byte DWORD of value 1 turns the client log on.
bool log_enabled() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", 0, KEY_ALL_ACCESS, &key) != 0) return false;
  DWORD type = 0;
  DWORD value = 0;
  // Goes in as the room in value and comes back as the number of bytes stored, so the comparison
  // after the call can reject a shorter value.
  DWORD size = sizeof(value);
  const bool on = RegQueryValueEx(key, u"Enable_Log", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == 0 &&
                  type == REG_DWORD && size == sizeof(value) && value == 1;
  RegCloseKey(key);
  return on;
}

// The format needs one %ld, since integer arguments are widened to long on the way in. Output
// beyond 159 characters is cut off.
std::string format_line(const char* format, long value) {
  char line[160];
  std::snprintf(line, sizeof(line), format, value);
  return line;
}

std::string format_line(const char* format, const char* text) {
  char line[OVX_MAX_STR_LEN + 64];
  std::snprintf(line, sizeof(line), format, text);
  return line;
}

const char* yes_no(bool on) { return on ? "YES" : "NO"; }

// The configuration module's data, where ovx_init stores what its flags mark valid.
ovx_cfg_data_st* cfg_data(ovx_glb_pdb_st* glb) {
  void* data = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_CFG, &data, &ecode) != OVX_SUCCESS) return nullptr;
  return static_cast<ovx_cfg_data_st*>(data);
}

}  // namespace

// The lines carry their own line breaks, and the two retry lines appear twice by way of the
// lambda. The access type reads GPRS when its flag is set and its value is 1. Lines for the port
// and resource blocks are left out when those pointers are null.
std::vector<std::string> ovx_es_init_param_lines(const ovx_init_param_st& p) {
  const std::string apn = p.apn_length == 0 ? std::string("NONE") : std::string(p.apn, strnlen(p.apn, p.apn_length));
  const auto retry = [&p](std::vector<std::string>& lines) {
    lines.push_back(format_line("INFO: NET_ACT_RETRY_TIMER_DURATION: %ld \n", static_cast<long>(p.net_act_retry_duration)));
    lines.push_back(format_line("INFO: NET_ACT_RETRY_TIMER_ATTEMPTS: %ld \n", static_cast<long>(p.net_act_retry_attempts)));
  };
  std::vector<std::string> lines;
  lines.push_back(format_line("\nINFO: AUTO_ACTIVATE: %ld \n", p.auto_activate));
  lines.push_back(format_line("INFO: AUTO_REGISTER: %ld \n", p.auto_register));
  lines.push_back(format_line("INFO: AUTO_SCALE: %ld \n", p.auto_scale));
  lines.push_back(format_line("INFO: MODE_OF_OPERATION: %ld \n", p.mode_of_operation));
  const bool gprs = (p.flags & OVX_INIT_FLAG_ACCESS_NET_TYPE) != 0 && p.access_net_type == 1;
  lines.push_back(format_line("INFO: ACCESS_NET_TYPE: %s \n", gprs ? "GPRS" : "Invalid access_net_type"));
  retry(lines);
  lines.push_back(format_line("INFO: C_NONCE required: %s \n", yes_no(p.c_nonce_length != 0)));
  lines.push_back(format_line("INFO: SIP_COMPACT_HDR: %s \n", yes_no((p.flags & OVX_INIT_FLAG_COMPACT_HDR) != 0)));
  lines.push_back(format_line("INFO: NW_TRACE_ENABLED: %s \n", yes_no((p.flags & OVX_INIT_FLAG_NW_TRACE) != 0)));
  lines.push_back(format_line("INFO: APN: %s \n", apn.c_str()));
  retry(lines);
  lines.push_back(format_line("INFO: SIGCOMP-REQUIRED: %s \n", yes_no((p.flags & OVX_INIT_FLAG_SIGCOMP) != 0)));
  lines.push_back((p.flags & OVX_INIT_FLAG_NON_IMS_AUTH) != 0 ? "INFO: NON-IMS Authentication used \n"
                                                             : "INFO: IMS Authentication used \n");
  lines.push_back(format_line("INFO: OVX_DEF_SIP_SERVER_PORT: %ld \n", p.def_sip_server_port));
  lines.push_back(format_line("INFO: OVX_DEF_SIP_PROXY_PORT: %ld \n", p.def_sip_proxy_port));
  lines.push_back(format_line("INFO: TRANSPORT_MODE: %ld \n", p.transport_mode));
  lines.push_back(format_line("INFO: IPSEC_ENABLED: %s \n", yes_no((p.flags & OVX_INIT_FLAG_IPSEC) != 0)));
  if (p.port_block != nullptr) {
    lines.push_back(format_line("INFO: TXN_THRESHOLD: %ld \n", p.port_block->txn_threshold));
    lines.push_back(format_line("INFO: START_PORT_VAL: %ld \n", p.port_block->start_port));
  }
  if (p.resource_block != nullptr) {
    lines.push_back(format_line("INFO: OVX_SYS_RESOURCE_LIMIT: %ld \n", p.resource_block->resource_limit));
  }
  return lines;
}

// params points at other members of the same heap object, so the object has to outlive every use
// of params, and a copy would still point into the original. The application interface is set to
// the loopback address 127.0.0.1.
std::unique_ptr<ovx_es_init_params> ovx_es_default_init_params(bool enable_log) {
  auto p = std::make_unique<ovx_es_init_params>();
  p->params.port_block = &p->port_block;
  p->params.resource_block = &p->resource_block;
  p->params.log_level = enable_log ? OVX_LOG_MODE_ON : OVX_LOG_MODE_OFF;
  p->app_interface.kind = 1;
  p->app_interface.address.type = OVX_TRANSPORT_ADDR_IPV4;
  p->app_interface.address.ipv4 = {127, 0, 0, 1};
  p->app_interface.address.port = OVX_APP_INTERFACE_PORT;
  p->params.app_interface_addr = &p->app_interface;
  return p;
}

// Changes the caller's parameters: the mode is forced to 1, and resource values out of range are
// replaced in place, so a later printout shows the corrected ones. out_glb is written on success
// alone, and the block must then be released with ovx_deinit.
ovx_return_t ovx_init(ovx_init_param_st* p, ovx_glb_pdb_st** out_glb) {
  if (p == nullptr || out_glb == nullptr || p->app_interface_addr == nullptr) return OVX_FAILURE;
  if (p->resource_block == nullptr && p->auto_scale == 0) return OVX_FAILURE;
  if ((p->flags & OVX_INIT_FLAG_EXTRA_BLOCK) == 0 && p->extra_block != nullptr) return OVX_FAILURE;
  p->mode_of_operation = 1;
  if ((p->flags & OVX_INIT_FLAG_IPSEC) != 0 && p->port_block == nullptr) return OVX_FAILURE;
  ovx_u32 timer_count = 24;
  ovx_u8 scale = 1;
  if (p->auto_scale == 0) {
    ovx_resource_block_st& r = *p->resource_block;
    // A word outside 1 to 24 becomes 24. With words[4] = 0 and words[5] = 10 the timer count is 24
    // + 10 = 34; the largest sum is 48, so the modulo leaves it unchanged.
    for (int w : {4, 5, 7}) {
      if (r.words[w] < 1 || r.words[w] > 24) r.words[w] = 24;
    }
    if (r.resource_limit < 1 || r.resource_limit > 4) r.resource_limit = 1;
    timer_count = (r.words[4] + r.words[5]) % 256;
    scale = r.resource_limit;
  }
  ovx_glb_pdb_st* glb = nullptr;
  if (mrm_init(timer_count, scale, p->log_level, &glb) != OVX_SUCCESS) {
    ovx_port_print_log("[OVX INIT]: Exitting function <ovx_init> with FAILURE\n");
    return OVX_FAILURE;
  }
  ovx_u16 ecode = 0;
  // mrm_init has handed over the block, so from here on a failure has to go through ovx_deinit.
  // The configuration is not started when ovx_es_init fails.
  if (ovx_es_init(glb->glb_data->port_ctx, 0, &ecode) != OVX_SUCCESS ||
      call_cfg(glb, OVX_INT_MSG_CFG_INIT, p) != OVX_SUCCESS) {
    ovx_deinit(glb);
    return OVX_FAILURE;
  }
  ovx_cfg_data_st* cfg = cfg_data(glb);
  // Without module data both overrides are skipped and the start-up goes on.
  if (cfg != nullptr) {
    if ((p->flags & OVX_INIT_FLAG_LARGE_DURATION) != 0) cfg->default_reg_duration = p->large_duration;
    if ((p->flags & OVX_INIT_FLAG_EXTRA_BYTE) != 0) cfg->contact_expires_switch = p->extra_byte;
  }
  // Registration is tried after a successful activation. A failed activation ends ovx_init,
  // whereas a failed registration is logged and the start-up still succeeds.
  if (p->auto_activate == 1) {
    if (auto_activate(glb, p) != OVX_SUCCESS) {
      ovx_port_print_log("[OVX_AUTO_ACTIVATE]: <ovx_auto_activate> returns failure \n");
      ovx_deinit(glb);
      return OVX_FAILURE;
    }
    ovx_port_print_log("[OVX_AUTO_ACTIVATE]: <ovx_auto_activate> returns success \n");
    if (p->auto_register == 1) {
      ovx_port_print_log(auto_register(glb, p) == OVX_SUCCESS
                             ? "[OVX_AUTO_REGISTER]: <ovx_auto_register> returns success \n"
                             : "[OVX_AUTO_REGISTER]: <ovx_auto_register> returns failure \n");
    } else {
      ovx_port_print_log("[OVX_AUTO_REGISTER]: <ovx_auto_register> not enabled \n");
    }
  } else {
    ovx_port_print_log("[OVX_AUTO_ACTIVATE]: <ovx_auto_activate> not enabled \n");
  }
  *out_glb = glb;
  return OVX_SUCCESS;
}

// The port context is reached through the global block and the modules are shut down with it, so
// the delete comes last. The global context is cleared before that, since ovx_mrm_timer_expiry_cbk
// reads it and would otherwise follow a freed pointer.
void ovx_deinit(ovx_glb_pdb_st* glb) {
  if (glb == nullptr) return;
  ovx_u16 ecode = 0;
  if (glb->glb_data != nullptr) ovx_es_deinit(glb->glb_data->port_ctx, &ecode);
  ovx_mrm_deinit_modules(glb, &ecode);
  if (ovx_port_global_context() == glb) ovx_port_set_global_context(nullptr);
  delete glb;
}

// Returns 0 when the media manager does not load, 1 when ovx_init fails, and OVX_ES_MAIN_STOPPED
// after the message loop has ended.
int ovx_es_main() {
  ovx_port_print_log("\n[ENTERED]:OVX_ES\n");
  if (ovx_es_load_media_manager() != OVX_SUCCESS) return 0;
  const bool log_on = log_enabled();
  if (log_on) {
    const auto path = platform::Device::Current().MapPath(u"\\ovx_logs.txt");
    if (path) (void)ovx_port_log_open(path->string().c_str());
  }
  std::unique_ptr<ovx_es_init_params> params = ovx_es_default_init_params(log_on);
  ovx_glb_pdb_st* glb = nullptr;
  if (ovx_init(&params->params, &glb) != OVX_SUCCESS) {
    ovx_port_print_log("\n[ES] : EXITING OVX ");
    ovx_es_unload_media_manager();
    return 1;
  }
  // Passed as an argument and not as the format, because the line may hold the APN text, where a
  // percent sign would be read as a conversion.
  for (const std::string& line : ovx_es_init_param_lines(params->params)) ovx_port_print_log("%s", line.c_str());
  const bool window = ovx_es_start_wnd_thread() == OVX_SUCCESS;
  // Runs on this thread until a stop is requested or the port context cannot be fetched. The
  // shutdown below is the same in both cases.
  ovx_mrm_process_msg(glb);
  // Either the window thread is stopped or the media manager is unloaded here, depending on
  // whether that thread started.
  if (window) {
    ovx_es_stop_wnd_thread();
  } else {
    ovx_es_unload_media_manager();
  }
  ovx_es_flush_queue();
  ovx_deinit(glb);
  if (log_on) ovx_port_log_close();
  return OVX_ES_MAIN_STOPPED;
}
