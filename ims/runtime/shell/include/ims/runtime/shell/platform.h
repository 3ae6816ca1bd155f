// The object behind the platform wrapper: the ISIM for authentication, coverage and connection
// changes passed to the wrapper, the device's own address and host-name resolution.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ims/runtime/shell/ril_ctrl.h"
#include "ims/runtime/shell/services.h"
#include "ims/runtime/shell/system.h"

namespace ims::shell {

// Dotted IPv4 text: one to four numbers of one to three digits, each at most 255; missing
// leading numbers read as 0. The address most significant byte first, or nothing.
std::optional<uint32_t> ParseDottedIPv4(std::string_view text);
std::string FormatIPv4(uint32_t address);

// Host-address resolution with a cache of up to 10 (name, address) pairs.
class Network {
 public:
  static constexpr size_t kCacheSize = 10;
  static constexpr int kTryAgainAttempts = 4;
  static constexpr uint32_t kTryAgainPauseMs = 500;

  explicit Network(const Services& services) : services_(services) {}
  // On failure the name is emptied (except for an empty name).
  HRESULT GetHostIP(std::string* name_in_address_out);

 private:
  Services services_;
  std::vector<std::pair<std::string, std::string>> cache_;
};

class Platform {
 public:
  using ConnectedCallback = int (*)(int status);
  using CoverageCallback = int (*)(int status);

  Platform(const Services& services, ISIM* isim, RILCtrl* ril, PDPMonitor* pdp, NWMonitor* nw);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  void SetCallbacks(ConnectedCallback connected, CoverageCallback coverage);
  HRESULT RunAKAProcedure(const AkaChallenge& challenge, AkaResponse* response);
  HRESULT GetPDPAddress(std::string* address);
  HRESULT GetHostIP(std::string* name_in_address_out);
  ISIM* Isim() { return isim_; }

  static int NotifyNetworkCoverage(void* owner, int status);
  static int NotifyNetworkConnected(void* owner, int status);

 private:
  Services services_;
  ISIM* isim_;
  RILCtrl* ril_;
  PDPMonitor* pdp_;
  NWMonitor* nw_;
  Network network_;
  std::mutex lock_;
  std::string registration_address_;
  std::atomic<int> last_connected_{0};
  std::atomic<ConnectedCallback> connected_{nullptr};
  std::atomic<CoverageCallback> coverage_{nullptr};
};

}  // namespace ims::shell
