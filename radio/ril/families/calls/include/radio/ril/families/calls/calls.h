// The call-control family: dial, answer, hang up, DTMF, the call list, managing and transferring
// calls, the line status and the current line (ALS), with the call state they keep for the rest
// of the driver: the cached call list, the call-present flags, the call counters of ZYLPhoneInfo,
// the dial-allowed switch and the bits 0x20, 0x20000 and 0x80000 of the shared call-state word.
//
// Every handler follows the same contract: the core has checked the input size and the handle;
// the handler checks its parameters (E_FAIL for a missing one, E_INVALIDARG for a bad one),
// builds "AT...\r", queues it with its API id, parser and success notification, and returns the
// command id or E_FAIL when the queue refuses it. Answers that need no modem come at once with a
// new command id (AnswerAtOnce).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "radio/ril/families/calls/parse.h"
#include "radio/ril/families/family/family.h"

namespace ril {

class CallFamily : public Family {
 public:
  // API ids (timing and logging of the core).
  static constexpr uint32_t kApiDial = 25;
  static constexpr uint32_t kApiAnswer = 26;
  static constexpr uint32_t kApiHangup = 27;
  static constexpr uint32_t kApiDtmf = 28;
  static constexpr uint32_t kApiCallList = 30;
  static constexpr uint32_t kApiManageCalls = 31;
  static constexpr uint32_t kApiTransfer = 32;
  static constexpr uint32_t kApiLineStatus = 33;
  static constexpr uint32_t kApiGetLine = 123;
  static constexpr uint32_t kApiSetLine = 124;
  static constexpr uint32_t kApiEquipmentState = 74;

  // Bits of the shared call-state word that this family sets and clears.
  static constexpr uint32_t kStateRinging = 0x20;
  static constexpr uint32_t kStateCallBit17 = 0x20000;
  static constexpr uint32_t kStateDialMarked = 0x80000;

  // IOCTL input records (little-endian, packed), as the proxy sends them.
  static constexpr uint32_t kDialInputSize = 264;      // char address[256]; u32 type; u32 options
  static constexpr uint32_t kDtmfInputSize = 260;      // char tones[256]; u32 duration
  static constexpr uint32_t kTransferInputSize = 1056; // RilAddress; u32 has subaddress; RilSubaddress

  const char* Name() const override { return "calls"; }
  void Configure(FamilyContext& context) override;
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  // A modem restart (0xA009) opens the restart window.
  void OnCriticalError(FamilyContext& context, uint32_t id) override;

  uint32_t Dial(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in);
  uint32_t Answer(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t Hangup(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SendDtmf(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in);
  uint32_t GetCallList(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t ManageCalls(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t command,
                       uint32_t call_id);
  uint32_t TransferCall(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in);
  uint32_t GetLineStatus(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t GetCurrentAddressId(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SetCurrentAddressId(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t line);

  // Opens the ten-second window after a radio restart in which the call list and the line
  // status are answered without the modem (empty list, line ready).
  void MarkRadioReset(uint32_t now_ms);
  bool RadioResetPending(uint32_t now_ms);

  // State for tests and the rest of the driver.
  bool DialAllowed() const { return dial_allowed_; }
  bool CallPresent(uint32_t id) const;
  RilCallInfo CachedCall(uint32_t id) const;
  uint32_t CurrentLine() const { return current_line_; }
  bool WaitingCallPresent() const { return waiting_present_; }

 private:
  // Applies a parsed call list: the cache, the flags, the counters; `client` for the list a
  // client asked for (the one the dial queues itself has fewer side effects).
  uint32_t ApplyCallList(FamilyContext& context, const std::string& text, std::string& blob, bool client);
  uint32_t ApplyLineStatus(FamilyContext& context, const std::string& text, std::string& blob);
  uint32_t ApplyAddressId(FamilyContext& context, const std::string& text, std::string& blob);
  void ResetRingCount(FamilyContext& context);

  bool pxn_features_ = false;
  std::atomic<bool> dial_allowed_{true};
  std::atomic<bool> waiting_present_{false};
  std::atomic<bool> line_restore_{true};
  std::atomic<uint32_t> current_line_{0};
  std::atomic<uint32_t> last_hangup_ms_{0};
  std::atomic<uint32_t> last_release_ms_{0};

  mutable std::mutex mutex_;  // the cache and the flags: parsers on the command thread, handlers on clients'
  std::array<RilCallInfo, calls::kCachedCalls> cache_{};
  std::array<bool, calls::kCachedCalls> present_{};
  bool reset_pending_ = false;
  uint32_t reset_ms_ = 0;
};

}  // namespace ril
