/*
 * Answers the protocol client's platform requests and sends it network events, translating between
 * its message buffers and the shell's objects. A request entry point typically takes a snapshot of
 * the shared context, checks the buffers, fills a zeroed local record and copies it behind the
 * message header, then reports through status. Events go the other way: ovx_port_plftm_init stores
 * the client's callback and hands the platform two functions that turn status numbers into event
 * messages. SetWrapperContext has to supply a platform before init, or no callback is stored and
 * events are dropped.
 */
#include "ims/runtime/shell/wrapper.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "ims/runtime/shell/apn.h"
#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"

namespace ims::shell {
namespace {

std::mutex g_lock;
WrapperContext g_context;
// Atomic because events may be sent from a different thread than init, and SendEvent reads it
// without taking g_lock.
std::atomic<PltfmEventCallback> g_event_callback{nullptr};

// Returns a copy so that one request works with a single consistent set of values even if
// SetWrapperContext runs meanwhile. The lock is free again before any platform call, so slow calls
// do not hold up other requests.
WrapperContext Context() {
  std::lock_guard guard(g_lock);
  return g_context;
}

// Finds the record behind the header, or gives null when the buffer is missing or too short for
// both. Callers fill it with memcpy from a local record, since the byte buffer need not be aligned
// for the type.
template <typename Record>
Record* Payload(uint8_t* message, size_t size) {
  if (!message || size < kApiHeaderSize + sizeof(Record)) return nullptr;
  return reinterpret_cast<Record*>(message + kApiHeaderSize);
}

template <typename Record>
bool ReadPayload(const uint8_t* message, size_t size, Record* out) {
  if (!message || size < kApiHeaderSize + sizeof(Record)) return false;
  std::memcpy(out, message + kApiHeaderSize, sizeof(Record));
  return true;
}

// Cuts text that is too long to kCountedStringMaxChars without reporting it. The length excludes
// any terminator and the rest of the field is zero: "ims" gives length 3 followed by zero bytes.
void SetCounted(PltfmCountedString* field, std::string_view text) {
  std::memset(field, 0, sizeof *field);
  const size_t n = std::min(text.size(), kCountedStringMaxChars);
  std::memcpy(field->text, text.data(), n);
  field->length = static_cast<uint16_t>(n);
}

// Stops at room when there is no terminator, so a completely filled identity field is read without
// running past its end. The view points into the caller's buffer and must not outlive it.
std::string_view BoundedText(const char* text, size_t room) {
  return std::string_view(text, strnlen(text, room));
}

// Builds a header plus one event byte and returns what the client's callback returns, or 0 if none
// is registered.
int SendEvent(uint8_t event) {
  const PltfmEventCallback callback = g_event_callback.load();
  if (!callback) return 0;
  uint8_t message[kPlatformEventSize] = {};
  // Header: api id, version, source, destination, call id, app id, length (native order).
  const uint16_t api_id = OVX_PORT_PLTFM_PLATFORM_EVENT_IND;
  // Header fields are written by byte offset: the id in bytes 0 and 1, version, source and
  // destination in 2 to 4, the length in 12 and 13. The call id and app id between them stay zero.
  std::memcpy(message, &api_id, 2);
  message[2] = 1;
  message[3] = OVX_MODULE_PLTFM_ID;
  message[4] = OVX_MODULE_IMS_CLIENT;
  // Counts the whole message, header included.
  const uint16_t length = kPlatformEventSize;
  std::memcpy(message + 12, &length, 2);
  message[kApiHeaderSize] = event;
  return callback(message, sizeof message);
}

}  // namespace

void SetWrapperContext(const WrapperContext& context) {
  std::lock_guard guard(g_lock);
  g_context = context;
}

// Uses the numbering of NWMonitor, where 1 and 2 mean coverage. In NetworkConnectedCallback 0 is
// the good value instead, so the two functions must not be swapped when they are registered.
int NetworkCoverageCallback(int status) {
  if (status == 1 || status == 2) {
    SIGCORE_LOG("[Sigcore] Wrapper - NetworkCoverageCallback(): Sending OVX_PORT_PLTFM_NW_ACTIVE");
    return SendEvent(OVX_PORT_PLTFM_NW_ACTIVE);
  }
  SIGCORE_LOG("[Sigcore] Wrapper - NetworkCoverageCallback(): Sending OVX_PORT_PLTFM_NW_SUSPENDED");
  return SendEvent(OVX_PORT_PLTFM_NW_SUSPENDED);
}

int NetworkConnectedCallback(int status) {
  if (status == 0) {
    SIGCORE_LOG("[Sigcore] Wrapper - NetworkConnectedCallback(): Sending OVX_PORT_PLTFM_NW_ACTIVE");
    return SendEvent(OVX_PORT_PLTFM_NW_ACTIVE);
  }
  SIGCORE_LOG(
      "[Sigcore] Wrapper - NetworkConnectedCallback(): Sending OVX_PORT_PLTFM_NW_NOT_AVAILABLE");
  return SendEvent(OVX_PORT_PLTFM_NW_NOT_AVAILABLE);
}

}  // namespace ims::shell

using namespace ims::shell;

int ovx_port_plftm_init(const uint8_t*, size_t, uint8_t* status, uint8_t*, size_t,
                        PltfmEventCallback callback) {
  const WrapperContext context = Context();
  if (!context.platform) {
    // With no platform, init only passes the configuration on for the backup APN and reports 0;
    // the client's callback is not kept.
    APNCtrl::SetBackupAPN(context.config);
    if (status) *status = 0;
    return 0;
  }
  // Stored before SetCallbacks, so an event raised during registration already has a receiver.
  g_event_callback = callback;
  SIGCORE_LOG("[Sigcore] Wrapper - ovx_port_plftm_init() : pConnected: 0x%08x, pCoverage: 0x%08x",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(&NetworkConnectedCallback)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(&NetworkCoverageCallback)));
  context.platform->SetCallbacks(&NetworkConnectedCallback, &NetworkCoverageCallback);
  if (status) *status = 1;
  return 1;
}

// Fills the identities from the ISIM, or from the registry when SimulateISIM is set. An ISIM
// object is required in both cases, because it is checked before the mode is looked at. On failure
// the response buffer is left untouched.
int ovx_port_pltfm_get_device_params(const uint8_t*, size_t, uint8_t* status, uint8_t* response,
                                     size_t response_size) {
  const WrapperContext context = Context();
  auto* out = Payload<PltfmDeviceParams>(response, response_size);
  ISIM* isim = context.platform ? context.platform->Isim() : nullptr;
  if (!isim || !out || !status) {
    if (status) *status = 0;
    return 0;
  }
  const IsimBlock block = isim->GetParameters();
  PltfmDeviceParams params{};
  params.access_type = 3;
  if (!SimulateISIM()) {
    // At most four identities are passed on: a count of 6 in the block becomes 4, which also
    // bounds the loop below.
    params.public_id_count = std::min<uint32_t>(block.publicIdCount, 4);
    SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_get_device_params(): Number of Public User "
                "IDs: %d", static_cast<int>(params.public_id_count));
    for (uint32_t i = 0; i < params.public_id_count; ++i) {
      const std::string_view id = BoundedText(block.publicIds[i], kIdentitySize);
      SetCounted(&params.public_ids[i], id);
      SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_get_device_params(): Public User ID %d: %s",
                  static_cast<int>(i), std::string(id).c_str());
    }
    const std::string_view private_id = BoundedText(block.privateId, kIdentitySize);
    SetCounted(&params.private_id, private_id);
    SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_get_device_params(): Private URI : %s",
                std::string(private_id).c_str());
    const std::string_view domain = BoundedText(block.homeDomain, kIdentitySize);
    SetCounted(&params.home_domain, domain);
    SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_get_device_params(): Home Domain : %s",
                std::string(domain).c_str());
  } else {
    const std::string server = ServerIP();
    // The one URI serves as public and private identity alike. UserID "user1" with ServerIP
    // "host1" gives "sip:user1@host1", and the home domain becomes "host1".
    const std::string uri = "sip:" + UserID() + "@" + server;
    params.public_id_count = 1;
    SetCounted(&params.public_ids[0], uri);
    SetCounted(&params.private_id, uri);
    SetCounted(&params.home_domain, server);
    params.identity_type = 2;
    params.identity.length = 20;
  }
  params.access_point_count = 1;
  SetCounted(&params.access_points[0], ImsApnName());
  std::memcpy(out, &params, sizeof params);
  *status = 1;
  return 1;
}

// Replies with a fixed record and never asks the radio, so the answer stays the same when the
// network changes.
int ovx_port_pltfm_get_access_nw_info(const uint8_t*, size_t, uint8_t* status, uint8_t* response,
                                      size_t response_size) {
  auto* out = Payload<PltfmAccessNetwork>(response, response_size);
  if (!out || !status) {
    if (status) *status = 0;
    return 0;
  }
  const PltfmAccessNetwork record{0, 248, 323, 11, 2, 71, {0, 0, 0}};
  std::memcpy(out, &record, sizeof record);
  *status = 1;
  return 1;
}

int ovx_port_pltfm_pdp_addr_get(PltfmCountedString* address) {
  const WrapperContext context = Context();
  std::string text;
  if (!address || !context.platform || FAILED(context.platform->GetPDPAddress(&text))) {
    // A failed lookup is also announced to the client as network not available. The event goes out
    // before this function returns 0, so the client's callback can run inside its own request.
    NetworkConnectedCallback(1);
    SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_pdp_addr_get(): PDP Address blank");
    return 0;
  }
  SetCounted(address, text);
  SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_pdp_addr_get(): PDP Address get: %s",
              text.c_str());
  return 1;
}

// The proxy address is the ServerIP setting, not something learned from the network.
int ovx_port_pltfm_pcscf_addr_get(PltfmCountedString* address) {
  if (!address) return 0;
  const std::string server = ServerIP();
  SetCounted(address, server);
  SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_pcscf_addr_get(): PCSCF address: %s",
              server.c_str());
  return 1;
}

// Does not open a connection; it reports the addresses to use. Status 0 means the buffers were
// unusable, 1 that the response is filled, and 2 that the request carried a refusal.
int ovx_port_pltfm_activate_pdp(const uint8_t* request, size_t request_size, uint8_t* status,
                                uint8_t* response, size_t response_size) {
  PltfmActivateRequest in{};
  auto* out = Payload<PltfmActivateResponse>(response, response_size);
  if (!status || !ReadPayload(request, request_size, &in) || !out) {
    if (status) *status = 0;
    return 0;
  }
  // The return value is 1 because the request was handled, but no response record is written, so
  // callers must look at status first.
  if (in.refusal != 0) {
    *status = 2;
    return 1;
  }
  PltfmActivateResponse record{};
  // Echoes the value sent with the request back in the response.
  record.value = in.value;
  ovx_port_pltfm_pdp_addr_get(&record.pdp_address);
  record.pdp_present = 1;
  record.pcscf_present = 1;
  ovx_port_pltfm_pcscf_addr_get(&record.pcscf_address);
  std::memcpy(out, &record, sizeof record);
  *status = 1;
  return 1;
}

// A missing System counts as nothing to deactivate, so the status is 1 either way.
int ovx_port_pltfm_deactivate_pdp(const uint8_t*, size_t, uint8_t* status, uint8_t*, size_t) {
  const WrapperContext context = Context();
  if (context.system) context.system->DeActivatePDP();
  if (status) *status = 1;
  return 1;
}

// Passes the RAND and AUTN challenge to the platform and returns RES, CK, IK and AUTS. Bad
// buffers, a missing platform and a failed procedure all end in the same status 0. Status 1 says
// only that the procedure ran; its own result travels in record.status.
int ovx_port_pltfm_run_aka_procedure(const uint8_t* request, size_t request_size,
                                     uint8_t* status, uint8_t* response, size_t response_size) {
  const WrapperContext context = Context();
  PltfmAkaRequest in{};
  auto* out = Payload<PltfmAkaResponse>(response, response_size);
  AkaChallenge challenge{};
  AkaResponse result{};
  bool ran = false;
  if (status && out && ReadPayload(request, request_size, &in) && context.platform) {
    // Two limits apply to each value: the length is capped to the challenge's storage, and the
    // copy to the bytes the request field really has. If the stated length exceeds the latter, the
    // remainder stays zero from the initialisation.
    challenge.rand.length = std::min<uint32_t>(in.rand.length, sizeof challenge.rand.data);
    std::memcpy(challenge.rand.data, in.rand.text,
                std::min(challenge.rand.length, static_cast<uint32_t>(sizeof in.rand.text)));
    challenge.autn.length = std::min<uint32_t>(in.autn.length, sizeof challenge.autn.data);
    std::memcpy(challenge.autn.data, in.autn.text,
                std::min(challenge.autn.length, static_cast<uint32_t>(sizeof in.autn.text)));
    ran = SUCCEEDED(context.platform->RunAKAProcedure(challenge, &result));
  }
  if (!ran) {
    if (status) *status = 0;
    SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_run_aka_procedure(): RunAKAProcedure failed");
    return 0;
  }
  PltfmAkaResponse record{};
  record.status = static_cast<uint16_t>(result.status);
  // These are binary values, so the copy goes by length and may use the whole field, unlike
  // SetCounted with its character limit. The field's unused tail is already zero.
  auto copy = [](PltfmCountedString* field, const AkaValue& value) {
    const uint32_t n = std::min<uint32_t>(value.length, sizeof field->text);
    field->length = static_cast<uint16_t>(n);
    std::memcpy(field->text, value.data, n);
  };
  copy(&record.res, result.res);
  copy(&record.ck, result.ck);
  copy(&record.ik, result.ik);
  copy(&record.auts, result.auts);
  std::memcpy(out, &record, sizeof record);
  *status = 1;
  SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_run_aka_procedure(): RunAKAProcedure success");
  return 1;
}

void ovx_port_pltfm_get_host_ip(ovx_host_name_msg_st* request, ovx_u8* status,
                                ovx_host_name_msg_st* response) {
  const WrapperContext context = Context();
  if (!status) return;
  *status = 0;
  if (!request || !response || !context.platform) return;
  // The name is copied out before the response is cleared, so request and response may be the same
  // buffer. GetHostIP then replaces the host name in this string with the address.
  std::string name(BoundedText(request->name, sizeof request->name));
  if (FAILED(context.platform->GetHostIP(&name))) return;
  std::memset(response->name, 0, sizeof response->name);
  // Keeps one byte back, so the cleared buffer always ends in a terminator, which the %s in the
  // log line relies on. name_len does not count it.
  const size_t n = std::min(name.size(), sizeof response->name - 1);
  std::memcpy(response->name, name.data(), n);
  response->name_len = static_cast<ovx_u16>(n);
  SIGCORE_LOG("[Sigcore] Wrapper: ovx_port_pltfm_get_host_ip(): Get Host IP: %s",
              response->name);
  *status = 1;
}

void ovx_port_pltfm_set_wakeup_time(ovx_wakeup_msg_st* request, ovx_u8* status,
                                    ovx_wakeup_msg_st* response) {
  const WrapperContext context = Context();
  if (!status) return;
  if (!request || !response) {
    *status = 0;
    return;
  }
  const ovx_local_time_st& t = request->start;
  SIGCORE_LOG("[Sigcore] Wrapper - Wake up time set %d:%d:%d, %d/%d/%d", t.hours, t.minutes,
              t.seconds, t.month, t.day, static_cast<int>(t.year));
  if (context.system) {
    // The values are matched by position, from milliseconds up to year and then duration, so this
    // order has to follow the member order of WakeupRequest.
    context.system->SetWakeupSchedule(WakeupRequest{t.milliseconds, t.seconds, t.minutes, t.hours,
                                                    t.day, t.month, t.year, request->duration});
  }
  // The response repeats the requested start and duration, also when no System was there to
  // schedule them.
  response->start = request->start;
  response->duration = request->duration;
  *status = 1;
}
