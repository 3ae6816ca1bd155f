/*
 * Implements the shell's service interfaces with the platform's radio, connection, power, alarm,
 * timer and DNS calls. The classes are thin adapters private to this unit; callers get them
 * through the Make functions, which hand over ownership as a pointer to the interface. Calls
 * mostly pass straight down. The radio link is the exception: the platform calls back into static
 * functions, which find their object through the registered parameter and forward to its sink.
 */
#include "ims/runtime/shell/host_services.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"
#include "platform/net/dns.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/shell/config_manager.h"
#include "platform/shell/named_event_alarm.h"
#include "platform/telephony/ril.h"
#include "platform/window/window.h"

namespace ims::shell {
namespace {

// Owns one RIL handle between Open and Close. A null ril_ means closed, and the request methods
// then answer kRilEFail without touching the radio. The object's address is registered with the
// RIL, so it must stay in place while the link is open.
class ProxyRilLink : public RilLink {
 public:
  ~ProxyRilLink() override { Close(); }
  bool Open(RilSink* sink) override {
    // Set before RIL_Initialize, because a notification may arrive as soon as the callbacks are
    // registered and Notify drops it when there is no sink.
    sink_ = sink;
    const platform::RilHresult hr = platform::RIL_Initialize(
        1, &ProxyRilLink::Result, &ProxyRilLink::Notify,
        kRilNotifyAllStandardClasses | kRilNotifyDevSpecificClass, this, &ril_);
    // Clearing the handle on failure keeps the other methods from using it and makes Close do
    // nothing.
    if (hr < 0) ril_ = nullptr;
    return ril_ != nullptr;
  }
  // Can be called again after an explicit close, as the destructor does: the handle is cleared, so
  // it is released once only.
  void Close() override {
    if (ril_) platform::RIL_Deinitialize(ril_);
    ril_ = nullptr;
  }
  int32_t DevSpecific(const void* record, uint32_t size) override {
    return ril_ ? platform::RIL_DevSpecific(ril_, record, size) : platform::kRilEFail;
  }
  int32_t GetEquipmentState() override {
    return ril_ ? platform::RIL_GetEquipmentState(ril_) : platform::kRilEFail;
  }
  int32_t GetGPRSContextList() override {
    return ril_ ? platform::RIL_GetGPRSContextList(ril_) : platform::kRilEFail;
  }
  int32_t SetGPRSContextActivated(uint32_t context_id, bool activate) override {
    return ril_ ? platform::RIL_SetGPRSContextActivated(ril_, context_id, activate) : platform::kRilEFail;
  }
  int32_t GetGPRSContextActivatedList() override {
    return ril_ ? platform::RIL_GetGPRSContextActivatedList(ril_) : platform::kRilEFail;
  }

 private:
  // The RIL passes back the `this` given to RIL_Initialize as `param`. The id is handed on so that
  // the sink can match the result to the request that returned it.
  static void Result(uint32_t code, platform::RilHresult id, const void* data, uint32_t size,
                     void* param) {
    auto* self = static_cast<ProxyRilLink*>(param);
    if (self->sink_) self->sink_->OnResult(code, id, data, size);
  }
  static void Notify(uint32_t code, const void* data, uint32_t size, void* param) {
    auto* self = static_cast<ProxyRilLink*>(param);
    if (self->sink_) self->sink_->OnNotify(code, data, size);
  }
  RilSink* sink_ = nullptr;
  platform::HRIL ril_ = nullptr;
};

class RegistryConfigManager : public ConfigManager {
 public:
  // Passes the return code on unchanged; Apply in apn.cc relies on 0 meaning success.
  long ProcessConfigXml(const std::string& document, std::string* answer) override {
    return platform::shell::DMProcessConfigXML(document, answer);
  }
};

// The device's connection manager, over the RIL proxy.
class HostConnectionManager : public ConnectionManager {
 public:
  bool RegisterForStatusChangeNotification(bool enable, HWND window) override {
    return manager_.RegisterForStatusChangeNotification(enable, window);
  }
  bool MapConnectionGuid(const std::u16string& name, Guid* guid) override {
    return manager_.MapConnectionGuid(name, guid);
  }
  bool EstablishConnectionSync(const ConnectionInfo& info, uint32_t timeout_ms, uint64_t* handle,
                               uint32_t* status) override {
    return manager_.EstablishConnectionSync(info, timeout_ms, handle, status);
  }
  void ReleaseConnection(uint64_t handle, bool cache) override { manager_.ReleaseConnection(handle, cache); }

 private:
  platform::connmgr::ConnectionManager manager_;
};

class HostPowerManager : public PowerManager {
 public:
  void ForcePowerOn() override { SetSystemPowerState(nullptr, POWER_STATE_ON, POWER_FORCE); }
  uint64_t SetPowerRequirement(const std::u16string& device) override {
    // The leading :: is needed, since the member of the same name hides the platform function. The
    // arguments ask for state D0 (0) for a device given by name (1), with no system state
    // attached. A refused request gives a null handle, which becomes the 0 the interface promises.
    HANDLE h = ::SetPowerRequirement(reinterpret_cast<LPCWSTR>(device.c_str()), 0, 1, nullptr, 0);
    return reinterpret_cast<uint64_t>(h);
  }
  void ReleasePowerRequirement(uint64_t handle) override {
    ::ReleasePowerRequirement(reinterpret_cast<HANDLE>(handle));
  }
  void SystemIdleTimerReset() override { ::SystemIdleTimerReset(); }
};

// One pending wake-up at a time: a later request replaces the earlier one.
class HostWakeupScheduler : public WakeupScheduler {
 public:
  bool ScheduleNamedEvent(const std::u16string& path, const SYSTEMTIME& when) override {
    return alarm_.Schedule(path, when);
  }

 private:
  platform::shell::NamedEventAlarm alarm_;
};

// Keeps the address of the window handle, not its value, so it can be made before the window
// exists and follows later changes. The variable must outlive this object.
class WindowTimers : public TimerHost {
 public:
  explicit WindowTimers(HWND* window) : window_(window) {}
  void SetTimer(uint32_t id, uint32_t interval_ms) override {
    // A request made while there is no window is dropped, not queued. With a null callback the
    // timer arrives as a WM_TIMER message, and setting an id that is already running restarts it
    // with the new interval.
    if (*window_) ::SetTimer(*window_, id, interval_ms, nullptr);
  }
  void KillTimer(uint32_t id) override {
    if (*window_) ::KillTimer(*window_, id);
  }

 private:
  HWND* window_;
};

// Each look-up through one of the device's DNS servers (the service's `DnsServers` setting).
class AresResolver : public NameResolver {
 public:
  bool GetDnsServers(std::vector<std::string>* servers, uint32_t* error) override {
    *servers = platform::net::SplitServerList(Narrow(platform::reg::ReadString(
        HKEY_LOCAL_MACHINE, kSettingsKey, kDnsServersValue, u"127.0.0.1", 1024)));
    // `error` is written on this path only, so a caller may read it just when the result is false.
    if (servers->empty()) {
      *error = ERROR_NO_DATA;
      return false;
    }
    return true;
  }
  int Resolve(const std::string& server, const std::string& name, std::vector<uint32_t>* addresses) override {
    return platform::net::ResolveThrough(server, name, addresses);
  }
  std::string LocalHostName() override { return platform::net::LocalHostName(); }
  std::vector<uint32_t> LocalAddresses() override { return platform::net::LocalAddresses(); }
};

}  // namespace

std::unique_ptr<RilLink> MakeProxyRilLink() { return std::make_unique<ProxyRilLink>(); }
std::unique_ptr<ConfigManager> MakeRegistryConfigManager() {
  return std::make_unique<RegistryConfigManager>();
}
std::unique_ptr<ConnectionManager> MakeHostConnectionManager() {
  return std::make_unique<HostConnectionManager>();
}
std::unique_ptr<PowerManager> MakeHostPowerManager() { return std::make_unique<HostPowerManager>(); }
std::unique_ptr<WakeupScheduler> MakeHostWakeupScheduler() {
  return std::make_unique<HostWakeupScheduler>();
}
std::unique_ptr<TimerHost> MakeWindowTimers(HWND* window) {
  return std::make_unique<WindowTimers>(window);
}
std::unique_ptr<NameResolver> MakeAresResolver() { return std::make_unique<AresResolver>(); }

}  // namespace ims::shell
