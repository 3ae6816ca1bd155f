// Parsers and text builders of the packet-data family, pure over their input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace ril::data
