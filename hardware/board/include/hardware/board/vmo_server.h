// The modem-API server VMO1: of the simulated board: the least of it that the modem-API client
// library uses. A registration (IOCTL 0x80001608, a 512-byte record naming two queues) gives the
// connection a reply queue and a callback queue; every other request is answered by script: an
// IOCTL status (1 done, 11 pending, anything else passed through), and for pending ones a reply
// posted on the reply queue (at once, after a delay on the host clock, or never) with a status
// and optionally a named 4096-byte result region. Callbacks (60-byte records with the cookie and
// a named payload region) are sent on demand. Every request is kept for the tests.
//
// IOCTL input: the 28-byte request (word 2 the request id, word 3 the offset of the argument
// block inside the input, word 4 its length, word 6 the process id) followed by the block; output
// the 64-byte message, word 2 the status. Bad records are answered with ERROR_INVALID_PARAMETER.
//
// VMO1: is a provider of device files in the creating process; one server serves it at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace board {

struct VmoAnswer {
  uint32_t status = 1;         // the IOCTL's status word
  bool reply = false;          // with status 11: post a reply
  uint32_t reply_status = 1;   // word 2 of the reply
  bool region = true;          // the reply names a result region (flag 1) holding `result`
  std::vector<uint8_t> result;
  uint32_t delay_ms = 0;       // 0: posted before the IOCTL returns
};

struct VmoRequestSeen {
  uint32_t connection = 0;  // 1, 2, ... per open of VMO1:
  uint32_t request_id = 0;
  uint32_t value = 0;
  uint32_t process_id = 0;
  std::vector<uint8_t> block;
  uint32_t Word(size_t index) const;  // u32 of the block, 0 past its end
};

struct VmoRegistration {
  uint32_t connection = 0;
  std::u16string reply_queue;
  std::u16string callback_queue;
  std::vector<uint32_t> callback_ids;  // registered and not unregistered, in order
};

class VmoServer {
 public:
  VmoServer();
  ~VmoServer();
  VmoServer(const VmoServer&) = delete;
  VmoServer& operator=(const VmoServer&) = delete;

  // The answer for a request id (control requests are always answered by the server itself).
  void Script(uint32_t request_id, VmoAnswer answer);
  // Requests of `program` (bits 8..13 of the id) that no script answers go to `handler`,
  // outside the server's lock; it answers the IOCTL's status and may post replies (PostReply)
  // and callbacks. A null handler ends the service.
  using Handler = std::function<uint32_t(const VmoRequestSeen& request)>;
  void ServeProgram(uint32_t program, Handler handler);
  // A reply on the reply queue of `connection`: word 0 `context`, word 2 `status`, and a new
  // result region holding `result`. False when the connection has no registration.
  bool PostReply(uint32_t connection, uint32_t request_id, uint32_t context, uint32_t status,
                 std::span<const uint8_t> result);
  std::vector<VmoRequestSeen> Requests() const;
  std::vector<VmoRequestSeen> RequestsWithId(uint32_t request_id) const;
  std::vector<VmoRegistration> Registrations() const;
  size_t OpenConnections() const;
  // Waits (host clock) until `count` requests with the id have come; false after timeout_ms.
  bool WaitRequests(uint32_t request_id, size_t count, uint32_t timeout_ms) const;

  // A callback on the callback queue of the registration of `connection`; the payload goes into
  // a new region when `with_region`. False when the connection has no registration.
  bool SendCallback(uint32_t connection, uint32_t callback_id, uint32_t cookie,
                    std::span<const uint8_t> payload, uint32_t length_word = 0,
                    bool with_region = true);
  // Raw records of any content, for the client's handling of bad input.
  bool SendRawReply(uint32_t connection, std::span<const uint8_t> record);
  bool SendRawCallback(uint32_t connection, std::span<const uint8_t> record);
  // A named region of `size` bytes holding `bytes`, kept while the server lives; its name.
  std::u16string MakeRegion(std::span<const uint8_t> bytes, uint32_t size = 4096);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace board
