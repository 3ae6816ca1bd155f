// Environment layer of the IMS client: the media manager, the ES queue that carries API messages
// from the engine window thread (and the platform wrapper) to the engine thread, the engine
// window, and the sends by destination module.
//
// Threading: the ES queue is guarded by the ES mutex and may be filled from any thread; every
// queueing wakes the engine's network wait at once (ovx_es_wake_engine). Everything else runs on
// the engine thread, except the window procedure, which runs on the engine window thread.
#pragma once

#include <string>

#include "ims/engine/media_manager.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"
#include "platform/window/window.h"

inline constexpr const char16_t* OVX_VS_WND_NAME =
    u"Corvane VS 68E0C62D-A444-41aa-8035-E4AC025CF536";
inline constexpr const char16_t* OVX_IMS_WND_NAME =
    u"Corvane IMS 8C964A6F-E1CD-4575-B73A-2050608B362A";
inline constexpr const char16_t* OVX_MEDIA_MANAGER_DLL = u"\\Windows\\Mediaflow.dll";

// dwData of the copy-data messages: from the video-share client, and to it.
inline constexpr unsigned long OVX_COPYDATA_FROM_APP = 2;
inline constexpr unsigned long OVX_COPYDATA_TO_APP = 3;

// The library the engine loads as its media manager (default OVX_MEDIA_MANAGER_DLL).
void ovx_es_set_media_manager_dll(std::u16string path);
// Loads the library, resolves both exports, fills and checks the handle and calls its start
// function; 1 or 0. The library stays loaded.
ovx_return_t ovx_es_load_media_manager();
// Calls the media manager's deinit function (engine window destruction) and forgets the handle.
void ovx_es_unload_media_manager();
ovx_return_t ovx_es_post_msg_to_mm(const std::uint8_t* buffer, std::uint32_t length);

// ES queue. The message is a pool block or a decoded message (see ovx_es_release_msg); the
// queue owns it from here on. 0 when no node can be had (the message is released).
ovx_return_t ovx_es_queue_msg(ovx_api_header_st* msg);
// Moves the whole queue, in arrival order, into `node` (whose slot is empty); 1 when it
// delivered a message.
ovx_return_t ovx_es_dequeue_msg(ovx_msg_node_st* node);
// Releases whatever is still queued.
void ovx_es_flush_queue();

// A platform event: copied into a pool block (source 10, destination 6) and appended for the
// routing manager; the caller keeps its buffer.
ovx_return_t ovx_es_post_platform_msg(const ovx_api_header_st* msg);

// The engine window and its thread. ovx_es_start_wnd_thread returns once the window exists (1)
// or its creation failed (0; also when a window of class OVX_IMS_WND_NAME already exists).
ovx_return_t ovx_es_start_wnd_thread();
// Closes the engine window and joins its thread.
void ovx_es_stop_wnd_thread();
HWND ovx_es_engine_window();

// Sends an encoded API message to the video-share client's window (dwData 3). The client window
// is looked up again whenever the handle kept from the last send no longer names a window.
ovx_return_t ovx_es_send_copydata(const std::uint8_t* buffer, std::uint32_t length);

// The socket part of ES initialisation on a fresh port context: empty read and pending sets, the
// HTTP slots free, the application-interface socket open on the loopback address at `app_port`
// (0: a port the stack chooses). 1 or 0.
ovx_return_t ovx_es_init(ovx_port_context_st* ctx, ovx_u16 app_port, ovx_u16* ecode);
// The hook the configuration module calls once the client's initialisation is complete: it
// only traces its entry and exit; always 1.
ovx_return_t ovx_es_init_completed(ovx_port_context_st* ctx, ovx_u16* ecode);
// Deletes the timer list and closes every socket of the context; always 1 (ecode 11 when the
// timer list still has running timers).
ovx_return_t ovx_es_deinit(ovx_port_context_st* ctx, ovx_u16* ecode);

// Sends an API message by its destination module (media manager, application, platform, SIP
// network); 1 for destinations it does not handle.
ovx_return_t ovx_send(ovx_port_context_st* ctx, ovx_api_header_st* msg, ovx_u16* ecode);
// Sends to the application window; always 1 (failures are logged). The routing information is
// not used: every application is reached through the one client window.
ovx_return_t ovx_es_send_to_pa(ovx_glb_pdb_st* glb, const ovx_api_msg_st* msg,
                               const ovx_routing_info_st* routing, ovx_u16* ecode);
