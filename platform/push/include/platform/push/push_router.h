// The device's push router. A submitter (the radio driver, for a WAP push that came by SMS)
// hands over a push message record; the router, which runs once on the device (the services
// host starts it), passes each message to the handler registered for the application id its
// headers name ("X-Wap-Application-Id"): a handler of the router's own process, or else a
// `PushClient` of any process that registered the id. Submitter, router and clients meet
// through named message queues, so they may live in different processes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"

namespace platform::push {

// No router runs on the device (E_UNEXPECTED).
inline constexpr HRESULT kNoRouter = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr char16_t kRouterQueueName[] = u"PushRouter";
// One submission as it travels to the router: {u32 header bytes, u32 body bytes, u32 source
// characters, header, body, source UTF-16}, at most this long.
inline constexpr DWORD kMaxSubmission = 4096;

// The submission record. `size` is the record's size word as the router checks it: 24, the
// record's size on the phone (on the host its pointer slots are 8 bytes each).
struct PushMessage {
  DWORD size = 0;
  const BYTE* header = nullptr;
  DWORD header_size = 0;
  const BYTE* body = nullptr;
  DWORD body_size = 0;
  LPCWSTR source = nullptr;  // NUL-terminated, may be null
};
inline constexpr DWORD kPushMessageSize = 24;

// Hands `message` to the router: S_OK once the router has it, kNoRouter when none runs,
// E_INVALIDARG for a record without its size word or header, or one too long to submit.
HRESULT SubmitPush(const PushMessage* message);

// A push as a handler receives it.
struct Push {
  std::string header;  // "Name: value\r\n" lines, ended by an empty line
  std::string body;
  std::u16string source;
  // The value of one header line (names compared without case), without surrounding blanks.
  std::optional<std::string> HeaderValue(std::string_view name) const;
};

// Parses one submission of the router's queue; nothing for a record that does not hold what its
// lengths say.
std::optional<Push> DecodeSubmission(const BYTE* data, DWORD size);

// The queue name of an application id's client (ids compared without case).
std::u16string ClientQueueName(std::string_view application_id);

// A program's registration for one application id: the pushes the router passes to it.
class PushClient {
 public:
  // Nothing when another client holds the id or the queue cannot be made.
  static std::unique_ptr<PushClient> Register(std::string_view application_id);
  // The next push, waiting up to `timeout_ms`; nothing on time-out.
  std::optional<Push> Receive(DWORD timeout_ms);

 private:
  explicit PushClient(UniqueHandle queue) : queue_(std::move(queue)) {}
  UniqueHandle queue_;
};

class PushRouter {
 public:
  using Handler = std::function<void(const Push&)>;
  // Starts the router's thread; nothing when a router already runs on the device or the queue
  // cannot be made.
  static std::unique_ptr<PushRouter> Start();
  ~PushRouter();
  PushRouter(const PushRouter&) = delete;
  PushRouter& operator=(const PushRouter&) = delete;

  // The handler of one application id (compared without case); a second registration replaces
  // the first. Handlers run on the router's thread and come before a client of the same id.
  void RegisterHandler(const std::string& application_id, Handler handler);
  void UnregisterHandler(const std::string& application_id);
  // Pushes that no handler or client took, or whose record did not decode.
  uint32_t Dropped() const;

 private:
  PushRouter(UniqueHandle queue, UniqueHandle stop);
  void Run();

  UniqueHandle queue_;
  UniqueHandle stop_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  uint32_t dropped_ = 0;
  std::thread thread_;
};

}  // namespace platform::push
