/*
 * Looks up one value of the core handle by selector: the trace flag comes back as the return value
 * itself, the others are written through out, where a result of 1 means a known selector, even if
 * the stored pointer is null.
 */
#include "share/client/core/core_handle.h"

int vs_core_get(const vs_core_handle_st* core, void** out, int selector) {
  if (core == nullptr) return 0;
  if (selector == VS_CORE_GET_SHOW_TRACE) return core->show_trace == 1 ? 1 : 0;
  if (out == nullptr) return 0;
  switch (selector) {
    case VS_CORE_GET_API_MSG:
      *out = const_cast<ovx_api_msg_st*>(core->current_api_msg);
      return 1;
    case VS_CORE_GET_LOG_FILE:
      *out = core->log_file;
      return 1;
    case VS_CORE_GET_ES_INSTANCE:
      *out = core->ctx != nullptr ? core->ctx->es_instance : nullptr;
      return 1;
    case VS_CORE_GET_PORT_CTX:
      *out = core->ctx != nullptr ? core->ctx->port_ctx : nullptr;
      return 1;
    case VS_CORE_GET_TIMER_REC:
      *out = core->ctx != nullptr ? core->ctx->cfg_timer : nullptr;
      return 1;
    default:
      return 0;
  }
}
