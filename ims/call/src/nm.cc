// The network manager: module data, start-up with the platform wrapper, the configuration
// module's requests (2367, 2369, 2370, 2372, 2374, 2375), AKA for the registration manager
// (2377), and the platform's API messages (network events and the id checks).
#include "ims/call/src/nm.h"
#include "ims/call/src/common.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <new>

#include "ims/api/codec.h"
#include "ims/engine/es.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pltfm_records.h"
#include "ims/runtime/report.h"
#include "ims/signalling/cfg_network.h"

namespace {

// Every platform message, out or back, starts with this header, so the payload is read and written
// from offset kHeader on.
constexpr size_t kHeader = OVX_PLTFM_API_HEADER_SIZE;
constexpr size_t kCountedMax = OVX_PLTFM_COUNTED_MAX_CHARS;
constexpr size_t kResponseRoom = 2048;

using Counted = ovx_pltfm_counted_st;
using DeviceParams = ovx_pltfm_device_params_st;
using ActivateRequest = ovx_pltfm_activate_req_st;
using ActivateResponse = ovx_pltfm_activate_rsp_st;
using AccessNetwork = ovx_pltfm_access_nw_st;
using AkaRequest = ovx_pltfm_aka_req_st;
using AkaResponse = ovx_pltfm_aka_rsp_st;

std::mutex g_lock;
// One table for the whole process, whereas the rest of the state here belongs to one
// ovx_nm_glb_data_st. It is written by ovx_nm_install_module and read through pltfm(), both under
// g_lock.
ovx_nm_pltfm_st g_pltfm;

// Returns a copy, so the lock is released before a platform function is called. A platform call
// may therefore take its time or re-enter this module without holding g_lock.
ovx_nm_pltfm_st pltfm() {
  std::lock_guard guard(g_lock);
  return g_pltfm;
}


// Zeroes the whole field first so that no stale bytes go out after the text, then cuts the text at
// kCountedMax. Callers that must not send a shortened value check the size beforehand, as
// activate_network and run_aka do.
void set_counted(Counted* field, const std::string& text) {
  std::memset(field, 0, sizeof *field);
  const size_t n = std::min(text.size(), kCountedMax);
  std::memcpy(field->text, text.data(), n);
  field->length = static_cast<uint16_t>(n);
}

// A counted value from the platform, bounded by its field whatever length it claims.
std::string counted_text(const Counted& field) {
  return std::string(field.text, std::min<size_t>(field.length, sizeof field.text));
}

// One platform request: the API header and payload out, the status byte and response back.
struct PltfmExchange {
  std::vector<uint8_t> request;
  // The zero fill means that a record the platform writes only in part reads as zeros in the rest.
  std::vector<uint8_t> response = std::vector<uint8_t>(kResponseRoom, 0);
  // Starts at 0, which no caller takes as an answer: 1 is success, and start_up and
  // deactivate_network give 2 a meaning of their own. A missing platform function thus counts as a
  // failure.
  uint8_t status = 0;

  // Copies the payload behind the header, so the caller's variable need not outlive the
  // constructor. The length in the header covers both parts: a four-byte payload gives kHeader +
  // 4.
  PltfmExchange(ovx_u16 api_id, const void* payload, size_t size) : request(kHeader + size, 0) {
    ovx_api_header_st h;
    h.api_id = api_id;
    h.version = 1;
    h.source_id = 0;
    h.destination_id = 0;
    h.call_id = 0;
    h.app_id = 0;
    h.api_length = static_cast<uint16_t>(kHeader + size);
    static_assert(sizeof h == kHeader);
    std::memcpy(request.data(), &h, kHeader);
    if (size > 0) std::memcpy(request.data() + kHeader, payload, size);
  }
  // The function's return value is dropped on purpose; the status byte alone decides. Callers that
  // must tell 2 from other failures read status themselves afterwards.
  bool run(ovx_nm_pltfm_fn fn) {
    if (fn == nullptr) return false;
    (void)fn(request.data(), request.size(), &status, response.data(), response.size());
    return status == 1;
  }
  template <typename Record>
  Record answer() const {
    // Copied out rather than cast in place, because the bytes behind the header need not be
    // aligned for Record. Record must be trivially copyable and fit in kResponseRoom less the
    // header.
    Record r{};
    std::memcpy(&r, response.data() + kHeader, sizeof r);
    return r;
  }
};

ovx_nm_glb_data_st* nm_module_data(ovx_glb_pdb_st* glb) {
  if (glb == nullptr || glb->glb_data == nullptr) return nullptr;
  return static_cast<ovx_nm_glb_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_NM]);
}

// Requests of other modules carry NM's data first: one that names other data is refused, a
// null one stands for the slot's.
ovx_nm_glb_data_st* requester_data(ovx_internal_msg_st* msg, const void* given) {
  ovx_nm_glb_data_st* slot = nm_module_data(msg->glb_pdb);
  if (given != nullptr && given != slot) return nullptr;
  return slot;
}

// Only the id changes; the address and APN stay behind. Readers must therefore test context_id
// before they use any other field of the record, as get_network_info does.
void mark_empty(ovx_nm_nw_info_st* nw) { nw->context_id = OVX_NM_NO_CONTEXT; }

// Entry point handed to the platform in start_up. It touches no module data: it only posts the
// message to the engine, and returns 1 if that was accepted and 0 if not. At least one byte must
// follow the header, since process_pltfm_event reads the event code there.
int event_cbk(const uint8_t* message, size_t size) {
  if (message == nullptr || size < kHeader + 1) return 0;
  // The engine copies the message by the length in its header: it gets an aligned copy whose
  // length never runs past what the wrapper gave.
  alignas(ovx_api_header_st) uint8_t aligned[64] = {};
  const size_t n = std::min(size, sizeof aligned);
  std::memcpy(aligned, message, n);
  ovx_api_header_st h;
  std::memcpy(&h, aligned, kHeader);
  // With 200 bytes given, n is 64, and a claimed length of 200 becomes 64; a claimed 0 becomes
  // kHeader + 1. The size check above keeps the lower bound from passing n, which std::clamp
  // requires.
  h.api_length = static_cast<uint16_t>(std::clamp<size_t>(h.api_length, kHeader + 1, n));
  std::memcpy(aligned, &h, kHeader);
  return ovx_es_post_platform_msg(reinterpret_cast<const ovx_api_header_st*>(aligned)) == OVX_SUCCESS ? 1 : 0;
}

// Start-up with the platform: the event callback, then the device parameters (once).
ovx_return_t start_up(ovx_nm_glb_data_st* nm) {
  ovx_call_function_trace t(nm->glb, __FILE__, __LINE__);
  const ovx_nm_pltfm_st p = pltfm();
  const uint32_t zero = 0;
  PltfmExchange init(OVX_PORT_PLTFM_INIT_REQ, &zero, sizeof zero);
  // Initialisation does not go through run(), because this function takes the event callback as an
  // extra argument. The device parameters are asked for only once it has reported status 1.
  if (p.init == nullptr) return t.done(OVX_FAILURE);
  (void)p.init(init.request.data(), init.request.size(), &init.status, init.response.data(),
               init.response.size(), event_cbk);
  if (init.status != 1) {
    ovx_port_print_log("[NM]: platform init failed, status %d\n", init.status);
    return t.done(OVX_FAILURE);
  }
  PltfmExchange dev(OVX_PORT_PLTFM_DEVICE_PARAMS_REQ, &zero, sizeof zero);
  (void)dev.run(p.get_device_params);
  // Status 2 also clears the client's init_complete flag; other failures leave that flag alone.
  if (dev.status == 2) {
    if (nm->glb->glb_data != nullptr) nm->glb->glb_data->init_complete = 0;
    return t.done(OVX_FAILURE);
  }
  if (dev.status != 1) return t.done(OVX_FAILURE);
  const auto d = dev.answer<DeviceParams>();
  nm->access_type = d.access_type;
  nm->imsi = counted_text(d.identity);
  // Despite its name, identity_type is used as the number of MNC digits in the identity, which
  // ovx_nm_derive_home_domain needs to split it.
  nm->mnc_length = d.identity_type;
  // Filled as a local and moved into the module data at the end, so a refused answer leaves
  // nm->device as it was. The access type, identity and MNC length above are stored already by
  // then.
  ovx_nm_device_st device;
  // At most four entries are read whatever the count says: a count of 9 gives four.
  for (uint32_t i = 0; i < std::min<uint32_t>(static_cast<uint32_t>(d.access_point_count), 4); ++i) {
    device.access_points.push_back(counted_text(d.access_points[i]));
  }
  // Type 3 brings its own home domain and identities, type 2 has them derived from the IMSI, and
  // other types are refused.
  if (d.access_type == 3) {
    device.home_domain_present = 1;
    device.home_domain = counted_text(d.home_domain);
    for (uint32_t i = 0; i < std::min<uint32_t>(static_cast<uint32_t>(d.public_id_count), 4); ++i) {
      device.public_ids.push_back(counted_text(d.public_ids[i]));
    }
    device.private_id = counted_text(d.private_id);
    // Type 1 stands for "no private identity"; get_device_params tests for it.
    device.private_id_type = device.private_id.empty() ? 1 : 0;
  } else if (d.access_type != 2 || !ovx_nm_derive_home_domain(nm->imsi, nm->mnc_length, &device)) {
    ovx_port_print_log("[NM]: device parameters refused, access type %d\n", static_cast<int>(d.access_type));
    return t.done(OVX_FAILURE);
  }
  // get_device_params refuses to answer until this is set.
  device.read = 1;
  nm->device = std::move(device);
  ovx_port_print_log("[NM]: device parameters read, home domain %s\n", nm->device.home_domain.c_str());
  return t.done(OVX_SUCCESS);
}

// Sets up the id table and, on the first successful request, the platform. Counts of 2 and 3 give
// five slots of -1, the mark of a free slot; the total is capped at 1024, and a null payload gives
// an empty table. Each request resets the table, but start_up is not repeated once it has
// succeeded. After a failure started stays 0, so the next request tries again.
ovx_return_t alloc_line_table(ovx_internal_msg_st* msg) {
  ovx_nm_glb_data_st* nm = nm_module_data(msg->glb_pdb);
  ovx_call_function_trace t(msg->glb_pdb, __FILE__, __LINE__);
  if (nm == nullptr) return t.done(OVX_FAILURE);
  const auto* counts = static_cast<const ovx_nm_startup_req_st*>(msg->payload);
  const size_t n = counts != nullptr ? static_cast<size_t>(counts->count_a) + counts->count_b : 0;
  nm->ids.assign(std::min<size_t>(n, 1024), -1);
  if (nm->started == 0) {
    if (start_up(nm) != OVX_SUCCESS) return t.done(OVX_FAILURE);
    nm->started = 1;
  }
  return t.done(OVX_SUCCESS);
}

// Answers from the stored context without asking the platform. The APN must match the one used for
// activation exactly. As in the other request handlers, msg->status is set before the checks, so a
// refused request carries it too.
ovx_return_t get_network_info(ovx_internal_msg_st* msg) {
  ovx_call_function_trace t(msg->glb_pdb, __FILE__, __LINE__);
  msg->status = OVX_NM_STATUS_ANSWERED;
  auto* r = static_cast<ovx_nm_pdp_info_req_st*>(msg->payload);
  ovx_nm_glb_data_st* nm = r != nullptr ? requester_data(msg, r->nm_data) : nullptr;
  if (r == nullptr || nm == nullptr || r->out == nullptr) return t.done(OVX_FAILURE);
  if (nm->nw.context_id == OVX_NM_NO_CONTEXT || nm->nw.apn != r->apn) return t.done(OVX_FAILURE);
  r->out->context_id = nm->nw.context_id;
  r->out->address = nm->nw.pdp_address;
  // At most one proxy address is held, so the presence flag serves as the count.
  r->out->proxy_count = nm->nw.pcscf_present;
  r->out->proxy = nm->nw.pcscf_address;
  return t.done(OVX_SUCCESS);
}

ovx_return_t get_device_params(ovx_internal_msg_st* msg) {
  ovx_call_function_trace t(msg->glb_pdb, __FILE__, __LINE__);
  msg->status = OVX_NM_STATUS_ANSWERED;
  auto* r = static_cast<ovx_nm_device_params_req_st*>(msg->payload);
  ovx_nm_glb_data_st* nm = r != nullptr ? requester_data(msg, r->nm_data) : nullptr;
  if (r == nullptr || nm == nullptr || r->out == nullptr || nm->device.read == 0) return t.done(OVX_FAILURE);
  r->out->home_domain = nm->device.home_domain_present != 0 ? nm->device.home_domain : std::string();
  r->out->access_points = nm->device.access_points;
  r->out->public_ids = nm->device.public_ids;
  // Any type but 1 counts as present, including the 2 that ovx_nm_derive_home_domain sets.
  r->out->has_private_id = nm->device.private_id_type != 1 ? 1 : 0;
  r->out->private_id = r->out->has_private_id != 0 ? nm->device.private_id : std::string();
  return t.done(OVX_SUCCESS);
}

// Brings up the packet-data context and records it for get_network_info. There is room for one
// context, so a request is refused while another is up, even for the same APN.
ovx_return_t activate_network(ovx_internal_msg_st* msg) {
  ovx_call_function_trace t(msg->glb_pdb, __FILE__, __LINE__);
  msg->status = OVX_NM_STATUS_ANSWERED;
  auto* r = static_cast<ovx_nm_pdp_activate_req_st*>(msg->payload);
  ovx_nm_glb_data_st* nm = r != nullptr ? requester_data(msg, r->nm_data) : nullptr;
  if (r == nullptr || nm == nullptr) return t.done(OVX_FAILURE);
  if (nm->nw.context_id != OVX_NM_NO_CONTEXT) return t.done(OVX_FAILURE);
  // Without this check set_counted would shorten the name and a different APN would be activated.
  if (r->apn.size() > kCountedMax) return t.done(OVX_FAILURE);
  ActivateRequest a{};
  // The same number is stored once the context is up, and a deactivation must name it for the
  // record to be emptied.
  a.context_id = 1;
  a.kind = 2;
  set_counted(&a.apn, r->apn);
  const uint32_t options[5] = {1, 4, 1, 5, 1};
  std::memcpy(a.options, options, sizeof options);
  a.params[0].present = 1;
  a.params[1].present = 1;
  PltfmExchange x(OVX_PORT_PLTFM_ACTIVATE_PDP_REQ, &a, sizeof a);
  if (!x.run(pltfm().activate_pdp)) return t.done(OVX_FAILURE);
  const auto answer = x.answer<ActivateResponse>();
  ovx_nm_nw_info_st nw;
  // A context without an address cannot carry the client: the activation failed.
  if (answer.pdp_present == 0 || !ovx_nm_text_to_addr(counted_text(answer.pdp_address), &nw.pdp_address)) {
    ovx_port_print_log("[NM]: packet-data context without an address\n");
    return t.done(OVX_FAILURE);
  }
  // The proxy is optional: without a usable address the activation still succeeds, and
  // pcscf_present keeps its initial value.
  if (answer.pcscf_present != 0 && ovx_nm_text_to_addr(counted_text(answer.pcscf_address), &nw.pcscf_address)) {
    nw.pcscf_present = 1;
  }
  nw.context_id = 1;
  nw.address_kind = 2;
  nw.apn = r->apn;
  // Stored in one step after all checks have passed, so a failed activation leaves the record
  // empty.
  nm->nw = std::move(nw);
  ovx_port_print_log("[NM]: packet-data context %d up for APN %s\n", nm->nw.context_id, nm->nw.apn.c_str());
  return t.done(OVX_SUCCESS);
}

// Succeeds without a platform call when no context is up, so repeating a deactivation does no
// harm.
ovx_return_t deactivate_network(ovx_internal_msg_st* msg) {
  ovx_call_function_trace t(msg->glb_pdb, __FILE__, __LINE__);
  msg->status = OVX_NM_STATUS_DEACTIVATED;
  auto* r = static_cast<ovx_nm_pdp_deactivate_req_st*>(msg->payload);
  ovx_nm_glb_data_st* nm = r != nullptr ? requester_data(msg, r->nm_data) : nullptr;
  if (r == nullptr || nm == nullptr) return t.done(OVX_FAILURE);
  if (nm->nw.context_id == OVX_NM_NO_CONTEXT) return t.done(OVX_SUCCESS);
  const uint32_t context_id = r->context_id;
  PltfmExchange x(OVX_PORT_PLTFM_DEACTIVATE_PDP_REQ, &context_id, sizeof context_id);
  (void)x.run(pltfm().deactivate_pdp);
  if (x.status == 1) {
    // The id comes from the requester, so the record is emptied only if it describes that same
    // context.
    if (nm->nw.context_id == context_id) mark_empty(&nm->nw);
    return t.done(OVX_SUCCESS);
  }
  // Status 2 is reported as success too, but the stored context is kept; platform events 0 and 3
  // can still clear it.
  return t.done(x.status == 2 ? OVX_SUCCESS : OVX_FAILURE);
}

// Asks the platform afresh on each request and stores nothing, so the answer reflects the moment
// of the call.
ovx_return_t get_access_nw_info(ovx_internal_msg_st* msg) {
  ovx_call_function_trace t(msg->glb_pdb, __FILE__, __LINE__);
  msg->status = OVX_NM_STATUS_ANSWERED;
  auto* r = static_cast<ovx_nm_access_nw_info_req_st*>(msg->payload);
  if (r == nullptr || requester_data(msg, r->nm_data) == nullptr || r->out == nullptr) return t.done(OVX_FAILURE);
  const uint32_t zero = 0;
  PltfmExchange x(OVX_PORT_PLTFM_ACCESS_NW_INFO_REQ, &zero, sizeof zero);
  if (!x.run(pltfm().get_access_nw_info)) return t.done(OVX_FAILURE);
  const auto a = x.answer<AccessNetwork>();
  r->out->access_type = a.access_type;
  r->out->mcc = ovx_nm_int_to_digits(a.mcc);
  r->out->mnc = ovx_nm_int_to_digits(a.mnc);
  r->out->area_code = a.lac;
  return t.done(OVX_SUCCESS);
}

// Passes the challenge to the platform and writes the results into the request itself. r->code
// tells the requester which fields hold a result; it is set before the switch, so an unknown code
// is visible even though the call fails.
ovx_return_t run_aka(ovx_internal_msg_st* msg) {
  ovx_call_function_trace t(msg->glb_pdb, __FILE__, __LINE__);
  msg->status = OVX_NM_STATUS_ANSWERED;
  auto* r = static_cast<ovx_nm_aka_req_st*>(msg->payload);
  if (r == nullptr || requester_data(msg, r->nm_data) == nullptr) return t.done(OVX_FAILURE);
  // A shortened RAND or AUTN would be a different challenge, so oversized values are refused
  // rather than cut.
  if (r->rand.size() > kCountedMax || r->autn.size() > kCountedMax) return t.done(OVX_FAILURE);
  AkaRequest a{};
  set_counted(&a.rand, r->rand);
  set_counted(&a.autn, r->autn);
  PltfmExchange x(OVX_PORT_PLTFM_AKA_REQ, &a, sizeof a);
  if (!x.run(pltfm().run_aka)) return t.done(OVX_FAILURE);
  const auto answer = x.answer<AkaResponse>();
  r->code = answer.status;
  switch (answer.status) {
    case 0:
      // The keys are written only here, so ck and ik belong to this challenge only when code is 0.
      r->res = counted_text(answer.res);
      r->ck = counted_text(answer.ck);
      r->ik = counted_text(answer.ik);
      r->auts.clear();
      break;
    case 1:
      // AUTS is the token with which AKA asks the network to resynchronise its sequence number;
      // there is no response value in this case.
      r->auts = counted_text(answer.auts);
      r->res.clear();
      break;
    case 2:
    case 3:
      r->res.clear();
      r->auts.clear();
      break;
    default:
      return t.done(OVX_FAILURE);
  }
  return t.done(OVX_SUCCESS);
}

// Updates the stored context, then passes the event to the configuration module and returns that
// module's result. The caller must have checked that a byte follows the header.
ovx_return_t process_pltfm_event(ovx_internal_msg_st* msg, const uint8_t* message) {
  ovx_call_function_trace t(msg->glb_pdb, __FILE__, __LINE__);
  ovx_nm_glb_data_st* nm = nm_module_data(msg->glb_pdb);
  const ovx_u32 event = message[kHeader];
  ovx_port_print_log("[NM]: ovx_port_pltfm_event_indication received:%d\n", static_cast<int>(event));
  // Event 0 resets the whole record and event 3 only marks it empty; other events leave it alone.
  // This comes before the forwarding, so a configuration module that asks for network information
  // while handling the event sees the new state.
  if (nm != nullptr && event == 0) {
    nm->nw = ovx_nm_nw_info_st{};
  } else if (nm != nullptr && event == 3) {
    mark_empty(&nm->nw);
  }
  const ovx_module_hooks_st cfg = ovx_mrm_module_hooks(OVX_INT_MODULE_CFG);
  if (cfg.entry == nullptr) return t.done(OVX_FAILURE);
  // On the stack, which is enough because the configuration module's entry is called directly; the
  // payload is gone once this function returns.
  ovx_u32 payload[2] = {event, 0};
  ovx_internal_msg_st ind;
  ind.msg_id = OVX_NM_NW_STATUS_IND;
  ind.glb_pdb = msg->glb_pdb;
  ind.payload = payload;
  return t.done(cfg.entry(&ind));
}

// -1 marks a free slot, so it is ruled out first; otherwise looking it up would match an unused
// entry.
bool find_id(const ovx_nm_glb_data_st* nm, ovx_s32 id) {
  return nm != nullptr && id != -1 && std::find(nm->ids.begin(), nm->ids.end(), id) != nm->ids.end();
}

// The payload is an API header with its data directly behind it. Each case that reads data first
// checks api_length, which counts the header as well.
ovx_return_t process_api(ovx_internal_msg_st* msg) {
  const auto* h = static_cast<const ovx_api_header_st*>(msg->payload);
  if (h == nullptr) return OVX_FAILURE;
  const auto* bytes = reinterpret_cast<const uint8_t*>(h);
  switch (h->api_id) {
    case OVX_PORT_PLTFM_PLATFORM_EVENT_IND:
      if (h->api_length < kHeader + 1) return OVX_FAILURE;
      return process_pltfm_event(msg, bytes);
    case 2155:
    case 2158:
    case 2159: {
      if (h->api_length < kHeader + sizeof(ovx_s32)) return OVX_FAILURE;
      ovx_s32 id = 0;
      // Copied bytewise, so the id needs no particular alignment behind the header.
      std::memcpy(&id, bytes + kHeader, sizeof id);
      return find_id(nm_module_data(msg->glb_pdb), id) ? OVX_SUCCESS : OVX_FAILURE;
    }
    case 2162:
      return OVX_SUCCESS;
    default: {
      ovx_u16 ecode = 0;
      ovx_cmn_raise_error(msg->glb_pdb, &ecode, OVX_NM_ERR_UNKNOWN_API, nullptr);
      // The code is put into the message as well as raised, so the sender can see why the call
      // failed.
      msg->ecode = OVX_NM_ERR_UNKNOWN_API;
      return OVX_FAILURE;
    }
  }
}

}  // namespace

// Builds the 3GPP home domain and identities from the IMSI. For 999701234567890 with two MNC
// digits, the MCC is 999 and "70" is padded to "070", giving ims.mnc070.mcc999.3gppnetwork.org;
// the private identity is the IMSI, "@" and that domain, and the public one puts "sip:" in front.
// On refusal nothing is written to out.
bool ovx_nm_derive_home_domain(const std::string& imsi, ovx_u8 mnc_length, ovx_nm_device_st* out) {
  if (out == nullptr || (mnc_length != 2 && mnc_length != 3)) return false;
  // Six digits are the least that hold an MCC and a three-digit MNC, so the substr calls below
  // stay inside the string; 15 is the longest an IMSI can be.
  if (imsi.size() < 6u || imsi.size() > 15u ||
      !std::all_of(imsi.begin(), imsi.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    return false;
  }
  const std::string mcc = imsi.substr(0, 3);
  const std::string mnc = mnc_length == 2 ? "0" + imsi.substr(3, 2) : imsi.substr(3, 3);
  out->home_domain = "ims.mnc" + mnc + ".mcc" + mcc + ".3gppnetwork.org";
  out->home_domain_present = 1;
  out->private_id = imsi + "@" + out->home_domain;
  out->private_id_type = 2;
  out->public_ids = {"sip:" + out->private_id};
  return true;
}

// Zero gives an empty string, meaning no value. Otherwise the last three decimal digits are kept
// without leading zeros: 262 gives "262", 1234 gives "234" and 5 gives "5".
std::string ovx_nm_int_to_digits(ovx_u32 value) {
  if (value == 0) return {};
  return std::to_string(value % 1000);
}

// Fails only for a null out or empty text, and then leaves out untouched. Text that is not a
// dotted IPv4 address is kept as a host name without further checks, so success does not mean that
// the address is numeric.
bool ovx_nm_text_to_addr(const std::string& text, ovx_transport_addr_st* out) {
  if (out == nullptr || text.empty()) return false;
  *out = ovx_transport_addr_st{};
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
    out->type = OVX_TRANSPORT_ADDR_IPV4;
    std::memcpy(out->ipv4.data(), &a.s_addr, 4);
    return true;
  }
  out->type = OVX_TRANSPORT_ADDR_HOST_NAME;
  out->host_name.text = text;
  return true;
}

// Only creates the module data; the platform is first contacted by alloc_line_table. Ownership
// passes to the caller through *data and ends in ovx_nm_deinit.
ovx_return_t ovx_nm_init(ovx_glb_pdb_st* glb, void** data, ovx_u16*) {
  auto* nm = new (std::nothrow) ovx_nm_glb_data_st{};
  if (nm == nullptr) return OVX_FAILURE;
  nm->glb = glb;
  *data = nm;
  return OVX_SUCCESS;
}

void ovx_nm_deinit(ovx_glb_pdb_st*, void* data) { delete static_cast<ovx_nm_glb_data_st*>(data); }

// Single entry for the module's messages. The scope object lives until the chosen handler has
// returned, so all the work runs under this module's id. Unknown messages fail without a change to
// msg.
ovx_return_t ovx_nm_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr) return OVX_FAILURE;
  ovx_module_scope scope(msg->glb_pdb, OVX_INT_MODULE_NM);
  switch (msg->msg_id) {
    case OVX_INT_MSG_API: return process_api(msg);
    case OVX_MSG_NM_PDP_INFO: return get_network_info(msg);
    case OVX_MSG_NM_DEVICE_PARAMS: return get_device_params(msg);
    case OVX_MSG_NM_PDP_ACTIVATE: return activate_network(msg);
    case OVX_MSG_NM_PDP_DEACTIVATE: return deactivate_network(msg);
    case OVX_NM_ACCESS_NW_INFO_REQ: return get_access_nw_info(msg);
    case OVX_NM_ALLOC_TABLE_REQ: return alloc_line_table(msg);
    case OVX_NM_AKA_REQ: return run_aka(msg);
    default: return OVX_FAILURE;
  }
}

// The platform table is stored before the hooks are set, so a message that arrives through the new
// hooks finds it in place. The inner block releases g_lock before the call into the module
// registry.
void ovx_nm_install_module(const ovx_nm_pltfm_st& p) {
  {
    std::lock_guard guard(g_lock);
    g_pltfm = p;
  }
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_NM, {ovx_nm_init, ovx_nm_deinit, ovx_nm_process_mesg});
}
