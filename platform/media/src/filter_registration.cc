/*
 * Keeps filter descriptions in the registry and finds transforms among them. Registering writes a
 * tree under HKEY_CLASSES_ROOT: the filter's CLSID, its pins, then major type and subtype as
 * nested key names. Reading walks the same tree back into a FilterRegistration, and the search
 * reads each registered filter this way before matching its pins. No copy is kept in memory, so
 * writer and reader must agree on key paths and value names.
 */
#include "platform/media/filter_registration.h"

#include <algorithm>
#include <string_view>

#include "platform/com/com.h"
#include "platform/registry/registry.h"

namespace platform::media {

namespace {

std::u16string GuidText(const GUID& guid) {
  // A GUID in braces takes 38 characters, so 39 leaves room for the terminator.
  WCHAR text[39] = {};
  StringFromGUID2(guid, text, 39);
  return text;
}

std::u16string FilterKey(const CLSID& clsid) { return u"Filters\\" + GuidText(clsid); }

// The names of the subkeys of `path` under HKEY_CLASSES_ROOT.
std::vector<std::u16string> Subkeys(const std::u16string& path) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, 0, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // In: the buffer size with its terminator. Out: the name's length without it. It must be reset
    // on each pass.
    DWORD chars = 256;
    if (RegEnumKeyEx(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return names;
}

bool HasType(const PinRegistration& pin, const GUID& major, const GUID& sub) {
  return std::any_of(pin.types.begin(), pin.types.end(),
                     [&](const PinMediaType& t) { return t.majortype == major && t.subtype == sub; });
}

}  // namespace

HRESULT RegisterFilter(const FilterRegistration& filter) {
  // Clears an earlier registration first, so pins and types it had and this one lacks do not
  // linger.
  UnregisterFilter(filter.clsid);
  const std::u16string key = FilterKey(filter.clsid);
  if (reg::WriteString(HKEY_CLASSES_ROOT, key, u"FriendlyName", filter.name) != ERROR_SUCCESS ||
      reg::WriteDword(HKEY_CLASSES_ROOT, key, u"Merit", filter.merit) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  for (const PinRegistration& pin : filter.pins) {
    const std::u16string pin_key = key + u"\\Pins\\" + pin.name;
    if (reg::WriteDword(HKEY_CLASSES_ROOT, pin_key, u"Direction", pin.output ? 1 : 0) != ERROR_SUCCESS) {
      return SELFREG_E_CLASS;
    }
    for (const PinMediaType& type : pin.types) {
      // The key's existence is the whole record of a type; it holds no value. Subtypes of one
      // major type share its parent key.
      const std::u16string type_key = pin_key + u"\\Types\\" + GuidText(type.majortype) + u"\\" + GuidText(type.subtype);
      HKEY created = nullptr;
      if (RegCreateKeyEx(HKEY_CLASSES_ROOT, type_key.c_str(), 0, nullptr, 0, 0, nullptr, &created, nullptr) !=
          ERROR_SUCCESS) {
        return SELFREG_E_CLASS;
      }
      RegCloseKey(created);
    }
  }
  return S_OK;
}

HRESULT UnregisterFilter(const CLSID& clsid) {
  LONG result = RegDeleteKey(HKEY_CLASSES_ROOT, FilterKey(clsid).c_str());
  // A filter that was not registered counts as removed.
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

FilterRegistration ReadFilter(const CLSID& clsid) {
  FilterRegistration filter;
  const std::u16string key = FilterKey(clsid);
  filter.name = reg::ReadString(HKEY_CLASSES_ROOT, key, u"FriendlyName", u"");
  // An empty name means no registration: the result then has no pins and its clsid is not filled
  // in.
  if (filter.name.empty()) return filter;
  filter.clsid = clsid;
  filter.merit = reg::ReadDword(HKEY_CLASSES_ROOT, key, u"Merit", 0);
  for (const std::u16string& pin_name : Subkeys(key + u"\\Pins")) {
    PinRegistration pin;
    pin.name = pin_name;
    const std::u16string pin_key = key + u"\\Pins\\" + pin_name;
    pin.output = reg::ReadDword(HKEY_CLASSES_ROOT, pin_key, u"Direction", 0) == 1;
    for (const std::u16string& major : Subkeys(pin_key + u"\\Types")) {
      for (const std::u16string& sub : Subkeys(pin_key + u"\\Types\\" + major)) {
        PinMediaType type{};
        // Key names that do not parse as GUIDs are skipped, and the rest of the pin is still read.
        if (CLSIDFromString(major.c_str(), &type.majortype) == S_OK && CLSIDFromString(sub.c_str(), &type.subtype) == S_OK) {
          pin.types.push_back(type);
        }
      }
    }
    filter.pins.push_back(std::move(pin));
  }
  return filter;
}

std::vector<FilterRegistration> FindTransforms(const GUID& major, const GUID& sub, const GUID& output_sub) {
  std::vector<FilterRegistration> found;
  for (const std::u16string& name : Subkeys(u"Filters")) {
    CLSID clsid{};
    if (CLSIDFromString(name.c_str(), &clsid) != S_OK) continue;
    FilterRegistration filter = ReadFilter(clsid);
    // Input and output must share the major type; only the subtype changes across the transform.
    bool takes = std::any_of(filter.pins.begin(), filter.pins.end(),
                             [&](const PinRegistration& p) { return !p.output && HasType(p, major, sub); });
    bool gives = std::any_of(filter.pins.begin(), filter.pins.end(),
                             [&](const PinRegistration& p) { return p.output && HasType(p, major, output_sub); });
    if (takes && gives) found.push_back(std::move(filter));
  }
  // Highest merit first, with ties in registry order: merits 10, 30, 10 come out as 30, first 10,
  // second 10.
  std::stable_sort(found.begin(), found.end(),
                   [](const FilterRegistration& a, const FilterRegistration& b) { return a.merit > b.merit; });
  return found;
}

}  // namespace platform::media
