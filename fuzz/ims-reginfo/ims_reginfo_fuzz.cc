#include <cstdlib>
// reginfo documents through the runtime's XML tag reader and the four reginfo callbacks, the
// contact URIs of what parses, and Subscription-State values through the NOTIFY classifier
// (as a subscription's and as a REFER's), with any bytes.
#include <cstdint>
#include <string>

#include "ims/signalling/src/sic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode == 0) {
    ovx_sic_reginfo_doc_st doc;
    if (ovx_sic_parse_reginfo(nullptr, text, &doc) != OVX_SUCCESS) {
      if (doc.version != -1 || !doc.registrations.empty()) std::abort();
      return 0;
    }
    if (doc.registrations.size() > OVX_SIC_REGINFO_MAX_REGISTRATIONS) std::abort();
    for (const ovx_sic_reginfo_reg_rec_st& r : doc.registrations) {
      if (r.contacts.size() > OVX_SIC_REGINFO_MAX_CONTACTS || r.aor.address.text.size() > OVX_SIC_REGINFO_MAX_TEXT) {
        std::abort();
      }
      for (const ovx_sic_contact_event_st& e : ovx_sic_contact_events("10.0.0.5", r)) {
        if (e.kind != OVX_SIC_REGINFO_SHORTENED && e.kind != OVX_SIC_REGINFO_TERMINATED) std::abort();
      }
    }
  } else if (mode == 1) {
    for (bool refer : {false, true}) {
      ovx_sic_notify_result_st r;
      if (ovx_sic_classify_subscription_state(text, refer, &r) != OVX_SUCCESS) continue;
      if (r.active == 0 && (r.term_class < 1 || r.term_class > 3)) std::abort();
    }
  } else {
    ovx_sic_sipfrag_is_200(text);
  }
  return 0;
}
