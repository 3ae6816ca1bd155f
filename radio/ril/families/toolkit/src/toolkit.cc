/*
 * Carries SIM toolkit answers to the modem as hex text inside vendor AT commands. The lambdas in
 * kRows check the input, call the toolkit functions to build the bytes, and pass the finished line
 * to Queue, which returns the command id or a failure code. Only the envelope command has a parser
 * for its answer. The family keeps no state, so requests do not depend on each other.
 */
#include "radio/ril/families/toolkit/toolkit.h"

#include <cstdio>
#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"

namespace ril {
namespace {

constexpr uint32_t kHrOk = 0;
constexpr uint32_t kHrFail = 0x80004005;
constexpr uint32_t kHrInvalidArg = 0x80070057;
constexpr uint32_t kHrNotImpl = 0x80004001;

}  // namespace

namespace toolkit {
namespace {

uint32_t Word(std::span<const uint8_t> in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in.data() + offset, 4);
  return v;
}

}  // namespace

std::string TerminalResponse(std::span<const uint8_t> in) {
  // Stays 0 for a short record, so every field falls back to its default and the result is 01 03
  // 00 00 00 02 02 82 81 03 01 00.
  uint32_t params = 0;
  // Word does no bounds check. A bit can be set only after the 32-byte check below, and the
  // highest offset, 28, ends exactly at 32.
  auto field = [&](size_t offset, uint32_t bit, uint8_t otherwise) {
    return (params & bit) ? static_cast<char>(Word(in, offset) & 0xFF) : static_cast<char>(otherwise);
  };
  if (in.size() >= kRecordSize) params = Word(in, 4);
  bool additional = (params & kParamAdditional) != 0;
  std::string out;
  out += field(12, kParamTag, 0x01);
  out += '\x03';
  out += field(8, kParamId, 0);
  out += field(16, kParamType, 0);
  out += field(20, kParamQualifier, 0);
  out += "\x02\x02\x82\x81\x03";
  // The length byte of the result object: 2 when the additional byte follows the response byte,
  // otherwise 1. Both places must test the same flag.
  out += additional ? '\x02' : '\x01';
  out += field(24, kParamResponse, 0);
  if (additional) out += field(28, kParamAdditional, 0);
  if (in.size() > kRecordSize) out.append(reinterpret_cast<const char*>(in.data()) + kRecordSize, in.size() - kRecordSize);
  return out;
}

std::string EventDownloadEnvelope(uint8_t event) {
  // The second byte, 07, is the length of what follows: seven bytes, counting the event.
  return std::string("\xD6\x07\x02\x02\x82\x81\x19\x01", 8) + static_cast<char>(event);
}

uint32_t ParseEnvelopeAnswer(std::string_view text, std::string& blob) {
  // Cleared first so that a failed parse leaves no old bytes behind.
  blob.clear();
  // The cursor and strchr need a terminating zero, which a string_view does not promise.
  std::string owned(text);
  Cursor p = owned.c_str();
  SkipRspPrefix(p, p);
  if (!MatchStringBeginning(p, "+GTKE: ", p)) return kHrFail;
  const char* cr = std::strchr(p, '\r');
  std::string_view hex(p, cr ? static_cast<size_t>(cr - p) : std::strlen(p));
  // Clearing the lowest bit of the length drops an unpaired digit: "9000A" is read as "9000".
  hex = hex.substr(0, hex.size() & ~size_t{1});
  auto bytes = HexToBytesAnyCase(hex);
  if (!bytes) return kHrFail;
  blob = std::move(*bytes);
  return kHrOk;
}

}  // namespace toolkit

namespace {

using toolkit::EventDownloadEnvelope;
using toolkit::kApiEnvelope;
using toolkit::kApiEventDownload;
using toolkit::kApiResponse;
using toolkit::kApiTerminate;
using toolkit::ParseEnvelopeAnswer;
using toolkit::TerminalResponse;


uint32_t Word(const uint8_t* in) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  return v;
}

uint32_t Queue(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, std::string text, uint32_t api,
               ResponseParser parse) {
  uint32_t id = 0;
  return context.QueueCmd(handle, std::move(text), 0, api, std::move(parse), std::nullopt, id) ? id : kHrFail;
}

// A null pointer becomes an empty span whatever the size says, so TerminalResponse then builds its
// default octets.
std::span<const uint8_t> Bytes(const uint8_t* in, uint32_t size) {
  return in ? std::span<const uint8_t>(in, size) : std::span<const uint8_t>{};
}

constexpr DispatchRow kRows[] = {
    {95, "RIL_GetSimToolkitProfile", InputRule::kNone, 0,
     [](Family&, FamilyContext&, const std::shared_ptr<ClientHandle>&, const uint8_t*, uint32_t) -> uint32_t {
       return kHrNotImpl;
     }},
    {96, "RIL_SetSimToolkitProfile", InputRule::kAny, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>&, const uint8_t* in, uint32_t size) -> uint32_t {
       c.Trace("[RIL] +RILDrv_SetSimToolkitProfile\r\n");
       // Success here means only that a non-empty profile was passed; no command is queued.
       return in && size ? kHrOk : kHrFail;
     }},
    {97, "RIL_SendSimToolkitEnvelopeCmd", InputRule::kAny, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t size) -> uint32_t {
       if (!in || size == 0) return kHrInvalidArg;
       std::string hex = BytesToHex(std::string_view(reinterpret_cast<const char*>(in), size));
       return Queue(c, h, "AT+GTKE=" + hex + "\r", kApiEnvelope, ParseEnvelopeAnswer);
     }},
    {99, "RIL_SendSimToolkitCmdResponse", InputRule::kAny, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t size) -> uint32_t {
       std::string response = TerminalResponse(Bytes(in, size));
       char line[48];
       std::snprintf(line, sizeof line, "[RIL] STK,+GTKR=,%zu\r\n", response.size());
       c.Trace(line);
       return Queue(c, h, "AT+GTKR=" + BytesToHex(response) + "\r", kApiResponse, nullptr);
     }},
    {100, "RIL_TerminateSimToolkitSession", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) -> uint32_t {
       uint32_t cause = Word(in);
       // Must come before the subtraction, as cause 0 would wrap to 4294967295. Causes 1 to 3 are
       // sent as 0 to 2.
       if (cause < 1 || cause > 3) return kHrInvalidArg;
       return Queue(c, h, "AT+GTKT=" + std::to_string(cause - 1) + "\r", kApiTerminate, nullptr);
     }},
    {163, "RIL_SendSimToolkitEventDownload", InputRule::kAtLeast, 4,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) -> uint32_t {
       // Only the event code counts; the data after it are not used.
       uint8_t event = static_cast<uint8_t>(Word(in));
       return Queue(c, h, "AT%SATE=" + BytesToHex(EventDownloadEnvelope(event)) + "\r", kApiEventDownload, nullptr);
     }},
};

}  // namespace

std::span<const DispatchRow> ToolkitFamily::Rows() const { return kRows; }

}  // namespace ril
