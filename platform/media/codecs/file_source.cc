// \Windows\ZYLFSrc.dll: device files opened for reading, by CE path.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/kernel/device.h"
#include "platform/media/file_source.h"

namespace {

// Fills a table of C-style file functions through which other libraries read device files. Open
// maps the device path to a host file and returns a stdio stream as an opaque handle, which the
// other functions cast back, so they must be given only handles from Open that are not yet closed.
std::u16string_view View(const WCHAR* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

void* Open(const WCHAR* name, const WCHAR* mode) {
  std::u16string_view wide_mode = View(mode);
  // Readers only read: any mode that would write or create is refused.
  if (name == nullptr || wide_mode.empty() || wide_mode.find_first_not_of(u"rb") != std::u16string_view::npos ||
      wide_mode.front() != u'r') {
    return nullptr;
  }
  std::optional<std::filesystem::path> path = platform::Device::Current().MapPath(View(name));
  if (!path) return nullptr;
  std::error_code error;
  // Opening a directory for reading can succeed on some hosts, so anything but a regular file is
  // refused first.
  if (!std::filesystem::is_regular_file(*path, error)) return nullptr;
  return std::fopen(path->c_str(), "rb");
}

int Seek(void* handle, long offset, int origin) {
  // Origins outside the three stdio values fail with -1 before reaching fseek.
  if (origin < SEEK_SET || origin > SEEK_END) return -1;
  return std::fseek(static_cast<FILE*>(handle), offset, origin);
}

size_t Read(void* buffer, size_t size, size_t count, void* handle) {
  return std::fread(buffer, size, count, static_cast<FILE*>(handle));
}

int Close(void* handle) { return std::fclose(static_cast<FILE*>(handle)); }

long Tell(void* handle) { return std::ftell(static_cast<FILE*>(handle)); }

}  // namespace

extern "C" void SetupFileSourcePointers(ZYLFileOps* table) {
  if (table == nullptr) return;
  *table = ZYLFileOps{Open, Seek, Read, Close, Tell};
}
