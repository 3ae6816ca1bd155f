/*
 * Offers modem services as plain C functions that send requests to a server or, for a few, answer
 * with a constant. A stub finds the Context of its calling thread, takes that context's client for
 * the program of the request id and sends its arguments as one block. AddCallback stores functions
 * in the context's registry before the request goes out, so that an early answer finds them.
 * Messages return on the controller's callback reader thread, through ProgramClient to
 * Context::Dispatch, which casts the stored function back to its type and calls it.
 */
#include "bsp/modemcall/modemcall.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "bsp/modemcall/velmo.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace bsp::modemcall {
namespace {

using velmo::VelmoCallbackMessage;
using velmo::VelmoClient;
using velmo::VelmoController;

// A program's position here is its slot in Context::slots_, so both arrays must keep the same
// length. Program 11 is slot 0, program 29 slot 9 and program 30 slot 14.
constexpr std::array<uint32_t, 15> kSlotPrograms = {11, 7, 28, 10, 23, 8, 12, 24,
                                                    25, 29, 20, 9, 27, 26, 30};

int SlotOf(uint32_t program) {
  auto it = std::find(kSlotPrograms.begin(), kSlotPrograms.end(), program);
  return it == kSlotPrograms.end() ? -1 : static_cast<int>(it - kSlotPrograms.begin());
}

// One registered function argument.
struct CallbackObject {
  // Stands in for the function pointer in request blocks and messages. 0 is kept for no function.
  uint32_t cookie = 0;
  uint32_t callback_id = 0;
  DWORD process_id = 0;
  const void* data = nullptr;
  // Stored without its real type. callback_id tells Dispatch which signature to cast back to, so
  // the two must match when the object is registered.
  void (*fn)() = nullptr;
  bool finished = false;
};

class Context;

// Client of one program that hands incoming callbacks to its context. It gives the base class no
// listener, so Call waits for pending replies and DeliverCallback takes the ForwardCallback path.
class ProgramClient : public VelmoClient {
 public:
  ProgramClient(uint32_t program, Context* owner) : VelmoClient(program), owner_(owner) {}

 protected:
  void ForwardCallback(const VelmoCallbackMessage& message, const uint8_t* payload) override;

 private:
  Context* owner_;
};

using AdspModemToApp = void (*)(const void* payload);

// State of one calling thread. Clients keep a raw pointer to it and the controller keeps raw
// pointers to the clients, which is why it cannot be copied.
class Context {
 public:
  explicit Context(DWORD thread_id) : thread_id_(thread_id) {}
  // Takes each client out of the controller before freeing it. RemoveClient needs the table lock
  // that a reader holds during delivery, so it waits for a running callback, and afterwards no
  // reader can find the pointer. The client must still be alive in that call, because removing the
  // last one sends the unregister request through it.
  ~Context() {
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
      if (!slots_[slot]) continue;
      std::printf("unregistering service %zu\n", slot);
      std::fflush(stdout);
      controller_.RemoveClient(slots_[slot].get());
      slots_[slot].reset();
    }
    // The controller's destructor ends its readers; the registry goes after it.
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  DWORD thread_id() const { return thread_id_; }

  // Makes the client on first use. Null means that the program has no slot or that the controller
  // refused the client; a refused client is freed and not stored, so the next call tries again.
  ProgramClient* ClientFor(uint32_t program) {
    const int slot = SlotOf(program);
    if (slot < 0) return nullptr;
    if (slots_[slot]) return slots_[slot].get();
    auto client = std::make_unique<ProgramClient>(program, this);
    if (controller_.AddClient(client.get()) != velmo::VELMO_STATUS_DONE) return nullptr;
    slots_[slot] = std::move(client);
    return slots_[slot].get();
  }

  // Registers a callback object; its cookie, or 0 for a null function.
  uint32_t AddCallback(ProgramClient* client, uint32_t callback_id, void (*fn)(), const void* data) {
    if (!fn) return 0;
    std::lock_guard lock(registry_mutex_);
    // The server is told about an id only when its first object arrives. The test must come before
    // the push_back, or the new object would count itself as known.
    const bool known = std::any_of(objects_.begin(), objects_.end(), [&](const CallbackObject& o) {
      return o.callback_id == callback_id;
    });
    if (!known) client->RegisterCallbackId(callback_id);
    CallbackObject object;
    object.cookie = next_cookie_++;
    // Skips 0 when the counter wraps: after cookie 0xFFFFFFFF the increment gives 0, which becomes
    // 1.
    if (next_cookie_ == 0) next_cookie_ = 1;
    object.callback_id = callback_id;
    object.process_id = GetCurrentProcessId();
    object.data = data;
    object.fn = fn;
    objects_.push_back(object);
    return object.cookie;
  }

  // Unlinks the object with `cookie`; unregisters its id at the server when none is left.
  uint32_t RemoveCallback(uint32_t cookie) {
    std::lock_guard lock(registry_mutex_);
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [&](const CallbackObject& o) { return o.cookie == cookie; });
    if (it == objects_.end()) return velmo::VELMO_STATUS_DONE;
    const uint32_t id = it->callback_id;
    objects_.erase(it);
    // Another object may still need the id. mvs_listen can put two objects under 0x1D000008;
    // removing one keeps the server registration, and removing the second ends it.
    const bool remains = std::any_of(objects_.begin(), objects_.end(),
                                     [&](const CallbackObject& o) { return o.callback_id == id; });
    if (remains) return velmo::VELMO_STATUS_DONE;
    const int slot = SlotOf(velmo::ProgramOfCallback(id));
    if (slot < 0 || !slots_[slot]) return velmo::VELMO_STATUS_FAILED;
    return slots_[slot]->UnregisterCallbackId(id);
  }

  // The cookie of the first object with the id, 0 when none.
  uint32_t FirstWithId(uint32_t callback_id) {
    std::lock_guard lock(registry_mutex_);
    for (const auto& o : objects_) {
      if (o.callback_id == callback_id) return o.cookie;
    }
    return 0;
  }

  // Looks without creating a client, unlike ClientFor, so asking does not open a connection.
  bool HasProgram(uint32_t program) const {
    const int slot = SlotOf(program);
    return slot >= 0 && slots_[slot] != nullptr;
  }

  void Dispatch(uint32_t callback_id, uint32_t length_word, const uint8_t* payload,
                uint32_t cookie);

 private:
  DWORD thread_id_;
  VelmoController controller_;
  std::array<std::unique_ptr<ProgramClient>, 15> slots_;
  // Guards objects_ and next_cookie_ between the owning thread and the callback reader. It is not
  // held while an application function runs.
  std::mutex registry_mutex_;
  std::list<CallbackObject> objects_;
  uint32_t next_cookie_ = 1;
};

// Runs on the controller's callback reader. payload is null for a message without a region;
// otherwise it points into a read-only mapping held by DeliverCallback and must not be kept after
// the call.
void ProgramClient::ForwardCallback(const VelmoCallbackMessage& message, const uint8_t* payload) {
  owner_->Dispatch(message.callback_id, message.length_word, payload, message.cookie);
}

uint32_t Word(const uint8_t* p, size_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
uint16_t Half(const uint8_t* p, size_t offset) {
  uint16_t v;
  std::memcpy(&v, p + offset, 2);
  return v;
}

// Looks the library function up on the first payload and keeps the result. If the module or the
// export is missing, entry stays null, the lookup is not repeated and payloads are dropped.
void DeliverToAdsp(const uint8_t* payload) {
  static std::once_flag once;
  static AdspModemToApp entry = nullptr;
  std::call_once(once, [] {
    if (HMODULE module = LoadLibrary(u"adsprtossvccore.dll")) {
      entry = reinterpret_cast<AdspModemToApp>(GetProcAddress(module, "adsp_rtos_modem_to_app"));
    }
  });
  if (entry) entry(payload);
}

// Finds the object under the lock, calls its function with the arguments that the callback id
// implies, then removes objects whose work has ended.
void Context::Dispatch(uint32_t callback_id, uint32_t, const uint8_t* payload, uint32_t cookie) {
  // This id needs no registry object: the library function is its fixed receiver.
  if (callback_id == 0x0B000001) {
    if (payload) DeliverToAdsp(payload);
    return;
  }
  CallbackObject object;
  {
    std::lock_guard lock(registry_mutex_);
    auto it = std::find_if(objects_.begin(), objects_.end(), [&](const CallbackObject& o) {
      return o.cookie == cookie && o.callback_id == callback_id;
    });
    // Some requests, such as snd_voc_rec_start and mvs_enable, do not send a cookie, so their
    // messages cannot name an object. The oldest object with the id then takes the message.
    if (it == objects_.end()) {
      it = std::find_if(objects_.begin(), objects_.end(),
                        [&](const CallbackObject& o) { return o.callback_id == callback_id; });
    }
    if (it == objects_.end()) return;
    // The copy lets the lock end here. The list may then change while the function runs, and
    // RemoveCallback can take the same non-recursive mutex later.
    object = *it;
  }
  // Every handler reads the payload; a callback without one is dropped.
  if (!payload) return;
  bool finished = false;
  uint32_t also_remove = 0;
  switch (callback_id) {
    // The first word is passed on and also decides the end: 6 removes the object, other values
    // leave it registered.
    case 0x07000001:
      reinterpret_cast<ModemAudmgrCb>(object.fn)(
          Word(payload, 0), reinterpret_cast<const uint32_t*>(payload + 4), object.data);
      finished = Word(payload, 0) == 6;
      break;
    // One answer per request: the object goes after its first message, and the next snd_set_device
    // or snd_set_volume registers a new one.
    case 0x07000002:
    case 0x07000004:
      reinterpret_cast<ModemStatusCb>(object.fn)(object.data, Word(payload, 0));
      finished = true;
      break;
    case 0x07000008:
    case 0x07000010:
      reinterpret_cast<ModemLevelCb>(object.fn)(object.data, Word(payload, 0), Half(payload, 4));
      finished = true;
      break;
    case 0x07000020: {
      reinterpret_cast<ModemPbStatusCb>(object.fn)(Word(payload, 0), payload + 8, object.data);
      const uint32_t status = Word(payload, 0);
      finished = status == 7 || status == 8;
      // snd_voc_pb_start registers the data function along with the status function, and data
      // messages do not end it themselves. Status 7 or 8 therefore ends both.
      if (finished) also_remove = FirstWithId(0x07000040);
      break;
    }
    case 0x07000040:
      reinterpret_cast<ModemPbDataCb>(object.fn)(payload, payload + 8, payload + 16);
      break;
    case 0x07000080: {
      reinterpret_cast<ModemPayloadCb>(object.fn)(payload);
      const uint32_t status = Word(payload, 0);
      finished = status == 1 || status == 2 || status == 5 || status == 6 || status == 7;
      break;
    }
    // Handlers for this id and those below get a local copy, because the mapped payload is
    // read-only and a write there would fault. The copy lasts only for the call.
    case 0x1D000001: {
      uint8_t copy[16];
      std::memcpy(copy, payload, sizeof copy);
      reinterpret_cast<MvsEventCb>(object.fn)(copy);
      break;
    }
    // The 52 bytes are split by offset: pointers to 0, 32 and 48, and the 16-bit number at 44 by
    // value.
    case 0x1D000002: {
      uint8_t copy[52];
      std::memcpy(copy, payload, sizeof copy);
      reinterpret_cast<MvsUplinkCb>(object.fn)(copy, copy + 32, Half(copy, 44), copy + 48);
      break;
    }
    case 0x1D000004: {
      uint8_t copy[48];
      std::memcpy(copy, payload, sizeof copy);
      reinterpret_cast<MvsDownlinkCb>(object.fn)(copy, copy + 32, copy + 44);
      break;
    }
    case 0x1D000008: {
      uint8_t copy[16];
      std::memcpy(copy, payload, sizeof copy);
      reinterpret_cast<MvsListenCb>(object.fn)(copy, copy + 4);
      break;
    }
    default:
      break;
  }
  // Uses the cookie of the object found, not the one in the message, because the search by id may
  // have picked an object with another cookie.
  if (finished) RemoveCallback(object.cookie);
  if (also_remove) RemoveCallback(also_remove);
}

// The process-wide thread entry list. An object of the library, not a heap block: a module that
// compiles Modemcall in (Chime.dll) is unloaded, and its list goes with it.
std::mutex g_contexts_mutex;
std::list<std::unique_ptr<Context>>& Contexts() {
  static std::list<std::unique_ptr<Context>> contexts;
  return contexts;
}

void DestroyContextOf(DWORD thread_id) {
  // Declared outside the locked block, so the context is destroyed after the mutex is released.
  // Its destructor waits for the reader threads, and a reader that has called a stub takes this
  // mutex itself on exit; under the lock, the two would wait for each other.
  std::unique_ptr<Context> doomed;
  {
    std::lock_guard lock(g_contexts_mutex);
    auto& list = Contexts();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const std::unique_ptr<Context>& c) { return c->thread_id() == thread_id; });
    if (it == list.end()) return;
    doomed = std::move(*it);
    list.erase(it);
  }
}

// Tears the thread's context down when the thread exits. It is first touched once the context
// exists, so the host's own per-thread state (touched while the context was made) outlives it.
struct ThreadExit {
  DWORD thread_id = 0;
  ~ThreadExit() {
    if (thread_id) DestroyContextOf(thread_id);
  }
};
thread_local ThreadExit t_exit;

// Returns the calling thread's context, making it on first use. Two separate locks are enough,
// since only this thread adds an entry with its id, and the constructor, which creates queues and
// threads, runs unlocked in between. A stub called inside a callback runs on the reader thread and
// so gets a context of its own.
Context* CurrentContext() {
  const DWORD id = GetCurrentThreadId();
  {
    std::lock_guard lock(g_contexts_mutex);
    for (auto& c : Contexts()) {
      if (c->thread_id() == id) return c.get();
    }
  }
  auto context = std::make_unique<Context>(id);
  Context* raw = context.get();
  {
    std::lock_guard lock(g_contexts_mutex);
    Contexts().push_back(std::move(context));
  }
  t_exit.thread_id = id;
  return raw;
}

// The common sequence of a stub: the thread's client for the program, then the request.
uint32_t Send(ProgramClient* client, uint32_t request_id, const void* block, uint32_t length,
              void* output = nullptr, uint32_t output_length = 0) {
  client->PrepareArgs(request_id, block, length, 0);
  return client->Call(request_id, output, output_length);
}

ProgramClient* ClientFor(uint32_t request_id) {
  return CurrentContext()->ClientFor(velmo::ProgramOfRequest(request_id));
}

// Packs the arguments into consecutive 32-bit words: four arguments give a 16-byte block. The
// empty case is separate because C++ has no array of length zero. The return value tells only
// whether a client was there.
template <typename... Words>
uint32_t Request(uint32_t request_id, Words... words) {
  ProgramClient* client = ClientFor(request_id);
  if (!client) return 0;
  if constexpr (sizeof...(Words) == 0) {
    Send(client, request_id, nullptr, 0);
  } else {
    const uint32_t block[] = {static_cast<uint32_t>(words)...};
    Send(client, request_id, block, sizeof block);
  }
  return velmo::VELMO_STATUS_DONE;
}

// Call fills result only when a reply with a region reports done, so it stays 0 otherwise, and a
// caller cannot tell that 0 from one the server sent. The size of Result sets how many bytes are
// taken, one for uint8_t.
template <typename Result, typename... Words>
Result RequestWithResult(uint32_t request_id, Words... words) {
  ProgramClient* client = ClientFor(request_id);
  if (!client) return 0;
  Result result = 0;
  if constexpr (sizeof...(Words) == 0) {
    Send(client, request_id, nullptr, 0, &result, sizeof result);
  } else {
    const uint32_t block[] = {static_cast<uint32_t>(words)...};
    Send(client, request_id, block, sizeof block, &result, sizeof result);
  }
  return result;
}

// Gives functions of different types one storage type. The result may be called only after casting
// back to the original type. Null stays null, which AddCallback relies on.
template <typename Fn>
void (*Erase(Fn fn))() {
  return reinterpret_cast<void (*)()>(fn);
}

}  // namespace

// Empties the list under the mutex and destroys the contexts after releasing it, as
// DestroyContextOf does. No thread may be inside a stub meanwhile, since stubs hold raw pointers
// to contexts and clients.
void DestroyAllContexts() {
  std::list<std::unique_ptr<Context>> doomed;
  {
    std::lock_guard lock(g_contexts_mutex);
    doomed.swap(Contexts());
  }
}

void DestroyThreadContext() { DestroyContextOf(GetCurrentThreadId()); }

size_t ContextCount() {
  std::lock_guard lock(g_contexts_mutex);
  return Contexts().size();
}

}  // namespace bsp::modemcall

using namespace bsp::modemcall;

namespace {

// Puts the cookie after the caller's words: snd_set_device sends a1, a2, a3 and the cookie, 16
// bytes in all. The function is registered first because the answer may arrive on the reader
// thread before Send returns.
template <typename Fn, typename... Words>
uint32_t RequestWithCallback(uint32_t request_id, uint32_t callback_id, Fn fn, const void* data,
                             Words... words) {
  ProgramClient* client = ClientFor(request_id);
  if (!client) return 0;
  const uint32_t cb = CurrentContext()->AddCallback(client, callback_id, Erase(fn), data);
  const uint32_t block[] = {static_cast<uint32_t>(words)..., cb};
  Send(client, request_id, block, sizeof block);
  return 1;
}

uint32_t PcmClient(uint32_t request_id, uint32_t callback_id, uint32_t a1, ModemPcmClientCb fn) {
  ProgramClient* client = ClientFor(request_id);
  if (!client) return 6;
  client->RegisterCallbackId(callback_id);
  const uint32_t block[] = {a1, fn ? 1u : 0u};
  Send(client, request_id, block, sizeof block);
  return 6;
}

}  // namespace

extern "C" {

// ---- audio DSP --------------------------------------------------------------------------------

uint32_t adsp_rtos_app_to_modem(const void* record12) {
  ProgramClient* client = ClientFor(0x80000B04);
  if (!client) return 0;
  Send(client, 0x80000B04, record12, record12 ? 12 : 0);
  return 1;
}

// Registers only the id at the server. No object is added, since Dispatch passes 0x0B000001
// straight to the library function.
uint32_t adsp_rtos_modem_to_app_reg_event(void) {
  ProgramClient* client = CurrentContext()->ClientFor(11);
  if (!client) return 0;
  return client->RegisterCallbackId(0x0B000001);
}

// ---- audio manager and sound ------------------------------------------------------------------

uint32_t audmgr_enable_client(const void* record20, ModemAudmgrCb fn, const void* data) {
  ProgramClient* client = ClientFor(0x80000704);
  if (!client) return 0;
  const uint32_t cb = CurrentContext()->AddCallback(client, 0x07000001, Erase(fn), data);
  // 20 bytes of record, then the cookie at offset 20. A null record leaves zeros, so the layout
  // stays the same.
  uint8_t block[24] = {};
  if (record20) std::memcpy(block, record20, 20);
  std::memcpy(block + 20, &cb, 4);
  Send(client, 0x80000704, block, sizeof block);
  return 1;
}

uint32_t audmgr_disable_client(uint32_t a1) { return Request(0x80000708, a1); }
uint32_t audmgr_suspend_event_rsp(uint32_t a1) { return Request(0x80000710, a1); }


uint32_t snd_set_device(uint32_t a1, uint32_t a2, uint32_t a3, ModemStatusCb fn, const void* data) {
  return RequestWithCallback(0x80000714, 0x07000002, fn, data, a1, a2, a3);
}
uint32_t snd_set_volume(uint32_t a1, uint32_t a2, uint32_t a3, ModemStatusCb fn, const void* data) {
  return RequestWithCallback(0x80000718, 0x07000004, fn, data, a1, a2, a3);
}
uint32_t snd_get_volume(uint32_t a1, uint32_t a2, ModemLevelCb fn, const void* data) {
  return RequestWithCallback(0x8000071C, 0x07000008, fn, data, a1, a2);
}
uint32_t snd_get_levels(uint32_t a1, uint32_t a2, ModemLevelCb fn, const void* data) {
  return RequestWithCallback(0x80000720, 0x07000010, fn, data, a1, a2);
}
uint32_t snd_voc_pb_start(uint32_t a1, ModemPbStatusCb status_fn, ModemPbDataCb data_fn,
                          const void* data) {
  ProgramClient* client = ClientFor(0x80000724);
  if (!client) return 0;
  Context* context = CurrentContext();
  const uint32_t cb = context->AddCallback(client, 0x07000020, Erase(status_fn), data);
  // Only the status cookie goes into the block. Data messages find their function by id, and their
  // handler takes no data pointer, hence the null.
  context->AddCallback(client, 0x07000040, Erase(data_fn), nullptr);
  const uint32_t block[] = {a1, cb};
  Send(client, 0x80000724, block, sizeof block);
  return 1;
}
uint32_t snd_voc_pb_stop(void) { return Request(0x80000728); }
uint32_t snd_voc_pb_pause(void) { return Request(0x8000072C); }
uint32_t snd_voc_pb_resume(void) { return Request(0x80000730); }
uint32_t snd_voc_pb_flush(void) { return Request(0x80000734); }
uint32_t snd_voc_pb_data_callback(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  return Request(0x80000738, a1, a2, a3, a4);
}
uint32_t snd_voc_rec_start(const void* record32, ModemPayloadCb fn) {
  ProgramClient* client = ClientFor(0x8000073C);
  if (!client) return 0;
  CurrentContext()->AddCallback(client, 0x07000080, Erase(fn), nullptr);
  Send(client, 0x8000073C, record32, record32 ? 32 : 0);
  return 1;
}
uint32_t snd_voc_rec_stop(void) { return Request(0x80000740); }
uint32_t snd_voc_rec_pause(void) { return Request(0x80000744); }
uint32_t snd_voc_rec_resume(void) { return Request(0x80000748); }
uint32_t snd_voc_rec_put_buf(uint32_t a1, uint32_t a2) { return Request(0x8000074C, a1, a2); }
uint32_t snd_voc_register_pcm_output_client(uint32_t a1, ModemPcmClientCb fn) {
  return PcmClient(0x80000750, 0x07000100, a1, fn);
}
uint32_t snd_voc_register_pcm_input_client(uint32_t a1, ModemPcmClientCb fn) {
  return PcmClient(0x80000754, 0x07000200, a1, fn);
}

// ---- clock regime -----------------------------------------------------------------------------

#define CLK_STUB0(name, id) \
  uint32_t name(void) { return Request(id); }
// Each macro use expands to a complete function definition, so it takes no semicolon.
#define CLK_STUB1(name, id) \
  uint32_t name(uint32_t a1) { return Request(id, a1); }
#define CLK_STUB2(name, id) \
  uint32_t name(uint32_t a1, uint32_t a2) { return Request(id, a1, a2); }

// The ids do not follow the order of this list, so copy them with care: the sdc3 and sdc4 stubs
// use 0x80000A98 and 0x80000A9C, and the next one goes back to 0x80000A60.
CLK_STUB1(clk_regime_sec_reset, 0x80000A04)
CLK_STUB1(clk_regime_sec_disable, 0x80000A08)
CLK_STUB1(clk_regime_sec_enable, 0x80000A0C)
uint32_t clk_regime_sec_get_i2c_clk_khz(void) { return RequestWithResult<uint32_t>(0x80000A10); }
uint32_t clk_regime_sec_get_max_adsp_clk_khz(void) {
  return RequestWithResult<uint32_t>(0x80000A14);
}
CLK_STUB0(clk_regime_sec_grp_rail_off, 0x80000A18)
CLK_STUB0(clk_regime_sec_grp_rail_on, 0x80000A1C)
CLK_STUB0(clk_regime_sec_icodec_clk_disable, 0x80000A20)
CLK_STUB0(clk_regime_sec_icodec_clk_enable, 0x80000A24)
uint8_t clk_regime_sec_is_on(uint32_t a1) { return RequestWithResult<uint8_t>(0x80000A28, a1); }
CLK_STUB1(clk_regime_sec_msm_sel_camclk, 0x80000A2C)
CLK_STUB1(clk_regime_sec_reset_assert, 0x80000A30)
CLK_STUB1(clk_regime_sec_reset_deassert, 0x80000A34)
CLK_STUB2(clk_regime_sec_sel_clk_div, 0x80000A38)
CLK_STUB2(clk_regime_sec_sel_clk_inv, 0x80000A3C)
CLK_STUB2(clk_regime_sec_sel_clk_src, 0x80000A40)
CLK_STUB1(clk_regime_sec_sel_icodec_clk, 0x80000A44)
CLK_STUB1(clk_regime_sec_sel_icodec_rx_clk, 0x80000A48)
CLK_STUB1(clk_regime_sec_sel_icodec_tx_clk, 0x80000A4C)
CLK_STUB1(clk_regime_sec_sel_sdac_clk, 0x80000A50)
CLK_STUB1(clk_regime_sec_sel_sdc1_clk, 0x80000A54)
CLK_STUB1(clk_regime_sec_sel_sdc2_clk, 0x80000A58)
CLK_STUB1(clk_regime_sec_sel_sdc3_clk, 0x80000A98)
CLK_STUB1(clk_regime_sec_sel_sdc4_clk, 0x80000A9C)
CLK_STUB1(clk_regime_sec_set_qdsp_dme_mode, 0x80000A60)
CLK_STUB1(clk_regime_sec_switch_adsp_clk, 0x80000A64)
CLK_STUB0(clk_regime_sec_usb_xtal_off, 0x80000A68)
CLK_STUB0(clk_regime_sec_usb_xtal_on, 0x80000A6C)
CLK_STUB0(clk_regime_sec_vdc_rail_off, 0x80000A70)
CLK_STUB0(clk_regime_sec_vdc_rail_on, 0x80000A74)
CLK_STUB0(clk_regime_sec_vfe_rail_off, 0x80000A78)
CLK_STUB0(clk_regime_sec_vfe_rail_on, 0x80000A7C)
CLK_STUB1(clk_regime_sec_lcd_ctrl, 0x80000A80)
uint32_t clk_regime_sec_pll_request(uint32_t a1, uint32_t a2, uint32_t a3) {
  return Request(0x80000A8C, a1, a2, a3);
}
CLK_STUB1(clk_regime_sec_register_for_cpu_resource, 0x80000A90)
CLK_STUB1(clk_regime_sec_deregister_for_cpu_resource, 0x80000A94)

// ---- vocoder ----------------------------------------------------------------------------------

uint8_t mvs_mode_supported(uint32_t a1) { return RequestWithResult<uint8_t>(0x80001D04, a1); }
CLK_STUB1(mvs_set_loopback, 0x80001D08)
uint32_t mvs_acquire(uint32_t a1, MvsEventCb fn) {
  ProgramClient* client = ClientFor(0x80001D0C);
  if (!client) return 0;
  // The block holds a1 alone, so events reach this function by id. No event ends the object;
  // mvs_release_vmo_resources can remove it.
  CurrentContext()->AddCallback(client, 0x1D000001, Erase(fn), nullptr);
  const uint32_t block[] = {a1};
  Send(client, 0x80001D0C, block, sizeof block);
  return 1;
}
uint32_t mvs_enable(uint32_t a1, uint32_t a2, MvsUplinkCb ul_fn, MvsDownlinkCb dl_fn, uint32_t a5) {
  ProgramClient* client = ClientFor(0x80001D10);
  if (!client) return 0;
  Context* context = CurrentContext();
  context->AddCallback(client, 0x1D000002, Erase(ul_fn), nullptr);
  context->AddCallback(client, 0x1D000004, Erase(dl_fn), nullptr);
  const uint32_t block[] = {a1, a2, a5};
  Send(client, 0x80001D10, block, sizeof block);
  return 1;
}
CLK_STUB2(mvs_standby, 0x80001D14)
uint32_t mvs_listen(uint32_t a1, MvsEventCb fn1, MvsListenCb fn2, MvsListenCb fn3) {
  ProgramClient* client = ClientFor(0x80001D18);
  if (!client) return 0;
  Context* context = CurrentContext();
  context->AddCallback(client, 0x1D000001, Erase(fn1), nullptr);
  context->AddCallback(client, 0x1D000008, Erase(fn2), nullptr);
  context->AddCallback(client, 0x1D000008, Erase(fn3), nullptr);
  const uint32_t block[] = {a1};
  Send(client, 0x80001D18, block, sizeof block);
  return 1;
}
CLK_STUB1(mvs_release, 0x80001D1C)
CLK_STUB1(mvs_amr_set_amr_mode, 0x80001D20)
CLK_STUB1(mvs_amr_set_scr_mode, 0x80001D24)
CLK_STUB2(mvs_voc_set_frame_rate, 0x80001D28)
CLK_STUB1(mvs_gsm_set_dtx_mode, 0x80001D2C)
uint32_t mvs_get_g711_mode(void) { return RequestWithResult<uint32_t>(0x80001D30); }
CLK_STUB1(mvs_set_g711_mode, 0x80001D34)
uint32_t mvs_voc_tx_rate_limit(uint32_t a1) {
  ProgramClient* client = ClientFor(0x80001D38);
  if (!client) return 0;
  // Only the low half of a1 is sent, as a two-byte block: 0x00012345 goes out as 0x2345.
  const uint16_t low = static_cast<uint16_t>(a1);
  Send(client, 0x80001D38, &low, sizeof low);
  return 1;
}
uint32_t mvs_client_send_frames(uint32_t a1, const void* frames, uint32_t frames_length,
                                uint16_t a3) {
  constexpr size_t kFrames = 10752;
  ProgramClient* client = ClientFor(0x80001D3C);
  if (!client) return 0;
  // a1 takes bytes 0 to 3, the frames area is always 10752 bytes, and a3 starts at 4 + 10752 =
  // 10756; the total is 10760. Longer input is cut, and zeros fill a short one.
  std::vector<uint8_t> block(4 + kFrames + 4, 0);
  std::memcpy(block.data(), &a1, 4);
  if (frames) std::memcpy(block.data() + 4, frames, std::min<size_t>(frames_length, kFrames));
  std::memcpy(block.data() + 4 + kFrames, &a3, 2);
  Send(client, 0x80001D3C, block.data(), static_cast<uint32_t>(block.size()));
  return 1;
}

#undef CLK_STUB0
#undef CLK_STUB1
#undef CLK_STUB2

uint32_t mvs_release_vmo_resources(void) {
  platform::DebugWrite("++++mvs_release_vmo_resources\r\n");
  Context* context = CurrentContext();
  // Without a client for program 29 this thread has registered none of these functions, and there
  // is nothing to remove.
  if (context->HasProgram(29)) {
    for (uint32_t id : {0x1D000002u, 0x1D000004u, 0x1D000001u}) {
      // Takes the oldest object of each id and skips an id that has none. The server registration
      // ends with an id's last object.
      if (const uint32_t cookie = context->FirstWithId(id)) context->RemoveCallback(cookie);
    }
  }
  platform::DebugWrite("----mvs_release_vmo_resources\r\n");
  return 1;
}

// ---- constant stubs ---------------------------------------------------------------------------

uint32_t chg_is_charging(void) { return 0; }
// Answers without making a context or sending a request, like its neighbours.
uint32_t chg_is_charger_valid(void) { return 0; }
uint32_t chg_is_battery_valid(void) { return 0; }
uint32_t vbatt_read(void) { return 0; }
// This stub and those after it return their argument unchanged and register nothing.
uint32_t chg_ui_event_read(uint32_t a1) { return a1; }
uint32_t chg_usb_charger_switch(uint32_t a1) { return a1; }
uint32_t keypad_pass_key_code_reg_event(uint32_t a1) { return a1; }
uint32_t keypad_set_pwr_key_state_reg_event(uint32_t a1) { return a1; }
uint32_t lcd_message_reg_event(uint32_t a1) { return a1; }
uint32_t lcd_debug_message_reg_event(uint32_t a1) { return a1; }
uint32_t time_tod_set_apps_bases_reg_event(uint32_t a1) { return a1; }

}  // extern "C"
