/*
 * Manages the names of part files on disk and reads the black list file. NamePartFile uses a
 * part's declared type to supply a missing extension or to turn ".amr" into ".wav", picks a name
 * that is free and renames the file to it. PlainFileName reduces a path to a bare name or refuses
 * it. The black list is a marker byte followed by pairs of counted strings, and a maker placed in
 * the global object creates and loads it on demand.
 */
#include "messaging/voicemail/content/parts.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "messaging/voicemail/content/content.h"
#include "messaging/voicemail/content/media_types.h"
#include "messaging/voicemail/framework/files.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"

namespace messaging::voicemail {
namespace {

// `stem` + `extension`, or the first `stem` n `extension` (n from 1) that is not taken.
std::u16string FreeName(std::u16string_view directory, std::u16string_view stem, std::u16string_view extension) {
  std::u16string name = std::u16string(stem) + std::u16string(extension);
  // `directory` is joined without a separator, so it must end with one. If "pic.jpg" exists the
  // next try is "pic1.jpg", then "pic2.jpg".
  for (int n = 1; FileExists(std::u16string(directory) + name); ++n) {
    std::u16string number;
    for (const char c : std::to_string(n)) number.push_back(static_cast<char16_t>(c));
    name = std::u16string(stem) + number + std::u16string(extension);
  }
  return name;
}

// Both paths are mapped to the host before the rename; if either cannot be mapped, nothing is
// moved.
bool MoveFileAt(std::u16string_view from, std::u16string_view to) {
  const auto source = platform::Device::Current().MapPath(from);
  const auto target = platform::Device::Current().MapPath(to);
  if (!source || !target) return false;
  std::error_code error;
  std::filesystem::rename(*source, *target, error);
  return !error;
}

}  // namespace

// Gives the last component, or an empty string for a refusal: "a\b/c.txt" becomes "c.txt", while
// "..", "a:b" and names with control characters give nothing.
std::u16string PlainFileName(std::u16string_view name) {
  const size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == u"." || name == u"..") return {};
  for (const char16_t c : name) {
    if (c < 0x20 || c == u':') return {};
  }
  return std::u16string(name);
}

// Returns 0 only when the rename fails. Having nothing to change, or no row for the type, counts
// as success and leaves the name alone.
int NamePartFile(std::u16string_view directory, std::u16string* file_name, const char* mime_type) {
  if (mime_type == nullptr || file_name->empty()) return 1;
  // The declared type's row, by the whole type or else by the bare type.
  uint32_t code = MediaCodeOfTableType(mime_type);
  if (!MediaKnown(code)) code = MediaCodeOfTableType(MimeParameter(mime_type, {}));
  if (!MediaKnown(code)) return 1;
  std::u16string renamed;
  if (file_name->find(u'.') == std::u16string::npos) {
    const std::u16string_view extension = ExtensionOfCode(code, false);
    if (extension.empty()) return 1;  // the file keeps its name
    renamed = FreeName(directory, *file_name, extension);
  } else if (file_name->size() > 4 && platform::EqualsIgnoreCase(std::u16string_view(*file_name).substr(file_name->size() - 4), u".amr") && code == kMediaWave) {
    // The file is declared as wave audio but named as AMR: "note.amr" becomes "note.wav", or
    // "note1.wav" if that is taken.
    renamed = FreeName(directory, std::u16string_view(*file_name).substr(0, file_name->size() - 4), u".wav");
  } else {
    return 1;
  }
  if (renamed == *file_name) return 1;
  const std::u16string dir(directory);
  // The caller's name changes only after the move has succeeded, so it always names the file that
  // is really there.
  if (!MoveFileAt(dir + *file_name, dir + renamed)) return 0;
  *file_name = renamed;
  return 1;
}

// Returns 1 when the whole file was read. On a later error it returns 0 but keeps the entries
// completed before it.
int BlackList::Load() {
  entries_.clear();
  if (path_.empty()) return 0;
  const auto host = platform::Device::Current().MapPath(path_);
  if (!host) return 0;
  std::error_code error;
  // A missing file is created empty. The load still returns 0 that time, because there is no
  // marker byte to read.
  if (!std::filesystem::exists(*host, error)) std::ofstream(*host, std::ios::binary);
  std::ifstream in(*host, std::ios::binary);
  if (!in) return 0;
  const uint64_t size = std::filesystem::file_size(*host, error);
  if (error) return 0;
  char marker = 0;
  if (!in.get(marker) || static_cast<uint8_t>(marker) != 0xEE) return 0;
  uint64_t position = 1;
  // One counted string; false on a short read (a count beyond the file is one).
  auto read_string = [&](std::u16string* out) {
    uint8_t count_bytes[4];
    // `position` never passes `size`, so the unsigned subtraction cannot wrap.
    if (size - position < 4 || !in.read(reinterpret_cast<char*>(count_bytes), 4)) return false;
    position += 4;
    // The count is little-endian and counts 16-bit units: 02 00 00 00 announces two units, four
    // bytes. The top byte is widened before its shift to keep it out of an int's sign bit.
    const uint64_t count = count_bytes[0] | count_bytes[1] << 8 | count_bytes[2] << 16 |
                           static_cast<uint64_t>(count_bytes[3]) << 24;
    // Checked before the buffer is allocated, so a huge count in a damaged file costs no memory.
    if (count * 2 > size - position) return false;
    std::string bytes(static_cast<size_t>(count * 2), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    position += bytes.size();
    out->clear();
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      out->push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return true;
  };
  while (position < size) {
    std::u16string address;
    std::u16string name;
    if (!read_string(&address) || !read_string(&name)) return 0;
    // A name that is just a line break stands for no name.
    if (name == u"\r\n") name.clear();
    entries_.emplace_back(std::move(address), std::move(name));
  }
  return 1;
}

void InstallBlackListMaker() {
  // The result of Load is not passed on: the caller gets a list in every case, empty or partly
  // filled if the file could not be read.
  VKD_Global::GetGlobal()->black_list_maker = [](const std::u16string& path) -> std::unique_ptr<VKD_BlackList> {
    auto list = std::make_unique<BlackList>(path);
    list->Load();
    return list;
  };
}

}  // namespace messaging::voicemail
