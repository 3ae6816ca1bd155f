// Velmo: the client side of the modem-API server VMO1:. A controller owns two message queues (the
// server posts replies on one and the modem's callbacks on the other), their two reader threads
// and the connection to VMO1:; each remote program has a client in the controller's table that
// sends requests (one IOCTL whose code is the request id) and waits for pending replies. Result
// and payload data travel in 4096-byte named regions that the server creates and the client maps
// read-only.
//
// On this host the argument block travels inside the IOCTL input, right after the 28-byte
// request (word 3 holds its offset, 28), since a u32 cannot carry a 64-bit address and the
// server's process cannot read the caller's memory. Mapping handles and view addresses are kept
// beside the raw messages rather than in their u32 words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace bsp::velmo {

inline constexpr uint32_t VELMO_STATUS_DONE = 1;
inline constexpr uint32_t VELMO_STATUS_FAILED = 2;
inline constexpr uint32_t VELMO_STATUS_PENDING = 11;

inline constexpr uint32_t IOCTL_VELMO_REGISTER_CALLBACK = 0x80001604;
inline constexpr uint32_t IOCTL_VELMO_REGISTER_CLIENT = 0x80001608;
inline constexpr uint32_t IOCTL_VELMO_UNREGISTER_CLIENT = 0x8000160C;
inline constexpr uint32_t IOCTL_VELMO_UNREGISTER_CALLBACK = 0x80001610;

inline constexpr size_t kRegionSize = 4096;
inline constexpr size_t kRegistrationSize = 512;
inline constexpr size_t kQueueNameBytes = 128;
inline constexpr DWORD kQueueMaxMessage = 256;
inline constexpr size_t kTableBytes = 4000;
inline constexpr size_t kTableEntryBytes = 12;
inline constexpr size_t kTableEntries = kTableBytes / kTableEntryBytes;  // 333
// A reply the server never posts ends the call after this long (host clock).
inline constexpr DWORD kDefaultReplyTimeoutMs = 10000;

constexpr uint32_t ProgramOfRequest(uint32_t request_id) { return (request_id >> 8) & 0x3F; }
constexpr uint32_t ProgramOfCallback(uint32_t callback_id) { return callback_id >> 24; }

struct VelmoRequest {
  uint32_t reserved0;
  uint32_t value;
  uint32_t request_id;
  uint32_t block_offset;  // the block follows the request in the IOCTL input (see above)
  uint32_t block_length;
  uint32_t reserved5;
  uint32_t process_id;
};
static_assert(sizeof(VelmoRequest) == 28);

struct VelmoMessage {
  uint32_t server_word;
  uint32_t request_id;
  uint32_t status;
  uint32_t mapping;  // 0xFFFFFFFF once the client found no region
  uint32_t view;
  uint32_t word5;
  uint32_t region_flag;
  uint32_t file_word;
  char16_t region_name[16];
};
static_assert(sizeof(VelmoMessage) == 64);

struct VelmoCallbackMessage {
  uint32_t callback_id;
  uint32_t mapping;
  uint32_t view;
  uint32_t payload_flag;
  uint32_t length_word;
  uint32_t cookie;
  uint32_t file_word;
  char16_t region_name[16];
};
static_assert(sizeof(VelmoCallbackMessage) == 60);

// A read-only view of one named 4096-byte region.
class VelmoSharedMem {
 public:
  VelmoSharedMem() = default;
  ~VelmoSharedMem() { Free(); }
  VelmoSharedMem(const VelmoSharedMem&) = delete;
  VelmoSharedMem& operator=(const VelmoSharedMem&) = delete;
  VelmoSharedMem(VelmoSharedMem&& other) noexcept { *this = std::move(other); }
  VelmoSharedMem& operator=(VelmoSharedMem&& other) noexcept;

  // False (and nothing held) when the name is not terminated within its 16 units, or the region
  // cannot be opened or is smaller than 4096 bytes.
  bool Allocate(const char16_t (&name)[16]);
  void Free();
  const uint8_t* view() const { return view_; }
  bool mapped() const { return view_ != nullptr; }

 private:
  HANDLE mapping_ = nullptr;
  const uint8_t* view_ = nullptr;
};

// A reply as the reader hands it over: the raw message and, when it named one, its region.
struct ReplyRecord {
  uint32_t request_id = 0;
  uint32_t server_word = 0;
  uint32_t region_flag = 0;
  VelmoMessage raw{};
  VelmoSharedMem region;
};

// Receives the replies and callbacks of a client that has one; its callers do not wait.
class VelmoListener {
 public:
  virtual ~VelmoListener() = default;
  virtual void OnReply(const ReplyRecord& reply) = 0;
  virtual void OnCallback(const VelmoCallbackMessage& message, const uint8_t* payload) = 0;
};

class VelmoController;

// One remote program's client. Requests are prepared and sent by the controller's owner thread;
// OnReply and DeliverCallback run on the reader threads.
class VelmoClient {
 public:
  explicit VelmoClient(uint32_t program, VelmoListener* listener = nullptr);
  virtual ~VelmoClient();
  VelmoClient(const VelmoClient&) = delete;
  VelmoClient& operator=(const VelmoClient&) = delete;

  uint32_t Key() const { return program_; }

  // The block is copied now. A second preparation of an id still waiting changes nothing.
  void PrepareArgs(uint32_t request_id, const void* block, uint32_t length, uint32_t value);
  // 1 done, 11 pending (with a listener), 2 failed, or the server's other status. Without a
  // listener a pending request waits for its reply (at most the controller's reply time-out) and
  // copies up to output_length bytes, never more than the region holds, of the result region.
  uint32_t Call(uint32_t request_id, void* output, uint32_t output_length);
  // The control requests that start or stop a callback id at the server (not waited for).
  // Safe from any thread: they use no prepared record.
  uint32_t RegisterCallbackId(uint32_t callback_id) const;
  uint32_t UnregisterCallbackId(uint32_t callback_id) const;
  // Sends the prepared request for the id (or one without arguments); answers its status.
  uint32_t SendRequest(uint32_t request_id);

  virtual void OnReply(ReplyRecord& reply);
  void DeliverCallback(VelmoCallbackMessage message);

 protected:
  // Without a listener: where a callback goes (cookie = message word 5). The base drops it.
  virtual void ForwardCallback(const VelmoCallbackMessage& message, const uint8_t* payload);

 private:
  friend class VelmoController;
  struct Prepared {
    VelmoRequest request;
    std::vector<uint8_t> block;
  };
  struct Pending {
    uint32_t request_id = 0;
    HANDLE event = nullptr;
    bool arrived = false;
    ReplyRecord reply;
  };

  uint32_t Send(uint32_t request_id, const void* block, uint32_t length, uint32_t value) const;
  Pending* AddPending(uint32_t request_id);
  void RemovePending(Pending* pending);

  VelmoListener* listener_;
  const HANDLE* server_ = nullptr;
  const VelmoController* controller_ = nullptr;
  uint32_t program_;
  std::list<Prepared> prepared_;
  CRITICAL_SECTION pending_lock_;
  std::list<std::unique_ptr<Pending>> pending_;
};

class VelmoController {
 public:
  VelmoController();
  ~VelmoController();
  VelmoController(const VelmoController&) = delete;
  VelmoController& operator=(const VelmoController&) = delete;

  bool ready() const { return ready_; }
  // 1, or 2 (not ready, no VMO1: for the first client, or the table is full). A client that
  // gets 2 is not in the table.
  uint32_t AddClient(VelmoClient* client);
  // 1, 2 (not in the table) or the disconnection's result for the last client.
  uint32_t RemoveClient(VelmoClient* client);
  size_t client_count() const;
  bool connected() const { return server_ != INVALID_HANDLE_VALUE; }

  const std::array<uint8_t, kRegistrationSize>& registration() const { return registration_; }
  std::u16string reply_queue_name() const { return reply_name_; }
  std::u16string callback_queue_name() const { return callback_name_; }
  DWORD reply_reader_id() const { return reply_thread_id_; }
  DWORD callback_reader_id() const { return callback_thread_id_; }

  // What the readers do with one record read from their queue (at most 256 bytes; a shorter
  // one reads as zero-filled). Public for the fuzz target.
  void HandleReply(const uint8_t* record, size_t length);
  void HandleCallback(const uint8_t* record, size_t length);

  void set_reply_timeout_ms(DWORD ms) { reply_timeout_ms_ = ms; }
  DWORD reply_timeout_ms() const { return reply_timeout_ms_; }

 private:
  struct Entry {
    VelmoClient* client = nullptr;
    uint32_t key = 0;
    bool in_use = false;
  };

  uint32_t CreateMsgQueues();
  uint32_t CreateQueue(HANDLE* queue, std::u16string* name);
  uint32_t Connect(VelmoClient* client);
  uint32_t Disconnect(VelmoClient* client);
  void CloseAllHandles();
  VelmoClient* FindClient(uint32_t key) const;
  static DWORD ReplyReader(LPVOID self);
  static DWORD CallbackReader(LPVOID self);
  // Waits for a record on `queue` until the stop event; false once stopped.
  bool NextMessage(HANDLE queue, uint8_t* buffer, DWORD* length);

  HANDLE reply_thread_ = nullptr;
  HANDLE callback_thread_ = nullptr;
  DWORD reply_thread_id_ = 0;
  DWORD callback_thread_id_ = 0;
  HANDLE reply_queue_ = nullptr;
  HANDLE callback_queue_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  bool ready_ = false;
  std::u16string reply_name_;
  std::u16string callback_name_;
  std::array<uint8_t, kRegistrationSize> registration_{};
  DWORD reply_timeout_ms_ = kDefaultReplyTimeoutMs;
  // Written by the owner thread, read by both readers; dispatch runs under it, so a client
  // cannot be removed while a reader hands it a message.
  mutable CRITICAL_SECTION table_lock_;
  std::vector<Entry> table_;
};

}  // namespace bsp::velmo
