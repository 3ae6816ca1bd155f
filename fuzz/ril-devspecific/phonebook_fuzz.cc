// Modem answers through the phonebook, SIM-command and ATR parsers. None may crash or read past
// its input; an answer it takes gives whole records: entries of 1052 bytes with terminated texts
// and addresses, a 20-byte phonebook record, UTF-16 hexadecimal SIM answers of at most 256
// characters, a 52-byte ATR record of 1 to 33 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/telephony/ril_records.h"
#include "radio/ril/families/equipment/equipment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ril;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string blob;
  if (equipment::ParsePhonebookEntries(text, blob) == 0) {
    if (blob.size() % sizeof(RilPhonebookEntry)) std::abort();
    for (size_t at = 0; at < blob.size(); at += sizeof(RilPhonebookEntry)) {
      auto e = FromBlob<RilPhonebookEntry>(std::string_view(blob).substr(at, sizeof(RilPhonebookEntry)));
      if (e.size != sizeof e || e.text[255] != 0 || e.address.address[255] != 0) std::abort();
    }
  } else if (!blob.empty()) {
    std::abort();
  }
  if (equipment::ParsePhonebookOptions(text, blob) == 0 ? blob.size() != sizeof(RilPhonebookInfo) : !blob.empty()) {
    std::abort();
  }
  if (equipment::ParseSimCommandAnswer(text, blob) == 0) {
    if (blob.size() % 2 || blob.size() > 2 * equipment::kMaxSimAnswerCharacters) std::abort();
  } else if (!blob.empty()) {
    std::abort();
  }
  if (equipment::ParseAtr(text, blob) == 0) {
    auto atr = FromBlob<RilAtrInfo>(blob);
    if (blob.size() != sizeof atr || atr.atr_size < 1 || atr.atr_size > sizeof atr.atr) std::abort();
  } else if (!blob.empty()) {
    std::abort();
  }
  return 0;
}
