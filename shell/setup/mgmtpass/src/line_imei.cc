// The IMEI as the telephony line API gives it: the serial number of the "Cellular Line" device.
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/tapi/tapi.h"
#include "shell/setup/mgmtpass.h"
#include "shell/setup/setup.h"

namespace shell::setup {
namespace {

// Zero is success for the calls made here. TAPI error codes are negative, and the cast prints them
// in the usual 0x8... form.
bool LineCall(const char* call, LONG rc) {
  if (rc == 0) return true;
  char line[96];
  std::snprintf(line, sizeof line, "[Mgmtpass][err]%s failed, err=[0x%x]", call, static_cast<unsigned>(rc));
  DebugLine(line);
  return false;
}

// A record of the size protocol: asked with its fixed part first, then again with the size the
// first answer needs. Empty when a call fails or the second answer still does not fit.
template <typename Record, typename Ask>
std::vector<uint8_t> AskSized(const char* call, Ask ask) {
  std::vector<uint8_t> buffer(sizeof(Record));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* record = reinterpret_cast<Record*>(buffer.data());
    // The callee reads this field to learn how much it may fill, so it is set on both attempts;
    // the resize below zeroes it.
    record->dwTotalSize = static_cast<DWORD>(buffer.size());
    if (!LineCall(call, ask(record))) return {};
    // If the fixed part is 300 bytes and 420 are needed, the first answer fails this test and the
    // second call gets a 420-byte buffer.
    if (record->dwNeededSize <= record->dwTotalSize) return buffer;
    // This may move the storage, which is why `record` is taken anew at the top of the loop.
    buffer.assign(record->dwNeededSize, 0);
  }
  return {};
}

// The UTF-16 text at `offset` of `record` (without its terminator); nullopt when it lies outside.
std::optional<std::u16string> TextAt(const std::vector<uint8_t>& record, DWORD size, DWORD offset) {
  // Size and offset count bytes. Subtracting instead of adding keeps a huge offset from wrapping:
  // in a 400-byte record, offset 380 with size 30 is refused because only 20 bytes remain.
  if (size < 2 || offset > record.size() || size > record.size() - offset) return std::nullopt;
  std::u16string text(size / 2, u'\0');
  // Copying avoids reading UTF-16 units through a pointer that may be misaligned, as the offset
  // can be odd.
  std::memcpy(text.data(), record.data() + offset, text.size() * 2);
  return text.substr(0, text.find(u'\0'));
}

bool IsCellularLine(platform::HLINEAPP app, DWORD device, DWORD version) {
  const auto caps = AskSized<platform::LINEDEVCAPS>(
      "lineGetDevCaps", [&](platform::LINEDEVCAPS* c) { return platform::lineGetDevCaps(app, device, version, 0, c); });
  if (caps.empty()) return false;
  const auto* c = reinterpret_cast<const platform::LINEDEVCAPS*>(caps.data());
  // A name outside the record is nullopt, which compares unequal, so such a device is passed over.
  // The match is exact, including case.
  return TextAt(caps, c->dwLineNameSize, c->dwLineNameOffset) == std::u16string(platform::kCellularLineName);
}

std::optional<std::string> SerialOf(platform::HLINE line) {
  const auto info = AskSized<platform::LINEGENERALINFO>(
      "lineGetGeneralInfo", [&](platform::LINEGENERALINFO* i) { return platform::lineGetGeneralInfo(line, i); });
  if (info.empty()) return std::nullopt;
  const auto* i = reinterpret_cast<const platform::LINEGENERALINFO*>(info.data());
  const auto serial = TextAt(info, i->dwSerialNumberSize, i->dwSerialNumberOffset);
  if (!serial) return std::nullopt;
  std::string ascii;
  // Other characters become '?', which ValidImei later refuses when it falls within the first 15
  // characters.
  for (char16_t c : *serial) ascii += c < 0x80 ? static_cast<char>(c) : '?';
  return ascii;
}

}  // namespace

// Walks the line devices up to the first cellular one and returns its serial number unchecked; the
// digits are judged later, in DerivePassword.
std::optional<std::string> ReadLineImei() {
  platform::HLINEAPP app = nullptr;
  DWORD devices = 0, version = platform::kTapiVersion20;
  if (!LineCall("lineInitializeEx",
                platform::lineInitializeEx(&app, nullptr, nullptr, u"AnswerCall", &devices, &version, nullptr))) {
    return std::nullopt;
  }
  std::optional<std::string> imei;
  bool found = false;
  for (DWORD device = 0; device < devices && !found; ++device) {
    DWORD negotiated = 0;
    platform::LINEEXTENSIONID extension{};
    // The version agreed for this device is passed on to the capability query and to lineOpen. A
    // device that agrees on none is skipped without a log line.
    if (platform::lineNegotiateAPIVersion(app, device, platform::kTapiVersion10, platform::kTapiVersion20,
                                          &negotiated, &extension) != 0 ||
        !IsCellularLine(app, device, negotiated)) {
      continue;
    }
    // Set before the line is opened, so a failing lineOpen ends the search and isn't reported as a
    // missing device too.
    found = true;
    platform::HLINE line = nullptr;
    if (LineCall("lineOpen", platform::lineOpen(app, device, &line, negotiated, 0, 0, platform::LINECALLPRIVILEGE_NONE,
                                                platform::LINEMEDIAMODE_INTERACTIVEVOICE, nullptr))) {
      // lineGetGeneralInfo needs the open handle, so the serial is read before lineClose.
      imei = SerialOf(line);
      platform::lineClose(line);
    }
  }
  if (!found) DebugLine("[Mgmtpass][err]No line device named Cellular Line.");
  platform::lineShutdown(app);
  return imei;
}

}  // namespace shell::setup
