// Bounds on received SIP text, applied by the engine before any module sees a message: the size
// of one message (a datagram, or one message of a stream), of one header line (folds included)
// and the number of header lines; and the headers every request must carry (RFC 3261, 8.1.1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ims/engine/net.h"

struct ovx_sip_limits_st {
  // The receive buffer less its terminating NUL is the most a message can be.
  std::size_t max_message = OVX_NW_RCV_BUFFER_SIZE - 1;
  std::size_t max_header_line = 4096;
  std::size_t max_headers = 128;
  // SIP transactions the engine holds at once (each with its texts and its timer); a new request
  // beyond them is answered 503 with Retry-After `retry_after_s` seconds, statelessly.
  std::size_t max_transactions = 1024;
  // Received INVITEs that open a call and wait for their final answer; a new one beyond them is
  // answered the same way.
  std::size_t max_pending_invites = 32;
  // Calls one line holds at once; call control finds the line busy (486) for a new one beyond.
  std::size_t max_calls_per_line = 8;
  std::uint32_t retry_after_s = 10;
};

// The limits from the DWORD values "SipMaxMessageSize", "SipMaxHeaderLine", "SipMaxHeaders",
// "SipMaxTransactions", "SipMaxPendingInvites", "SipMaxCallsPerLine" and "SipRetryAfter" under HKEY_LOCAL_MACHINE\Software\ZYL\IMS. A missing
// or zero value keeps the default; the message size never exceeds the default, which is what the
// receive buffer holds; Retry-After is at most 3600 s.
ovx_sip_limits_st ovx_sip_read_limits();

enum ovx_sip_scan_verdict : int {
  OVX_SIP_SCAN_OK = 0,
  OVX_SIP_SCAN_INCOMPLETE = 1,   // the header section has not ended yet (stream data)
  OVX_SIP_SCAN_TOO_LARGE = 2,    // the text exceeds max_message
  OVX_SIP_SCAN_LINE_TOO_LONG = 3,
  OVX_SIP_SCAN_TOO_MANY_HEADERS = 4,
};

struct ovx_sip_scan_st {
  ovx_sip_scan_verdict verdict = OVX_SIP_SCAN_OK;
  std::size_t headers = 0;       // header lines seen (the start line not counted)
  std::size_t longest_line = 0;  // the longest line seen, folds included, CR LF not
  bool request = false;          // the start line is a request line
  std::string method;            // a request's method
  // The first mandatory header a complete request lacks ("Via", "To", "From", "Call-ID",
  // "CSeq", "Max-Forwards"), empty when it has them all or the text is not a request.
  std::string missing;
  bool to_tag = false;   // the To header carries a tag (a request inside a dialog)
  std::string call_id;   // the Call-ID header's value
};

// Looks at the start line and header section of `text` (leading blank lines skipped). On
// incomplete stream data it still reports a line or a header count over the limits, so that a
// peer that sends a header without end is cut off before the buffer fills.
ovx_sip_scan_st ovx_sip_scan_message(std::string_view text, const ovx_sip_limits_st& limits);

// A stateless response to `request` with the status line "SIP/2.0 `status`": its Via, From, To
// (with a tag when it had none), Call-ID and CSeq lines as received, then `extra` (whole header
// lines, each ending in CR LF), and no body.
std::string ovx_sip_stateless_response(std::string_view request, std::string_view status, std::string_view extra = {});

// The stateless "400 Missing <name> Header" to `request`.
std::string ovx_sip_missing_header_response(std::string_view request, std::string_view missing);

// The stateless "503 Service Unavailable" with "Retry-After: `seconds`" to `request`.
std::string ovx_sip_overload_response(std::string_view request, std::uint32_t seconds);

// The log line of a verdict other than OK and INCOMPLETE.
std::string ovx_sip_limit_log_line(const ovx_sip_scan_st& scan, std::size_t length, const ovx_sip_limits_st& limits);
