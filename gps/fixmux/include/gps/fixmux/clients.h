// The driver's clients: API open contexts (one per open of GPD0:), GPS API clients (handles
// from IOCTL 3000 function 1), NMEA readers (opens of the multiplexer port) and the queued
// single-position requests, with the handle table that names clients and readers, and the
// queries that decide whether the engine must run. Used under the driver lock only.
#pragma once

#include <array>
#include <cstdint>

#include "gps/fixmux/handle_table.h"
#include "gps/fixmux/ptr_list.h"
#include "gps/fixmux/records.h"
#include "platform/kernel/types.h"

namespace gps::fixmux {

struct ApiOpenContext {
  DWORD owner_process;
};

struct GpsClient {
  ApiOpenContext* open_context = nullptr;
  HANDLE new_location_event = nullptr;
  HANDLE device_state_event = nullptr;
  DWORD state_only = 0;
  DWORD fix_mode = 3;
  DWORD fix_count = 999999999;
  DWORD time_between_fixes = 1;
  DWORD accuracy = 50;
  DWORD performance = 2;
  DWORD handle = 0;
  std::array<BYTE, kSecurityBlockSize> security_block{};
  std::array<BYTE, kServerBlockSize> server_block{};
};

struct NmeaReader {
  DWORD waiting = 0;
  DWORD read_offset = 0;
  HANDLE event = nullptr;
  DWORD owner_process = 0;
  DWORD handle = 0;
  DWORD idle = 0;
};

struct GpsRequest {
  DWORD value;
  GpsClient* client;
};

class ClientTables {
 public:
  // `data_application_event`: set when a client that wants positions or NMEA arrives.
  explicit ClientTables(HANDLE data_application_event);
  ~ClientTables();
  ClientTables(const ClientTables&) = delete;
  ClientTables& operator=(const ClientTables&) = delete;

  ApiOpenContext* CreateOpenContext(DWORD owner_process);
  ApiOpenContext* FindOpenContext(DWORD_PTR value);
  // Removes the context's clients (with their queued requests) and then the context.
  void RemoveOpenContextClients(ApiOpenContext* context);
  void RemoveOpenContext(ApiOpenContext* context);

  // Duplicates the caller's events (of `caller_process`, or this process's own when it is this
  // process) into the driver's process; null when a duplication or the handle fails.
  GpsClient* CreateClient(ApiOpenContext* context, HANDLE new_location_event,
                          HANDLE device_state_event, DWORD flags, DWORD caller_process);
  GpsClient* FindClient(DWORD handle);
  void RemoveClient(GpsClient* client);

  // A reader whose read offset is `read_offset`, owned by `owner_process`; null on failure.
  NmeaReader* CreateReader(DWORD read_offset, DWORD owner_process);
  NmeaReader* FindReader(DWORD handle);
  void RemoveReader(NmeaReader* reader);
  size_t RemoveReadersOf(DWORD process);
  void RemoveAllReaders();

  // Queued requests of device parameter 0.
  bool QueueRequest(DWORD value, GpsClient* client);
  size_t RemoveRequestsOf(const GpsClient* client);
  void CompleteHeadRequest();

  bool AnyClient();
  bool StateClients();
  bool WantsEngine();

  void SignalNewLocationToPositionClients();
  void SignalNewLocationToAll();
  void SignalDeviceStateToAll();
  void SignalDeviceStateToStateClients();
  void WakeWaitingReaders();

  PtrList<ApiOpenContext>& OpenContexts() { return open_contexts_; }
  PtrList<GpsClient>& Clients() { return clients_; }
  PtrList<NmeaReader>& Readers() { return readers_; }
  PtrList<GpsRequest>& Requests() { return requests_; }
  HandleTable& Handles() { return handles_; }

 private:
  HANDLE data_application_event_;
  HandleTable handles_;
  PtrList<ApiOpenContext> open_contexts_;
  PtrList<GpsClient> clients_;
  PtrList<NmeaReader> readers_;
  PtrList<GpsRequest> requests_;
};

}  // namespace gps::fixmux
