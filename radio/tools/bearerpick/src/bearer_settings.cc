/*
 * Fills the CSD line type page from the registry and writes the user's choice back. OpenPage
 * builds the rate list from the machine key or the built-in table, then looks the stored speed up
 * in it to find the selection; ApplyPage later takes positions in that same LinePage and turns
 * them back into stored values. The readers return nullopt for anything unreadable, which is what
 * makes OpenPage fall back or write a default. Nothing is kept here between calls, so the caller
 * holds the page from opening to Apply.
 */
#include "radio/tools/bearerpick/bearer_settings.h"

#include "platform/kernel/text.h"
#include "radio/ril/families/registry/values.h"

namespace bearerpick {
namespace {

std::u16string Wide(std::string_view text) { return platform::ToUtf16(text); }

struct BuiltIn {
  uint32_t value;
  const char16_t* text;
};
// The first entry's 7 is also the speed OpenPage writes when none is stored, so the untouched
// selection 0 agrees with the registry. Reordering the table would break that.
constexpr BuiltIn kBuiltInRates[] = {{7, u"9600 bps(v.32)"}, {71, u"9600 bps(v.110)"}, {12, u"9600 bps(v.34)"}};

}  // namespace

std::optional<DWORD> ReadDword(HKEY root, const std::u16string& key, const std::u16string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  // `size` goes in as the room in `value` and comes back as the bytes read, so a longer value
  // fails the query instead of overrunning it.
  DWORD type = 0, value = 0, size = sizeof value;
  const LONG r = RegQueryValueEx(k, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != 4) return std::nullopt;
  return value;
}

std::optional<std::u16string> ReadString(HKEY root, const std::u16string& key, const std::u16string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  std::vector<char16_t> text;
  LONG r = RegQueryValueEx(k, name.c_str(), nullptr, &type, nullptr, &size);
  if (r == ERROR_SUCCESS && type == REG_SZ) {
    // One extra character, already zero, ends text that was stored without a terminator: 10 bytes
    // give 5 + 1 characters.
    text.assign(size / sizeof(char16_t) + 1, u'\0');
    size = static_cast<DWORD>(text.size() * sizeof(char16_t));
    r = RegQueryValueEx(k, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
  }
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The size read may count the terminator or characters after it, so the text stops at the first
  // zero.
  std::u16string out(text.data(), std::min<size_t>(size / sizeof(char16_t), text.size()));
  if (const size_t end = out.find(u'\0'); end != std::u16string::npos) out.resize(end);
  // Descriptions longer than the list's field are cut.
  if (out.size() > kMaxDescription) out.resize(kMaxDescription);
  return out;
}

bool WriteUserDword(const std::u16string& key, const std::u16string& name, DWORD value) {
  HKEY k = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueEx(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) == ERROR_SUCCESS;
  RegFlushKey(k);
  RegCloseKey(k);
  return ok;
}

std::u16string ExtendKey() { return Wide(ril::registry::kKeyExtend); }

LinePage OpenPage() {
  LinePage page;
  const std::u16string list_key = kRateListKey;
  if (auto total = ReadDword(HKEY_LOCAL_MACHINE, list_key, u"TotalItems")) {
    // Clamped before `data` is sized, so a huge count costs at most 20 pairs of reads.
    const DWORD count = std::min<DWORD>(*total, kMaxRateItems);
    std::vector<std::optional<DWORD>> data(count);
    for (DWORD n = 0; n < count; ++n) {
      const std::u16string number = Wide(std::to_string(n));
      if (auto text = ReadString(HKEY_LOCAL_MACHINE, list_key, u"ItemDesc" + number)) page.rates.push_back(*text);
      data[n] = ReadDword(HKEY_LOCAL_MACHINE, list_key, u"ItemIndex" + number);
    }
    // The item data of list position n is the n-th `ItemIndex`, whatever descriptions were missing.
    page.rate_data.assign(page.rates.size(), 0);
    for (size_t n = 0; n < page.rates.size() && n < data.size(); ++n) page.rate_data[n] = data[n].value_or(0);
  } else {
    for (const BuiltIn& b : kBuiltInRates) {
      page.rates.push_back(b.text);
      page.rate_data.push_back(b.value);
    }
  }
  const std::u16string key = ExtendKey();
  const std::u16string speed_name = Wide(ril::registry::kCbstSpeed.name), ce_name = Wide(ril::registry::kCbstCe.name);
  // The first match wins when two positions share a speed. A stored speed that matches none leaves
  // position 0 selected and is not overwritten here.
  if (auto speed = ReadDword(HKEY_CURRENT_USER, key, speed_name)) {
    for (size_t i = 0; i < page.rate_data.size(); ++i) {
      if (page.rate_data[i] == *speed) {
        page.rate_selected = static_cast<int>(i);
        break;
      }
    }
  } else {
    WriteUserDword(key, speed_name, 7);
  }
  if (auto ce = ReadDword(HKEY_CURRENT_USER, key, ce_name)) {
    page.ce_selected = *ce == 0 ? 0 : 1;
  } else {
    WriteUserDword(key, ce_name, 1);
  }
  WriteUserDword(key, Wide(ril::registry::kCbstName.name), 0);
  return page;
}

void ApplyPage(const LinePage& page, int rate_position, int ce_position) {
  const std::u16string key = ExtendKey();
  // A combo box without a selection reports -1; the range check then leaves the stored speed as it
  // was.
  if (rate_position >= 0 && static_cast<size_t>(rate_position) < page.rate_data.size()) {
    WriteUserDword(key, Wide(ril::registry::kCbstSpeed.name), page.rate_data[static_cast<size_t>(rate_position)]);
  }
  WriteUserDword(key, Wide(ril::registry::kCbstCe.name), ce_position == 0 ? 0 : 1);
}

}  // namespace bearerpick
