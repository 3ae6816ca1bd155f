// The device's connection manager for the packet-data network, over the RIL proxy.
//
// Connection entries live under HKLM\Comm\GPRSEntries\<name> (`AccessPointName`, `AlwaysOn`).
// An entry's GUID is derived from its name, so it stays the same across runs; the Internet
// destination GUID stands for the first entry. A synchronous connect sets context 1 to the
// entry's access point, switches the radio on and dials the packet-data call: the connection is
// up on CONNECT. It goes down when the call ends (NO CARRIER, the context deactivated, a network
// detach) or when its last handle is released without caching. Every change of state is posted
// to the registered windows as the registered message "CONNMGR_STATUS_CHANGE_NOTIFICATION_MSG"
// with the status in wParam.
//
// Destinations: destination 0 is the platform's Internet destination ("My ISP"), then one per
// entry (its name and GUID). The detailed status lists one cellular (GPRS) record per entry; the
// entry that is up carries the address the network gave its context, when the network gave one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/telephony/ril.h"
#include "platform/window/window.h"

namespace platform::connmgr {

inline constexpr uint32_t CONNMGR_STATUS_CONNECTED = 0x10;
inline constexpr uint32_t CONNMGR_STATUS_DISCONNECTED = 0x20;
inline constexpr uint32_t CONNMGR_STATUS_CONNECTIONFAILED = 0x21;
inline constexpr uint32_t CONNMGR_STATUS_AUTHENTICATIONFAILED = 0x2B;
inline constexpr uint32_t CONNMGR_STATUS_WAITINGCONNECTION = 0x40;
inline constexpr uint32_t CONNMGR_PRIORITY_USERINTERACTIVE = 0x8000;
inline constexpr uint32_t CONNMGR_PARAM_GUIDDESTNET = 0x1;
inline constexpr uint32_t CM_CONNTYPE_CELLULAR = 1;
inline constexpr uint32_t CM_CONNSUBTYPE_CELLULAR_GPRS = 2;
inline constexpr char16_t kInternetDescription[] = u"My ISP";

inline constexpr char16_t kEntriesKey[] = u"Comm\\GPRSEntries";
inline constexpr char16_t kStatusMessageName[] = u"CONNMGR_STATUS_CHANGE_NOTIFICATION_MSG";
// The packet-data context the connections use.
inline constexpr uint32_t kContextId = 1;

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};
// The platform's Internet destination network.
inline constexpr Guid kInternetDestination{0x436EF144, 0xB4FB, 0x4863,
                                           {0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72}};

// The connection request, 64 bytes as the connection manager takes it.
struct ConnectionInfo {
  uint32_t cbSize;
  uint32_t dwParams;
  uint32_t dwFlags;
  uint32_t dwPriority;
  int32_t bExclusive;
  int32_t bDisabled;
  Guid guidDestNet;
  uint64_t hWnd;
  uint32_t uMsg;
  uint32_t pad;
  uint64_t lParam;
};
static_assert(sizeof(ConnectionInfo) == 64);

struct DestinationInfo {
  Guid guid;
  char16_t description[128];
  int32_t secure;
};

// The addresses of a connection, IPv4 in network byte order.
struct ConnectionAddresses {
  uint32_t count;
  uint32_t ipv4[4];
};

// One record of the detailed status; the records and what they point to lie in the caller's
// buffer, `next` null after the last.
struct ConnectionDetailedStatus {
  ConnectionDetailedStatus* next;
  uint32_t type;
  uint32_t subtype;
  uint32_t status;
  Guid destination;
  const char16_t* description;
  const ConnectionAddresses* addresses;  // null: none
};

// The registry key of the entry called `name`, under HKEY_LOCAL_MACHINE.
std::u16string EntryKey(std::u16string_view name);
// The GUID of the entry called `name` (letter case does not matter).
Guid EntryGuid(std::u16string_view name);

class ConnectionManager {
 public:
  // `ril_index` is the RIL port the manager opens on its first connect.
  explicit ConnectionManager(uint32_t ril_index = 1);
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  bool RegisterForStatusChangeNotification(bool enable, HWND window);
  // False when there is no entry called `name`.
  bool MapConnectionGuid(const std::u16string& name, Guid* guid);
  // Waits at most `timeout_ms` on the host clock. True with status CONNECTED and a handle when
  // the connection is up; false with CONNECTIONFAILED (no such entry, the modem refused),
  // AUTHENTICATIONFAILED (the network refused the access point's credentials) or
  // WAITINGCONNECTION (no radio, or the time ran out). `handle` and `status` are always written.
  bool EstablishConnectionSync(const ConnectionInfo& info, uint32_t timeout_ms, uint64_t* handle,
                               uint32_t* status);
  // With `cache` the connection stays up for the next request; without, the last release ends it.
  // False for a handle that was never given out (0 among them).
  bool ReleaseConnection(uint64_t handle, bool cache);
  // The current status: CONNECTED or DISCONNECTED.
  uint32_t Status();
  // False past the last destination.
  bool EnumDestinations(uint32_t index, DestinationInfo* info);
  // ERROR_SUCCESS with the list in `buffer` (8-byte aligned), or ERROR_INSUFFICIENT_BUFFER with
  // the size needed in `*size` (ERROR_INVALID_PARAMETER without a size or for a misaligned
  // buffer).
  uint32_t QueryDetailedStatus(void* buffer, uint32_t* size);

 private:
  struct Outcome {
    uint32_t code = 0;
    std::string data;
  };
  static void OnResult(uint32_t code, RilHresult id, const void* data, uint32_t size, void* param);
  static void OnNotify(uint32_t code, const void* data, uint32_t size, void* param);
  // Waits for the result of command `id` until `deadline_ms`; nothing when the time ran out or
  // the command was not queued.
  std::optional<Outcome> Await(RilHresult id, uint64_t deadline_ms);
  std::optional<std::u16string> EntryFor(const Guid& guid);
  void SetUp(bool up);
  // Asks the driver for the activated contexts, or marks the answer on its way as stale.
  void QueryContexts();
  // The address the network gave the context, asked once the call is up (0 when none).
  uint32_t AskAddress(HRIL ril, uint64_t deadline_ms);
  void Post(uint32_t status);

  const uint32_t ril_index_;
  std::mutex connect_mutex_;  // one connect or release at a time
  std::mutex mutex_;          // the state below
  HRIL ril_ = nullptr;
  HANDLE result_event_ = nullptr;
  std::map<RilHresult, Outcome> results_;
  RilHresult context_query_ = 0;
  bool context_changed_ = false;  // a call changed while context_query_ was on its way
  bool up_ = false;
  std::u16string up_entry_;
  uint32_t address_ = 0;
  std::set<uint64_t> handles_;
  uint64_t next_handle_ = 1;
  std::vector<HWND> windows_;
  UINT message_ = 0;
};

}  // namespace platform::connmgr
