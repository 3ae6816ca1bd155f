/*
 * Resolves host names to IPv4 text, reports the device's own address, and passes network status
 * from the monitors to the client's callbacks. Network does the lookups and keeps a small name
 * cache, so that a host with several addresses keeps the one handed out before; Platform calls it
 * under its lock. The connected handler records the last status, and the coverage handler reads it
 * to decide whether the client needs to hear of a change. Notifications reach the client only
 * after SetCallbacks; before that they are answered with 0.
 */
#include "ims/runtime/shell/platform.h"

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"

namespace ims::shell {

std::optional<uint32_t> ParseDottedIPv4(std::string_view text) {
  std::vector<std::string_view> numbers;
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find('.', from);
    // The piece after the last dot is added even when empty, so "1.2.3." and an empty text both
    // yield an empty number, which is refused below.
    numbers.push_back(text.substr(from, dot == std::string_view::npos ? std::string_view::npos
                                                                       : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (numbers.size() > 4) return std::nullopt;
  uint32_t address = 0;
  for (std::string_view number : numbers) {
    // The limit of three digits keeps the value at 999 or less, so the sum cannot overflow before
    // the range check.
    if (number.empty() || number.size() > 3) return std::nullopt;
    uint32_t value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  // Missing leading numbers are 0: the numbers given are the low ones.
  return address;
}

std::string FormatIPv4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// The string is both input and output: a host name goes in, its address comes out. Text that
// already parses as an address is left exactly as given, and a lookup that fails clears the
// string.
HRESULT Network::GetHostIP(std::string* name) {
  if (!name) return E_FAIL;
  SIGCORE_LOG("[Sigcore] Network - GetHostIP(): incoming string: %s", name->c_str());
  if (name->empty()) return E_FAIL;
  if (ParseDottedIPv4(*name)) return S_OK;
  std::vector<std::string> servers;
  uint32_t error = 0;
  if (!services_.resolver || !services_.resolver->GetDnsServers(&servers, &error)) {
    SIGCORE_LOG("[Sigcore] Network: GetHostIP(); GetNetworkParams failed with error: %08x",
                static_cast<unsigned>(error));
    name->clear();
    return E_FAIL;
  }
  // The name is kept apart because the caller's string gets overwritten, while the cache needs the
  // original as its key.
  const std::string asked = *name;
  std::vector<uint32_t> results;
  // This starting value is what gets logged when the server list is empty and the loop never runs.
  int last_error = WSAHOST_NOT_FOUND;
  bool resolved = false;
  for (const std::string& server : servers) {
    SIGCORE_LOG("[Sigcore] Network: GetHostIP(): DNS Server IP is %s", server.c_str());
    SIGCORE_LOG("[Sigcore] Network: GetHostIP(): Domain name is %s", asked.c_str());
    int attempt = 0;
    // Only a "try again" answer repeats the same server. Reaching the attempt limit ends the whole
    // lookup without asking the remaining servers, and there is no pause after the last attempt.
    // Other errors move on to the next server.
    for (;;) {
      results.clear();
      last_error = services_.resolver->Resolve(server, asked, &results);
      if (last_error != WSATRY_AGAIN) break;
      if (++attempt == kTryAgainAttempts) {
        SIGCORE_LOG("[Sigcore] Network: GetHostIP(): getaddrinfo error: %d", WSATRY_AGAIN);
        name->clear();
        return E_FAIL;
      }
      ShellSleep(services_, kTryAgainPauseMs);
    }
    if (last_error == 0 && !results.empty()) {
      resolved = true;
      break;
    }
    // A reply without addresses counts as not found; otherwise the failure would be logged as
    // error 0.
    if (last_error == 0) last_error = WSAHOST_NOT_FOUND;
  }
  if (!resolved) {
    SIGCORE_LOG("[Sigcore] Network: GetHostIP(): getaddrinfo error: %d", last_error);
    name->clear();
    return E_FAIL;
  }
  std::string answer = FormatIPv4(results.front());
  auto cached = cache_.end();
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    const int index = static_cast<int>(it - cache_.begin());
    SIGCORE_LOG("[Sigcore] Network: GetHostIP(): Domain name in array is %d %s", index,
                it->first.c_str());
    SIGCORE_LOG("[Sigcore] Network: GetHostIP(): Domain addr in array is %d %s", index,
                it->second.c_str());
    if (it->first == asked) {
      cached = it;
      break;
    }
  }
  if (cached == cache_.end()) {
    SIGCORE_LOG("[Sigcore] Network: GetHostIP(): Address not found, Domain Address is %s",
                answer.c_str());
    // A full cache gives up its oldest entry.
    if (cache_.size() == kCacheSize) cache_.erase(cache_.begin());
    cache_.emplace_back(asked, answer);
  } else {
    bool matched = false;
    for (uint32_t result : results) {
      const std::string text = FormatIPv4(result);
      SIGCORE_LOG("[Sigcore] Network: GetHostIP(): Other Address is %s", text.c_str());
      if (text == cached->second) {
        answer = text;
        SIGCORE_LOG("[Sigcore] Network: GetHostIP(): Address match, Domain Address is %s",
                    answer.c_str());
        matched = true;
        break;
      }
    }
    // The old address is gone from the reply, so the first new one replaces it. The entry keeps
    // its place in the eviction order.
    if (!matched) cached->second = answer;
  }
  if (!ParseDottedIPv4(answer)) {
    SIGCORE_LOG("[Sigcore] Network: GetHostIP(): IP did not resolve");
    return E_FAIL;
  }
  *name = answer;
  return S_OK;
}

Platform::Platform(const Services& services, ISIM* isim, RILCtrl* ril, PDPMonitor* pdp,
                   NWMonitor* nw)
    : services_(services), isim_(isim), ril_(ril), pdp_(pdp), nw_(nw), network_(services) {
  // The monitors hand this pointer back as the owner argument of the static handlers. Registration
  // waits for the constructor body, when the members are already initialised.
  if (nw_) nw_->Register(this, &Platform::NotifyNetworkCoverage);
  if (pdp_) pdp_->Register(this, &Platform::NotifyNetworkConnected);
}

// The monitors must outlive this object, since it is unregistered through them here.
Platform::~Platform() {
  if (nw_) nw_->Unregister(this);
  if (pdp_) pdp_->Unregister(this);
}

void Platform::SetCallbacks(ConnectedCallback connected, CoverageCallback coverage) {
  connected_ = connected;
  coverage_ = coverage;
}

HRESULT Platform::RunAKAProcedure(const AkaChallenge& challenge, AkaResponse* response) {
  if (!isim_) {
    SIGCORE_LOG("[Sigcore] Platform: RunAKAProcedure(): m_pISIM is NULL");
    return E_FAIL;
  }
  return isim_->RunAKAProcedure(challenge, response);
}

int Platform::NotifyNetworkCoverage(void* owner, int status) {
  auto* self = static_cast<Platform*>(owner);
  if (!self) return 0;
  // The pointer is loaded once, so the null check and the call use the same value even if
  // SetCallbacks runs in between.
  CoverageCallback coverage = self->coverage_.load();
  if (!coverage) {
    SIGCORE_LOG("[Sigcore] Platform - NotifyNetworkCoverage() m_pNetworkCoverage is NULL");
    return 0;
  }
  SIGCORE_LOG("[Sigcore] Platform - NotifyNetworkCoverage(), nStatus: %d", status);
  // While the last connected status is 1, a non-zero coverage status is answered with 1 and the
  // client is not called. Status 0 is passed on regardless.
  if (status != 0 && self->last_connected_ == 1) return 1;
  return coverage(status);
}

int Platform::NotifyNetworkConnected(void* owner, int status) {
  auto* self = static_cast<Platform*>(owner);
  if (!self) return 0;
  ConnectedCallback connected = self->connected_.load();
  if (!connected) {
    SIGCORE_LOG("[Sigcore] Platform - NotifyNetworkConnected() m_pNetworkConnected is NULL");
    return 0;
  }
  SIGCORE_LOG("[Sigcore] Platform - NotifyNetworkConnected(), nStatus: %d", status);
  // Recorded before the client is called, so a coverage notice during that call sees the new
  // status. A status that arrives with no callback set is not recorded.
  self->last_connected_ = status;
  return connected(status);
}

HRESULT Platform::GetPDPAddress(std::string* address) {
  if (!address) return E_FAIL;
  address->clear();
  if (WifiEnabled()) {
    if (!services_.resolver) return E_FAIL;
    bool found = false;
    for (uint32_t a : services_.resolver->LocalAddresses()) {
      const uint32_t first = a >> 24;
      // Skips loopback, everything starting with 169 (which includes the link-local range) and
      // 255. The first address left is used.
      if (first == 127 || first == 169 || first == 255) continue;
      *address = FormatIPv4(a);
      SIGCORE_LOG("[Sigcore] Platform: GetPDPAddres(): Got IP Address: %s", address->c_str());
      found = true;
      break;
    }
    if (!found) return E_FAIL;
  } else {
    if (!ril_) return E_FAIL;
    const std::string text = Narrow(ril_->GetContextAddress());
    if (const auto parsed = ParseDottedIPv4(text)) {
      // The RIL's context address comes least significant number first.
      const uint32_t a = *parsed;
      const uint32_t reversed = ((a & 0xFF) << 24) | (((a >> 8) & 0xFF) << 16) |
                                (((a >> 16) & 0xFF) << 8) | (a >> 24);
      *address = FormatIPv4(reversed);
      SIGCORE_LOG("[Sigcore] Platform: GetPDPAddress(): Got IP Address: %s", address->c_str());
    } else {
      *address = text;
    }
  }
  // Text that does not parse is passed through unchanged, so an empty context address arrives here
  // and is reported as a failure.
  if (address->empty()) {
    SIGCORE_LOG("[Sigcore] Platform - GetPDPAddress(): IP not ready");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT Platform::GetHostIP(std::string* name) {
  if (!name) return E_FAIL;
  // Held for the whole lookup, pauses included, because Network changes its cache without a lock
  // of its own. Concurrent callers wait their turn.
  std::lock_guard guard(lock_);
  // Each name is resolved on its own; the first address is kept for the log's
  // "registration IP" line only.
  const HRESULT hr = network_.GetHostIP(name);
  if (SUCCEEDED(hr) && registration_address_.empty()) {
    registration_address_ = *name;
    SIGCORE_LOG("[Sigcore] Successful registration IP: %s", registration_address_.c_str());
  }
  return hr;
}

}  // namespace ims::shell
