/*
 * Loads texts, bitmaps and fonts from resource modules and formats short strings. A ResourceLoader
 * keeps one module for strings and one for images, each opened as a data file when first needed,
 * from a name set beforehand; the string module can instead be attached by the caller. Fonts
 * depend on the string module too, since face, size and weight may come from its texts. Release
 * drops the modules and the names.
 */
#include "messaging/voicemail/framework/resources.h"

#include <algorithm>
#include <cstdio>

#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/window.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/ui/resources/resources.h"

namespace messaging::voicemail {
namespace {

constexpr char16_t kTahoma[] = u"Tahoma";
constexpr int kTahomaPoints = 9;

// Reads leading digits and stops at the first other character, so "12pt" gives 12 and "pt" gives
// 0. The test on value stops long numbers before they can overflow; the largest result is 10009.
int ParsePoints(const std::u16string& text) {
  int value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9' || value > 1000) break;
    value = value * 10 + (c - u'0');
  }
  return value;
}

std::u16string Ascii(const char* text) { return platform::ToUtf16(text); }

}  // namespace

// The attached module still belongs to the caller, so Release forgets it without freeing it.
void ResourceLoader::AttachStringModule(HINSTANCE instance) {
  string_module_ = static_cast<HMODULE>(instance);
  owns_string_module_ = false;
  image_name_ = kImageModuleName;
}

void ResourceLoader::SetNames(std::u16string string_module, std::u16string image_module) {
  string_name_ = std::move(string_module);
  image_name_ = std::move(image_module);
}

HMODULE ResourceLoader::StringModule() {
  // Without a module or a name the result is null. A failed load isn't remembered, so the next
  // call tries again.
  if (string_module_ == nullptr && !string_name_.empty()) {
    string_module_ = LoadLibraryEx(string_name_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    owns_string_module_ = string_module_ != nullptr;
  }
  return string_module_;
}

HMODULE ResourceLoader::ImageModule() {
  if (image_module_ == nullptr && !image_name_.empty()) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    // The smaller side comes first, so a screen of 320 x 240 and one of 240 x 320 look for the
    // same file. If that file can't be loaded, the plain name is used.
    const std::u16string sized = SizedModuleName(image_name_, std::min(width, height), std::max(width, height));
    image_module_ = LoadLibraryEx(sized.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image_module_ == nullptr) image_module_ = LoadLibraryEx(image_name_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }
  return image_module_;
}

std::u16string ResourceLoader::LoadText(UINT id) {
  // The check for the registered voicemail type reads the registry each time this id is asked for.
  if (id == kTypedString && NumberSetting(kVoiceMailTypeRegistered) == 1) id = kTypedStringVoiceMail;
  HMODULE module = StringModule();
  return module == nullptr ? std::u16string() : LoadStringText(module, id);
}

HBITMAP ResourceLoader::LoadImageBitmap(UINT id) {
  HMODULE module = ImageModule();
  return module == nullptr ? nullptr : LoadBitmap(module, MAKEINTRESOURCE(static_cast<WORD>(id)));
}

// Kinds 0 and 1 take face and size from texts, with Tahoma as the fallback; kind 2 is Tahoma
// outright; kind 3 has texts but no fallback; kind 4 takes its points from size, which the other
// kinds ignore, and leaves the face to the system. An unknown kind or a size of 0 or less gives
// null.
HFONT ResourceLoader::CreateFontOfKind(int kind, bool bold, int size, bool italic) {
  std::u16string face;
  int points = 0;
  auto from_strings = [&](UINT face_id, UINT size_id) {
    face = LoadText(face_id);
    const std::u16string size_text = LoadText(size_id);
    // One missing text voids both, so a face is never combined with a size from elsewhere.
    points = face.empty() || size_text.empty() ? 0 : ParsePoints(size_text);
  };
  switch (kind) {
    case 0:
    case 1:
      from_strings(kind == 0 ? 40921 : 40922, kind == 0 ? 40923 : 40924);
      if (points == 0) {
        face = kTahoma;
        points = kTahomaPoints;
      }
      break;
    case 2:
      face = kTahoma;
      points = kTahomaPoints;
      break;
    case 3:
      from_strings(39890, 39893);
      break;
    case 4:
      face.clear();
      points = size;
      break;
    default:
      return nullptr;
  }
  if (points <= 0) return nullptr;
  HDC screen = GetDC(nullptr);
  const int dpi = screen == nullptr ? 96 : GetDeviceCaps(screen, LOGPIXELSY);
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  LOGFONT font{};
  // Converts points to pixels: 9 points give 12 at 96 dpi and 24 at 192 dpi.
  font.lfHeight = points * dpi / 72;
  const std::u16string weight = LoadText(40925);
  // A weight text, when present, overrides the bold argument: "1" means 700 and anything else 300.
  font.lfWeight = weight.empty() ? (bold ? 700 : 300) : (weight == u"1" ? 700 : 300);
  font.lfItalic = italic ? 1 : 0;
  font.lfCharSet = 1;
  // Leaves room for the terminator, which is already there because the LOGFONT starts zeroed.
  const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
  std::copy_n(face.begin(), n, font.lfFaceName);
  return CreateFontIndirect(&font);
}

// Clearing the names as well keeps the getters from loading the modules again until SetNames or
// AttachStringModule is called.
void ResourceLoader::Release() {
  for (HMODULE module : others_) platform::ui::FreeResourceModule(module);
  others_.clear();
  if (image_module_ != nullptr) platform::ui::FreeResourceModule(image_module_);
  image_module_ = nullptr;
  if (string_module_ != nullptr && owns_string_module_) platform::ui::FreeResourceModule(string_module_);
  string_module_ = nullptr;
  owns_string_module_ = false;
  string_name_.clear();
  image_name_.clear();
}

std::u16string StringModuleName() {
  char text[48];
  std::snprintf(text, sizeof(text), "MMSTransport.dll.%04x.mui", static_cast<unsigned>(GetUserDefaultUILanguage()));
  return Ascii(text);
}

// Puts the size before the first dot, or at the end if there is none: "a.dll" with 240 and 320
// becomes "a_240x320.dll".
std::u16string SizedModuleName(std::u16string_view name, int width, int height) {
  const std::u16string size = Ascii(("_" + std::to_string(width) + "x" + std::to_string(height)).c_str());
  const size_t dot = name.find(u'.');
  std::u16string out(name);
  out.insert(dot == std::u16string_view::npos ? out.size() : dot, size);
  return out;
}

// Puts the second text in place of the first %s of the first text; %% becomes a single %, and a
// later %s is copied unchanged. If the second text is missing, out still gets a result built with
// 0409 but the return value is 0. If the format is missing, out isn't touched.
int FormatPair(HINSTANCE instance, UINT id1, UINT id2, std::u16string* out) {
  if (out == nullptr) return 0;
  const std::u16string format = LoadStringText(instance, id1);
  if (format.empty()) return 0;
  const std::u16string second = LoadStringText(instance, id2);
  const std::u16string argument = second.empty() ? std::u16string(u"0409") : second;
  std::u16string result;
  bool used = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size()) {
      if (format[i + 1] == u'%') {
        result += u'%';
        ++i;
        continue;
      }
      if (format[i + 1] == u's' && !used) {
        result += argument;
        used = true;
        ++i;
        continue;
      }
    }
    result += format[i];
  }
  *out = result;
  return second.empty() ? 0 : (result.empty() ? 0 : 1);
}

// Month comes first and the year keeps two digits: 7 March 2009 gives "3/7/09".
std::u16string DateString(int year, int month, int day) {
  char text[48];
  std::snprintf(text, sizeof(text), "%d/%d/%02d", month, day, year % 100);
  return Ascii(text);
}

std::u16string TimeString(int hour, int minute) {
  const char* suffix = hour >= 12 ? "PM" : "AM";
  // Hour 13 is shown as 1 and hour 12 stays 12, both with PM.
  const int shown = hour > 12 ? hour - 12 : hour;
  char text[48];
  std::snprintf(text, sizeof(text), "%d:%02d %s", shown, minute, suffix);
  return Ascii(text);
}

}  // namespace messaging::voicemail
