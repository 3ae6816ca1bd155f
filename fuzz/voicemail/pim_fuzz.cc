// The viewer's vCard and iCalendar property-line writer on any value, read back: one logical
// line in CR LF lines of at most 76 bytes (encoded or iCalendar lines), no bare CR or LF, and a
// value that decodes to the UTF-8 of what was written. Then the object ids of a site's data
// object over the same bytes as a block: an answer never reaches past the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/voicemail/content/charsets.h"
#include "messaging/voicemail/pim/lines.h"
#include "messaging/voicemail/pim/poom.h"
#include "platform/mms/mime.h"
#include "platform/pim/item_refs.h"

using namespace messaging::voicemail;

namespace {

void CheckLine(LineStyle style, const std::u16string& value, bool asked) {
  const std::string line = PropertyLine(style, "X-TEST", "A", value, asked);
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) __builtin_trap();
  const bool encoded = line.find(";ENCODING=QUOTED-PRINTABLE:") != std::string::npos;
  // Physical lines: CR only before LF, LF only after CR; the limit where lines are broken.
  std::string logical;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find("\r\n", start);
    if (end == std::string::npos) __builtin_trap();
    const std::string physical = line.substr(start, end - start);
    if (physical.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    if ((encoded || style == LineStyle::kICalendar) && physical.size() > 76) __builtin_trap();
    if (start == 0) {
      logical = physical;
    } else if (style == LineStyle::kICalendar) {
      if (physical.empty() || physical[0] != ' ') __builtin_trap();
      logical += physical.substr(1);
    } else {
      // A vCard continues only after a soft line break.
      if (!encoded || logical.empty() || logical.back() != '=') __builtin_trap();
      logical += "\r\n" + physical;
    }
    start = end + 2;
  }
  const std::string head = encoded ? "X-TEST;A;ENCODING=QUOTED-PRINTABLE:" : "X-TEST;A:";
  if (logical.compare(0, head.size(), head) != 0) __builtin_trap();
  const std::string body = logical.substr(head.size());
  const std::string decoded = encoded ? platform::mms::QuotedPrintableDecode(body) : body;
  if (decoded != Utf16ToUtf8(value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string value;
  for (size_t i = 0; i + 1 < size; i += 2) value += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  for (const auto style : {LineStyle::kVCard, LineStyle::kICalendar}) {
    CheckLine(style, value, true);
    CheckLine(style, value, false);
  }

  IDataObject* object = nullptr;
  const UINT format = 0xC001;
  if (platform::pim::CreateItemRefDataObject(format, std::vector<uint8_t>(data, data + size), &object) != S_OK) return 0;
  std::vector<uint32_t> oids;
  int count = 0;
  if (VKD_Poom::GetCurrentOID(object, &oids, &count, format) == S_OK) {
    if (count < 1 || size < 4 + static_cast<size_t>(count) * 8 || oids.size() != static_cast<size_t>(count)) {
      __builtin_trap();
    }
    for (int i = 0; i < count; ++i) {
      uint32_t oid;
      std::memcpy(&oid, data + 8 + static_cast<size_t>(i) * 8, 4);
      if (oids[static_cast<size_t>(i)] != oid) __builtin_trap();
    }
  }
  object->Release();
  return 0;
}
