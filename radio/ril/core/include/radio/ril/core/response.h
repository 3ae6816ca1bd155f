// Cutting the modem's byte stream into responses.
//
// The modem (in numeric result mode) sends information lines ended by CR LF and final results
// "0\r" (OK) or "4\r" (ERROR), extended errors (+CME ERROR, +CMS ERROR, +EXT ERROR), numeric
// V.250 results and unsolicited lines at any time, also in the middle of an answer. Bytes arrive
// in any chunking: a response that is not complete stays pending and the whole text is parsed
// again when more bytes arrive. Each recognised response is either unsolicited (a notification
// for all clients) or the answer to the command in hand. Nothing here does I/O.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/telephony/ril_codes.h"

namespace ril {

enum ResponseFlags : uint32_t {
  kResponseUnsolicited = 0x1,
  kResponseLogOnly = 0x2,
  kResponseAfterTimeout = 0x4,
};

// Event-report entry types of a parsed response's text (Response::event_type).
enum ResponseEvent : uint32_t {
  kEventResponseLogged = 0xC,  // bytes of a timed-out command, logged only
  kEventResponseText = 0xD,    // a recognised result
  kEventResponseUssd = 0xE,    // a USSD result
};

// What the driver does for a parsed response beyond delivering it (Response::effects).
enum ResponseEffect : uint32_t {
  kEffectRadioGone = 0x1,     // the modem entered its download mode: the radio counts as off
  kEffectStoreSmsTick = 0x2,  // a message arrived: the tick goes to Last_SMS_Tick
};


// A registry DWORD under HKEY_LOCAL_MACHINE that a parse updates (status icons, packet contexts).
struct StateWrite {
  enum class Op { kSet, kSetBits, kClearBits, kClearIfEqual };
  const char* key;
  const char* name;
  Op op;
  uint32_t value;
};

// Something a parse asks of the board or the shell (Response::board), carried out by the driver.
struct BoardAction {
  enum class Kind {
    kLed,             // the LED request with `code`
    kMessageProgram,  // after 3000 ms, the message program with the argument `text`
    kFatalBox,        // the "Radio Fatal" box with `text`, when the debug flags allow it
  };
  Kind kind;
  uint32_t code = 0;
  std::string text;
};

// A notification that a parse raises besides its own (broadcast by the reader in order).
struct ExtraNotification {
  uint32_t code;
  std::string data;
};

struct Response {
  std::string text;
  bool no_broadcast = false;
  uint32_t code = 0;
  std::string data;
  uint32_t flags = 0;
  size_t parse_start = 0;
  std::vector<ExtraNotification> extra;
  bool modem_restarted = false;  // "AT-Command Interpreter ready"
  uint32_t effects = 0;          // ResponseEffect bits
  uint32_t event_type = 0;       // the driver's event-report entry for the text (0: none)
  bool power_activity = false;   // a result that counts as radio activity for the power policy
  std::vector<std::string> trace;  // lines for the driver's debug trace
  std::vector<StateWrite> writes;
  std::vector<BoardAction> board;

  void SetError(uint32_t error) {
    code = kResultError;
    flags &= ~kResponseUnsolicited;
    data.assign(reinterpret_cast<const char*>(&error), 4);
  }
  uint32_t Error() const;
  bool IsOk() const { return code == kResultOk; }
};

// What the parsers read and keep across responses: the driver's switches and the state that
// suppresses repeated reports. Owned by the reader side of the driver.
struct ParserState {
  uint32_t last_creg = 0xFFFFFFFF;
  uint32_t last_cgreg = 0xFFFFFFFF;
  uint32_t last_extended_error = 0;
  // The maker's code 154 of an extended error (read as 15): bit 0x1 +CME, 0x2 +CMS, 0x4 +EXT.
  // The reader hands the bits to the command families and clears them.
  uint32_t maker_error_154 = 0;
  uint32_t network_option_flags = 0;      // 0x8: report a denied registration as denied
  bool cli_validity_switch = false;       // EnableCauseNoCLIKW / EnablePXNFeatures
  bool disable_terminate_ussd = false;    // DisableMSFTTerminateUSSD
  // The lock state a +CME ERROR of this read told (3 PUK, 8 PUK2); the reader hands it to the
  // PIN handlers' state and clears it.
  uint32_t cached_lock_state = 0;
  uint32_t ready_bits_added = 0;          // %CSTAT bits for the driver to apply
  uint32_t active_context_mask = 0;
  uint32_t active_context_count = 0;
  bool order_switch = false;              // DeactPDPwithOrder
  uint32_t activation_order[3] = {};      // recency rank of contexts 1-3 (0 inactive, 1 newest)
  // Per packet-data context 1-3: 3 active, 4 deactivation sent, 0 idle. The reader's results
  // set 3 and 0; the command thread sets 4 when it sends a deactivation; handlers read it.
  std::atomic<uint32_t> data_context_state[4] = {};
  bool command_pending = false;           // a command awaits its answer
  int ringing_line = -1;                  // 0 or 1 after a ring or a waiting call (RingingAddressId)
  uint32_t last_location_area = 0;
  uint32_t last_cell_id = 0;
  bool location_reports = false;          // +CREG locations are broadcast as 0x00040008
  bool restart_skip_switch = false;       // EnableRestartSkipSearchingFunction
  bool restart_in_progress = false;       // from the modem's restart banner to its first real +CREG
  uint32_t restart_skipped = 0;           // bit per RIL status already skipped once in the restart
  bool signal_after_restart = false;      // the next zero signal report is not broadcast
  std::string last_signal_quality;        // the last signal record reported
  bool cell_broadcast_routing = false;    // CellBroadCastMessageRoute: message id 221 is routed
  uint32_t system_type = 0;               // the bearer +PSRABHS reports (4 HSPA, 2 UMTS)
  bool attach_rejected_switch = false;    // PXNGPRSAttachRejected
  bool attached_icon_switch = false;      // EnableIMSIAttachedIcon
  bool skip_cgreg_switch = false;         // EnableSkipCGREG
  bool attach_rejected = false;           // the network rejected the packet attach (+ZYLerror 1,7)
  bool packet_service = false;            // the command families' packet-service flag
  bool toolkit_delivery = false;          // clients may receive toolkit commands
  std::vector<Response> deferred_toolkit; // toolkit commands kept until delivery is enabled
};

// Parses one response at the start of `response.text`; true with `consumed` bytes when one is
// recognised. Order: the unsolicited parser, then OK, then ERROR.
bool ParseResponse(Response& response, ParserState& state, size_t& consumed);

// The unsolicited-result parser alone (it also recognises numeric results and extended errors).
bool ParseUnsolicited(Response& response, ParserState& state, size_t& consumed);
// A message header (+CMT, +CDS, +CBM) whose PDU line has not yet come whole: the text is not
// recognised yet, but it is not noise either.
bool AwaitsNextLine(std::string_view text);

// The final-result parse for OK (ok = true) or ERROR.
bool ParseFinalResult(Response& response, bool ok, size_t& consumed);

// Driver error for a +CME ERROR / +CMS ERROR / +EXT ERROR code; E_FAIL when absent.
uint32_t CmeErrorToDriverError(uint32_t code);
uint32_t CmsErrorToDriverError(uint32_t code);
uint32_t ExtErrorToDriverError(int32_t code);

// Splits a stream of modem bytes into responses. Holds the pending bytes between arrivals.
class ResponseSplitter {
 public:
  // Bytes of a single line beyond this without a recognised response are dropped: a line that
  // long is noise, and the buffer must not grow without bound.
  static constexpr size_t kMaxPending = 16 * 1024;

  // Appends bytes and returns every response now complete, in order.
  std::vector<Response> Feed(std::string_view bytes, ParserState& state);
  // Marks that bytes of a timed-out command may still be pending (the next response gets 0x4).
  void MarkAfterTimeout() { after_timeout_ = true; }
  void Clear() { pending_.clear(); }
  size_t PendingSize() const { return pending_.size(); }
  // Removes and returns the bytes not yet cut (after a CONNECT they are user data).
  std::string TakePending() {
    std::string out;
    out.swap(pending_);
    return out;
  }

 private:
  std::string pending_;
  bool after_timeout_ = false;
};

}  // namespace ril
