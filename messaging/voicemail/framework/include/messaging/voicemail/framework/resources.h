// The viewer's outside string and image modules (loaded as data on first use), its fonts, and
// the formatted texts built from strings.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/ui/gdi/draw.h"

namespace messaging::voicemail {

inline constexpr char16_t kStringModuleName[] = u"MMSTransport.dll.0409.mui";
inline constexpr char16_t kImageModuleName[] = u"MMSRes.dll";
// String 40269 is read as 40253 when the voicemail message type is registered.
inline constexpr UINT kTypedString = 40269;
inline constexpr UINT kTypedStringVoiceMail = 40253;

class ResourceLoader {
 public:
  ResourceLoader() = default;
  ~ResourceLoader() { Release(); }
  ResourceLoader(const ResourceLoader&) = delete;
  ResourceLoader& operator=(const ResourceLoader&) = delete;

  // The program's own instance serves the strings (not owned); the image module is "MMSRes.dll".
  void AttachStringModule(HINSTANCE instance);
  void SetNames(std::u16string string_module, std::u16string image_module);
  // The string module, loaded by name as a data file on first use; null when it cannot be.
  HMODULE StringModule();
  // The image module: first the name with "_<short side>x<long side>" of the screen before its
  // first ".", then the plain name; null when neither loads.
  HMODULE ImageModule();
  // String `id` of the string module; empty when missing.
  std::u16string LoadText(UINT id);
  HBITMAP LoadImageBitmap(UINT id);
  // Kinds 0 and 1: face and size from strings (40921/40923, 40922/40924), else Tahoma 9; 2: Tahoma
  // 9; 3: strings 39890/39893 or none; 4: `size` points with no face; others: none. The weight is
  // 700 or 300 by string 40925 ("1") or, when it is missing, by `bold`.
  HFONT CreateFontOfKind(int kind, bool bold, int size, bool italic);
  // Frees the loaded modules (the string module only when loaded here) and clears the names.
  void Release();

  const std::u16string& string_module_name() const { return string_name_; }
  const std::u16string& image_module_name() const { return image_name_; }

 private:
  HMODULE string_module_ = nullptr;
  HMODULE image_module_ = nullptr;
  bool owns_string_module_ = false;
  std::u16string string_name_;
  std::u16string image_name_;
  std::vector<HMODULE> others_;
};

// "MMSTransport.dll.<language>.mui" for the user-interface language (four hex digits: 0409 by
// default, the device setting MUI\CurLang when set).
std::u16string StringModuleName();
// `name` with "_<width>x<height>" before its first "." (at the end without one).
std::u16string SizedModuleName(std::u16string_view name, int width, int height);
// Loads strings id1 and id2 of `instance`: both there: id1 formatted with id2 as its "%s", 1 when
// the result is not empty; only id1: formatted with "0409", 0; otherwise 0.
int FormatPair(HINSTANCE instance, UINT id1, UINT id2, std::u16string* out);
// The short date "%d/%d/%02d" (month, day, year % 100) and the time "%d:%02d %s" (12-hour, AM/PM).
std::u16string DateString(int year, int month, int day);
std::u16string TimeString(int hour, int minute);

}  // namespace messaging::voicemail
