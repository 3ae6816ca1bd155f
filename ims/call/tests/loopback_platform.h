// A scripted platform wrapper for the running engine: a device with ISIM identities and a
// packet-data context on 127.0.0.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ims/call/src/nm.h"
#include "ims/runtime/pltfm_records.h"

namespace ovx_test {

// Builds a platform table whose callbacks answer at once with fixed data, so an engine can start
// without a device. The two data callbacks fill a zeroed record, using counted texts without a
// terminating zero, and pass it on to be copied behind the response header.
inline void set(ovx_pltfm_counted_st* f, const char* text) {
  std::memset(f, 0, sizeof *f);
  f->length = static_cast<uint16_t>(std::strlen(text));
  std::memcpy(f->text, text, f->length);
}

template <typename Record>
int give(uint8_t* status, uint8_t* resp, size_t resp_size, const Record& r) {
  // A buffer too small for header and record gets 0 back, with status and buffer untouched.
  if (resp_size < OVX_PLTFM_API_HEADER_SIZE + sizeof r) return 0;
  std::memcpy(resp + OVX_PLTFM_API_HEADER_SIZE, &r, sizeof r);
  *status = 1;
  return 1;
}

// A device with ISIM identities and a packet-data context on 127.0.0.1.
inline ovx_nm_pltfm_st loopback_platform() {
  ovx_nm_pltfm_st p;
  // The event callback is dropped, so this platform raises no events.
  p.init = [](const uint8_t*, size_t, uint8_t* status, uint8_t*, size_t, ovx_nm_pltfm_event_cbk_fn) {
    *status = 1;
    return 1;
  };
  p.get_device_params = [](const uint8_t*, size_t, uint8_t* status, uint8_t* resp, size_t size) {
    ovx_pltfm_device_params_st d{};
    d.access_type = 3;
    set(&d.home_domain, "127.0.0.1");
    set(&d.private_id, "alice");
    // Must match the number of public_ids filled in.
    d.public_id_count = 1;
    set(&d.public_ids[0], "sip:alice@127.0.0.1");
    return give(status, resp, size, d);
  };
  p.activate_pdp = [](const uint8_t*, size_t, uint8_t* status, uint8_t* resp, size_t size) {
    ovx_pltfm_activate_rsp_st a{};
    a.pdp_present = 1;
    set(&a.pdp_address, "127.0.0.1");
    a.pcscf_present = 1;
    set(&a.pcscf_address, "127.0.0.1");
    return give(status, resp, size, a);
  };
  return p;
}

}  // namespace ovx_test
