// The platform functions the IMS client calls on the engine thread. Each takes the request API
// message, a status byte and the response API message (16-byte header, then the payload, whose
// packed layouts are below) with their sizes; a buffer too small for its record gives status 0.
// Status: 1 done, 0 failed, 2 nothing to do. Each returns 1 on success, 0 otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ims/runtime/pltfm_records.h"
#include "ims/runtime/port_string.h"
#include "ims/runtime/shell/platform.h"

namespace ims::shell {

inline constexpr size_t kApiHeaderSize = OVX_PLTFM_API_HEADER_SIZE;
inline constexpr size_t kCountedStringSize = OVX_PLTFM_COUNTED_SIZE;
inline constexpr size_t kCountedStringMaxChars = OVX_PLTFM_COUNTED_MAX_CHARS;

inline constexpr uint16_t OVX_PORT_PLTFM_PLATFORM_EVENT_IND = 2179;
inline constexpr uint8_t OVX_MODULE_PLTFM_ID = 10;
inline constexpr uint8_t OVX_MODULE_IMS_CLIENT = 6;
inline constexpr uint8_t OVX_PORT_PLTFM_NW_NOT_AVAILABLE = 3;
inline constexpr uint8_t OVX_PORT_PLTFM_NW_ACTIVE = 5;
inline constexpr uint8_t OVX_PORT_PLTFM_NW_SUSPENDED = 6;
inline constexpr size_t kPlatformEventSize = 24;

// The payloads (ims/runtime/pltfm_records.h, shared with the network manager).
using PltfmCountedString = ovx_pltfm_counted_st;
using PltfmDeviceParams = ovx_pltfm_device_params_st;
using PltfmAccessNetwork = ovx_pltfm_access_nw_st;
using PltfmActivateRequest = ovx_pltfm_activate_head_st;
using PltfmActivateResponse = ovx_pltfm_activate_rsp_st;
using PltfmAkaRequest = ovx_pltfm_aka_req_st;
using PltfmAkaResponse = ovx_pltfm_aka_rsp_st;

// The client's platform-event callback: one 24-byte message, which it copies.
using PltfmEventCallback = int (*)(const uint8_t* message, size_t size);

// What the wrapper works on; the program sets it once before the engine starts.
struct WrapperContext {
  Platform* platform = nullptr;
  System* system = nullptr;
  ConfigManager* config = nullptr;
};
void SetWrapperContext(const WrapperContext& context);

}  // namespace ims::shell

using ims::shell::PltfmEventCallback;

int ovx_port_plftm_init(const uint8_t* request, size_t request_size, uint8_t* status,
                        uint8_t* response, size_t response_size, PltfmEventCallback callback);
int ovx_port_pltfm_get_device_params(const uint8_t* request, size_t request_size,
                                     uint8_t* status, uint8_t* response, size_t response_size);
int ovx_port_pltfm_get_access_nw_info(const uint8_t* request, size_t request_size,
                                      uint8_t* status, uint8_t* response, size_t response_size);
int ovx_port_pltfm_activate_pdp(const uint8_t* request, size_t request_size, uint8_t* status,
                                uint8_t* response, size_t response_size);
int ovx_port_pltfm_deactivate_pdp(const uint8_t* request, size_t request_size, uint8_t* status,
                                  uint8_t* response, size_t response_size);
int ovx_port_pltfm_run_aka_procedure(const uint8_t* request, size_t request_size,
                                     uint8_t* status, uint8_t* response, size_t response_size);
int ovx_port_pltfm_pdp_addr_get(ims::shell::PltfmCountedString* address);
int ovx_port_pltfm_pcscf_addr_get(ims::shell::PltfmCountedString* address);
// The porting layer's two hooks (ovx_port_set_pltfm_hooks).
void ovx_port_pltfm_get_host_ip(ovx_host_name_msg_st* request, ovx_u8* status,
                                ovx_host_name_msg_st* response);
void ovx_port_pltfm_set_wakeup_time(ovx_wakeup_msg_st* request, ovx_u8* status,
                                    ovx_wakeup_msg_st* response);

namespace ims::shell {
int NetworkCoverageCallback(int status);
int NetworkConnectedCallback(int status);
}  // namespace ims::shell
