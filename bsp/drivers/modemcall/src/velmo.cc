/*
 * Carries requests to a server behind a device and brings replies and callbacks back over two
 * message queues. A client prepares a block and sends it with DeviceIoControl; if the answer is
 * pending, Call waits for the reply. The controller runs one reader thread per queue, which finds
 * the client by key under the table lock and hands it the message. Reply and callback data travels
 * in named shared memory, mapped read-only here. The device is opened with the first client and
 * closed with the last, so a client must be added before it sends and removed before it is freed.
 */
#include "bsp/modemcall/velmo.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"

namespace bsp::velmo {
namespace {

// For debug output only: units outside ASCII become '?'. The text must end in a zero unit.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

}  // namespace

// ---- VelmoSharedMem ---------------------------------------------------------------------------

VelmoSharedMem& VelmoSharedMem::operator=(VelmoSharedMem&& other) noexcept {
  if (this != &other) {
    Free();
    mapping_ = other.mapping_;
    view_ = other.view_;
    // Emptying the source keeps it from closing the same handles a second time.
    other.mapping_ = nullptr;
    other.view_ = nullptr;
  }
  return *this;
}

// Drops the region held so far, even if the new one then fails. The name must contain a zero unit
// and not begin with one, so 15 units is the longest that is accepted.
bool VelmoSharedMem::Allocate(const char16_t (&name)[16]) {
  Free();
  char16_t terminated[16];
  std::memcpy(terminated, name, sizeof terminated);
  if (std::find(std::begin(terminated), std::end(terminated), u'\0') == std::end(terminated) ||
      terminated[0] == u'\0') {
    return false;
  }
  // Only a region the server made: a name that does not exist is no region.
  HANDLE mapping = OpenFileMapping(FILE_MAP_READ, FALSE, terminated);
  if (!mapping) {
    platform::DebugPrintf("ERROR VelmoSharedMem::CreateLocalHandles()  Error =%u\r\n",
                          static_cast<unsigned>(GetLastError()));
    return false;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kRegionSize);
  if (!view) {
    platform::DebugPrintf("ERROR VelmoSharedMem::AllocateShMem() - MapViewOfFile Error =%u\r\n",
                          static_cast<unsigned>(GetLastError()));
    CloseHandle(mapping);
    return false;
  }
  // Set only after both steps have succeeded, so a failed call leaves the object empty.
  mapping_ = mapping;
  view_ = static_cast<const uint8_t*>(view);
  platform::DebugPrintf("CreateLocalHandles f=%s p=%p h=%p\r\n", Narrow(terminated).c_str(),
                        static_cast<const void*>(view_), static_cast<void*>(mapping_));
  return true;
}

void VelmoSharedMem::Free() {
  if (view_) UnmapViewOfFile(view_);
  if (mapping_) CloseHandle(mapping_);
  view_ = nullptr;
  mapping_ = nullptr;
}

// ---- VelmoClient ------------------------------------------------------------------------------

VelmoClient::VelmoClient(uint32_t program, VelmoListener* listener)
    : listener_(listener), program_(program) {}

VelmoClient::~VelmoClient() {
  EnterCriticalSection(&pending_lock_);
  for (auto& pending : pending_) CloseHandle(pending->event);
  pending_.clear();
  LeaveCriticalSection(&pending_lock_);
}

void VelmoClient::PrepareArgs(uint32_t request_id, const void* block, uint32_t length,
                              uint32_t value) {
  // A block already waiting for this id wins and the new one is ignored until SendRequest has
  // taken the first. Each PrepareArgs should therefore be followed by its send.
  for (const auto& p : prepared_) {
    if (p.request.request_id == request_id) return;
  }
  Prepared p{};
  p.request.value = value;
  p.request.request_id = request_id;
  p.request.block_length = block ? length : 0;
  p.request.process_id = GetCurrentProcessId();
  if (block && length) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    p.block.assign(bytes, bytes + length);
  }
  prepared_.push_back(std::move(p));
}

// Sends the prepared block once: the entry is removed before sending. With nothing prepared the
// request goes out without a block, as the unregister request in Disconnect does.
uint32_t VelmoClient::SendRequest(uint32_t request_id) {
  auto it = std::find_if(prepared_.begin(), prepared_.end(),
                         [&](const Prepared& p) { return p.request.request_id == request_id; });
  if (it == prepared_.end()) return Send(request_id, nullptr, 0, 0);
  Prepared p = std::move(*it);
  prepared_.erase(it);
  return Send(request_id, p.block.data(), static_cast<uint32_t>(p.block.size()), p.request.value);
}

uint32_t VelmoClient::Send(uint32_t request_id, const void* block, uint32_t length,
                           uint32_t value) const {
  VelmoRequest request{};
  request.value = value;
  request.request_id = request_id;
  // The block follows the header in the same buffer, and its offset counts from the start of that
  // buffer. A request without a block has offset and length 0.
  request.block_offset = length ? sizeof(VelmoRequest) : 0;
  request.block_length = length;
  request.process_id = GetCurrentProcessId();
  std::vector<uint8_t> input(sizeof(VelmoRequest) + length);
  std::memcpy(input.data(), &request, sizeof request);
  if (length) std::memcpy(input.data() + sizeof request, block, length);

  VelmoMessage output{};
  output.request_id = request_id;
  // A client that was never added has no server_ pointer, and after a disconnect the handle behind
  // it is invalid; both fail here.
  if (!server_ || *server_ == INVALID_HANDLE_VALUE) return VELMO_STATUS_FAILED;
  DWORD returned = 0;
  if (!DeviceIoControl(*server_, request_id, input.data(), static_cast<DWORD>(input.size()),
                       &output, sizeof output, &returned, nullptr)) {
    return VELMO_STATUS_FAILED;
  }
  return output.status;
}

VelmoClient::Pending* VelmoClient::AddPending(uint32_t request_id) {
  auto pending = std::make_unique<Pending>();
  pending->request_id = request_id;
  pending->event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!pending->event) return nullptr;
  // Stays valid when pending_ grows, because the vector holds only owning pointers to the heap
  // objects.
  Pending* raw = pending.get();
  EnterCriticalSection(&pending_lock_);
  pending_.push_back(std::move(pending));
  LeaveCriticalSection(&pending_lock_);
  return raw;
}

void VelmoClient::RemovePending(Pending* pending) {
  EnterCriticalSection(&pending_lock_);
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const std::unique_ptr<Pending>& p) { return p.get() == pending; });
  if (it != pending_.end()) {
    // Closed under the lock, so OnReply cannot set an event that is already gone.
    CloseHandle((*it)->event);
    pending_.erase(it);
  }
  LeaveCriticalSection(&pending_lock_);
}

// Sends a request and waits for its reply where one is due. The pending entry must exist before
// the send, since the reply can reach the reader thread before DeviceIoControl returns. A status
// other than pending is returned at once with output untouched; with a listener the caller gets
// the pending status and the listener gets the reply.
uint32_t VelmoClient::Call(uint32_t request_id, void* output, uint32_t output_length) {
  Pending* pending = AddPending(request_id);
  if (!pending) return VELMO_STATUS_FAILED;
  const uint32_t status = SendRequest(request_id);
  uint32_t result = status;
  if (!listener_ && status == VELMO_STATUS_PENDING) {
    const DWORD timeout = controller_ ? controller_->reply_timeout_ms() : kDefaultReplyTimeoutMs;
    if (WaitForSingleObject(pending->event, timeout) != WAIT_OBJECT_0) {
      platform::DebugPrintf("Velmo: no reply to 0x%08X within %u ms\r\n", request_id,
                            static_cast<unsigned>(timeout));
      result = VELMO_STATUS_FAILED;
    } else {
      EnterCriticalSection(&pending_lock_);
      ReplyRecord reply = std::move(pending->reply);
      LeaveCriticalSection(&pending_lock_);
      result = reply.raw.status;
      // Output is written only for a completed reply that has a region, and no more than
      // kRegionSize bytes are copied.
      if (result == VELMO_STATUS_DONE && output && output_length && reply.region.mapped()) {
        std::memcpy(output, reply.region.view(), std::min<size_t>(output_length, kRegionSize));
      }
    }
  }
  RemovePending(pending);
  return result;
}

uint32_t VelmoClient::RegisterCallbackId(uint32_t callback_id) const {
  // Returns the status of the send and does not wait for a queued reply. Context::RemoveCallback
  // reaches the unregister call from the callback reader, which holds the table lock that the
  // reply reader needs, so a wait there would only time out.
  return Send(IOCTL_VELMO_REGISTER_CALLBACK, &callback_id, 4, 0);
}

uint32_t VelmoClient::UnregisterCallbackId(uint32_t callback_id) const {
  return Send(IOCTL_VELMO_UNREGISTER_CALLBACK, &callback_id, 4, 0);
}

namespace {

// Maps the region a reply names; a reply without one (or whose region cannot be opened) keeps
// none: word 3 -1, word 4 0 and the descriptor bytes cleared.
void MapReplyRegion(ReplyRecord& reply) {
  if (reply.raw.region_flag != 0 && reply.region.Allocate(reply.raw.region_name)) {
    reply.raw.mapping = 0;
    reply.raw.view = 0;
    return;
  }
  reply.raw.view = 0;
  reply.raw.mapping = 0xFFFFFFFFu;
  std::memset(reinterpret_cast<uint8_t*>(&reply.raw) + 28, 0, sizeof(VelmoMessage) - 28);
}

}  // namespace

void VelmoClient::OnReply(ReplyRecord& reply) {
  MapReplyRegion(reply);
  if (listener_) {
    listener_->OnReply(reply);
    reply.region.Free();
    return;
  }
  EnterCriticalSection(&pending_lock_);
  // Takes the oldest call with this id that has no reply yet, so two waiting calls with the same
  // id are answered in the order they were added.
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const std::unique_ptr<Pending>& p) {
    return p->request_id == reply.request_id && !p->arrived;
  });
  if (it != pending_.end()) {
    (*it)->arrived = true;
    (*it)->reply = std::move(reply);
    SetEvent((*it)->event);
  }
  LeaveCriticalSection(&pending_lock_);
  // Does nothing if the reply was moved to a waiting call; otherwise it releases the region of a
  // reply that nobody claimed.
  reply.region.Free();
}

void VelmoClient::DeliverCallback(VelmoCallbackMessage message) {
  VelmoSharedMem payload;
  if (message.payload_flag != 0) {
    // A callback whose announced region cannot be opened is dropped rather than delivered without
    // its data.
    if (!payload.Allocate(message.region_name)) return;
  } else {
    message.view = 0;
    message.mapping = 0xFFFFFFFFu;
    std::memset(reinterpret_cast<uint8_t*>(&message) + 24, 0, sizeof(message) - 24);
  }
  if (listener_) {
    listener_->OnCallback(message, payload.view());
  } else {
    ForwardCallback(message, payload.view());
  }
}

void VelmoClient::ForwardCallback(const VelmoCallbackMessage&, const uint8_t*) {}

// ---- VelmoController --------------------------------------------------------------------------

VelmoController::VelmoController() {
  // Manual reset, so one SetEvent stops both readers; an auto-reset event would release only one
  // of them.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ready_ = stop_ && CreateMsgQueues() == VELMO_STATUS_DONE;
}

VelmoController::~VelmoController() {
  server_ = INVALID_HANDLE_VALUE;
  CloseAllHandles();
}

uint32_t VelmoController::CreateQueue(HANDLE* queue, std::u16string* name) {
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 0, kQueueMaxMessage,
                          TRUE};
  // A random suffix of two UTF-16 units; a name already taken (or cut short by a zero unit) is
  // drawn again, and a counter of the process stands in when the random source fails.
  static LONG counter = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::u16string candidate = u"VMOSERVER";
    char16_t units[2] = {};
    // The first 8 attempts use random units, later ones the process id and a counter: process 66
    // with counter 3 gives VMOSERVER66.3. A zero unit would end the name early, hence the two
    // tests.
    if (attempt < 8 && CeGenRandom(sizeof units, reinterpret_cast<PBYTE>(units)) && units[0] &&
        units[1]) {
      candidate.append(units, 2);
    } else {
      const std::string tail = std::to_string(GetCurrentProcessId()) + "." +
                               std::to_string(InterlockedIncrement(&counter));
      candidate.append(tail.begin(), tail.end());
    }
    HANDLE h = CreateMsgQueue(candidate.c_str(), &options);
    if (!h) {
      (void)GetLastError();
      return VELMO_STATUS_FAILED;
    }
    // The handle then refers to a queue that somebody else made, and reading it would mix the
    // messages of both.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseMsgQueue(h);
      continue;
    }
    *queue = h;
    *name = std::move(candidate);
    return VELMO_STATUS_DONE;
  }
  return VELMO_STATUS_FAILED;
}

uint32_t VelmoController::CreateMsgQueues() {
  platform::DebugWrite("VelmoController::CreateMsgQueues()");
  const int priority = CeGetThreadPriority(GetCurrentThread());
  if (CreateQueue(&reply_queue_, &reply_name_) != VELMO_STATUS_DONE) return VELMO_STATUS_FAILED;
  reply_thread_ = CreateThread(nullptr, 0, &VelmoController::ReplyReader, this, 0,
                               &reply_thread_id_);
  if (!reply_thread_) return VELMO_STATUS_FAILED;
  if (priority != THREAD_PRIORITY_ERROR_RETURN) {
    // Lower numbers are more urgent here, so replies are read one step ahead of the creating
    // thread: 251 becomes 250, and 0 stays 0. The callback reader keeps the creator's priority.
    CeSetThreadPriority(reply_thread_, std::max(0, priority - 1));
  }
  if (CreateQueue(&callback_queue_, &callback_name_) != VELMO_STATUS_DONE) {
    return VELMO_STATUS_FAILED;
  }
  callback_thread_ = CreateThread(nullptr, 0, &VelmoController::CallbackReader, this, 0,
                                  &callback_thread_id_);
  if (!callback_thread_) return VELMO_STATUS_FAILED;
  if (priority != THREAD_PRIORITY_ERROR_RETURN) CeSetThreadPriority(callback_thread_, priority);
  registration_.fill(0);
  // Each name gets a field of kQueueNameBytes, and the last two bytes stay zero as terminator. A
  // name with two random units has 11 units, or 22 bytes.
  const size_t reply_bytes = std::min(reply_name_.size() * 2, kQueueNameBytes - 2);
  const size_t callback_bytes = std::min(callback_name_.size() * 2, kQueueNameBytes - 2);
  std::memcpy(registration_.data(), reply_name_.data(), reply_bytes);
  std::memcpy(registration_.data() + kQueueNameBytes, callback_name_.data(), callback_bytes);
  return VELMO_STATUS_DONE;
}

// The order matters: signal the stop, wait for the readers, and only then close the queues and the
// event they wait on. A running callback is waited for without limit, so a reader thread must not
// call this itself.
void VelmoController::CloseAllHandles() {
  platform::DebugWrite("VelmoController::CloseAllHandles()");
  if (stop_) SetEvent(stop_);
  for (HANDLE* thread : {&reply_thread_, &callback_thread_}) {
    if (*thread) {
      WaitForSingleObject(*thread, INFINITE);
      CloseHandle(*thread);
      *thread = nullptr;
    }
  }
  for (HANDLE* queue : {&reply_queue_, &callback_queue_}) {
    if (*queue) {
      CloseMsgQueue(*queue);
      *queue = nullptr;
    }
  }
  if (stop_) {
    CloseHandle(stop_);
    stop_ = nullptr;
  }
  EnterCriticalSection(&table_lock_);
  table_.clear();
  table_.shrink_to_fit();
  LeaveCriticalSection(&table_lock_);
}

size_t VelmoController::client_count() const {
  EnterCriticalSection(&table_lock_);
  const size_t n = static_cast<size_t>(
      std::count_if(table_.begin(), table_.end(), [](const Entry& e) { return e.in_use; }));
  LeaveCriticalSection(&table_lock_);
  return n;
}

uint32_t VelmoController::AddClient(VelmoClient* client) {
  if (!client || !ready_) return VELMO_STATUS_FAILED;
  EnterCriticalSection(&table_lock_);
  if (table_.capacity() < kTableEntries) table_.reserve(kTableEntries);
  auto free_entry =
      std::find_if(table_.begin(), table_.end(), [](const Entry& e) { return !e.in_use; });
  if (free_entry == table_.end()) {
    if (table_.size() >= kTableEntries) {
      // The block holds 333 entries; a further client is refused rather than written over the
      // first entry.
      LeaveCriticalSection(&table_lock_);
      platform::DebugPrintf("!!!!CreateNextChunk: memblock overflowelement %zu\r\n",
                            (table_.size() + 1) * kTableEntryBytes);
      return VELMO_STATUS_FAILED;
    }
    table_.push_back({client, client->Key(), true});
  } else {
    *free_entry = {client, client->Key(), true};
  }
  const size_t count = table_.size();
  LeaveCriticalSection(&table_lock_);
  // Clients point at the controller's handle rather than copying it, so they all see when it is
  // opened or closed.
  client->server_ = &server_;
  client->controller_ = this;
  // The first client opens the device for all that follow. If that fails, the table is emptied,
  // and the next client added tries again.
  if (count == 1 && Connect(client) != VELMO_STATUS_DONE) {
    EnterCriticalSection(&table_lock_);
    table_.clear();
    LeaveCriticalSection(&table_lock_);
    client->server_ = nullptr;
    return VELMO_STATUS_FAILED;
  }
  return VELMO_STATUS_DONE;
}

// The table lock waits for a delivery in progress on another thread, and afterwards no reader can
// find the client. It must still be alive here, because the last one out sends the unregister
// request.
uint32_t VelmoController::RemoveClient(VelmoClient* client) {
  if (!client) return VELMO_STATUS_FAILED;
  EnterCriticalSection(&table_lock_);
  auto it = std::find_if(table_.begin(), table_.end(), [&](const Entry& e) {
    return e.in_use && e.key == client->Key() && e.client == client;
  });
  if (it == table_.end()) {
    LeaveCriticalSection(&table_lock_);
    return VELMO_STATUS_FAILED;
  }
  table_.erase(it);
  const bool empty = table_.empty();
  LeaveCriticalSection(&table_lock_);
  if (!empty || !ready_) return VELMO_STATUS_DONE;
  return Disconnect(client);
}

uint32_t VelmoController::Connect(VelmoClient* client) {
  if (!client || !ready_) return VELMO_STATUS_FAILED;
  HANDLE server = CreateFile(u"VMO1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return VELMO_STATUS_FAILED;
  // Must be set before SendRequest, which reads the handle through the client's pointer to it.
  server_ = server;
  client->PrepareArgs(IOCTL_VELMO_REGISTER_CLIENT, registration_.data(), kRegistrationSize, 0);
  client->SendRequest(IOCTL_VELMO_REGISTER_CLIENT);
  return VELMO_STATUS_DONE;
}

uint32_t VelmoController::Disconnect(VelmoClient* client) {
  client->SendRequest(IOCTL_VELMO_UNREGISTER_CLIENT);
  if (server_ == INVALID_HANDLE_VALUE) return VELMO_STATUS_DONE;
  const BOOL closed = CloseHandle(server_);
  server_ = INVALID_HANDLE_VALUE;
  return closed ? VELMO_STATUS_DONE : VELMO_STATUS_FAILED;
}

// The caller must hold table_lock_. The first entry with the key wins.
VelmoClient* VelmoController::FindClient(uint32_t key) const {
  for (const auto& e : table_) {
    if (e.in_use && e.key == key) return e.client;
  }
  return nullptr;
}

bool VelmoController::NextMessage(HANDLE queue, uint8_t* buffer, DWORD* length) {
  for (;;) {
    HANDLE handles[2] = {stop_, queue};
    // The stop event comes first because the wait reports the lowest signalled index: a stop wins
    // even when messages are still queued.
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0) return false;
    if (wait != WAIT_OBJECT_0 + 1) return false;
    DWORD flags = 0;
    // Zeroing first makes a message shorter than its record end in zeros, so the readers can pass
    // on the full structure size instead of the length read.
    std::memset(buffer, 0, kQueueMaxMessage);
    if (ReadMsgQueue(queue, buffer, kQueueMaxMessage, length, 0, &flags)) return true;
  }
}

void VelmoController::HandleReply(const uint8_t* record, size_t length) {
  ReplyRecord reply;
  std::memcpy(&reply.raw, record, std::min(length, sizeof reply.raw));
  // Id 0 marks no request, which is also what an empty message looks like after the zeroing.
  if (reply.raw.request_id == 0) return;
  reply.request_id = reply.raw.request_id;
  reply.server_word = reply.raw.server_word;
  reply.region_flag = reply.raw.region_flag;
  EnterCriticalSection(&table_lock_);
  if (VelmoClient* client = FindClient(ProgramOfRequest(reply.request_id))) client->OnReply(reply);
  LeaveCriticalSection(&table_lock_);
}

void VelmoController::HandleCallback(const uint8_t* record, size_t length) {
  VelmoCallbackMessage message{};
  std::memcpy(&message, record, std::min(length, sizeof message));
  if (message.callback_id == 0) return;
  EnterCriticalSection(&table_lock_);
  // The table lock is held through the delivery, so another thread cannot remove the client
  // meanwhile. The reply reader needs the same lock, so replies on this controller wait until the
  // callback returns, and code run from here must not wait for one.
  if (VelmoClient* client = FindClient(ProgramOfCallback(message.callback_id))) {
    client->DeliverCallback(message);
  }
  LeaveCriticalSection(&table_lock_);
}

DWORD VelmoController::ReplyReader(LPVOID self) {
  auto* controller = static_cast<VelmoController*>(self);
  uint8_t buffer[kQueueMaxMessage];
  DWORD length = 0;
  while (controller->NextMessage(controller->reply_queue_, buffer, &length)) {
    controller->HandleReply(buffer, sizeof(VelmoMessage));
  }
  return 0;
}

DWORD VelmoController::CallbackReader(LPVOID self) {
  auto* controller = static_cast<VelmoController*>(self);
  uint8_t buffer[kQueueMaxMessage];
  DWORD length = 0;
  while (controller->NextMessage(controller->callback_queue_, buffer, &length)) {
    controller->HandleCallback(buffer, sizeof(VelmoCallbackMessage));
  }
  return 0;
}

}  // namespace bsp::velmo
