/*
 * Asks one DNS server for a name's IPv4 addresses through a c-ares channel that lives for a single
 * call, and takes the local host's addresses from the system resolver instead. Both paths give
 * addresses in host byte order. ResolveThrough drives its query on the calling thread, so it
 * blocks until an answer, an error or the time-out.
 */
#include "platform/net/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>
#include <unistd.h>

namespace platform::net {

std::vector<std::string> SplitServerList(const std::string& text) {
  std::vector<std::string> servers;
  std::string current;
  // The blank added to the text closes the last entry, so no flush is needed after the loop.
  // Separators in a row give no empty entries: in "a, b" the comma stores "a" and the blank finds
  // nothing to store.
  for (char c : text + " ") {
    if (c == ' ' || c == ',' || c == ';') {
      if (!current.empty()) servers.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return servers;
}

int ResolveThrough(const std::string& server, const std::string& name, std::vector<uint32_t>* addresses) {
  static const bool library_ok = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
  if (!library_ok) return WSAHOST_NOT_FOUND;
  ares_channel channel = nullptr;
  ares_options options{};
  // In milliseconds because ARES_OPT_TIMEOUTMS is in the mask below.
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
    // The callback writes to outcome from ares_getaddrinfo itself or from ares_process, so outcome
    // must outlive this loop. No descriptors left means the query is over. ares_timeout bounds the
    // select, so that ares_process also runs when the server stays silent and can expire the
    // query.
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

std::string LocalHostName() {
  char name[256] = {};
  // One byte is held back, so the zeroed last byte still ends a name that fills the buffer.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<uint32_t> LocalAddresses() {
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

}  // namespace platform::net
