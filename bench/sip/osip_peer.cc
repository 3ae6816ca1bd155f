/*
 * Runs one message through libosip2: parse, then the SDP body if there is one, then serialisation
 * on request, each step only if the one before succeeded.
 */
#include <strings.h>

#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include "bench/sip/peers.h"

namespace bench {

bool OsipParse(const std::string& message, bool encode) {
  // A function-local static, so the library's tables are set up once, on the first call.
  static const int init = parser_init();
  (void)init;
  osip_message_t* msg = nullptr;
  osip_message_init(&msg);
  bool ok = osip_message_parse(msg, message.data(), message.size()) == 0;
  osip_content_type_t* ct = osip_message_get_content_type(msg);
  osip_body_t* body = nullptr;
  if (ok && ct && ct->type && ct->subtype && strcasecmp(ct->type, "application") == 0 &&
      strcasecmp(ct->subtype, "sdp") == 0 && osip_message_get_body(msg, 0, &body) >= 0 && body) {
    sdp_message_t* sdp = nullptr;
    sdp_message_init(&sdp);
    ok = sdp_message_parse(sdp, body->body) == 0;
    sdp_message_free(sdp);
  }
  if (ok && encode) {
    char* text = nullptr;
    size_t len = 0;
    // Marks the message as changed, so that it is serialised anew instead of returned from a
    // cached text.
    osip_message_force_update(msg);
    ok = osip_message_to_str(msg, &text, &len) == 0;
    osip_free(text);
  }
  osip_message_free(msg);
  return ok;
}

}  // namespace bench
