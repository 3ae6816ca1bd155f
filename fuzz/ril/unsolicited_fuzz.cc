// Offers one text to the unsolicited-result parser, as the reader does: a recognised result
// never claims more bytes than the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ril::Response response;
  response.text.assign(reinterpret_cast<const char*>(data), size);
  ril::ParserState state;
  size_t consumed = 0;
  if (ril::ParseUnsolicited(response, state, consumed) && consumed > response.text.size()) std::abort();
  size_t final_consumed = 0;
  if (ril::ParseFinalResult(response, true, final_consumed) && final_consumed > response.text.size()) std::abort();
  return 0;
}
