/*
 * Converts client records into AT command lines and modem report lines into binary records. Going
 * out, ServeDevSpecific has BuildRequest decode the record and queues the resulting text, with a
 * parser attached for the two queries that answer with text. Coming in, OnUnsolicited hands a line
 * to ParseReport, which finds a row of kReports by its prefix and lets that row's parser build the
 * record. A Request with empty text is a refusal, so the text must be tested before anything is
 * queued. No mutable state is kept between calls.
 */
#include "radio/ril/families/fax/fax.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/codepage.h"
#include "radio/ril/core/command.h"

namespace ril::fax {
namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;
// The bound is exclusive: a command line of 259 characters passes, one of 260 is refused.
constexpr size_t kCommandBuffer = 260;

// Copies the bytes because the offset need not be aligned. There is no bounds check, so the caller
// must first know that offset + 4 bytes are present.
uint32_t FaxWord(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

std::string FaxDword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// {264, text cut to 259 characters, NUL-filled}.
std::string TextRecord(std::string_view text) {
  std::string record = FaxDword(kTextRecordSize);
  // 264 less the 4-byte size word and one byte for the terminator leaves 259, so the resize below
  // adds at least one NUL.
  record.append(text.substr(0, kTextRecordSize - 5));
  record.resize(kTextRecordSize, '\0');
  return record;
}

std::string_view AfterLineBreak(std::string_view text) {
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  return text;
}

std::string_view FirstLine(std::string_view text) {
  text = AfterLineBreak(text);
  return text.substr(0, text.find_first_of("\r\n"));
}

// Code 72's identifier: the UTF-16 characters up to the terminator (at most 260) in the device's
// ANSI code page. The text goes between quotes of the command line, and an AT string has no
// escape: a quote or a control character is refused, and so is an identifier the command buffer
// cannot hold whole.
std::optional<std::string> LocalId(const uint8_t* in) {
  std::u16string wide;
  for (size_t i = 0; i < kLocalIdChars; ++i) {
    char16_t c;
    std::memcpy(&c, in + 4 + 2 * i, 2);
    // The terminator has to be tested before the control characters, since 0 is below 0x20 and
    // would otherwise refuse each identifier shorter than 260.
    if (c == 0) break;
    if (c < 0x20 || c == u'"' || c == 0x7F) return std::nullopt;
    wide.push_back(c);
  }
  // WideCharToMultiByte fails on a length of 0, so an empty identifier returns here instead of
  // being taken for a failed conversion.
  if (wide.empty()) return std::string();
  char ansi[kLocalIdChars * 2];
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi, sizeof ansi, nullptr,
                              nullptr);
  if (n <= 0) return std::nullopt;
  return std::string(ansi, static_cast<size_t>(n));
}

bool Decimal(std::string_view& p, uint32_t& value) {
  size_t n = 0;
  uint64_t v = 0;
  while (n < p.size() && p[n] >= '0' && p[n] <= '9' && n < 10) v = v * 10 + static_cast<uint32_t>(p[n++] - '0');
  // Refuses no digit, an eleventh digit, or a value past 32 bits: 4294967296 has ten digits and is
  // caught by the 64-bit sum. Leading zeros count as digits. On refusal p and value stay as they
  // were.
  if (n == 0 || (n < p.size() && p[n] >= '0' && p[n] <= '9') || v > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(v);
  p.remove_prefix(n);
  return true;
}

// `count` decimal numbers separated by commas, nothing after the last: {size, mask, values}.
std::optional<std::string> Numbers(std::string_view p, uint32_t size, uint32_t mask, size_t count) {
  // The caller must keep size, mask and count in step: nine values give 8 + 9 * 4 = 44 bytes and
  // nine mask bits, 0x1FF.
  std::string record = FaxDword(size) + FaxDword(mask);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (p.empty() || p.front() != ',') return std::nullopt;
      p.remove_prefix(1);
    }
    uint32_t v = 0;
    if (!Decimal(p, v)) return std::nullopt;
    record += FaxDword(v);
  }
  if (!p.empty()) return std::nullopt;
  return record;
}

std::optional<std::string> QuotedId(std::string_view p) {
  if (p.empty() || p.front() != '"') return std::nullopt;
  size_t close = p.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return TextRecord(p.substr(1, close - 1));
}

std::optional<std::string> HexStatus(std::string_view p) {
  // Eight digits fill 32 bits, so the shift below cannot push a digit out. "4A" becomes 4 << 4 |
  // 10 = 0x4A.
  if (p.empty() || p.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : p) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return FaxDword(v);
}

struct ReportRow {
  const char* prefix;
  uint32_t code;
  std::optional<std::string> (*parse)(std::string_view rest);
};

// Searched from the top by prefix. Each prefix is five characters long and distinct, so at most
// one row matches and the order does not matter.
const ReportRow kReports[] = {
    {"+FCI:", kNotifyCalledId, QuotedId},
    {"+FIS:", kNotifySessionParams, [](std::string_view p) { return Numbers(p, kSessionRecordSize, 0x1FF, 9); }},
    {"+FCS:", kNotifySessionResults, [](std::string_view p) { return Numbers(p, kSessionRecordSize, 0x1FF, 9); }},
    {"+FHS:", kNotifyHangup, HexStatus},
    {"+FET:", kNotifyPostPage,
     [](std::string_view p) -> std::optional<std::string> {
       uint32_t v = 0;
       if (!Decimal(p, v) || !p.empty()) return std::nullopt;
       return FaxDword(v);
     }},
    {"+FPS:", kNotifyPageStatus, [](std::string_view p) { return Numbers(p, kPageRecordSize, 0x1F, 5); }},
    {"+FTI:", kNotifyTransmitId, QuotedId},
    {"+FPI:", kNotifyPollingId, QuotedId},
};

}  // namespace

// Mask 0x105 with the values 1 to 9 has bits 0, 2 and 8 set and gives "1,,3,,,,,,9".
std::string ParameterList(uint32_t mask, const uint32_t* values, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (mask & (1u << i)) text += std::to_string(values[i]);
    if (i + 1 < n) text += ',';
  }
  return text;
}

std::optional<Request> BuildRequest(const uint8_t* in, uint32_t in_size) {
  if (!in || in_size < 4) return std::nullopt;
  const uint32_t code = FaxWord(in, 0);
  if (code < kFirstCode || code > kLastCode) return std::nullopt;
  Request r;
  auto need = [&](uint32_t size) {
    if (in_size >= size) return true;
    r.refusal = kEFail;
    return false;
  };
  auto with_value = [&](const char* prefix) {
    if (need(8)) r.text = prefix + std::to_string(FaxWord(in, 4)) + "\r";
  };
  auto with_list = [&](const char* prefix, size_t n) {
    // Nine is the largest n passed below; a longer list needs a larger array. The record must
    // carry all n values, even those whose mask bit is clear.
    uint32_t values[9];
    if (!need(static_cast<uint32_t>(8 + 4 * n))) return;
    for (size_t i = 0; i < n; ++i) values[i] = FaxWord(in, 8 + 4 * i);
    r.text = std::string("AT") + prefix + ParameterList(FaxWord(in, 4), values, n) + "\r";
  };
  switch (code) {
    case 60: r.text = "AT+FCLASS=?\r"; r.text_result = true; break;
    case 61: {
      static const char* const kClasses[] = {"AT+FCLASS=0\r", "AT+FCLASS=1\r", "AT+FCLASS=2.0\r", "AT+FCLASS=8\r"};
      if (!need(8)) break;
      uint32_t c = FaxWord(in, 4);
      if (c > 3) {
        r.refusal = kEFail;
        break;
      }
      r.text = kClasses[c];
      break;
    }
    case 62: r.text = "AT+FCC=?\r"; r.text_result = true; break;
    case 63: with_list("+FCC=", 9); break;
    case 64: r.text = "AT+FDR\r"; r.phase = true; break;
    case 65: r.text = "AT+FDT\r"; r.phase = true; break;
    case 66: r.text = "ATH0\r"; break;
    case 67: with_value("ATS7="); break;
    case 68: with_value("ATS10="); break;
    case 69: with_list("+FNR=", 4); break;
    case 70: with_value("AT+FCR="); break;
    case 71: with_value("AT+FBO="); break;
    case 72: {
      if (!need(4 + 2 * kLocalIdChars)) break;
      std::optional<std::string> id = LocalId(in);
      std::string text = id ? "AT+FLI=\"" + *id + "\"\r" : std::string();
      // The quotes and command add 10 characters, so 249 converted bytes make 259 and pass, while
      // 250 make 260 and are refused. The length counted is that after conversion, not the UTF-16
      // one.
      if (!id || text.size() >= kCommandBuffer) {
        r.refusal = kEInvalidArg;
        break;
      }
      r.text = std::move(text);
      break;
    }
    case 73: with_list("+FIS=", 9); break;
    case 74: with_value("AT+FTS="); break;
    case 75: with_value("AT+FRS="); break;
    case 76: with_value("AT+FTM="); r.phase = true; break;
    case 77: with_value("AT+FRM="); r.phase = true; break;
    case 78: with_value("AT+FTH="); r.phase = true; break;
    case 79: with_value("AT+FRH="); r.phase = true; break;
  }
  // Codes 76 to 79 set phase even when with_value found the record too short, so a refusal has its
  // flags cleared here.
  if (r.text.empty()) r.phase = r.text_result = false;
  return r;
}

uint32_t ParseClasses(std::string_view answer, std::string& blob) {
  blob.clear();
  std::string_view line = FirstLine(answer);
  if (line.empty()) return kEFail;
  blob = TextRecord(line);
  return kOk;
}

uint32_t ParseCapabilities(std::string_view answer, std::string& blob) {
  blob.clear();
  std::string_view line = FirstLine(answer);
  if (line.substr(0, 5) != "+FCC:") return kEFail;
  line.remove_prefix(5);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  blob = TextRecord(line);
  return kOk;
}

std::optional<Report> ParseReport(std::string_view line) {
  line = FirstLine(line);
  for (const ReportRow& row : kReports) {
    size_t n = std::strlen(row.prefix);
    if (line.substr(0, n) != row.prefix) continue;
    std::string_view rest = line.substr(n);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::optional<std::string> record = row.parse(rest);
    if (!record) return std::nullopt;
    return Report{row.code, std::move(*record)};
  }
  return std::nullopt;
}

}  // namespace ril::fax

namespace ril {

uint32_t FaxFamily::ServeDevSpecific(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t,
                                     const uint8_t* in, uint32_t in_size) {
  std::optional<fax::Request> request = fax::BuildRequest(in, in_size);
  if (!request) return 0x80004001;
  if (request->text.empty()) return request->refusal;
  ResponseParser parse;
  if (request->text_result) {
    // Captured as a copy because the parser can run after this function has returned, when request
    // no longer exists.
    bool classes = request->text == "AT+FCLASS=?\r";
    parse = [classes](const std::string& answer, std::string& blob) {
      return classes ? fax::ParseClasses(answer, blob) : fax::ParseCapabilities(answer, blob);
    };
  }
  uint32_t id = 0;
  bool queued = request->phase
                    ? context.QueueCmdWithTimeout(handle, request->text, kOptFaxPhase, fax::kApiDevSpecific,
                                                  std::move(parse), std::nullopt, fax::kPhaseTimeoutMs, id)
                    : context.QueueCmd(handle, request->text, 0, fax::kApiDevSpecific, std::move(parse), std::nullopt, id);
  return queued ? id : 0x80004005;
}

void FaxFamily::OnUnsolicited(FamilyContext& context, Response& result) {
  // The core hands a fax report on as an unsolicited result without a notification of its own.
  if (result.code != 0 || !result.no_broadcast) return;
  std::string_view line = result.text;
  while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.remove_prefix(1);
  // Other unsolicited lines leave silently here, which keeps the trace below for lines that start
  // like a fax report.
  if (line.substr(0, 2) != "+F") return;
  std::optional<fax::Report> report = fax::ParseReport(line);
  if (!report) {
    // Recognised as a fax report but not whole: it reaches no client.
    context.Trace("<RIL>Fax report dropped: it does not parse\r\n");
    return;
  }
  result.code = report->code;
  result.data = std::move(report->record);
  // Cleared only once code and data are filled in; a dropped report keeps the flag and its code of
  // 0.
  result.no_broadcast = false;
}

}  // namespace ril
