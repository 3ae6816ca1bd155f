// \Windows\mm1lib.dll: the multimedia-message container. Reads and writes message body files as
// MIME multipart/related documents whose start part is the SMIL presentation. Part files are
// only ever written inside the directory the caller names, under a plain file name.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/codepage.h"
#include "platform/kernel/device.h"
#include "platform/kernel/exports.h"
#include "platform/mms/mime.h"
#include "platform/mms/mm1.h"

namespace {

using namespace platform::mms;

constexpr size_t kMaxParts = 4096;
// A fixed boundary is enough because AppendPart writes bodies as base64, whose alphabet has no
// "-", so no body line can look like a delimiter.
constexpr char kBoundary[] = "----=_mm1_part_boundary_7f3a";

// One body part, held in memory. type keeps the whole Content-Type text with its parameters, and
// content_id keeps its angle brackets. The wide copies are stored here because Mm1ExtractPart
// gives the caller bare pointers into them.
struct Part {
  std::string type;
  std::string content_id;
  std::string location;  // UTF-8, header words decoded
  std::string body;      // decoded
  // Texts handed out by extraction.
  std::u16string file_name_out, content_id_out, location_out;
};

// What a handle points to. The presentation is kept out of parts, so part indexes skip it; it is
// null when the message has none. Only ParseMessage fills headers, so a message from Mm1Create has
// none.
struct Message {
  std::vector<Part> parts;
  std::unique_ptr<Part> presentation;
  std::vector<std::pair<std::string, std::string>> headers;
  // Each entry has its own allocation, so the pointers handed out by mm1_header_string survive
  // growth of the vector.
  std::vector<std::unique_ptr<std::pair<std::string, Mm1EncodedString>>> strings;
};

std::u16string Wide(std::string_view utf8) {
  // MultiByteToWideChar treats a zero length as a failure, so the empty text returns early. The
  // first call below only measures; if it fails, the result is empty.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(std::max(n, 0)), u'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), reinterpret_cast<LPWSTR>(out.data()), n);
  }
  return out;
}

std::string Narrow(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<LPCWSTR>(text.data());
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
  return out;
}

// Header bytes in `charset` as UTF-8 (Latin-1 and unknown charsets widened byte by byte).
std::string HeaderUtf8(const HeaderText& text) {
  std::string charset;
  for (const char c : text.charset) charset.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (charset.empty() || charset == "utf-8" || charset == "utf_8" || charset == "us-ascii") return text.bytes;
  std::u16string wide;
  // The cast turns byte 0xE9 into U+00E9; without it a signed char would give U+FFE9. Narrow then
  // writes C3 A9.
  for (const char c : text.bytes) wide.push_back(static_cast<uint8_t>(c));
  return Narrow(wide);
}

bool ReadHostFile(std::u16string_view path, std::string* bytes) {
  const auto host = platform::Device::Current().MapPath(path);
  if (!host) return false;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteHostFile(std::u16string_view path, std::string_view bytes) {
  const auto host = platform::Device::Current().MapPath(path);
  if (!host) return false;
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // close flushes what is still buffered, so it has to come before the check. A failed open or
  // write also shows up in fail().
  out.close();
  return !out.fail();
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Header lines (unfolded) of `block`.
std::vector<std::pair<std::string, std::string>> ParseHeaders(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> headers;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t eol = block.find('\n', pos);
    if (eol == std::string_view::npos) eol = block.size();
    std::string_view line = block.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = eol + 1;
    if (line.empty()) continue;
    // A line that starts with a blank continues the header before it: "a/b;" followed by a tab and
    // "name=x" becomes "a/b; name=x". With no header before it, it is dropped.
    if (line.front() == ' ' || line.front() == '\t') {
      const size_t text = line.find_first_not_of(" \t");
      if (!headers.empty() && text != std::string_view::npos) {
        headers.back().second += " ";
        headers.back().second += std::string(line.substr(text));
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Names are stored in lower case and Header compares exactly, so callers of Header must pass
    // lower-case names.
    headers.emplace_back(Lower(line.substr(0, colon)), std::string(value));
  }
  return headers;
}

std::string Header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

// Splits `text` at its first empty line into headers and body.
void SplitEntity(std::string_view text, std::string_view* head, std::string_view* body) {
  size_t split = text.find("\r\n\r\n");
  size_t skip = 4;
  const size_t lf = text.find("\n\n");
  // The earlier empty line wins, so a file with bare LF headers is not split at a CR LF pair
  // further down in its body. Two bytes are then skipped instead of four.
  if (lf != std::string_view::npos && (split == std::string_view::npos || lf < split)) split = lf, skip = 2;
  if (split == std::string_view::npos) {
    *head = text;
    *body = {};
    return;
  }
  *head = text.substr(0, split);
  *body = text.substr(split + skip);
}

// Fills message from a whole file: top headers first, then the boundary, the raw extent of each
// part, and last the decoded parts. A false return can leave message half filled, which is why
// Mm1Open throws it away.
bool ParseMessage(std::string_view text, Message* message) {
  std::string_view head, body;
  SplitEntity(text, &head, &body);
  message->headers = ParseHeaders(head);
  const std::string content_type = Header(message->headers, "content-type");
  if (Lower(MimeParameter(content_type, {})).rfind("multipart/", 0) != 0) return false;
  const std::string boundary = MimeParameter(content_type, "boundary");
  if (boundary.empty()) return false;
  const std::string start = MimeParameter(content_type, "start");
  const std::string delimiter = "--" + boundary;
  // Parts lie between delimiter lines; a missing close ends the last part at the end of the file.
  std::vector<std::string_view> entities;
  // A delimiter counts only at the start of a line; text before the first one is ignored.
  size_t pos = body.rfind(delimiter, 0) == 0 ? 0 : body.find("\n" + delimiter);
  if (pos == std::string_view::npos) return false;
  // A match past position 0 points at the line break before the delimiter, so the + 1 steps over
  // it to reach the end of the delimiter line.
  pos = body.find('\n', pos + (pos == 0 ? 0 : 1));
  while (pos != std::string_view::npos) {
    const size_t content = pos + 1;
    size_t next = body.find("\n" + delimiter, content);
    size_t end = next == std::string_view::npos ? body.size() : next;
    // The line break before a delimiter belongs to the delimiter, so its CR goes too: "abc\r\n--b"
    // leaves "abc".
    if (end > content && body[end - 1] == '\r') --end;
    if (content <= end) entities.push_back(body.substr(content, end - content));
    if (entities.size() > kMaxParts) return false;
    if (next == std::string_view::npos) break;
    const size_t after = next + 1 + delimiter.size();
    // after is at most body.size(), since the delimiter matched in full, so compare cannot throw.
    // The closing "--" ends the scan, and what follows it is ignored.
    if (body.compare(after, 2, "--") == 0) break;
    pos = body.find('\n', after);
  }
  for (const auto entity : entities) {
    std::string_view part_head, part_body;
    SplitEntity(entity, &part_head, &part_body);
    const auto headers = ParseHeaders(part_head);
    Part part;
    part.type = Header(headers, "content-type");
    part.content_id = Header(headers, "content-id");
    part.location = HeaderUtf8(DecodeHeaderWords(Header(headers, "content-location")));
    if (part.location.empty()) part.location = HeaderUtf8(DecodeHeaderWords(MimeParameter(part.type, "name")));
    if (part.location.empty()) {
      part.location = HeaderUtf8(DecodeHeaderWords(MimeParameter(Header(headers, "content-disposition"), "filename")));
    }
    const std::string encoding = Lower(Header(headers, "content-transfer-encoding"));
    if (encoding == "base64") {
      part.body = Base64Decode(part_body);
    } else if (encoding == "quoted-printable") {
      part.body = QuotedPrintableDecode(part_body);
    } else {
      part.body = std::string(part_body);
    }
    // With a start parameter the ids are compared exactly, angle brackets included; without one
    // the SMIL type decides. Only the first match becomes the presentation, and later ones stay
    // ordinary parts.
    const bool is_start = !start.empty() ? part.content_id == start
                                         : Lower(MimeParameter(part.type, {})) == "application/smil";
    if (is_start && message->presentation == nullptr) {
      message->presentation = std::make_unique<Part>(std::move(part));
    } else {
      message->parts.push_back(std::move(part));
    }
  }
  return true;
}

// The plain file name of a part: the last path component of its location, else "part<n>".
std::u16string PartFileName(const Part& part, int index) {
  std::u16string name = Wide(part.location);
  // Both kinds of slash are cut: "..\x\a.jpg" and "img/a.jpg" both give "a.jpg".
  const size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string::npos) name.erase(0, cut + 1);
  // Names that are empty, "." or "..", or that hold a control character or one of : * ? " are
  // replaced: index 3 gives "part3".
  bool plain = !name.empty() && name != u"." && name != u"..";
  for (const char16_t c : name) plain = plain && c >= 0x20 && c != u':' && c != u'*' && c != u'?' && c != u'"';
  if (plain) return name;
  std::u16string fallback = u"part";
  for (const char c : std::to_string(index)) fallback.push_back(static_cast<char16_t>(c));
  return fallback;
}

// Adds the backslash only where it is missing, so "\Temp" and "\Temp\" give the same path; a null
// directory leaves the bare name.
std::u16string Joined(const char16_t* directory, std::u16string_view name) {
  std::u16string path(directory == nullptr ? u"" : directory);
  if (!path.empty() && path.back() != u'\\') path.push_back(u'\\');
  return path + std::u16string(name);
}

void AppendPart(std::string* out, const Part& part) {
  *out += "--";
  *out += kBoundary;
  *out += "\r\nContent-Type: " + part.type + "\r\n";
  if (!part.content_id.empty()) *out += "Content-ID: " + part.content_id + "\r\n";
  if (!part.location.empty()) *out += "Content-Location: " + EncodeHeaderWord(part.location) + "\r\n";
  *out += "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string encoded = Base64Encode(part.body);
  // Every chunk ends in CR LF, so the next delimiter starts a line. A body of 100 bytes gives 136
  // characters, written as lines of 76 and 60.
  for (size_t i = 0; i < encoded.size(); i += 76) *out += encoded.substr(i, 76) + "\r\n";
}

}  // namespace

extern "C" {

Mm1Handle Mm1Create() { return new Message; }

Mm1Handle Mm1Open(const char16_t* body_file) {
  if (body_file == nullptr) return nullptr;
  std::string text;
  if (!ReadHostFile(body_file, &text)) return nullptr;
  auto message = std::make_unique<Message>();
  if (!ParseMessage(text, message.get())) return nullptr;
  return message.release();
}

// Also ends the life of every text that Mm1ExtractPart and mm1_header_string handed out. A null
// handle is ignored.
void Mm1Close(Mm1Handle handle) { delete static_cast<Message*>(handle); }

int Mm1PartCount(Mm1Handle handle) {
  return handle == nullptr ? 0 : static_cast<int>(static_cast<Message*>(handle)->parts.size());
}

int Mm1WritePresentation(Mm1Handle handle, const char16_t* directory, const char16_t* name, int) {
  auto* message = static_cast<Message*>(handle);
  if (message == nullptr || message->presentation == nullptr || name == nullptr) return 0;
  // The caller's name goes through the same rules as a part's own, so "a\b.smil" is written as
  // "b.smil" and an unusable one as "part0".
  const std::u16string plain = PartFileName(Part{.location = Narrow(name)}, 0);
  return WriteHostFile(Joined(directory, plain), message->presentation->body) ? 1 : 0;
}

int Mm1ExtractPart(Mm1Handle handle, int index, Mm1PartRecord* record) {
  auto* message = static_cast<Message*>(handle);
  if (message == nullptr || record == nullptr || index < 0 || static_cast<size_t>(index) >= message->parts.size()) {
    return 0;
  }
  Part& part = message->parts[static_cast<size_t>(index)];
  part.file_name_out = PartFileName(part, index);
  // Written before the record is touched, so a failure leaves the caller's record unchanged.
  if (!WriteHostFile(Joined(record->directory, part.file_name_out), part.body)) return 0;
  part.content_id_out = Wide(part.content_id);
  part.location_out = Wide(part.location);
  record->mime_type = part.type.c_str();
  record->file_name = part.file_name_out.c_str();
  record->content_id = part.content_id_out.c_str();
  record->content_location = part.location_out.c_str();
  record->flags = 0;
  return 1;
}

int Mm1AddPart(Mm1Handle handle, const Mm1PartRecord* record) {
  auto* message = static_cast<Message*>(handle);
  if (message == nullptr || record == nullptr || record->file_name == nullptr || record->mime_type == nullptr) return 0;
  Part part;
  if (!ReadHostFile(Joined(record->directory, record->file_name), &part.body)) return 0;
  part.type = record->mime_type;
  part.location = Narrow(record->content_location != nullptr ? record->content_location : record->file_name);
  // Without an id, or with an empty one, the location serves: "a.jpg" gives "<a.jpg>".
  part.content_id = record->content_id != nullptr && *record->content_id != 0 ? Narrow(record->content_id)
                                                                              : "<" + part.location + ">";
  message->parts.push_back(std::move(part));
  return 1;
}

int Mm1AddPresentation(Mm1Handle handle, const char16_t* directory, const char16_t* name) {
  auto* message = static_cast<Message*>(handle);
  if (message == nullptr || name == nullptr) return 0;
  auto part = std::make_unique<Part>();
  if (!ReadHostFile(Joined(directory, name), &part->body)) return 0;
  part->type = "application/smil";
  // Has to equal the start value that Mm1Write puts in the header, as ParseMessage finds the
  // presentation by it.
  part->content_id = "<smil>";
  part->location = Narrow(name);
  message->presentation = std::move(part);
  return 1;
}

int Mm1Write(Mm1Handle handle, const char16_t* body_file) {
  auto* message = static_cast<Message*>(handle);
  if (message == nullptr || body_file == nullptr) return 0;
  std::string out = "MIME-Version: 1.0\r\nContent-Type: ";
  // Without a presentation there is no start part to name, so the type falls back to
  // multipart/mixed, which ParseMessage also accepts.
  out += message->presentation != nullptr ? "multipart/related; type=\"application/smil\"; start=\"<smil>\"; "
                                          : "multipart/mixed; ";
  out += "boundary=\"";
  out += kBoundary;
  out += "\"\r\n\r\n";
  if (message->presentation != nullptr) AppendPart(&out, *message->presentation);
  for (const auto& part : message->parts) AppendPart(&out, part);
  out += "--";
  out += kBoundary;
  out += "--\r\n";
  return WriteHostFile(body_file, out) ? 1 : 0;
}

int Mm1TypeParameter(const char* type, char* out, int out_bytes, const char* name) {
  if (type == nullptr || out == nullptr || out_bytes <= 0) return -1;
  const std::string value = MimeParameter(type, name == nullptr ? "" : name);
  // A value that does not fit is refused, not cut: "voice" needs 6 bytes with its null and returns
  // 5. An absent parameter is no error and returns 0 with an empty text.
  if (value.size() + 1 > static_cast<size_t>(out_bytes)) return -1;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return static_cast<int>(value.size());
}

int Mm1StringCharset(const Mm1EncodedString* s) { return s == nullptr ? 0 : s->charset; }
const char* Mm1StringBytes(const Mm1EncodedString* s) { return s == nullptr ? nullptr : s->bytes; }
int Mm1StringLength(const Mm1EncodedString* s) { return s == nullptr ? 0 : s->length; }

__attribute__((visibility("default"))) const Mm1EncodedString* mm1_header_string(Mm1Handle handle, const char* header) {
  auto* message = static_cast<Message*>(handle);
  if (message == nullptr || header == nullptr) return nullptr;
  const std::string value = Header(message->headers, Lower(header));
  if (value.empty()) return nullptr;
  const HeaderText text = DecodeHeaderWords(value);
  const std::string charset = Lower(text.charset);
  // US-ASCII stands for plain text and also for any charset not listed below.
  int32_t number = 3;
  if (charset == "utf-8" || charset == "utf_8") number = 106;
  if (charset == "iso-8859-1") number = 4;
  if (charset == "iso-10646-ucs-2" || charset == "utf-16le") number = 1000;
  auto entry = std::make_unique<std::pair<std::string, Mm1EncodedString>>(text.bytes, Mm1EncodedString{});
  // Filled in after the string has reached its final place: a short string keeps its characters
  // inside itself, so data() taken earlier would point at the wrong object.
  entry->second = Mm1EncodedString{number, entry->first.data(), static_cast<int32_t>(entry->first.size())};
  message->strings.push_back(std::move(entry));
  return &message->strings.back()->second;
}

__attribute__((visibility("default"))) int mm1_config_get_default(void* block) {
  if (block == nullptr) return 0;
  auto* bytes = static_cast<uint8_t*>(block);
  // Only these three words are written; the rest of the block keeps the caller's bytes. The block
  // must reach at least 1076 bytes, the last offset of 1072 plus 4.
  const uint32_t words[][2] = {{kMm1SendLimitOffset, 300 * 1024}, {kMm1ReceiveLimitOffset, 300 * 1024}, {kMm1LimitTypeOffset, 1}};
  for (const auto& [offset, value] : words) std::memcpy(bytes + offset, &value, sizeof value);
  return 1;
}

}  // extern "C"

// The two functions with lower-case names have no ordinal here; callers find them by the names in
// mm1.h, so default visibility must keep their symbols exported.
PHONE_EXPORT_ORDINALS({kMm1Create, "Mm1Create"}, {kMm1AddPresentation, "Mm1AddPresentation"},
                      {kMm1AddPart, "Mm1AddPart"}, {kMm1Write, "Mm1Write"}, {kMm1Open, "Mm1Open"},
                      {kMm1WritePresentation, "Mm1WritePresentation"}, {kMm1PartCount, "Mm1PartCount"},
                      {kMm1ExtractPart, "Mm1ExtractPart"}, {kMm1Close, "Mm1Close"},
                      {kMm1TypeParameter, "Mm1TypeParameter"}, {kMm1StringCharset, "Mm1StringCharset"},
                      {kMm1StringBytes, "Mm1StringBytes"}, {kMm1StringLength, "Mm1StringLength"})
