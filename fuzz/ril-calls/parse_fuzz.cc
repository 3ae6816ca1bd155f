// Modem answers through every parser of the call-control and supplementary-service families:
// none may crash, and a call list that parses holds only records of the right size and ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "radio/ril/families/calls/parse.h"
#include "radio/ril/families/supplementary/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the driver hands parsers NUL-terminated text
  ril::calls::CallList list;
  if (ril::calls::ParseCallList(text, list) == ril::calls::kOk) {
    for (const auto& call : list.calls) {
      if (call.size != 1072 || call.status < 1 || call.status > 6 || call.call_type > 5) std::abort();
    }
  } else if (!list.calls.empty()) {
    std::abort();
  }
  uint32_t value = 0;
  ril::calls::ParseLineStatus(text, value);
  ril::calls::ParseAddressId(text, value);
  ril::supplementary::IdSettings id;
  for (auto kind : {ril::supplementary::IdKind::kClip, ril::supplementary::IdKind::kClir,
                    ril::supplementary::IdKind::kColp}) {
    ril::supplementary::ParseIdSettings(kind, text, id, value);
  }
  ril::supplementary::ClosedGroup group;
  ril::supplementary::ParseClosedGroup(text, group);
  ril::supplementary::ParseCallWaiting(text, value);
  return 0;
}
