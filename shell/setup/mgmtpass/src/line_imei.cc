// The IMEI as the telephony line API gives it: the serial number of the "Cellular Line" device.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/tapi/tapi.h"
#include "shell/setup/mgmtpass.h"
#include "shell/setup/setup.h"

namespace shell::setup {
namespace {

bool LineCall(const char* call, LONG rc) {
  if (rc == 0) return true;
  char line[96];
  std::snprintf(line, sizeof line, "[Mgmtpass][err]%s failed, err=[0x%x]", call, static_cast<unsigned>(rc));
  DebugLine(line);
  return false;
}

// The serial number of the open line; nullopt when the line gives none.
std::optional<std::string> SerialOf(platform::HLINE line) {
  std::vector<uint8_t> buffer(sizeof(platform::LINEGENERALINFO));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto* info = reinterpret_cast<platform::LINEGENERALINFO*>(buffer.data());
    info->dwTotalSize = static_cast<DWORD>(buffer.size());
    if (!LineCall("lineGetGeneralInfo", platform::lineGetGeneralInfo(line, info))) return std::nullopt;
    if (info->dwNeededSize > info->dwTotalSize) {
      buffer.assign(info->dwNeededSize, 0);
      continue;
    }
    const DWORD size = info->dwSerialNumberSize, offset = info->dwSerialNumberOffset;
    if (size < 2 || offset < sizeof(platform::LINEGENERALINFO) || offset > buffer.size() ||
        size > buffer.size() - offset) {
      return std::nullopt;
    }
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), buffer.data() + offset, text.size() * 2);
    text = text.substr(0, text.find(u'\0'));
    std::string ascii;
    for (char16_t c : text) ascii += c < 0x80 ? static_cast<char>(c) : '?';
    return ascii;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadLineImei() {
  platform::HLINEAPP app = nullptr;
  DWORD devices = 0, version = platform::kTapiVersion20;
  if (!LineCall("lineInitializeEx",
                platform::lineInitializeEx(&app, nullptr, nullptr, u"AnswerCall", &devices, &version, nullptr))) {
    return std::nullopt;
  }
  std::optional<std::string> imei;
  for (DWORD device = 0; device < devices && !imei; ++device) {
    DWORD negotiated = 0;
    platform::LINEEXTENSIONID extension{};
    if (platform::lineNegotiateAPIVersion(app, device, platform::kTapiVersion10, platform::kTapiVersion20,
                                          &negotiated, &extension) != 0) {
      continue;
    }
    std::vector<uint8_t> caps_buffer(sizeof(platform::LINEDEVCAPS) + 256);
    auto* caps = reinterpret_cast<platform::LINEDEVCAPS*>(caps_buffer.data());
    caps->dwTotalSize = static_cast<DWORD>(caps_buffer.size());
    if (platform::lineGetDevCaps(app, device, negotiated, 0, caps) != 0 || caps->dwLineNameSize < 2 ||
        caps->dwLineNameOffset > caps_buffer.size() || caps->dwLineNameSize > caps_buffer.size() - caps->dwLineNameOffset) {
      continue;
    }
    std::u16string name(caps->dwLineNameSize / 2, u'\0');
    std::memcpy(name.data(), caps_buffer.data() + caps->dwLineNameOffset, name.size() * 2);
    if (name.substr(0, name.find(u'\0')) != platform::kCellularLineName) continue;
    platform::HLINE line = nullptr;
    if (!LineCall("lineOpen", platform::lineOpen(app, device, &line, negotiated, 0, 0, platform::LINECALLPRIVILEGE_NONE,
                                                 platform::LINEMEDIAMODE_INTERACTIVEVOICE, nullptr))) {
      break;
    }
    imei = SerialOf(line);
    platform::lineClose(line);
  }
  platform::lineShutdown(app);
  return imei;
}

}  // namespace shell::setup
