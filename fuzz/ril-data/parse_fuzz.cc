// Modem answers through every parser of the packet-data and circuit-data settings (contexts,
// activation, QoS, addresses, status answers, capability answers of every type, HSCSD, bearer,
// RLP, compression, error correction, the card reader's "@APDU: " and "@CRS: " answers, the
// call-completion request's hooked USSD answer, the power states' location refresh and their
// "PLMNForFD" list), and the same bytes as client records (context,
// QoS, answer, circuit-data and APDU records) through the command builders. None may crash or read past its
// input; records keep their sizes, and no command text carries a second command or a line end
// before its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "radio/ril/families/caps/caps.h"
#include "radio/ril/families/data/card_reader.h"
#include "radio/ril/families/data/ccbs.h"
#include "radio/ril/families/data/csd.h"
#include "radio/ril/families/data/parse.h"
#include "radio/ril/families/data/power_states.h"

namespace {

void CheckText(const std::string& text) {
  if (text.size() < 3 || text.compare(0, 2, "AT") != 0 || text.back() != '\r') std::abort();
  if (text.find('\r') != text.size() - 1 || text.find('\n') != std::string::npos) std::abort();
}

template <typename T>
T Record(const std::string& bytes) {
  T rec{};
  std::memcpy(&rec, bytes.data(), std::min(bytes.size(), sizeof rec));
  return rec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ril;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = bytes.c_str();  // the driver hands parsers NUL-terminated text
  std::string blob;
  using Parser = uint32_t (*)(const std::string&, std::string&);
  const Parser parsers[] = {
      data::ParseContextList, data::ParseActivatedList, data::ParseContextCaps, data::ParseClassCaps,
      data::ParseSmsServiceCaps, data::ParseAttached, data::ParseRegistration, data::ParseClass,
      data::ParseSmsService, data::ParseAddress, csd::ParseHscsd, csd::ParseCallHscsd, csd::ParseBearer,
      csd::ParseRlp, csd::ParseCompression, csd::ParseErrorCorrection, csd::ParseCompressionCaps,
      csd::ParseErrorCorrectionCaps,
  };
  for (Parser parse : parsers) {
    if (parse(text, blob) == data::kOk && blob.size() > 64 * (text.size() + 8) + 600) std::abort();
  }
  // Every capability type's parser (types 1-34) on the same answer.
  for (uint32_t type = 1; type <= 34; ++type) {
    std::optional<caps::Query> query = caps::QueryOf(type);
    if (!query || !query->parse) std::abort();
    query->parse(text, blob);
  }
  for (const char* prefix : {"+CGQREQ: ", "+CGQMIN: "}) {
    if (data::ParseQosList(prefix, text, blob) == data::kOk && blob.size() % 32) std::abort();
    if (data::ParseQosCaps(prefix, text, blob) == data::kOk && blob.size() % 32) std::abort();
  }
  if (data::ParseAddress(text, blob) == data::kOk && (blob.size() < 2 || blob.size() > 520)) std::abort();

  if (card_reader::ParseApdu(text, blob) == data::kOk && blob.size() > text.size() / 2) std::abort();
  if (card_reader::ParseReaderStatus(text, blob) == data::kOk && blob.size() != 4) std::abort();
  if (std::optional<ccbs::HookedAnswer> hooked = ccbs::ParseHookedAnswer(text)) {
    if (hooked->text.empty() || hooked->text.back() != '\0' || hooked->text.size() > 1025) std::abort();
    if (hooked->status < 1 || hooked->status > 6) std::abort();
  }

  power_states::Location location;
  if (power_states::ParseLocation(text, location) != data::kOk && location.located) std::abort();
  power_states::PlmnListed(text, 26201);
  (void)power_states::RunningPush(text);

  std::string out;
  const auto* record = reinterpret_cast<const uint8_t*>(bytes.data());
  if (data::SetContextText(record, static_cast<uint32_t>(size), out) == data::kOk) {
    CheckText(out);
    if (out.find(';') != std::string::npos) std::abort();
  }
  if (data::AnswerText(record, static_cast<uint32_t>(size), out) == data::kOk) CheckText(out);
  if (card_reader::ApduText(record, static_cast<uint32_t>(size), out) == data::kOk) {
    CheckText(out);
    if (out.size() > 8 + 2 * card_reader::kApduArea + 1) std::abort();
  }
  if (data::SetQosText("+CGQREQ", Record<data::QosProfile>(bytes), out) == data::kOk) CheckText(out);
  if (csd::HscsdText(Record<csd::HscsdInfo>(bytes), out) == data::kOk) CheckText(out);
  if (csd::BearerText(Record<csd::BearerInfo>(bytes), out) == data::kOk) CheckText(out);
  if (csd::RlpText(Record<csd::RlpInfo>(bytes), out) == data::kOk) CheckText(out);
  if (csd::CompressionText(Record<csd::CompressionInfo>(bytes), out) == data::kOk) CheckText(out);
  if (csd::ErrorCorrectionText(Record<csd::ErrorCorrectionInfo>(bytes), out) == data::kOk) CheckText(out);
  return 0;
}
