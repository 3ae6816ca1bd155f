/*
 * Carries messages into and out of the engine. Encoded messages reaching a hidden window on its
 * own thread are decoded, platform messages are copied, and both end up as header pointers in one
 * list guarded by g_es_mutex; each append wakes the engine from its network wait, and a dequeue
 * takes the whole list at once. Outgoing messages leave through ovx_send, which chooses the media
 * manager library, the loopback socket or a SIP socket by destination module, or through
 * WM_COPYDATA to the application's window. ovx_es_init has to open the application socket before
 * loopback sends can work, and closing the window also unloads the media manager.
 */
#include "ims/engine/es.h"

#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "ims/engine/net.h"
#include "ims/runtime/log.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/socket_owner.h"

namespace {

// The ES mutex guards the ES queue.
std::mutex g_es_mutex;
// Head and tail are either both null (empty queue) or both set; an append relies on this by
// testing only the tail.
ovx_msg_node_st* g_queue_head = nullptr;
ovx_msg_node_st* g_queue_tail = nullptr;

std::u16string g_mm_dll = OVX_MEDIA_MANAGER_DLL;
// The reset value, with valid 0 and no deinit, stands for "not loaded": posting is then refused
// and unloading does nothing.
MediaManagerHandle g_mm_handle;
ovx_post_message_mm_fn g_mm_post = nullptr;

HWND g_engine_wnd = nullptr;
HWND g_vs_wnd = nullptr;
std::thread g_wnd_thread;

// The pool returns raw memory, so the node is constructed in place; this clears next, which the
// queue needs as its end mark. Null when the pool has no block.
ovx_msg_node_st* new_node() {
  void* block = ovx_port_memget(nullptr, sizeof(ovx_msg_node_st), OVX_POOL_TYPE_GENERAL, nullptr);
  return block == nullptr ? nullptr : new (block) ovx_msg_node_st{};
}

void free_node(ovx_msg_node_st* node) {
  ovx_u16 ecode = 0;
  (void)ovx_port_memfree(nullptr, node, OVX_POOL_TYPE_GENERAL, &ecode);
}

// Decodes an encoded API message handed to the engine window and queues it.
void queue_encoded(const void* data, std::size_t length, const char* failure, const char* success) {
  if (data == nullptr || length == 0) {
    ovx_port_print_log(failure);
    return;
  }
  // Owns the message until it is queued, so a decoding failure frees whatever was built.
  std::unique_ptr<ovx_api_msg_st> msg;
  uint16_t error = 0;
  if (ovx_clib_decode_api_msg(msg, static_cast<const uint8_t*>(data), static_cast<uint32_t>(length),
                              error) != 1) {
    ovx_port_print_log(failure);
    return;
  }
  if (success != nullptr) ovx_port_print_log(success);
  // Ownership passes to the queue here, which also disposes of the message if it cannot be queued.
  // The message lives on the heap, not in the pool, and ovx_es_release_msg tells the two apart.
  ovx_es_queue_msg(&msg.release()->header);
}

LRESULT es_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COPYDATA: {
      // The copied data is valid only while this message is being handled, so it is decoded before
      // returning rather than kept by pointer.
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (cds != nullptr && cds->dwData == OVX_COPYDATA_FROM_APP) {
        queue_encoded(cds->lpData, cds->cbData, "OVX clib:Message from APP decoding failure\n", nullptr);
      }
      return 0;
    }
    // Here wparam is the length in bytes and lparam the address of the encoded message.
    case OVX_WM_OVX_MM_MSG:
      ovx_port_print_log("OVX: Recieved Message from MM \n");
      queue_encoded(reinterpret_cast<const void*>(lparam), static_cast<std::size_t>(wparam),
                    "OVX clib:Message from MM decoding failure\n",
                    "OVX: MM Message Decoded Successfully\n");
      return 0;
    // Start of the shutdown chain: DestroyWindow sends WM_DESTROY, which posts the quit message,
    // which makes GetMessage return 0 and ends the thread that ovx_es_stop_wnd_thread joins.
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ovx_es_unload_media_manager();
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wparam, lparam);
  }
}

HWND create_engine_window() {
  // The window name doubles as a single-instance check: if a window of that name exists, none is
  // created and ovx_es_start_wnd_thread fails.
  if (FindWindow(OVX_IMS_WND_NAME, nullptr) != nullptr) return nullptr;
  WNDCLASS wc{};
  wc.style = 0x0002 | 0x0001;  // CS_VREDRAW | CS_HREDRAW
  wc.lpfnWndProc = es_wnd_proc;
  wc.hInstance = GetModuleHandle(nullptr);
  wc.lpszClassName = OVX_IMS_WND_NAME;
  RegisterClass(&wc);
  HWND hwnd = CreateWindow(OVX_IMS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  // Show command 0 hides the window; it exists only to receive messages.
  if (hwnd != nullptr) ShowWindow(hwnd, 0);
  return hwnd;
}

}  // namespace

// Takes effect at the next ovx_es_load_media_manager; a library already loaded is not exchanged.
void ovx_es_set_media_manager_dll(std::u16string path) { g_mm_dll = std::move(path); }

ovx_return_t ovx_es_load_media_manager() {
  HMODULE module = LoadLibraryW(g_mm_dll.c_str());
  if (module == nullptr) return OVX_FAILURE;
  auto init = reinterpret_cast<ovx_media_manager_init_fn>(GetProcAddressW(module, u"ovx_media_manager_init"));
  g_mm_post = reinterpret_cast<ovx_post_message_mm_fn>(GetProcAddressW(module, u"ovx_post_message_mm"));
  if (init == nullptr || g_mm_post == nullptr) return OVX_FAILURE;
  // The init function gets the address of a pointer, so it can either fill g_mm_handle in place or
  // redirect the pointer to a handle of its own. Both outcomes are handled below.
  MediaManagerHandle* handle = &g_mm_handle;
  init(&handle);
  if (handle == nullptr || handle->start == nullptr || handle->context == nullptr ||
      handle->deinit == nullptr || handle->valid == 0) {
    // An init that filled only part of the handle must not leave valid or deinit set, or later
    // posts and the unload would act on it.
    g_mm_handle = {};
    return OVX_FAILURE;
  }
  // Copied before start, so that posting and unloading always work from g_mm_handle, whichever
  // handle init chose.
  if (handle != &g_mm_handle) g_mm_handle = *handle;
  g_mm_handle.start(g_mm_handle.context);
  return OVX_SUCCESS;
}

// Resetting the handle makes a second call harmless, which matters because WM_DESTROY calls this
// too.
void ovx_es_unload_media_manager() {
  if (g_mm_handle.deinit != nullptr) g_mm_handle.deinit(g_mm_handle.context);
  g_mm_handle = {};
  g_mm_post = nullptr;
}

ovx_return_t ovx_es_post_msg_to_mm(const std::uint8_t* buffer, std::uint32_t length) {
  if (g_mm_post == nullptr || g_mm_handle.valid == 0) return OVX_FAILURE;
  return g_mm_post(g_mm_handle.context, buffer, length, &g_mm_handle) != 0 ? OVX_SUCCESS : OVX_FAILURE;
}

// Takes ownership of a non-null message whatever the result: on success the queue holds it, on
// failure it has been released. The caller must not touch or free it afterwards.
ovx_return_t ovx_es_queue_msg(ovx_api_header_st* msg) {
  if (msg == nullptr) return OVX_FAILURE;
  ovx_msg_node_st* node = new_node();
  if (node == nullptr) {
    ovx_port_print_log("[ES]: No memory to queue a message, message dropped\n");
    ovx_es_release_msg(msg);
    return OVX_FAILURE;
  }
  node->msg = msg;
  {
    std::lock_guard<std::mutex> lock(g_es_mutex);
    if (g_queue_tail != nullptr) {
      g_queue_tail->next = node;
    } else {
      g_queue_head = node;
    }
    g_queue_tail = node;
  }
  // Woken only after the node is linked, so the engine finds the message, and after the lock is
  // dropped, so it need not wait for the mutex.
  ovx_es_wake_engine();
  return OVX_SUCCESS;
}

// Detaches the entire queue, not just one message. The first message is copied into the caller's
// node and the rest stay chained behind it: with A, B, C queued, node->msg is A, node->next leads
// to B and C, and A's own pool node is freed. The caller then owns all three messages and the two
// remaining nodes. Fails when the queue is empty.
ovx_return_t ovx_es_dequeue_msg(ovx_msg_node_st* node) {
  ovx_msg_node_st* first = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_es_mutex);
    first = g_queue_head;
    g_queue_head = g_queue_tail = nullptr;
  }
  if (first == nullptr || node == nullptr) return OVX_FAILURE;
  node->msg = first->msg;
  node->next = first->next;
  free_node(first);
  return OVX_SUCCESS;
}

void ovx_es_flush_queue() {
  ovx_msg_node_st head;
  if (ovx_es_dequeue_msg(&head) != OVX_SUCCESS) return;
  // The head node is on the stack, so only its message is released; the nodes behind it came from
  // the pool and are freed as well.
  ovx_es_release_msg(head.msg);
  for (ovx_msg_node_st* n = head.next; n != nullptr;) {
    // Read before the node is freed, since its memory is gone afterwards.
    ovx_msg_node_st* next = n->next;
    ovx_es_release_msg(n->msg);
    free_node(n);
    n = next;
  }
}

// Queues a pool copy, so the caller keeps its own message.
ovx_return_t ovx_es_post_platform_msg(const ovx_api_header_st* msg) {
  if (msg == nullptr) {
    ovx_port_print_log("[ES]: Null message received from Wrapper, returning failure");
    return OVX_FAILURE;
  }
  // At least a whole header is allocated, because the fields below are written whatever the
  // caller's length says: an api_length of 0 still gives a block of header size.
  const std::size_t size = msg->api_length < sizeof(ovx_api_header_st) ? sizeof(ovx_api_header_st) : msg->api_length;
  void* block = ovx_port_memget(nullptr, size, OVX_POOL_TYPE_GENERAL, nullptr);
  if (block == nullptr) {
    ovx_port_print_log("[ES]: Failed to append new Platform msg to MRM msg list");
    return OVX_FAILURE;
  }
  std::memcpy(block, msg, size);
  auto* copy = static_cast<ovx_api_header_st*>(block);
  // The caller's addressing is overwritten, so every message entering this way is routed as coming
  // from the platform module.
  copy->version = 1;
  copy->source_id = OVX_MODULE_PLTFM;
  copy->destination_id = OVX_MODULE_OVX;
  copy->call_id = 0xFFFF;
  copy->app_id = 0xFFFF;
  // On failure the queue has already released the copy, so it must not be freed again here.
  if (ovx_es_queue_msg(copy) != OVX_SUCCESS) {
    ovx_port_print_log("[ES]: Failed to append new Platform msg to MRM msg list");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_es_init(ovx_port_context_st* ctx, ovx_u16 app_port, ovx_u16* ecode) {
  ovx_port_print_log("\n[ENTERING]:ovx_es_init");
  if (ctx == nullptr) {
    ovx_port_print_log("\n[OVX_ES]:PORT init failed. returning ..\n");
    return OVX_FAILURE;
  }
  // Cleared before the application socket is opened, because that socket joins the read set;
  // clearing later would drop it from every wait.
  ctx->read_set = {};
  ctx->pending_set = {};
  // A free slot is marked 0xFFFF, not 0, so zeroed memory alone would make the slots look taken.
  for (ovx_u32& slot : ctx->http_conns) slot = OVX_HTTP_SLOT_FREE;
  if (ovx_es_open_app_socket(ctx, app_port, ecode) != OVX_SUCCESS) {
    ovx_port_print_log("the open channel faied \n");
    ovx_port_print_log("\n[OVX_ES]:Unable to open the socket for IPC\n");
    return OVX_FAILURE;
  }
  ovx_port_print_log("the open channel succeded \n");
  ovx_port_print_log("exit from the es init \n");
  return OVX_SUCCESS;
}

ovx_return_t ovx_es_init_completed(ovx_port_context_st*, ovx_u16*) {
  ovx_port_print_log("Entering function ovx_es_init_completed\n");
  ovx_port_print_log("Exiting function ovx_es_init_completed                  with ret_val %d \n", OVX_SUCCESS);
  return OVX_SUCCESS;
}

// Reports success even without a context, when there is nothing to tear down.
ovx_return_t ovx_es_deinit(ovx_port_context_st* ctx, ovx_u16* ecode) {
  ovx_port_print_log("Entering function ovx_es_deinit\n");
  if (ctx != nullptr) {
    (void)ovx_es_deinit_timer_list(ctx, ecode);
    ovx_es_close_all_sockets(ctx);
  }
  ovx_port_print_log("Exiting function ovx_es_deinit                 with ret_val %d", OVX_SUCCESS);
  return OVX_SUCCESS;
}

// Returns only once the window exists or its creation has failed. Fails if the thread is already
// running.
ovx_return_t ovx_es_start_wnd_thread() {
  if (g_wnd_thread.joinable()) return OVX_FAILURE;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  HWND created = nullptr;
  g_wnd_thread = std::thread([&] {
    // Created on this thread because a window's messages go to the thread that created it, and the
    // loop below has to receive them.
    HWND hwnd = create_engine_window();
    {
      std::lock_guard<std::mutex> lock(m);
      created = hwnd;
      done = true;
    }
    cv.notify_one();
    if (hwnd == nullptr) return;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  });
  std::unique_lock<std::mutex> lock(m);
  // The predicate covers both a spurious wake and a thread that finished creating the window
  // before this wait began.
  cv.wait(lock, [&] { return done; });
  if (created == nullptr) {
    lock.unlock();
    // The thread has left without a message loop; joining it makes g_wnd_thread free for another
    // start attempt.
    g_wnd_thread.join();
    ovx_port_print_log("\n[ENTERED]:Unable to creat the window\n");
    return OVX_FAILURE;
  }
  g_engine_wnd = created;
  return OVX_SUCCESS;
}

// Must not be called from the window thread, which would then be joining itself. Does nothing when
// no thread runs.
void ovx_es_stop_wnd_thread() {
  if (!g_wnd_thread.joinable()) return;
  // Posted instead of destroying the window directly, since only the creating thread may destroy
  // it.
  if (g_engine_wnd != nullptr) PostMessage(g_engine_wnd, WM_CLOSE, 0, 0);
  g_wnd_thread.join();
  g_engine_wnd = nullptr;
  g_vs_wnd = nullptr;
}

HWND ovx_es_engine_window() { return g_engine_wnd; }

ovx_return_t ovx_es_send_copydata(const std::uint8_t* buffer, std::uint32_t length) {
  // The handle is cached between calls and looked up again once it no longer names a window, for
  // instance after the application restarted.
  if (g_vs_wnd == nullptr || IsWindow(g_vs_wnd) == 0) g_vs_wnd = FindWindow(OVX_VS_WND_NAME, nullptr);
  if (g_vs_wnd == nullptr) return OVX_FAILURE;
  COPYDATASTRUCT cds{};
  cds.dwData = OVX_COPYDATA_TO_APP;
  cds.cbData = length;
  cds.lpData = const_cast<std::uint8_t*>(buffer);
  // SendMessage returns only after the receiver has handled the message, so the local structure
  // and the caller's buffer need not outlive the call. The receiver's answer is ignored: success
  // means a window was found.
  SendMessage(g_vs_wnd, WM_COPYDATA, reinterpret_cast<WPARAM>(g_engine_wnd), reinterpret_cast<LPARAM>(&cds));
  return OVX_SUCCESS;
}

// Returns success even when encoding or delivery fails; the outcome appears only in the log.
ovx_return_t ovx_es_send_to_pa(ovx_glb_pdb_st*, const ovx_api_msg_st* msg, const ovx_routing_info_st*, ovx_u16*) {
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  if (ovx_clib_encode_api_msg(msg, wire, length, error) != 1) {
    ovx_port_print_log("OVX clib:Message encoding failure for PA\n");
    return OVX_SUCCESS;
  }
  ovx_port_print_log(ovx_es_send_copydata(wire.data(), length) == OVX_SUCCESS ? "Send to PA successfully \n"
                                                                             : "Unable to send to the PA \n");
  return OVX_SUCCESS;
}

namespace {

// The application's port on the loopback address is open to every user of the host: a message
// (an incoming call, a received text) goes there only while the sockets bound to it are the
// engine's own user's.
bool app_port_is_ours(ovx_port_context_st* ctx) {
  const uid_t user = geteuid();
  // Looked up for every message, as the port can change hands between two sends.
  const std::vector<uid_t> owners = platform::UdpSocketOwners(INADDR_LOOPBACK, ctx->app_port);
  if (platform::AllOwnedBy(owners, user)) return true;
  // Limits the log to one line per hundred refusals: counting from 0, the first is logged, then
  // the 101st and the 201st. The printed total already includes the current refusal.
  if (ctx->app_receivers_refused++ % 100 == 0) {
    ovx_port_print_log(
        "[ES]: API message to port %u not sent: it is bound by user %ld, only user %u may receive (%u not sent)\n",
        static_cast<unsigned>(ctx->app_port), owners.empty() ? -1L : static_cast<long>(owners.front()),
        static_cast<unsigned>(user), static_cast<unsigned>(ctx->app_receivers_refused));
  }
  return false;
}

}  // namespace

// Does not release the message. Only a null header and the SIP branch can yield failure; for the
// media manager, the application and the platform a failed send is just logged, and an unhandled
// destination returns success with nothing sent.
ovx_return_t ovx_send(ovx_port_context_st* ctx, ovx_api_header_st* hdr, ovx_u16* ecode) {
  ovx_port_print_log("Entering function ovx_send\n");
  ovx_return_t ret = OVX_SUCCESS;
  if (hdr == nullptr) return OVX_FAILURE;
  switch (hdr->destination_id) {
    case OVX_MODULE_MM:
    case OVX_MODULE_PA: {
      // Decoded messages only: a pool record has no payload the codec could encode.
      if (ovx_port_block_size_of(hdr) != 0) {
        ovx_port_print_log("OVX clib:Message encoding failure for PA\n");
        break;
      }
      const auto* msg = reinterpret_cast<const ovx_api_msg_st*>(hdr);
      ovx_encoded_msg wire;
      uint32_t length = 0;
      uint16_t error = 0;
      if (ovx_clib_encode_api_msg(msg, wire, length, error) != 1) {
        ovx_port_print_log("OVX clib:Message encoding failure for PA\n");
        break;
      }
      if (hdr->destination_id == OVX_MODULE_MM) {
        ovx_port_print_log(ovx_es_post_msg_to_mm(wire.data(), length) == OVX_SUCCESS ? "Send to MM successfully \n"
                                                                                     : "Unable to Send to MM\n");
        ovx_port_print_log("\nSending message to MM \n");
      } else {
        // Evaluated left to right: the context and an open socket (descriptor 0 means none) are
        // established before the port's owner is checked, and nothing is sent unless that check
        // passes.
        const bool sent = ctx != nullptr && ctx->app_fd != 0 && app_port_is_ours(ctx) &&
                          ovx_port_udp_send(ctx->app_fd, wire.data(), length, ctx->app_port, "127.0.0.1", ecode) == OVX_SUCCESS;
        ovx_port_print_log(sent ? "Send to PA successfully \n" : "Unable to send to the PA \n");
        ovx_port_print_log("Sending message to PA AL\n");
      }
      break;
    }
    case OVX_MODULE_PLTFM: {
      // The in-memory form goes to the platform; nothing configures its port, so without one
      // the send is refused instead of going to port 0.
      const bool sent = ctx != nullptr && ctx->app_fd != 0 && ctx->pltfm_port != 0 &&
                        ovx_port_udp_send(ctx->app_fd, hdr, hdr->api_length, ctx->pltfm_port, ctx->pltfm_addr, ecode) ==
                            OVX_SUCCESS;
      ovx_port_print_log(sent ? "Send to MM successfully \n" : "Unable to send to the MM \n");
      ovx_port_print_log("Sending message to PLATFORM\n");
      break;
    }
    case OVX_MODULE_SIP_NW: {
      if (ctx == nullptr) {
        ret = OVX_FAILURE;
        break;
      }
      auto* info = &reinterpret_cast<ovx_nw_msg_st*>(hdr)->info;
      ovx_port_print_log("Sending message to SIP AL\n");
      // Transport is tested as a bit: 1 goes out over UDP, while a value with that bit clear, such
      // as 2, takes the TCP path.
      if ((info->transport & OVX_TRANSPORT_UDP) != 0) {
        // A slot outside the table yields 0, the mark of a free entry, so the send is refused
        // instead of reading past the array.
        const ovx_u16 fd = info->server_slot < OVX_MAX_SERVER_SLOTS ? ctx->server_slots[info->server_slot].fd : 0;
        ovx_port_print_log("Sending message on UDP fd_id %d\n", fd);
        ret = fd != 0 && info->data != nullptr
                  ? ovx_port_udp_send(fd, info->data, info->data_length, info->remote_port, info->remote_addr, ecode)
                  : OVX_FAILURE;
      } else {
        ovx_port_print_log("Sending message on TCP fd_id %d\n", info->fd);
        // The range is checked before narrowing to 16 bits; otherwise 0x10005 would turn into
        // descriptor 5 and reach another connection. It also rejects 0xFFFF, the OVX_NEW_SOCKET
        // value.
        ret = info->fd != 0 && info->fd <= 0xFFFE
                  ? ovx_port_tcp_send(static_cast<ovx_u16>(info->fd), info->data, info->data_length, ecode)
                  : OVX_FAILURE;
      }
      ovx_port_print_log(ret == OVX_SUCCESS ? "[ES]: SIP message sent successfully\n" : "[ES]: Unable to send SIP message\n");
      break;
    }
    default:
      break;
  }
  ovx_port_print_log("Exiting function ovx_send with ret_val %d\n", ret);
  return ret;
}
