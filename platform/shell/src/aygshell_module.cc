// \Windows\aygshell.dll: the shell's exports that callers take by ordinal
// (platform/shell/aygshell.h). The host layer comes from the loading process.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/aygshell.h"

namespace {

namespace sh = platform::shell;

// Length of a record's text fields in characters, NUL included; Copy accepts only arrays of
// exactly this size.
constexpr size_t kNameChars = 260;

struct Folder {
  DWORD location;
  const char16_t* path;
};
// Table order is output order: when both locations are asked for, the built-in rings come ahead of
// the user's.
constexpr Folder kRingFolders[] = {{sh::kSoundLocationBuiltIn, u"\\Windows\\Rings"},
                                   {sh::kSoundLocationUser, u"\\My Documents\\My Ringtones"}};

// The extension is compared in lower case, so "RING.WAV" counts, while a name without an extension
// does not.
bool IsSoundFile(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".wav" || extension == ".mid" || extension == ".wma" || extension == ".mp3";
}

// Folds A to Z only and leaves other letters as they are; the result serves just as a sort key.
std::u16string Lower(std::u16string text) {
  for (auto& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// The folder's sound files as {display name, CE path}, by file name (case-blind).
std::vector<std::pair<std::u16string, std::u16string>> SoundFiles(const char16_t* folder) {
  std::vector<std::pair<std::u16string, std::u16string>> files;
  const auto host = platform::Device::Current().MapPath(folder);
  if (!host) return files;
  std::error_code error;
  // The error-code overloads keep a missing folder from throwing: the iterator then equals its end
  // and the list stays empty.
  for (std::filesystem::directory_iterator it(*host, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || !IsSoundFile(it->path())) continue;
    const std::u16string name = platform::ToUtf16(it->path().filename().string());
    std::u16string path = std::u16string(folder) + u"\\" + name;
    // Copy would cut a path of 260 characters or more, so such a file is left out; 259 still fit
    // with the NUL.
    if (path.size() >= kNameChars) continue;
    files.emplace_back(platform::ToUtf16(it->path().stem().string()), std::move(path));
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return Lower(a.second) < Lower(b.second); });
  return files;
}

void Copy(char16_t (&to)[kNameChars], const std::u16string& from) {
  const size_t n = std::min(from.size(), kNameChars - 1);
  std::memcpy(to, from.data(), n * sizeof(char16_t));
  to[n] = u'\0';
}

}  // namespace

// Both outputs are cleared before the event is checked, so every failure except E_POINTER leaves a
// null list and a zero count. The records are one LocalAlloc block, which the caller releases with
// LocalFree.
extern "C" HRESULT ShellSoundFileList(DWORD event, DWORD locations, sh::SoundFileRecord** list, int* count) {
  if (list == nullptr || count == nullptr) return E_POINTER;
  *list = nullptr;
  *count = 0;
  if (event != sh::kSoundEventRingLine1 && event != sh::kSoundEventRingLine2) return E_INVALIDARG;
  std::vector<std::pair<std::u16string, std::u16string>> files;
  for (const auto& folder : kRingFolders) {
    // The locations are bits, so one call can gather several folders; each folder is sorted by
    // itself and the results are joined.
    if ((locations & folder.location) == 0) continue;
    auto more = SoundFiles(folder.path);
    files.insert(files.end(), more.begin(), more.end());
  }
  // Finding no sound files is a success with a null list, so callers must look at the count before
  // reading records.
  if (files.empty()) return S_OK;
  auto* records = static_cast<sh::SoundFileRecord*>(LocalAlloc(LPTR, files.size() * sizeof(sh::SoundFileRecord)));
  if (records == nullptr) return E_OUTOFMEMORY;
  for (size_t i = 0; i < files.size(); ++i) {
    Copy(records[i].display_name, files[i].first);
    Copy(records[i].path, files[i].second);
    records[i].type = sh::kSoundTypeFile;
  }
  *list = records;
  *count = static_cast<int>(files.size());
  return S_OK;
}

PHONE_EXPORT_ORDINALS({platform::shell::kSoundFileListOrdinal, "ShellSoundFileList"})
