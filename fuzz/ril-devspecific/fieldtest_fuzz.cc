// Modem answers through the field-test record parsers: the first byte picks the code, the rest is
// the answer, given as it stands and behind the record's own prefix. A parser may not crash or
// read past its input; a record it gives is its size, with no mask bit that its layout lacks and
// every text field terminated within its 16 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "radio/ril/families/fieldtest/fieldtest.h"

namespace {

void Check(const ril::fieldtest::Record& r, const std::string& text) {
  std::string blob;
  if (ril::fieldtest::ParseRecord(r, text, blob) != 0) {
    if (!blob.empty()) std::abort();
    return;
  }
  if (blob.size() != r.size) std::abort();
  uint32_t mask = 0, bits = 0;
  std::memcpy(&mask, blob.data(), 4);
  for (size_t i = 0; i < r.fields.size();) {
    const ril::fieldtest::Field& head = r.fields[i];
    for (size_t k = 0; k < head.columns; ++k) {
      const ril::fieldtest::Field& f = r.fields[i + k];
      for (size_t cell = 0; cell < head.cells; ++cell) {
        bits |= 1u << (f.bit + cell * f.bit_step);
        if (f.kind != ril::fieldtest::Kind::kU32 && blob[f.offset + cell * f.stride + 15] != '\0') std::abort();
      }
    }
    i += head.columns;
  }
  if (mask & ~bits) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& records = ril::fieldtest::Records();
  const ril::fieldtest::Record& r = records[data[0] % records.size()];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Check(r, text);
  Check(r, std::string(r.name) + ": " + text);
  return 0;
}
