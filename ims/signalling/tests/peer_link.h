// The adapter's sockets on 127.0.0.1 served by a test in place of the environment layer: a UDP
// socket, a TCP listener and the stream connections (accepted ones and the adapter's own), with
// what each connection holds that the adapter has not consumed yet. A round of serving hands
// datagrams and stream bytes to the adapter (API 114), accepted and closed connections as
// connection events, and records every SIP message that came in.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ims/signalling/tests/harness.h"

// The complete SIP messages at the front of a stream's bytes, taken out of `pending` (framed by
// the end of the header and the Content-Length); a message cut short stays for the rest. Blank
// lines between messages (keep-alives) are dropped.
std::vector<std::string> TakeStreamMessages(std::string* pending);

class PeerLink {
 public:
  explicit PeerLink(SignallingHarness* harness) : h_(harness) {}
  ~PeerLink() { CloseAll(); }
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  struct Received {
    ovx_u16 from = 0;  // the sender's port over UDP; 0: from a connection
    std::string text;  // one SIP message
  };

  // A UDP socket of the link's own on a free port; its port, 0 when none could be bound.
  ovx_u16 OpenUdp();
  // A socket someone else owns (the engine's server) served as the UDP socket; -1 for none. A
  // socket of the link's own is closed first.
  void UseUdp(int fd);
  int udp() const { return udp_; }
  // A listening TCP socket of the link's own on a free port; its port, 0 when none.
  ovx_u16 OpenListener();

  // A blocking connection to `host`:`port` (on loopback it is up at once), served from now on;
  // its descriptor, -1 when it failed.
  int Connect(const char* host, ovx_u16 port);
  // The same for the adapter's connection hooks: the descriptor in `fd`, failure when none.
  ovx_return_t Connect(const char* host, ovx_u16 port, ovx_u16* fd);
  // The connection is closed and forgotten (the adapter closed it).
  void Drop(int fd);
  bool Serves(int fd) const { return conns_.count(fd) != 0; }
  // The adapter took `count` bytes of the connection's front.
  ovx_return_t Consume(int fd, std::size_t count);
  // One of the adapter's sends: a datagram from the UDP socket or bytes on a connection.
  ovx_return_t Send(const RecordedSend& s) const;

  // One round: what arrives within `wait_ms` is handed to the adapter, `after_each` running
  // after each socket's turn. Every framed message of a connection is delivered; a cut one
  // waits for the rest. False when nothing came.
  bool ServeOnce(int wait_ms = 50, const std::function<void()>& after_each = {});

  // Every SIP message received, in order: each datagram, and each message of a connection
  // however the reads cut them.
  const std::vector<Received>& received() const { return received_; }
  // Whether a received message starts with `start` (a status line such as "SIP/2.0 407 ").
  bool ReceivedStart(const std::string& start) const;

  // Closes the connections and the sockets of the link's own.
  void CloseAll();

 private:
  struct Conn {
    std::string host;
    ovx_u16 port = 0;
    std::string unread;   // not consumed by the adapter yet
    std::string pending;  // not framed into the record yet
  };
  void Add(int fd, const std::string& host, ovx_u16 port);
  void ReadDatagram();
  void Accept();
  void ReadStream(int fd);

  SignallingHarness* h_;
  int udp_ = -1;
  bool own_udp_ = false;
  int listener_ = -1;
  std::map<int, Conn> conns_;
  std::size_t drops_ = 0;  // connections closed so far: a round stops at one (its numbers may come back)
  std::vector<Received> received_;
};
