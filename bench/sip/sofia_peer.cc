/*
 * Runs one message through sofia-sip: parse, then an SDP payload if present, then serialisation on
 * request. The message's memory home backs the work and is released with the message.
 */
#include <strings.h>

#include <sofia-sip/msg.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>

#include "bench/sip/peers.h"

namespace bench {

bool SofiaParse(const std::string& message, bool encode) {
  msg_t* msg = msg_make(sip_default_mclass(), 0, message.data(), static_cast<ssize_t>(message.size()));
  if (!msg) return false;
  bool ok = true;
  const sip_t* sip = sip_object(msg);
  if (sip && sip->sip_payload && sip->sip_content_type && sip->sip_content_type->c_type &&
      strcasecmp(sip->sip_content_type->c_type, "application/sdp") == 0) {
    sdp_parser_t* p = sdp_parse(msg_home(msg), sip->sip_payload->pl_data, static_cast<issize_t>(sip->sip_payload->pl_len), 0);
    ok = sdp_session(p) != nullptr;
    sdp_parser_free(p);
  }
  if (ok && encode) {
    size_t len = 0;
    // The string is allocated from the message's home, so msg_destroy below frees it.
    ok = msg_as_string(msg_home(msg), msg, nullptr, 0, &len) != nullptr;
  }
  msg_destroy(msg);
  return ok;
}

}  // namespace bench
