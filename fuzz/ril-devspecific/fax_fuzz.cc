// Fax report lines and capability answers through the fax family's parsers: the first byte picks
// a report prefix to put in front (or none), the rest is the line. A parser may not crash or read
// past its input; a report it gives has its notification's record size (ids and texts
// terminated within their 264 bytes), a refused answer leaves no data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "radio/ril/families/fax/fax.h"

namespace {

size_t RecordSize(uint32_t code) {
  switch (code) {
    case ril::fax::kNotifyCalledId:
    case ril::fax::kNotifyTransmitId:
    case ril::fax::kNotifyPollingId: return ril::fax::kTextRecordSize;
    case ril::fax::kNotifySessionParams:
    case ril::fax::kNotifySessionResults: return ril::fax::kSessionRecordSize;
    case ril::fax::kNotifyPageStatus: return ril::fax::kPageRecordSize;
    case ril::fax::kNotifyHangup:
    case ril::fax::kNotifyPostPage: return 4;
    default: std::abort();
  }
}

void CheckText(uint32_t hr, const std::string& blob) {
  if (hr != 0) {
    if (!blob.empty()) std::abort();
    return;
  }
  if (blob.size() != ril::fax::kTextRecordSize || blob.back() != '\0') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kPrefixes[] = {"", "+FCI:", "+FIS:", "+FCS:", "+FHS:", "+FET:", "+FPS:", "+FTI:", "+FPI:"};
  std::string line = std::string(kPrefixes[data[0] % 9]) + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto report = ril::fax::ParseReport(line)) {
    if (report->record.size() != RecordSize(report->code)) std::abort();
    if (report->record.size() == ril::fax::kTextRecordSize && report->record.back() != '\0') std::abort();
  }
  std::string blob;
  CheckText(ril::fax::ParseClasses(line, blob), blob);
  CheckText(ril::fax::ParseCapabilities("+FCC:" + line, blob), blob);
  return 0;
}
