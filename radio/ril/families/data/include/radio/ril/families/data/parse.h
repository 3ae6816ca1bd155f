// Parsers and text builders of the packet-data family, pure over their input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/telephony/ril.h"

namespace ril::data {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;

// RILGPRSCONTEXT: the 284-byte fixed part, then the parameter text; a record's size is
// 284 + parameter length + 3 with its two lowest bits cleared.
struct GprsContext {
  uint32_t size;
  uint32_t params;
  uint32_t context_id;
  uint32_t protocol;
  char16_t access_point[64];
  char16_t address[64];
  uint32_t data_compression;
  uint32_t header_compression;
  uint32_t parameter_length;  // bytes of the parameter text with its terminator
};
static_assert(sizeof(GprsContext) == 284);

// Activation list entry {size 16, params (left 0), context id, state 0 or 1}.
struct GprsActivated {
  uint32_t size;
  uint32_t params;
  uint32_t context_id;
  uint32_t activated;
};
static_assert(sizeof(GprsActivated) == 16);

constexpr uint32_t kContextId = 0x1, kProtocol = 0x2, kAccessPoint = 0x4, kAddress = 0x8,
                   kDataCompression = 0x10, kHeaderCompression = 0x20, kParameters = 0x80;

// "+CGDCONT: " lines into a packed list of records (empty text or no prefix: an empty list).
uint32_t ParseContextList(const std::string& text, std::string& blob);
// "+CGACT: " lines into 16-byte records.
uint32_t ParseActivatedList(const std::string& text, std::string& blob);

// "AT+CGDCONT=..." for a RILGPRSCONTEXT of `size` bytes (at least 284), or the HRESULT that
// refuses it.
uint32_t SetContextText(const uint8_t* record, uint32_t size, std::string& text);

// RILGPRSQOSPROFILE, the record the proxy's clients exchange.
using QosProfile = platform::RilGprsQosProfile;

constexpr uint32_t kQosContextId = 0x1, kQosPrecedence = 0x2, kQosDelay = 0x4, kQosReliability = 0x8,
                   kQosPeak = 0x10, kQosMean = 0x20;

// "+CGQREQ: " / "+CGQMIN: " lines (prefix given) into 32-byte profiles.
uint32_t ParseQosList(const char* prefix, const std::string& text, std::string& blob);
// "AT<command>=<cid>,p,d,r,peak,mean\r" from a 32-byte profile; E_INVALIDARG for a class outside
// its table.
uint32_t SetQosText(const char* command, const QosProfile& profile, std::string& text);

// Context capabilities (answer of "+CGDCONT=?"), one record per protocol line: this fixed part,
// then the parameter ranges text (each group NUL-ended); size 32 + text length + 3, low bits clear.
struct ContextCaps {
  uint32_t size;
  uint32_t params;
  uint32_t protocol;
  uint32_t min_context_id;
  uint32_t max_context_id;
  uint32_t data_compression;
  uint32_t header_compression;
  uint32_t parameter_length;
};
static_assert(sizeof(ContextCaps) == 32);
// QoS capabilities (answers of "+CGQREQ=?" and "+CGQMIN=?"), one record per protocol line.
struct QosCaps {
  uint32_t size;
  uint32_t params;
  uint32_t protocol;
  uint32_t precedence;
  uint32_t delay;
  uint32_t reliability;
  uint32_t peak;
  uint32_t mean;
};
static_assert(sizeof(QosCaps) == 32);

uint32_t ParseContextCaps(const std::string& text, std::string& blob);
uint32_t ParseQosCaps(const char* prefix, const std::string& text, std::string& blob);
// Type 24: "+CGCLASS: (\"A\",\"B\")" as one bit set; type 28: "+CGSMS: (0-3)".
uint32_t ParseClassCaps(const std::string& text, std::string& blob);
uint32_t ParseSmsServiceCaps(const std::string& text, std::string& blob);

// Status answers, each one 4-byte value: "+CGATT: " (as reported), "+CGREG: " (RIL_REGSTAT_*),
// "+CGCLASS: " (class bit), "+CGSMS: " (bearer bit).
uint32_t ParseAttached(const std::string& text, std::string& blob);
uint32_t ParseRegistration(const std::string& text, std::string& blob);
uint32_t ParseClass(const std::string& text, std::string& blob);
uint32_t ParseSmsService(const std::string& text, std::string& blob);
// "+CGPADDR: id,address": the address as UTF-16 with its terminator (empty when the line has no
// id or comma).
uint32_t ParseAddress(const std::string& text, std::string& blob);

// "+CGCLASS" text of a class bit, "+CGSMS" number of a bearer bit.
const char* ClassText(uint32_t flag);
std::optional<uint32_t> SmsServiceValue(uint32_t flag);
// "AT+CGANS=..." from the answer request {accept, layer-2 protocol, number of contexts, ids...} of
// `size` bytes: only the ids the request holds are read.
uint32_t AnswerText(const uint8_t* request, uint32_t size, std::string& text);

}  // namespace ril::data
