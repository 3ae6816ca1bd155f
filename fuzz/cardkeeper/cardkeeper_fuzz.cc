// Cardkeeper's readers of SIM records with any bytes: the first byte picks the reader (ADN,
// ANR, EXT1 and EXT3 numbers, EF SDN records, the ANSI and GSM alpha decoders, the EF PBR parser, the driver's
// phonebook-entry arrays), the rest is the record. A decoded number holds at most 20 digits and a "+", a GSM text at most 128
// characters, a phonebook set at most 13 kinds per list.
#include <cstdint>
#include <span>
#include <string>

#include "radio/apps/cardkeeper/phonebook_load.h"
#include "radio/apps/cardkeeper/sim_codec.h"
#include "radio/apps/cardkeeper/sim_numbers.h"
#include "radio/apps/cardkeeper/usim_phonebook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> record(data + 1, size - 1);
  std::u16string text;
  bool ok = true;
  if (data[0] % 8 == 7) {
    std::vector<cardkeeper::PhonebookRow> rows;
    std::vector<uint32_t> indexes;
    cardkeeper::ParsePhonebookEntries(record, data[0] & 0x80, rows, indexes);
    for (const auto& row : rows) {
      if (row.name.size() > 256 || row.number.size() > 257) __builtin_trap();
    }
    return 0;
  }
  switch (data[0] % 8) {
    case 0: {
      ok = cardkeeper::DecodeAdnNumber(record, text, 40);
      if (ok && !text.empty()) {
        std::vector<uint8_t> copy(record.begin(), record.end());
        std::u16string name = u"x", number = text;
        if (!cardkeeper::EncodeAdnNumber(copy, name, number, copy.size() - cardkeeper::kAdnNumberBytes)) __builtin_trap();
      }
      break;
    }
    case 1: ok = cardkeeper::DecodeAnrNumber(record, text, 40); break;
    case 2: ok = cardkeeper::DecodeExtNumber(record, text, 40); break;
    case 3: {
      // The same bytes as an EF SDN record: its name, number and EF EXT3 record id.
      cardkeeper::NumberRow row;
      uint8_t extension = 0;
      const size_t alpha = record.size() >= cardkeeper::kAdnNumberBytes ? record.size() - cardkeeper::kAdnNumberBytes : 0;
      cardkeeper::ParseServiceNumber(record, alpha, row, extension);
      if (row.number.size() > 21 || (record.size() < cardkeeper::kAdnNumberBytes && extension != 0)) __builtin_trap();
      ok = cardkeeper::DecodeExt3Number(record, text);
      break;
    }
    case 4: ok = cardkeeper::DecodeAlphaAnsi(record, text); break;
    case 5:
      ok = cardkeeper::DecodeAlphaGsm(record, text);
      if (text.size() > 128 && record[0] != 0x80) __builtin_trap();
      break;
    case 6: {
      cardkeeper::UsimSet set0, set1;
      cardkeeper::CUsimPhonebook::ParsePbr(record, set0, nullptr);
      cardkeeper::CUsimPhonebook::ParsePbr(record, set1, &set0);
      if (set0.type1.size() > 13 || set0.type2.size() > 13) __builtin_trap();
      return 0;
    }
  }
  if (!ok && !text.empty()) __builtin_trap();
  if (data[0] % 8 < 4 && text.size() > 21) __builtin_trap();
  return 0;
}
