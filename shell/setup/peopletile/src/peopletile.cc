/*
 * Turns the bytes of a list file into registry entries, one per line that a look-up recognises.
 * RunPeopletile loads the whole file, ReadPeopleList decodes and splits it, the caller's finder is
 * asked for each line in file order, and WriteFavourite stores each hit under the next index.
 * Lines keep their line end all the way, so the finder and the PHONE value both see it. Keys left
 * by an earlier, longer run are not removed.
 */
#include "shell/setup/peopletile.h"

#include <fstream>
#include <sstream>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "shell/setup/setup.h"

namespace shell::setup {
namespace {

std::u16string Decode(std::string_view bytes) {
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // An odd last byte has no partner and is dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return text;
  }
  return platform::ToUtf16(bytes);
}

}  // namespace

std::vector<std::u16string> ReadPeopleList(std::string_view bytes) {
  const std::u16string text = Decode(bytes);
  std::vector<std::u16string> lines;
  std::u16string read;
  auto finish = [&] {
    if (!read.empty()) lines.push_back(read);
    read.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    read.push_back(c);
    // The size is tested after the push, so a full read ends at 259 characters and the rest of the
    // line starts a new one. A dropped CR takes no room.
    if (c == u'\n' || read.size() == kPeopleLineChars - 1) finish();
  }
  finish();
  // A NUL ends what a read gives.
  for (auto& line : lines) line = line.substr(0, line.find(u'\0'));
  // A read that began with a NUL becomes empty only through the cut above, after finish() had
  // already accepted it.
  std::erase_if(lines, [](const std::u16string& line) { return line.empty(); });
  return lines;
}

bool WriteFavourite(int index, const FavouritePerson& person) {
  const std::u16string name = std::u16string(kFavouritesKey) + u"\\" + platform::ToUtf16(std::to_string(index));
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) !=
      ERROR_SUCCESS) {
    return false;
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::u16string phone = person.phone.substr(0, kPhoneChars - 1);
  RegSetValueEx(key, u"OID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&person.oid), sizeof(DWORD));
  RegFlushKey(key);
  RegSetValueEx(key, u"PHONE", 0, REG_SZ, reinterpret_cast<const BYTE*>(phone.data()),
                static_cast<DWORD>(phone.size() * 2));
  RegFlushKey(key);
  RegSetValueEx(key, u"PHONETYPE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&person.property), sizeof(DWORD));
  RegFlushKey(key);
  // The order is that of SYSTEMTIME's own fields, the day of the week before the day.
  const WORD time[8] = {now.wYear, now.wMonth, now.wDayOfWeek, now.wDay, now.wHour, now.wMinute, now.wSecond,
                        now.wMilliseconds};
  RegSetValueEx(key, u"LastUpdate", 0, REG_BINARY, reinterpret_cast<const BYTE*>(time), sizeof time);
  RegFlushKey(key);
  RegCloseKey(key);
  return true;
}

int RunPeopletile(const std::u16string& list, const ContactFinder& find) {
  const auto host = platform::Device::Current().MapPath(list);
  if (!host) return 0;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return 0;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  int index = 0;
  for (const auto& line : ReadPeopleList(bytes.str())) {
    const std::optional<FoundContact> found = find ? find(line) : std::nullopt;
    if (!found) continue;
    if (!WriteFavourite(index, {line, found->oid, found->property})) {
      DebugLine("Peopletile: the key of favourite " + std::to_string(index) + " cannot be created.");
    }
    // Moves on even when the key could not be created, so later contacts keep their place among
    // those found.
    ++index;
  }
  return 0;
}

}  // namespace shell::setup
