#include "radio/ril/families/data/parse.h"

#include <cstdio>
#include <cstring>

#include "radio/ril/core/parse.h"

namespace ril::data {
namespace {

struct ProtocolRow {
  const char* text;
  uint32_t flag;
};
// Sorted by text: parsers search it by halves, builders from the start.
constexpr ProtocolRow kProtocols[] = {{"IP", 0x2}, {"OSPIH", 0x4}, {"PPP", 0x8}, {"X25", 0x1}};

uint32_t ProtocolFlag(const std::string& text) {
  size_t low = 0, high = std::size(kProtocols);
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const int c = std::strcmp(text.c_str(), kProtocols[mid].text);
    if (c == 0) return kProtocols[mid].flag;
    if (c < 0) high = mid;
    else low = mid + 1;
  }
  return 0;
}

const char* ProtocolText(uint32_t flag) {
  for (const ProtocolRow& row : kProtocols) {
    if (row.flag == flag) return row.text;
  }
  return nullptr;
}

// d_comp and h_comp: 0 -> 0x1 (off), 1 -> 0x2 (on).
std::optional<uint32_t> CompressionValue(uint32_t flag) {
  if (flag == 0x1) return 0;
  if (flag == 0x2) return 1;
  return std::nullopt;
}

void CopyWide(char16_t (&field)[64], const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), std::size(field) - 1);
  for (size_t i = 0; i < n; ++i) field[i] = static_cast<unsigned char>(text[i]);
}

// Reads one context line after its prefix; stops at the first field that does not parse.
void ParseContextFields(Cursor& p, GprsContext& rec, std::string& parameters) {
  uint32_t value = 0;
  std::string s;
  if (!ParseUIntValue(p, true, value, p)) return;
  rec.context_id = value;
  rec.params |= kContextId;
  if (!MatchStringBeginning(p, ",", p) || !ParseQuotedString(p, s, 260, p)) return;
  if (uint32_t flag = ProtocolFlag(s)) {
    rec.protocol = flag;
    rec.params |= kProtocol;
  }
  if (!MatchStringBeginning(p, ",", p) || !ParseQuotedString(p, s, 260, p)) return;
  CopyWide(rec.access_point, s);
  rec.params |= kAccessPoint;
  if (!MatchStringBeginning(p, ",", p) || !ParseQuotedString(p, s, 260, p)) return;
  CopyWide(rec.address, s);
  rec.params |= kAddress;
  if (!MatchStringBeginning(p, ",", p) || !ParseUIntAndVerifyBelow(p, true, 2, value, p)) return;
  rec.data_compression = value == 0 ? 0x1 : 0x2;
  rec.params |= kDataCompression;
  if (!MatchStringBeginning(p, ",", p) || !ParseUIntAndVerifyBelow(p, true, 2, value, p)) return;
  rec.header_compression = value == 0 ? 0x1 : 0x2;
  rec.params |= kHeaderCompression;
  if (!MatchStringBeginning(p, ",", p)) return;
  const char* end = std::strstr(p, "\r\n");
  if (!end) return;
  parameters.assign(p, static_cast<size_t>(end - p));
  rec.parameter_length = static_cast<uint32_t>(parameters.size() + 1);
  rec.params |= kParameters;
  p = end;
}

bool Allowed(char16_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The first 63 characters of a fixed text field, keeping only letters, digits, '.' and '-'.
std::string Filtered(const char16_t (&field)[64]) {
  std::string out;
  for (size_t i = 0; i < 63 && field[i]; ++i) {
    if (Allowed(field[i])) out.push_back(static_cast<char>(field[i]));
  }
  return out;
}

}  // namespace

uint32_t ParseContextList(const std::string& text, std::string& blob) {
  blob.clear();
  Cursor p = text.c_str();
  while (true) {
    SkipRspPrefix(p, p);
    if (!MatchStringBeginning(p, "+CGDCONT: ", p)) break;
    GprsContext rec{};
    std::string parameters;
    ParseContextFields(p, rec, parameters);
    // A line that stopped early keeps what it has; every line needs its end.
    if (!MatchRspPostfix(p, p) && !FindRspPostfix(p, p)) {
      blob.clear();
      return kEFail;
    }
    rec.size = (284 + rec.parameter_length + 3) & ~3u;
    std::string bytes(rec.size, '\0');
    std::memcpy(bytes.data(), &rec, sizeof rec);
    if (rec.params & kParameters) std::memcpy(bytes.data() + sizeof rec, parameters.data(), parameters.size());
    blob += bytes;
  }
  return kOk;
}

uint32_t ParseActivatedList(const std::string& text, std::string& blob) {
  blob.clear();
  Cursor p = text.c_str();
  while (true) {
    SkipRspPrefix(p, p);
    if (!MatchStringBeginning(p, "+CGACT: ", p)) break;
    GprsActivated rec{16, 0, 0, 0};
    uint32_t id = 0, state = 0;
    Cursor q = p;
    if (ParseUIntValue(q, true, id, q) && MatchStringBeginning(q, ",", q) && ParseUIntValue(q, true, state, q) &&
        MatchRspPostfix(q, q)) {
      rec.context_id = id;
      rec.activated = state;
      p = q;
    } else if (!FindRspPostfix(p, p)) {
      blob.clear();
      return kEFail;
    }
    blob.append(reinterpret_cast<const char*>(&rec), sizeof rec);
  }
  return kOk;
}

uint32_t SetContextText(const uint8_t* record, uint32_t size, std::string& text) {
  if (!record || size < sizeof(GprsContext)) return kEInvalidArg;
  GprsContext rec;
  std::memcpy(&rec, record, sizeof rec);
  char head[32];
  std::snprintf(head, sizeof head, "AT+CGDCONT=%u,", rec.context_id);
  text = head;
  if (rec.params & kProtocol) {
    const char* protocol = ProtocolText(rec.protocol);
    if (!protocol) return kEInvalidArg;
    text += std::string("\"") + protocol + "\"";
  }
  text += ",";
  if (rec.params & kAccessPoint) text += "\"" + Filtered(rec.access_point) + "\"";
  text += ",";
  if (rec.params & kAddress) text += "\"" + Filtered(rec.address) + "\"";
  text += ",";
  if (rec.params & kDataCompression) {
    const std::optional<uint32_t> v = CompressionValue(rec.data_compression);
    if (!v) return kEInvalidArg;
    text += std::to_string(*v);
  }
  text += ",";
  if (rec.params & kHeaderCompression) {
    const std::optional<uint32_t> v = CompressionValue(rec.header_compression);
    if (!v) return kEInvalidArg;
    text += std::to_string(*v);
  }
  if (rec.params & kParameters) {
    // The text must end inside the record and the length it names, and it goes into the command
    // line: printable characters only and no ';', so that it cannot add commands of its own.
    const size_t room = std::min<size_t>(rec.parameter_length, size - sizeof rec);
    const auto* parameters = reinterpret_cast<const char*>(record + sizeof rec);
    const size_t n = strnlen(parameters, room);
    if (n == room) return kEInvalidArg;
    for (size_t i = 0; i < n; ++i) {
      if (parameters[i] < 0x20 || parameters[i] > 0x7E || parameters[i] == ';') return kEInvalidArg;
    }
    text += "," + std::string(parameters, n);
  }
  text += "\r";
  return kOk;
}

}  // namespace ril::data
