/*
 * Holds the open contexts, clients, NMEA readers and queued requests in four lists and signals the
 * events of their owners. A handle is looked up to a record address, and that address counts only
 * if it is still in the matching list. The destructors set on the client and reader lists release
 * handles and close events, so removing a record is what frees its resources. Requests point at
 * clients without owning them and must leave before their client does.
 */
#include "gps/fixmux/clients.h"

#include "platform/kernel/kernel.h"

namespace gps::fixmux {
namespace {

// A caller's event as a handle of the driver's process; null when it cannot be duplicated.
bool DuplicateEvent(HANDLE event, DWORD caller_process, HANDLE* out) {
  *out = nullptr;
  // Having no event is valid: the call succeeds and leaves `*out` null, which SetIf later skips.
  if (event == nullptr) return true;
  HANDLE source = GetCurrentProcess();
  HANDLE opened = nullptr;
  // An event handle has meaning only in the process that owns it, so a foreign caller's process is
  // opened as the source of the duplication.
  if (caller_process != GetCurrentProcessId()) {
    opened = OpenProcess(PROCESS_ALL_ACCESS, FALSE, caller_process);
    if (opened == nullptr) return false;
    source = opened;
  }
  const BOOL ok =
      DuplicateHandle(source, event, GetCurrentProcess(), out, 0, FALSE, DUPLICATE_SAME_ACCESS);
  // Closing the process handle could overwrite the last error, so the one left by DuplicateHandle
  // is saved and restored.
  const DWORD error = GetLastError();
  if (opened != nullptr) CloseHandle(opened);
  SetLastError(error);
  return ok != FALSE;
}

void SetIf(HANDLE event) {
  if (event != nullptr) SetEvent(event);
}

}  // namespace

ClientTables::ClientTables(HANDLE data_application_event)
    : data_application_event_(data_application_event) {
  // Also runs for a client whose creation failed at the handle step, hence the test for a zero
  // handle.
  clients_.SetDestructor([this](GpsClient& c) {
    if (c.handle != 0) handles_.Release(c.handle);
    if (c.new_location_event != nullptr) CloseHandle(c.new_location_event);
    if (c.device_state_event != nullptr) CloseHandle(c.device_state_event);
  });
  readers_.SetDestructor([this](NmeaReader& r) {
    if (r.handle != 0) handles_.Release(r.handle);
    if (r.event != nullptr) {
      // Wakes a thread still waiting on the event before the handle goes away.
      SetEvent(r.event);
      CloseHandle(r.event);
    }
  });
}

// Requests go first because they hold raw client pointers. The list destructors use `handles_`, so
// the lists are emptied here while all members still exist.
ClientTables::~ClientTables() {
  requests_.Clear();
  clients_.Clear();
  readers_.Clear();
  open_contexts_.Clear();
}

ApiOpenContext* ClientTables::CreateOpenContext(DWORD owner_process) {
  return open_contexts_.PushFront(ApiOpenContext{owner_process});
}

// The value is only compared as an address; it is used as a context once the list is known to
// contain it.
ApiOpenContext* ClientTables::FindOpenContext(DWORD_PTR value) {
  auto* context = reinterpret_cast<ApiOpenContext*>(value);
  return open_contexts_.Contains(context) ? context : nullptr;
}

void ClientTables::RemoveOpenContextClients(ApiOpenContext* context) {
  // Removing the client inside the walk works because ForEach has already moved its cursor past
  // the element.
  clients_.ForEach([&](GpsClient& c) {
    if (c.open_context == context) RemoveClient(&c);
  });
}

// Clients of the context stay in their list with `open_context` unchanged, so
// RemoveOpenContextClients has to run before this.
void ClientTables::RemoveOpenContext(ApiOpenContext* context) { open_contexts_.Remove(context); }

GpsClient* ClientTables::CreateClient(ApiOpenContext* context, HANDLE new_location_event,
                                      HANDLE device_state_event, DWORD flags,
                                      DWORD caller_process) {
  HANDLE location = nullptr;
  HANDLE state = nullptr;
  if (!DuplicateEvent(new_location_event, caller_process, &location)) return nullptr;
  if (!DuplicateEvent(device_state_event, caller_process, &state)) {
    if (location != nullptr) CloseHandle(location);
    return nullptr;
  }
  GpsClient record;
  record.open_context = context;
  record.new_location_event = location;
  record.device_state_event = state;
  // Only a value of exactly 1 makes a state-only client; flags of 3, for example, give 0.
  record.state_only = flags == 1 ? 1 : 0;
  const WORD port = kDefaultServerPort;
  std::memcpy(record.server_block.data() + kServerPortOffset, &port, sizeof port);
  GpsClient* client = clients_.PushFront(record);
  // Until the record is in the list no destructor covers the duplicated events, so this path
  // closes them by hand. After it, Remove does.
  if (client == nullptr) {
    if (location != nullptr) CloseHandle(location);
    if (state != nullptr) CloseHandle(state);
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  // The handle maps to the element's address in the list, which is known only after the insertion
  // and stays fixed until removal.
  client->handle = handles_.Allocate(reinterpret_cast<uintptr_t>(client));
  if (client->handle == 0) {
    clients_.Remove(client);
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  if (client->state_only == 0) SetEvent(data_application_event_);
  return client;
}

GpsClient* ClientTables::FindClient(DWORD handle) {
  auto* client = reinterpret_cast<GpsClient*>(handles_.Lookup(handle));
  return client != nullptr && clients_.Contains(client) ? client : nullptr;
}

// Drops the client's requests first, or CompleteHeadRequest would follow a pointer to a removed
// client.
void ClientTables::RemoveClient(GpsClient* client) {
  RemoveRequestsOf(client);
  clients_.Remove(client);
}

NmeaReader* ClientTables::CreateReader(DWORD read_offset, DWORD owner_process) {
  NmeaReader record;
  record.read_offset = read_offset;
  record.owner_process = owner_process;
  NmeaReader* reader = readers_.PushFront(record);
  if (reader == nullptr) return nullptr;
  // A manual-reset event, initially not signalled: once set, it stays set until it is reset.
  reader->event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  reader->handle = handles_.Allocate(reinterpret_cast<uintptr_t>(reader));
  // One check serves both failures, since the reader destructor skips whichever of the two was not
  // obtained.
  if (reader->event == nullptr || reader->handle == 0) {
    readers_.Remove(reader);
    return nullptr;
  }
  SetEvent(data_application_event_);
  return reader;
}

NmeaReader* ClientTables::FindReader(DWORD handle) {
  auto* reader = reinterpret_cast<NmeaReader*>(handles_.Lookup(handle));
  return reader != nullptr && readers_.Contains(reader) ? reader : nullptr;
}

void ClientTables::RemoveReader(NmeaReader* reader) { readers_.Remove(reader); }

size_t ClientTables::RemoveReadersOf(DWORD process) {
  return readers_.RemoveIf([&](const NmeaReader& r) { return r.owner_process == process; });
}

void ClientTables::RemoveAllReaders() { readers_.RemoveIf([](const NmeaReader&) { return true; }); }

bool ClientTables::QueueRequest(DWORD value, GpsClient* client) {
  return requests_.PushBack(GpsRequest{value, client}) != nullptr;
}

size_t ClientTables::RemoveRequestsOf(const GpsClient* client) {
  return requests_.RemoveIf([&](const GpsRequest& r) { return r.client == client; });
}

// Serves one request per call, oldest first, as QueueRequest appends at the back. An empty queue
// is left alone.
void ClientTables::CompleteHeadRequest() {
  GpsRequest* head = requests_.Front();
  if (head == nullptr) return;
  SetIf(head->client->new_location_event);
  requests_.Remove(head);
}

bool ClientTables::AnyClient() { return !clients_.Empty() || !readers_.Empty(); }

bool ClientTables::StateClients() {
  return clients_.Any([](const GpsClient& c) { return c.state_only != 0; });
}

// State-only clients do not count here: with just those, AnyClient is true but this is false.
bool ClientTables::WantsEngine() {
  return !readers_.Empty() || !requests_.Empty() ||
         clients_.Any([](const GpsClient& c) { return c.state_only == 0; });
}

void ClientTables::SignalNewLocationToPositionClients() {
  clients_.ForEach([](GpsClient& c) {
    if (c.state_only == 0) SetIf(c.new_location_event);
  });
}

void ClientTables::SignalNewLocationToAll() {
  clients_.ForEach([](GpsClient& c) { SetIf(c.new_location_event); });
}

void ClientTables::SignalDeviceStateToAll() {
  clients_.ForEach([](GpsClient& c) { SetIf(c.device_state_event); });
}

void ClientTables::SignalDeviceStateToStateClients() {
  clients_.ForEach([](GpsClient& c) {
    if (c.state_only != 0) SetIf(c.device_state_event);
  });
}

void ClientTables::WakeWaitingReaders() {
  readers_.ForEach([](NmeaReader& r) {
    if (r.waiting != 0) SetIf(r.event);
  });
}

}  // namespace gps::fixmux
