// Offers modem text to the unsolicited-result parser as the reader does, result after result with
// one parser state: a recognised result claims at least one byte and never more than the text
// holds, and the toolkit commands kept for later stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "radio/ril/core/response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ril::ParserState state;
  state.restart_skip_switch = size > 0 && (data[0] & 1);
  state.location_reports = size > 0 && (data[0] & 2);
  state.cell_broadcast_routing = size > 0 && (data[0] & 4);
  std::string text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    ril::Response response;
    response.text = text;
    size_t consumed = 0;
    if (!ril::ParseUnsolicited(response, state, consumed)) {
      size_t final_consumed = 0;
      if (ril::ParseFinalResult(response, true, final_consumed) && final_consumed > response.text.size()) {
        std::abort();
      }
      // Drop a line as the splitter does with noise and go on.
      size_t eol = text.find("\r\n");
      if (eol == std::string::npos) break;
      text.erase(0, eol + 2);
      continue;
    }
    if (consumed == 0 || consumed > text.size()) std::abort();
    if (state.deferred_toolkit.size() > 3) std::abort();
    text.erase(0, consumed);
  }
  return 0;
}
