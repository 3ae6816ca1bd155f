// The UDP socket IO agent (IO-agent id 4): components open sessions of it, send datagrams
// through them and receive datagrams into a ring of fixed-size slots that the network layer's
// worker thread fills (nal.h). A received datagram is announced on the worker thread (notify
// mode, flag bit 0 with bit 1), posted to the main media thread as message 769 (message mode,
// bit 1 alone), or left in the ring for polling (bit 1 clear). A ring that runs full stops the
// socket's reading until a slot is freed.
//
// Only datagrams from the session's peer address are taken: a receiving session drops (and
// counts) every datagram of another host, and every datagram until a peer is set.
//
// Threading: the worker thread reserves and commits slots and delivers; the main media thread
// opens, sets, requests and closes; the components' RTCP threads send and poll. The ring has its
// own lock; the session lock orders delivery against closing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/manager/framework/framework.h"
#include "media/manager/framework/nal.h"

inline constexpr uint32_t kSocketAgentId = 4;

// Requests.
inline constexpr uint32_t kSocketResolve = 257, kSocketNotify = 520, kSocketMessages = 521,
                          kSocketFlag2 = 522, kSocketReleaseFunction = 523,
                          kSocketMaxDatagram = 524, kSocketReceiveBuffer = 525,
                          kSocketPeer = 526, kSocketSend = 771, kSocketReconfigure = 1025,
                          kSocketEmpty = 1026;
// Messages and notifications to the session's callback (payload word 0).
inline constexpr uintptr_t kSocketDatagram = 769, kSocketReadFailed = 517,
                           kSocketNotification = 2;
// Set flags.
inline constexpr uint8_t kSocketReceive = 1, kSocketSendOnly = 2;
// Session flags.
inline constexpr uint8_t kSocketFlagNotify = 1, kSocketFlagMessage = 2, kSocketFlagBit2 = 4,
                         kSocketFlagPaused = 8;

struct SocketSetParameter {
  uint32_t ring_size;     // bytes; 0 = three slots
  uint16_t max_datagram;  // 0 = 2048
  uint16_t head_room;
  uint8_t flags;  // bit 0 receive, bit 1 send
  uint16_t local_port;
  uint32_t local_address;  // host order; 0 = any
  uint32_t peer_address;   // host order; 0 = none yet (request 526 sets it)
};

struct SocketOpenParameter {
  uint32_t word0;  // second byte: transport (2 = UDP)
  uint32_t direct_close;
};

// Request 771: one datagram from buffer + start to buffer + end.
struct SocketSendRequest {
  uint16_t port;
  uint32_t address;  // host order
  const uint8_t* buffer;
  uint32_t end;
  uint32_t start;
};

struct SocketResolveRequest {
  const char* host;
  uint32_t* address;
};

// A ring of fixed-size slots, filled in order by one writer and taken in order by one reader.
class SocketRxRing {
 public:
  SocketRxRing(uint32_t slots, uint32_t slot_size);
  // A free slot for the writer, or null.
  uint8_t* Reserve();
  void Commit(uint8_t* slot, uint32_t length);
  void GiveBack(uint8_t* slot);
  // The oldest committed slot, or false.
  bool Take(uint8_t** slot, uint32_t* length);
  // -1 for a slot that is not this ring's or not taken.
  int Free(uint8_t* slot);
  void Reset();
  int FillPercent() const;
  bool HasFreeSlot() const;
  bool Owns(const uint8_t* slot) const;
  uint32_t slot_size() const { return slot_size_; }
  void set_freed(void (*freed)(void*), void* context) {
    freed_ = freed;
    freed_context_ = context;
  }

 private:
  enum State : uint8_t { kFree, kReserved, kCommitted, kTaken };
  mutable std::mutex mutex_;
  uint32_t slot_size_;
  std::vector<uint8_t> area_;
  std::vector<State> state_;
  std::vector<uint32_t> length_;
  std::vector<uint32_t> order_;  // committed slots in arrival order
  uint32_t head_ = 0, count_ = 0, used_ = 0;
  void (*freed_)(void*) = nullptr;
  void* freed_context_ = nullptr;
};

struct SocketIOAgent;
struct SocketIOSession;

// The network layer's buffer provider of a session; the layer hands its first member back.
struct SocketProvider {
  NAL_Provider ops;
  SocketIOSession* session;
};

struct SocketIOSession {
  MFW_IOHandle handle;  // first: the framework's IO entries reach the agent through it
  SocketIOAgent* agent;
  SOCKET socket;
  uint8_t transport;
  std::unique_ptr<SocketRxRing> ring;
  uint16_t slot_size;
  uint16_t head_room;
  std::atomic<uint8_t> flags;
  std::mutex pause_lock;
  std::mutex session_lock;
  void (*release)(const uint8_t* buffer);
  uint32_t direct_close;
  std::atomic<bool> closing;
  bool registered;
  std::atomic<uint32_t> peer_address;
  std::atomic<uint32_t> foreign;   // datagrams dropped for their sender
  std::atomic<uint32_t> received;  // datagrams taken
  bool committed;  // the worker's last datagram went into the ring (the worker's own)
  SocketProvider provider;
  SocketSetParameter parameter;
};

struct SocketIOAgent {
  MFW_IOAgent base;  // first: the framework's agent record
  MFW_Scheduler* queue;
  NAL_Context* layer;
  std::atomic<uint32_t> references;  // the agent's own and one per open session
};

// The agent's constructor for the framework's IO-agent registry (row {0, 4, ...}).
int gSocket_IOAgent_Create(MFW_IOAgent** out, MFW_Scheduler* queue);
int sSocket_IOAgent_Open(MFW_IOAgent* agent, MFW_IOHandle** out, const MFW_IOBinding* binding);
// Callback and context; with a parameter also registers the socket with the network layer.
int sSocket_IOAgent_Set(SocketIOSession* session, MFW_ChannelCallback callback, void* context,
                        const SocketSetParameter* parameter);
int sSocket_IOAgent_RequestIO(MFW_IOHandle* session, uint32_t code, uintptr_t argument,
                              uintptr_t data);
int sSocket_IOAgent_Close(MFW_IOHandle* session);
int sSocket_IOAgent_Destroy(MFW_IOAgent* agent);
// The oldest received slot (record room + datagram); free it with sSocket_Session_Free.
int sSocket_Session_Poll(SocketIOSession* session, uint8_t** buffer, uint32_t* length,
                         uint16_t* head_room);
int sSocket_Session_Free(SocketIOSession* session, uint8_t* buffer);
int sSocket_Session_GetRing(SocketIOSession* session, SocketRxRing** out);
inline SocketIOSession* SocketSession(MFW_IOHandle* handle) {
  return reinterpret_cast<SocketIOSession*>(handle);
}
// Sends `length` bytes to address:port through the session (request 771).
int gSocket_SendTo(SocketIOSession* session, uint32_t address, uint16_t port,
                   const uint8_t* bytes, uint32_t length);
