// Modem answers through the equipment-identity parser, with and without the short serial number.
// It may not crash or read past its input; a record it gives is whole, and its texts end within
// their fields, the serial number within 15 characters when shortened.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/telephony/ril_records.h"
#include "radio/ril/families/equipment/equipment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool short_serial : {false, true}) {
    std::string blob;
    if (ril::equipment::ParseEquipmentInfo(text, short_serial, blob) != 0) {
      if (!blob.empty()) std::abort();
      continue;
    }
    if (blob.size() != sizeof(ril::RilEquipmentInfo)) std::abort();
    auto info = ril::FromBlob<ril::RilEquipmentInfo>(blob);
    if (info.size != sizeof info || info.params != 0xF) std::abort();
    for (const char* field : {info.manufacturer, info.model, info.revision, info.serial_number}) {
      if (!std::memchr(field, 0, 128)) std::abort();
    }
    if (short_serial && std::strlen(info.serial_number) > 15) std::abort();
  }
  return 0;
}
