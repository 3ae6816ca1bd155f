// The device-specific family fed arbitrary bytes: as a modem answer through every parser (first
// byte below 128), or as a request record through RIL_DevSpecific (caller pointers lie outside
// the caller's memory here). No input may crash; a parser that succeeds gives a block of its
// record's size; every command a request queues is one command line.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/devspecific/devspecific.h"
#include "radio/ril/families/devspecific/parse.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace {

using namespace ril::devspecific;

bool OneLine(const std::string& text) {
  // The modem takes the prefix in any case ("AT", "at", "At").
  if (text.size() < 3 || std::toupper(static_cast<unsigned char>(text[0])) != 'A' ||
      std::toupper(static_cast<unsigned char>(text[1])) != 'T' || text.back() != '\r') {
    return false;
  }
  return text.find_first_of("\r\n") == text.size() - 1;
}

void Parsers(std::string_view text) {
  std::string blob;
  auto sized = [&](uint32_t hr, size_t size) {
    if (hr == kOk && blob.size() != size) std::abort();
  };
  sized(ParseFirstLine(text, blob), 260);
  sized(ParseHexAfterToken(text, "ADC 1 =", blob), 4);
  sized(ParseNumbers(text, "+CGAATT: ", 3, blob), 12);
  sized(ParseAudioTune(text, blob), kAudioTuneRecordSize);
  sized(ParseSingleValue(text, "+ISIMS: ", blob), 4);
  sized(ParsePinCounters(text, blob), 16);
  sized(ParseBandCapability(text, blob), 16);
  sized(ParseBandRange(text, blob), 4);
  sized(ParseEventList(text, blob), 260);
  if (ParseSimImage(text, blob) == kOk && blob.size() > 259) std::abort();
  for (const char* prefix : {"+ISIMR: ", "+PHSM: "}) {
    if (ParseSimResponse(text, prefix, blob) == kOk) {
      uint32_t size = 0;
      std::memcpy(&size, blob.data(), 4);
      if (blob.size() < 16 || size != blob.size()) std::abort();
    }
  }
  if (ParseIsimAuthentication(text, blob) == kOk) {
    uint32_t n = 0;
    std::memcpy(&n, blob.data() + 4, 4);
    if (blob.size() != 8 + n) std::abort();
  }
  ParseEnvelope(text, blob);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] < 128) {
    Parsers(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  ril::testing::FakeContext context;
  context.dwords[{ril::Hive::kLocalMachine, "EnableACI"}] = 1;
  context.dwords[{ril::Hive::kLocalMachine, "EnableDTMFSupport"}] = 1;
  ril::CallFamily calls;
  calls.Configure(context);
  ril::DevSpecificFamily family(&calls);
  std::vector<uint8_t> record(data + 1, data + size);
  family.DevSpecific(context, nullptr, record.empty() ? nullptr : record.data(), static_cast<uint32_t>(record.size()));
  for (const auto& q : context.queued) {
    if (!OneLine(q.text)) std::abort();
  }
  return 0;
}
