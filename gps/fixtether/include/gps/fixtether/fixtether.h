// Fixtether: the packet-data link that the modem's GPS engine asks for to fetch assistance. Its
// own modem-API client listens to the engine's transport events: an OPEN connects through the
// connection manager and answers the phone's local IPv4 address, a CLOSE releases the
// connection; each event is answered twice (received, then the outcome) as engine control type 8
// with the 148-byte answer record. Fixmux's worker asks for the link itself through GPC1:
// (IOCTL_GPC_ENABLE_CONNECTION before it resolves the SUPL server's name).
//
// Events are answered in order on Fixtether's own event thread: the client library hands every
// callback over under the lock it also takes for replies, so an answer waited for on its callback
// thread could never arrive.
//
// A connection that is held is reused: an OPEN or an ENABLE answers with its address at once.
// The IOCTLs answer their outcome (FALSE with the error), so the worker resolves nothing over a
// link that is not up. An answer the engine refuses, answers with a status other than 1, or does
// not answer within the controller's reply time-out counts as failed and never blocks later
// events.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bsp/modemcall/velmo.h"
#include "platform/connmgr/connmgr.h"
#include "platform/kernel/types.h"

namespace gps::fixtether {

inline constexpr DWORD IOCTL_SERVICE_START = 0x1040004;
inline constexpr DWORD IOCTL_GPC_ENABLE_CONNECTION = 0x1070080;
inline constexpr DWORD IOCTL_GPC_DISABLE_CONNECTION = 0x1070084;
inline constexpr DWORD ERROR_CONNECTION_UNAVAIL = 1201;
inline constexpr char16_t kSuplKey[] = u"SOFTWARE\\ZYL\\SUPL AGPS";
inline constexpr char16_t kDefaultNetwork[] = u"My ISP";

// Answer statuses.
enum : uint32_t {
  kOpened = 1,
  kOpenFailed = 2,
  kClosed = 3,
  kCloseFailed = 4,
  kOpenReceived = 5,
  kCloseReceived = 6,
};

inline constexpr size_t kEventBytes = 136;  // after the link id
#pragma pack(push, 1)
struct TransportAnswer {
  uint32_t two;  // 2
  uint32_t link;
  uint32_t status;
  uint8_t bytes[kEventBytes];  // the OPEN event's bytes; an opened answer overwrites three words
};
#pragma pack(pop)
static_assert(sizeof(TransportAnswer) == 148);
inline constexpr size_t kOpenedFlagAt = 20;
inline constexpr size_t kLocalAddressAt = 24;
inline constexpr size_t kOpenedZeroAt = 40;

class CFixtether : public bsp::velmo::VelmoListener {
 public:
  explicit CFixtether(platform::connmgr::ConnectionManager& connections);
  ~CFixtether() override;
  CFixtether(const CFixtether&) = delete;
  CFixtether& operator=(const CFixtether&) = delete;

  // 1 once the client is connected and registered for the transport events; 2 when a
  // controller exists already; else the connect's result (nothing kept).
  uint32_t Start();
  // The GPC1: codes: IOCTL_SERVICE_START, ENABLE, DISABLE. FALSE with the last error set when
  // the outcome failed (ERROR_NOT_SUPPORTED for another code).
  BOOL IoControl(DWORD code);

  // 0 with the link up (held or connected now), else the error; the handle and address are
  // kept only on success.
  DWORD EnableConnManager();
  // The release's result (0, or ERROR_INVALID_HANDLE without a connection).
  DWORD DisableConnManager();
  // 1 handled, 3 not a transport class. `payload`: the link id and up to 136 bytes (a shorter
  // payload reads as zero-filled).
  uint32_t EventReceived(uint32_t event_class, std::span<const uint8_t> payload);

  // How long an answer waits for the engine's response (the client library's reply time-out).
  void set_answer_timeout_ms(DWORD ms) { answer_timeout_ms_ = ms; }
  uint64_t connection() const;
  // Network byte order; 0 without a connection.
  uint32_t local_address() const;

  void OnReply(const bsp::velmo::ReplyRecord& reply) override;
  void OnCallback(const bsp::velmo::VelmoCallbackMessage& message, const uint8_t* payload) override;

 private:
  bool SendAnswer(const TransportAnswer& answer);
  void EventLoop();

  platform::connmgr::ConnectionManager& connections_;
  mutable std::mutex link_mutex_;  // the connection and address, and one enable or release at a time
  uint64_t connection_ = 0;
  uint32_t local_address_ = 0;
  std::mutex answer_mutex_;  // one answer out at a time
  HANDLE response_event_ = nullptr;
  std::mutex response_mutex_;
  uint32_t awaited_ = 0;  // the context of the answer out (0: none)
  uint32_t next_context_ = 1;
  bool failed_ = false;
  DWORD answer_timeout_ms_ = bsp::velmo::kDefaultReplyTimeoutMs;
  struct Event {
    uint32_t event_class;
    std::vector<uint8_t> payload;
  };
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Event> queue_;
  bool stopping_ = false;
  std::thread events_;
  std::unique_ptr<bsp::velmo::VelmoController> controller_;
  std::unique_ptr<bsp::velmo::VelmoClient> client_;
};

// The destination that `network` names: the identifier of the last destination described so
// (letter case aside), destination 0 for an empty name, the Internet destination when none
// matches.
platform::connmgr::Guid FindDestination(platform::connmgr::ConnectionManager& connections,
                                        const std::u16string& network);

}  // namespace gps::fixtether
