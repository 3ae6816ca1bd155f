#include "ims/runtime/shell/host_services.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/telephony/ril.h"
#include "platform/window/window.h"

namespace ims::shell {
namespace {

class ProxyRilLink : public RilLink {
 public:
  ~ProxyRilLink() override { Close(); }
  bool Open(RilSink* sink) override {
    sink_ = sink;
    const platform::RilHresult hr = platform::RIL_Initialize(
        1, &ProxyRilLink::Result, &ProxyRilLink::Notify,
        kRilNotifyAllStandardClasses | kRilNotifyDevSpecificClass, this, &ril_);
    if (hr < 0) ril_ = nullptr;
    return ril_ != nullptr;
  }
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
  long ProcessConfigXml(const std::string& document, std::string* answer) override {
    GprsEntry entry;
    if (!ParseApnDocument(document, &entry)) return ERROR_INVALID_DATA;
    const std::u16string key = std::u16string(kGprsEntriesKey) + u"\\" + Widen(entry.name);
    LONG rc = platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key, u"AlwaysOn",
                                        entry.always_on ? 1 : 0);
    if (rc == ERROR_SUCCESS) {
      rc = platform::reg::WriteString(HKEY_LOCAL_MACHINE, key, u"AccessPointName",
                                      Widen(entry.access_point));
    }
    if (answer) *answer = document;
    return rc;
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
    HANDLE h = ::SetPowerRequirement(reinterpret_cast<LPCWSTR>(device.c_str()), 0, 1, nullptr, 0);
    return reinterpret_cast<uint64_t>(h);
  }
  void ReleasePowerRequirement(uint64_t handle) override {
    ::ReleasePowerRequirement(reinterpret_cast<HANDLE>(handle));
  }
  void SystemIdleTimerReset() override {}
};

// One pending wake-up at a time: a later request replaces the earlier one.
class HostWakeupScheduler : public WakeupScheduler {
 public:
  ~HostWakeupScheduler() override { Stop(); }
  bool ScheduleNamedEvent(const std::u16string& path, const SYSTEMTIME& when) override {
    Stop();
    const std::u16string prefix = u"\\\\.\\Notifications\\NamedEvents\\";
    const std::u16string name = path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    FILETIME target{}, now_file{};
    SYSTEMTIME now{};
    GetLocalTime(&now);
    if (!SystemTimeToFileTime(&when, &target) || !SystemTimeToFileTime(&now, &now_file)) {
      return false;
    }
    const auto as_u64 = [](const FILETIME& f) {
      return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    const uint64_t t = as_u64(target), n = as_u64(now_file);
    const DWORD delay_ms = t > n ? static_cast<DWORD>(std::min<uint64_t>((t - n) / 10000,
                                                                         0xFFFFFFFEu))
                                 : 0;
    stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    worker_ = std::thread([this, name, delay_ms, stop = stop_] {
      if (WaitForSingleObject(stop, delay_ms) != WAIT_TIMEOUT) return;
      HANDLE event = CreateEvent(nullptr, FALSE, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
      if (event) {
        SetEvent(event);
        CloseHandle(event);
      }
    });
    return true;
  }

 private:
  void Stop() {
    if (stop_) SetEvent(stop_);
    if (worker_.joinable()) worker_.join();
    if (stop_) CloseHandle(stop_);
    stop_ = nullptr;
  }
  HANDLE stop_ = nullptr;
  std::thread worker_;
};

class WindowTimers : public TimerHost {
 public:
  explicit WindowTimers(HWND* window) : window_(window) {}
  void SetTimer(uint32_t id, uint32_t interval_ms) override {
    if (*window_) ::SetTimer(*window_, id, interval_ms, nullptr);
  }
  void KillTimer(uint32_t id) override {
    if (*window_) ::KillTimer(*window_, id);
  }

 private:
  HWND* window_;
};

class AresResolver : public NameResolver {
 public:
  AresResolver() { library_ok_ = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; }
  ~AresResolver() override {
    if (library_ok_) ares_library_cleanup();
  }
  bool GetDnsServers(std::vector<std::string>* servers, uint32_t* error) override {
    const std::string text = Narrow(platform::reg::ReadString(
        HKEY_LOCAL_MACHINE, kSettingsKey, kDnsServersValue, u"127.0.0.1", 1024));
    servers->clear();
    std::string current;
    for (char c : text + " ") {
      if (c == ' ' || c == ',' || c == ';') {
        if (!current.empty()) servers->push_back(current);
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    if (servers->empty()) {
      *error = ERROR_NO_DATA;
      return false;
    }
    return true;
  }

  int Resolve(const std::string& server, const std::string& name,
              std::vector<uint32_t>* addresses) override {
    if (!library_ok_) return WSAHOST_NOT_FOUND;
    ares_channel channel = nullptr;
    ares_options options{};
    options.timeout = 2000;
    options.tries = 1;
    options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    if (ares_init_options(&channel, &options,
                          ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS) != ARES_SUCCESS) {
      return WSAHOST_NOT_FOUND;
    }
    int rc = WSAHOST_NOT_FOUND;
    if (ares_set_servers_ports_csv(channel, server.c_str()) == ARES_SUCCESS) {
      struct Outcome {
        int status = ARES_ENOTFOUND;
        std::vector<uint32_t> found;
      } outcome;
      ares_addrinfo_hints hints{};
      hints.ai_family = AF_INET;
      ares_getaddrinfo(
          channel, name.c_str(), nullptr, &hints,
          [](void* arg, int status, int, ares_addrinfo* result) {
            auto* out = static_cast<Outcome*>(arg);
            out->status = status;
            if (status == ARES_SUCCESS && result) {
              for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
                if (node->ai_family != AF_INET) continue;
                const auto* in = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
                out->found.push_back(ntohl(in->sin_addr.s_addr));
              }
            }
            if (result) ares_freeaddrinfo(result);
          },
          &outcome);
      for (;;) {
        fd_set read_fds, write_fds;
        FD_ZERO(&read_fds);
        FD_ZERO(&write_fds);
        const int nfds = ares_fds(channel, &read_fds, &write_fds);
        if (nfds == 0) break;
        timeval tv{};
        timeval* wait = ares_timeout(channel, nullptr, &tv);
        select(nfds, &read_fds, &write_fds, nullptr, wait);
        ares_process(channel, &read_fds, &write_fds);
      }
      switch (outcome.status) {
        case ARES_SUCCESS:
          *addresses = outcome.found;
          rc = outcome.found.empty() ? WSAHOST_NOT_FOUND : 0;
          break;
        case ARES_ESERVFAIL:
        case ARES_ETIMEOUT:
        case ARES_ECONNREFUSED:
          rc = WSATRY_AGAIN;
          break;
        default:
          rc = WSAHOST_NOT_FOUND;
      }
    }
    ares_destroy(channel);
    return rc;
  }

  std::string LocalHostName() override {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::vector<uint32_t> LocalAddresses() override {
    std::vector<uint32_t> out;
    const std::string host = LocalHostName();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return out;
    for (addrinfo* node = result; node; node = node->ai_next) {
      out.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr.s_addr));
    }
    freeaddrinfo(result);
    return out;
  }

 private:
  bool library_ok_ = false;
};

}  // namespace

bool ParseApnDocument(const std::string& document, GprsEntry* entry) {
  static const std::regex form(
      R"re(<wap-provisioningdoc>\s*<characteristic type="CM_GPRSEntries">\s*)re"
      R"re(<characteristic type="([^"]*)">\s*<parm name="AlwaysOn" value="([01])"\s*/>\s*)re"
      R"re(<characteristic type="DevSpecificCellular">\s*)re"
      R"re(<parm name="GPRSInfoAccessPointName" value="([^"]*)"\s*/>)re");
  std::smatch match;
  if (!std::regex_search(document, match, form)) return false;
  entry->name = match[1];
  entry->always_on = match[2] == "1";
  entry->access_point = match[3];
  return true;
}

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
