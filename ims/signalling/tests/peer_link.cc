/*
 * Polls real loopback sockets and passes what arrives to the harness, while keeping the SIP
 * messages for the test to look at. Nothing runs in the background: ServeOnce() has to be called
 * for traffic to move. Stream bytes are held twice, in `unread` until Consume() takes them and in
 * `pending` until TakeStreamMessages() frames them, so the record does not depend on what the
 * adapter consumes. The adapter may drop connections while it is being served, so entries are
 * looked up again after a delivery.
 */
#include "ims/signalling/tests/peer_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "ims/signalling/ssa.h"

namespace {

// The Content-Length of a header block (its full or compact name, any case); 0 without one.
std::size_t ContentLength(const std::string& head) {
  // The search begins at the first CRLF, so the start line is never taken for a header.
  for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    const std::size_t name = at + 2;
    const std::size_t colon = head.find(':', name);
    const std::size_t eol = head.find("\r\n", name);
    // A colon beyond the line's end belongs to a later line, so this line has no name and is
    // passed over.
    if (colon == std::string::npos || (eol != std::string::npos && colon > eol)) continue;
    std::string n = head.substr(name, colon - name);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
    if (n != "content-length" && n != "l") continue;
    std::size_t v = colon + 1;
    while (v < head.size() && (head[v] == ' ' || head[v] == '\t')) ++v;
    std::size_t value = 0;
    // Reading stops at the first character that is no digit, and a value without digits counts as
    // 0.
    for (; v < head.size() && std::isdigit(static_cast<unsigned char>(head[v])) != 0; ++v) {
      value = value * 10 + static_cast<std::size_t>(head[v] - '0');
    }
    return value;
  }
  return 0;
}

}  // namespace

std::vector<std::string> TakeStreamMessages(std::string* pending) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t start = pending->find_first_not_of("\r\n");
    if (start == std::string::npos) {
      pending->clear();
      break;
    }
    pending->erase(0, start);
    const std::size_t end = pending->find("\r\n\r\n");
    if (end == std::string::npos) break;
    // The 4 takes in the blank line: headers ending at 200 with a Content-Length of 50 make 254
    // bytes. ContentLength() gets the text up to end + 2 so that the last header keeps its CRLF.
    const std::size_t size = end + 4 + ContentLength(pending->substr(0, end + 2));
    if (pending->size() < size) break;
    out.push_back(pending->substr(0, size));
    pending->erase(0, size);
  }
  return out;
}

ovx_u16 PeerLink::OpenUdp() {
  UseUdp(-1);
  ovx_u16 port = 0;
  udp_ = BoundLoopbackSocket(SOCK_DGRAM, &port);
  own_udp_ = udp_ >= 0;
  return udp_ >= 0 ? port : 0;
}

void PeerLink::UseUdp(int fd) {
  // Only a socket from OpenUdp() is closed here; one handed in stays with its owner, also when
  // CloseAll() runs.
  if (own_udp_ && udp_ >= 0) close(udp_);
  udp_ = fd;
  own_udp_ = false;
}

ovx_u16 PeerLink::OpenListener() {
  if (listener_ >= 0) close(listener_);
  ovx_u16 port = 0;
  listener_ = BoundLoopbackSocket(SOCK_STREAM, &port);
  // The backlog lets the kernel complete connections before Accept() runs, so a blocking Connect()
  // from the same thread does not wait for it.
  if (listener_ >= 0 && listen(listener_, 16) != 0) {
    close(listener_);
    listener_ = -1;
  }
  return listener_ >= 0 ? port : 0;
}

ovx_return_t PeerLink::Connect(const char* host, ovx_u16 port, ovx_u16* fd) {
  const int c = Connect(host, port);
  if (c < 0) return OVX_FAILURE;
  *fd = static_cast<ovx_u16>(c);
  return OVX_SUCCESS;
}

int PeerLink::Connect(const char* host, ovx_u16 port) {
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  if (c < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1 || connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(c);
    return -1;
  }
  Add(c, host, port);
  return c;
}

void PeerLink::Add(int fd, const std::string& host, ovx_u16 port) {
  Conn& c = conns_[fd];
  // Descriptor numbers are reused, so bytes left from an earlier connection must not show up under
  // the new one.
  c = Conn{};
  c.host = host;
  c.port = port;
}

void PeerLink::Drop(int fd) {
  // A number that is not in the map is not closed, so ReadStream() can call this even if the
  // adapter already dropped the connection during the close event.
  if (conns_.erase(fd) == 0) return;
  close(fd);
  ++drops_;
}

ovx_return_t PeerLink::Consume(int fd, std::size_t count) {
  const auto it = conns_.find(fd);
  if (it == conns_.end() || count > it->second.unread.size()) return OVX_FAILURE;
  it->second.unread.erase(0, count);
  return OVX_SUCCESS;
}

ovx_return_t PeerLink::Send(const RecordedSend& s) const {
  if (s.transport != 1) {
    return write(static_cast<int>(s.fd), s.text.data(), s.text.size()) == static_cast<ssize_t>(s.text.size());
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.port);
  inet_pton(AF_INET, s.host.c_str(), &to.sin_addr);
  return sendto(udp_, s.text.data(), s.text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
}

bool PeerLink::ServeOnce(int wait_ms, const std::function<void()>& after_each) {
  std::vector<pollfd> fds;
  if (udp_ >= 0) fds.push_back({udp_, POLLIN, 0});
  if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
  for (const auto& [fd, unused] : conns_) fds.push_back({fd, POLLIN, 0});
  if (fds.empty() || poll(fds.data(), fds.size(), wait_ms) <= 0) return false;
  const std::size_t drops = drops_;
  for (const pollfd& p : fds) {
    // A hang-up without data still has to be read, as the read() that returns 0 is what leads to
    // the close event.
    if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
    if (p.fd == udp_) {
      ReadDatagram();
    } else if (p.fd == listener_) {
      Accept();
    } else if (Serves(p.fd)) {
      ReadStream(p.fd);
    } else {
      continue;  // closed by the adapter meanwhile
    }
    // The callback runs before the drop check, so a connection it closes ends the round as well.
    if (after_each) after_each();
    // A descriptor closed in this round may have been handed out again: the rest waits for the
    // next poll.
    if (drops_ != drops) break;
  }
  return true;
}

void PeerLink::ReadDatagram() {
  char buf[OVX_SSA_PEEK_LIMIT];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(udp_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n <= 0) return;
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
  received_.push_back({ntohs(from.sin_port), std::string(buf, static_cast<std::size_t>(n))});
  (void)h_->Deliver(received_.back().text, false, 0, host, ntohs(from.sin_port));
}

void PeerLink::Accept() {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const int c = accept(listener_, reinterpret_cast<sockaddr*>(&from), &len);
  if (c < 0) return;
  char host[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
  // A connection the adapter cannot take is closed at once, as the environment does.
  if (h_->ConnEvent(OVX_NW_API_OPEN_CONN_IND, static_cast<ovx_u16>(c), host, ntohs(from.sin_port)) != OVX_SUCCESS) {
    close(c);
    return;
  }
  // Added only once the adapter has taken it; a refused connection never enters the map and does
  // not count as a drop.
  Add(c, host, ntohs(from.sin_port));
}

void PeerLink::ReadStream(int fd) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  Conn& c = conns_[fd];
  // Copied, since a drop during a delivery destroys the Conn that `c` refers to.
  const std::string host = c.host;
  const ovx_u16 port = c.port;
  if (n <= 0) {
    (void)h_->ConnEvent(OVX_NW_API_CLOSE_CONN_IND, static_cast<ovx_u16>(fd), host.c_str(), port);
    Drop(fd);
    return;
  }
  c.unread.append(buf, static_cast<std::size_t>(n));
  c.pending.append(buf, static_cast<std::size_t>(n));
  for (std::string& m : TakeStreamMessages(&c.pending)) received_.push_back({0, std::move(m)});
  // The environment hands over at most its peek buffer; whatever the adapter consumed, the
  // rest goes again. The adapter may close (and the system reuse) the descriptor meanwhile.
  for (std::size_t before = std::string::npos;;) {
    auto it = conns_.find(fd);
    // Another turn needs progress: with 5000 bytes unread and 3000 consumed, the remaining 2000 go
    // again; if none of those is taken, 2000 >= 2000 ends the loop and they wait for more data.
    if (it == conns_.end() || it->second.unread.empty() || it->second.unread.size() >= before) break;
    before = it->second.unread.size();
    (void)h_->Deliver(it->second.unread.substr(0, OVX_SSA_PEEK_LIMIT - 1), true, static_cast<ovx_u16>(fd),
                      host.c_str(), port);
  }
}

bool PeerLink::ReceivedStart(const std::string& start) const {
  return std::any_of(received_.begin(), received_.end(),
                     [&](const Received& r) { return r.text.rfind(start, 0) == 0; });
}

void PeerLink::CloseAll() {
  // Closed directly, as Drop() would erase entries from the map being walked. The adapter gets no
  // close event for these.
  for (const auto& [fd, unused] : conns_) close(fd);
  conns_.clear();
  UseUdp(-1);
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}
