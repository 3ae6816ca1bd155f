// What the shell needs of the device around it, as small interfaces: the connection manager,
// the configuration manager, the power manager, timed named-event notifications, the service
// window's timers and name resolution. host_services.h has the device's implementations; tests
// give their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/connmgr/connmgr.h"
#include "platform/kernel/kernel.h"
#include "platform/net/dns.h"
#include "platform/window/window.h"

namespace ims::shell {

using platform::connmgr::CONNMGR_PARAM_GUIDDESTNET;
using platform::connmgr::CONNMGR_PRIORITY_USERINTERACTIVE;
using platform::connmgr::CONNMGR_STATUS_AUTHENTICATIONFAILED;
using platform::connmgr::CONNMGR_STATUS_CONNECTED;
using platform::connmgr::CONNMGR_STATUS_CONNECTIONFAILED;
using platform::connmgr::CONNMGR_STATUS_DISCONNECTED;
using platform::connmgr::CONNMGR_STATUS_WAITINGCONNECTION;
using platform::connmgr::ConnectionInfo;
using platform::connmgr::Guid;
using platform::connmgr::kInternetDestination;

class ConnectionManager {
 public:
  virtual ~ConnectionManager() = default;
  virtual bool RegisterForStatusChangeNotification(bool enable, HWND window) = 0;
  virtual bool MapConnectionGuid(const std::u16string& name, Guid* guid) = 0;
  // Waits at most timeout_ms; `handle` and `status` are written whatever the result.
  virtual bool EstablishConnectionSync(const ConnectionInfo& info, uint32_t timeout_ms,
                                       uint64_t* handle, uint32_t* status) = 0;
  virtual void ReleaseConnection(uint64_t handle, bool cache) = 0;
};

class ConfigManager {
 public:
  virtual ~ConfigManager() = default;
  // Processes a provisioning document; 0 on success. `answer` receives the answer document.
  virtual long ProcessConfigXml(const std::string& document, std::string* answer) = 0;
};

class PowerManager {
 public:
  virtual ~PowerManager() = default;
  virtual void ForcePowerOn() = 0;
  // A handle for the device held at D0, 0 when refused.
  virtual uint64_t SetPowerRequirement(const std::u16string& device) = 0;
  virtual void ReleasePowerRequirement(uint64_t handle) = 0;
  virtual void SystemIdleTimerReset() = 0;
};

class WakeupScheduler {
 public:
  virtual ~WakeupScheduler() = default;
  // Signals the named event `event_path` at `when` (local time), waking the device.
  virtual bool ScheduleNamedEvent(const std::u16string& event_path, const SYSTEMTIME& when) = 0;
};

// The service window's timers.
class TimerHost {
 public:
  virtual ~TimerHost() = default;
  virtual void SetTimer(uint32_t id, uint32_t interval_ms) = 0;
  virtual void KillTimer(uint32_t id) = 0;
};

using platform::net::WSAHOST_NOT_FOUND;
using platform::net::WSATRY_AGAIN;

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The DNS servers of the network parameters (dotted text); false when they cannot be had,
  // with the error in `error`.
  virtual bool GetDnsServers(std::vector<std::string>* servers, uint32_t* error) = 0;
  // Resolves `name` through `server`: 0 with the IPv4 addresses (most significant byte first
  // in each), or a Winsock error (11001 not found, 11002 try again, ...).
  virtual int Resolve(const std::string& server, const std::string& name,
                      std::vector<uint32_t>* addresses) = 0;
  virtual std::string LocalHostName() = 0;
  // The addresses of the local host name (most significant byte first).
  virtual std::vector<uint32_t> LocalAddresses() = 0;
};

// The interfaces one service runs with.
struct Services {
  ConnectionManager* connections = nullptr;
  ConfigManager* config = nullptr;
  PowerManager* power = nullptr;
  WakeupScheduler* wakeup = nullptr;
  TimerHost* timers = nullptr;
  NameResolver* resolver = nullptr;
  // Sleeps of the shell (2000 ms before a connection, 500 ms between DNS tries); the host
  // clock's Sleep when null.
  void (*sleep)(uint32_t ms) = nullptr;
};

void ShellSleep(const Services& services, uint32_t ms);

}  // namespace ims::shell
