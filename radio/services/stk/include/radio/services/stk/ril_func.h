// Blocking RIL calls of the toolkit service. CRilFunc places one RIL call on its own connection
// and waits at most 20 seconds (on the host clock) for that call's result; CStkFunc adds the
// terminal responses and envelopes.
//
// Each instance has its own result event and keeps results by command id, so overlapping calls
// of several instances never take each other's wake-up, a result that arrives before its wait is
// kept, and an error result reads as a failure whatever came before it.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/telephony/ril.h"
#include "radio/services/stk/response.h"

namespace stk {

inline constexpr uint32_t kRilFuncNotOk = 0x81560001u;
inline constexpr uint32_t kRilFuncTimeout = 0x81560002u;
inline constexpr uint32_t kRilFuncNotImplemented = 0x80004001u;  // E_NOTIMPL
inline constexpr uint32_t kRilResultOk = 1;
inline constexpr uint32_t kRilCallSeconds = 20;

class CRilFunc {
 public:
  // With `connect`: RIL_Initialize(1, ..., 0x80FF0000, this); without, calls fail in the proxy.
  explicit CRilFunc(bool connect = true);
  virtual ~CRilFunc();
  CRilFunc(const CRilFunc&) = delete;
  CRilFunc& operator=(const CRilFunc&) = delete;

  // Waits for the result of `id`, seconds x 1000 ms (-1: no limit); TRUE when it came.
  BOOL Wait(platform::RilHresult id, int32_t seconds);
  // The proxy's result callback.
  void OnResult(uint32_t code, platform::RilHresult id, const void* data, uint32_t size);

  // Waits for a placed call (its negative result passes through): 0 when it answered OK.
  uint32_t Await(platform::RilHresult placed, int32_t seconds);
  platform::HRIL Handle() const { return ril_; }

  uint32_t ResultCode() const { return code_; }
  const std::vector<uint8_t>& ResultData() const { return data_; }

  // 0, kRilFuncNotOk, kRilFuncTimeout or the proxy's negative result. The calls are virtual so
  // that a session can be run against a stand-in for the radio.
  virtual uint32_t Hangup();
  virtual uint32_t GetLineStatus(uint32_t* out);
  virtual uint32_t SendDtmf(const char* digits, uint32_t duration);
  virtual BOOL RegisterAutomatic();
  // The first 1072-byte call record into `out` when the list has one.
  virtual uint32_t GetFirstCall(void* out, size_t out_size);
  // GET RESPONSE of `file`: the first 16 bytes after the status words. Only status word 1 = 0x90
  // counts as success (6F 00 and other errors do not).
  virtual BOOL GetFileResponse(uint32_t file, uint8_t out[16]);
  // READ RECORD (record flag 1, P1 = record, P2 = 4) or READ BINARY of `length` bytes.
  virtual BOOL ReadFile(uint32_t file, uint32_t length, uint8_t* out, uint32_t record_flag, uint32_t record);

 protected:
  // Waits 20 s for a placed call; its negative result passes through.
  uint32_t Complete(platform::RilHresult placed);
  uint32_t CompleteOk(platform::RilHresult placed);
  BOOL SimCommand(uint32_t command, uint32_t file, uint32_t p1, uint32_t p2, uint32_t p3, uint8_t* out,
                  size_t out_size);

  platform::HRIL ril_ = nullptr;

 private:
  struct Result {
    platform::RilHresult id;
    uint32_t code;
    std::vector<uint8_t> data;
  };
  static void ResultThunk(uint32_t code, platform::RilHresult id, const void* data, uint32_t size, void* self);
  static void IgnoreNotify(uint32_t, const void*, uint32_t, void*) {}

  HANDLE event_;
  std::mutex mutex_;
  platform::RilHresult awaited_ = 0;
  // Results not yet waited for (a result may come before its wait begins); a few at most.
  std::vector<Result> early_;
  bool arrived_ = false;
  uint32_t code_ = 0;
  std::vector<uint8_t> data_;
};

class CStkFunc : public CRilFunc {
 public:
  explicit CStkFunc(bool connect = true) : CRilFunc(connect) {}
  ~CStkFunc() override = default;

  // Set by a command from its icon items before a response.
  IconState icons;

  // The terminal response for `command` (none: without record and details).
  uint32_t Respond(const CTlvCmdDetail* command, uint8_t result);
  uint32_t RespondOk(const CTlvCmdDetail* command);
  uint32_t RespondHelp(const CTlvCmdDetail* command);
  uint32_t RespondWithInfo(const CTlvCmdDetail* command, uint8_t result, uint8_t info);
  uint32_t RespondWithData(const CTlvCmdDetail* command, uint8_t result, std::span<const uint8_t> data);
  uint32_t RespondItem(const CTlvCmdDetail* command, uint8_t result, uint8_t item);
  uint32_t RespondText(const CTlvCmdDetail* command, std::u16string_view text);
  uint32_t RespondKey(const CTlvCmdDetail* command, std::u16string_view text);

  // The terminal response through RIL_SendSimToolkitCmdResponse: 0 once a result came (whatever
  // its code), kRilFuncTimeout. The envelope through RIL_SendSimToolkitEnvelopeCmd: 0 on OK with
  // the SIM's answer in ResultData(), kRilFuncNotOk, kRilFuncTimeout. The bytes last sent stay
  // readable (the terminal response as the modem gets it).
  virtual uint32_t SendToolkitResponse(const RilSimToolkitRsp* record, std::span<const uint8_t> details);
  virtual uint32_t SendEnvelope(std::span<const uint8_t> envelope);
  const std::vector<uint8_t>& LastSent() const { return last_sent_; }

 private:
  uint32_t Send(const CTlvCmdDetail* command, const RilSimToolkitRsp& record, std::span<const uint8_t> details);
  std::vector<uint8_t> last_sent_;
};

}  // namespace stk
