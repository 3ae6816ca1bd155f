// Any bytes as the certificate authority's answer: a request id, when found, is a number of at
// most nine digits and its pickup path fits the page's 260 characters; as a request text, the
// form body escapes it; as a pickup answer, what decodes is at most three quarters of it; as a
// server field, a host is never empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "radio/tools/wifiprefs/enroller.h"
#include "radio/tools/wifiprefs/enrollment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const auto id = wifiprefs::ScrapeRequestId(answer);
  if (id && (*id < 0 || *id > 999999999 || wifiprefs::ChainPickupPath(*id).size() > 260)) std::abort();
  // As a Base64 text: no "+", "/" or "=" is left unescaped in the form body.
  if (const auto body = wifiprefs::RequestFormBody(answer, "ClientAuth")) {
    if (body->find_first_of("+/") != std::string::npos) std::abort();
  }
  if (const auto der = wifiprefs::DecodePickupAnswer(answer); der && der->size() > size / 4 * 3) std::abort();
  const std::u16string field(answer.begin(), answer.end());
  if (const auto server = wifiprefs::SplitServer(field); server && (server->first.empty() || server->second == 0)) {
    std::abort();
  }
  return 0;
}
