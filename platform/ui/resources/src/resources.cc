/*
 * Finds a module's resources and turns them into strings, accelerator tables, bitmaps and icons. A
 * lookup goes from Locate to ResourcesOf, which maps the module handle to a file, on to LoadFile,
 * which caches the parsed file by path, and last to Find, which scans the parsed entries. The
 * bytes found then go to the format readers and, for images, on to gdi. An HRSRC is the address of
 * a cached entry and an HGLOBAL the address of its bytes, so both depend on the cache keeping its
 * entries. The cache and the two handle tables share one mutex that is not recursive, so it is
 * released before calling anything that takes it.
 */
#include "platform/ui/resources/resources.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ui/format/format.h"

namespace platform::ui {
namespace fmt = format;
namespace {

// Files larger than this are not read as modules, bitmaps or icons.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

// A module's section and the entries parsed from it. LoadFile fills both before sharing the object
// as const, so readers take no lock. The views must not move afterwards, because their addresses
// are given out as HRSRC handles.
struct ModuleResources {
  std::vector<std::uint8_t> bytes;  // the resource section, copied out of the file
  std::vector<fmt::ResourceView> views;
};

// What a handle from LOAD_LIBRARY_AS_DATAFILE stands for. Opening one file twice gives two of
// these sharing one ModuleResources, so freeing one handle leaves the other usable.
struct DataModule {
  std::shared_ptr<const ModuleResources> resources;
};

struct Accelerators {
  std::vector<ACCEL> entries;
};

// State shared between threads; the mutex guards every other member. Nothing is erased from
// by_path, which is what keeps resource pointers valid after a data module is freed.
struct State {
  std::mutex mutex;
  // By host path of the module file; kept for the life of the process (see the header).
  std::map<std::string, std::shared_ptr<const ModuleResources>> by_path;
  std::map<std::uintptr_t, std::unique_ptr<DataModule>> data_modules;
  std::map<std::uintptr_t, std::unique_ptr<Accelerators>> accelerators;
  // Serves data modules and accelerator tables alike, so the two kinds of handle cannot have the
  // same value. Both users add 2 under the lock: 0x52000011, 0x52000013 and so on.
  std::uintptr_t next = 0x52000011;  // data-module handles are odd, as on the platform
};

// A function-local static is built on the first call, even when several threads arrive at once, so
// this also works from static initialisers elsewhere.
State& Global() {
  static State state;
  return state;
}

// Sets the last error and passes `value` through, so a failure is a single return statement. T
// comes from the argument, hence the typed nulls such as HICON{nullptr}; a bare nullptr still
// converts to a null shared_ptr.
template <typename T>
T FailWith(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// Reads a whole file or nothing. The size is checked before the buffer is allocated, so a huge
// file costs no memory.
std::optional<std::vector<std::uint8_t>> ReadHostFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A read that ends early sets the stream's fail bit, so a file that shrank after its size was
  // taken is refused rather than returned with zeros at the end.
  if (!in) return std::nullopt;
  return bytes;
}

// Reads the resources of the file at `path` (ELF with a resource section, or a bare container).
std::shared_ptr<const ModuleResources> LoadFile(const std::string& path, DWORD* error) {
  auto& state = Global();
  {
    // The lock covers the lookup alone. The disk read and the parsing below run without it, so a
    // slow file does not hold up other threads.
    std::lock_guard lock(state.mutex);
    if (auto it = state.by_path.find(path); it != state.by_path.end()) return it->second;
  }
  const auto bytes = ReadHostFile(path);
  // A file over kMaxFileBytes or one that cannot be read ends here too, and is reported as not
  // found. Failures are not cached, so a later call tries the file again.
  if (!bytes) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  auto module = std::make_shared<ModuleResources>();
  std::string why;
  std::span<const std::uint8_t> section;
  // A file that begins with the bytes PRS1 is a bare container and is taken whole; anything else
  // must be an ELF file with the section. The size test keeps memcmp inside a file shorter than
  // four bytes.
  if (bytes->size() >= 4 && std::memcmp(bytes->data(), "PRS1", 4) == 0) {
    section = *bytes;
  } else if (!fmt::FindElfSection(*bytes, "phone_rsrc", &section, &why)) {
    // A module without resources has none to find; that is not a fault of the module.
    if (why.rfind("no section", 0) != 0) platform::DebugPrintf("resources: %s: %s", path.c_str(), why.c_str());
    *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return nullptr;
  }
  // `section` can point into the file buffer, which ends with this call. The bytes are therefore
  // copied first and the views parsed from the copy that lives as long as they do.
  module->bytes.assign(section.begin(), section.end());
  if (!fmt::ReadResourceSection(module->bytes, &module->views, &why)) {
    platform::DebugPrintf("resources: %s: %s", path.c_str(), why.c_str());
    *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return nullptr;
  }
  std::lock_guard lock(state.mutex);
  // If two threads loaded the same file, emplace keeps the first result and drops the second.
  // Returning the stored object rather than our own matters: IsOurs compares view addresses, so
  // callers must all see the same views.
  auto [it, fresh] = state.by_path.emplace(path, std::move(module));
  return it->second;
}

// The CE path of a module file as LoadLibrary names it: a bare name lies in \\Windows.
std::u16string ModulePath(LPCWSTR name) {
  std::u16string ce(platform::WideView(name));
  // Either kind of slash makes the name a path, which is then kept as given.
  if (ce.find(u'\\') == std::u16string::npos && ce.find(u'/') == std::u16string::npos) ce = u"\\Windows\\" + ce;
  return ce;
}

// Host path of the running program. readlink adds no terminator, so the string is built from the
// returned length.
std::optional<std::string> ProgramPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Resources of a module handle, or null with the last error set. Data modules are looked up first
// because their handles are counters from State::next, which the module functions below know
// nothing of.
std::shared_ptr<const ModuleResources> ResourcesOf(HMODULE module) {
  auto& state = Global();
  {
    // Released at the end of this block, before LoadFile takes the same mutex.
    std::lock_guard lock(state.mutex);
    if (auto it = state.data_modules.find(reinterpret_cast<std::uintptr_t>(module)); it != state.data_modules.end()) {
      return it->second->resources;
    }
  }
  DWORD error = ERROR_RESOURCE_DATA_NOT_FOUND;
  std::optional<std::string> path;
  if (module == nullptr || module == ::GetModuleHandle(nullptr)) {
    path = ProgramPath();
  } else {
    char16_t ce[MAX_PATH + 1];
    // A handle that is neither a data module nor a loaded module fails here.
    if (::GetModuleFileName(module, ce, MAX_PATH + 1) == 0) return FailWith(ERROR_INVALID_HANDLE, nullptr);
    if (auto host = platform::Device::Current().MapPath(ce)) path = host->string();
  }
  if (!path) return FailWith(ERROR_INVALID_HANDLE, nullptr);
  auto resources = LoadFile(*path, &error);
  if (!resources) SetLastError(error);
  return resources;
}

// A name or type argument as the container keeps it: a number, "#n", or upper-case text.
std::optional<fmt::ResId> IdOf(LPCWSTR name) {
  if (name == nullptr) return std::nullopt;
  if (IS_INTRESOURCE(name)) {
    const auto n = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(name));
    // Zero is refused in both numeric forms, here and for "#0" below.
    if (n == 0) return std::nullopt;
    return fmt::ResId::Number(n);
  }
  const std::u16string_view text = platform::WideView(name);
  if (text.size() > 1 && text[0] == u'#') {
    unsigned n = 0;
    for (char16_t c : text.substr(1)) {
      // Testing n before it grows keeps the sum from overflowing: n is at most 65535 here, so it
      // reaches at most 655359. "#65536" passes the loop and is refused by the range check after
      // it. A lone "#" does not come here and counts as a name.
      if (c < u'0' || c > u'9' || n > 0xFFFF) return std::nullopt;
      n = n * 10 + (c - u'0');
    }
    if (n == 0 || n > 0xFFFF) return std::nullopt;
    return fmt::ResId::Number(static_cast<std::uint16_t>(n));
  }
  if (text.empty()) return std::nullopt;
  return fmt::ResId::Name(text);
}

// Scans in container order and returns the first match, so of several entries with the same type
// and name the earliest wins. `error` is written just on failure, and tells an absent type from an
// absent name.
const fmt::ResourceView* Find(const ModuleResources& module, const fmt::ResId& name,
                              const fmt::ResId& type, DWORD* error) {
  bool type_seen = false;
  for (const auto& view : module.views) {
    if (!(view.type == type)) continue;
    type_seen = true;
    if (view.name == name) return &view;
  }
  *error = type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
  return nullptr;
}

// A found entry together with the object that owns it: `view` points into module->views. A null
// view means the lookup failed and the last error is set.
struct Located {
  std::shared_ptr<const ModuleResources> module;
  const fmt::ResourceView* view = nullptr;
};

// Checks both ids before touching the module, so a bad argument gives ERROR_INVALID_PARAMETER even
// when the module is bad too. When ResourcesOf fails, its own error is kept.
Located Locate(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const auto id = IdOf(name);
  const auto type_id = IdOf(type);
  if (!id || !type_id) return FailWith(ERROR_INVALID_PARAMETER, Located{});
  auto resources = ResourcesOf(module);
  if (!resources) return {};
  DWORD error = 0;
  const auto* view = Find(*resources, *id, *type_id, &error);
  if (view == nullptr) return FailWith(error, Located{});
  return {std::move(resources), view};
}

// Tells whether an HRSRC belongs to this module by comparing addresses. The handle is not
// dereferenced, so a stale or foreign value is refused without being read.
bool IsOurs(const ModuleResources& module, const void* view) {
  for (const auto& v : module.views) {
    if (&v == view) return true;
  }
  return false;
}

// ---- bitmaps and icons ----

HBITMAP BitmapFromDib(const fmt::Dib& dib) {
  return gdi::CreateBitmapFromPixels(dib.width, dib.height, dib.bitCount, dib.pixels);
}

// An icon image: a DIB whose header gives twice the height (colour rows, then a 1-bit AND mask
// where 1 is transparent), or a PNG.
HICON IconFromImage(std::span<const std::uint8_t> image) {
  std::string why;
  // Four bytes of the PNG signature are enough, since a DIB starts with its header size as a
  // 32-bit number, such as 40.
  if (image.size() >= 8 && std::memcmp(image.data(), "\x89PNG", 4) == 0) {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<bool> transparent;
    if (!gdi::DecodePng(image, &width, &height, &pixels, &transparent, &why)) {
      platform::DebugPrintf("resources: icon: %s", why.c_str());
      return FailWith(ERROR_INVALID_DATA, HICON{nullptr});
    }
    return gdi::CreateIconFromPixels(width, height, std::move(pixels), std::move(transparent));
  }
  // 40 bytes is the size of a BITMAPINFOHEADER, whose height field lies at offset 8.
  if (image.size() < 40) return FailWith(ERROR_INVALID_DATA, HICON{nullptr});
  // The resource bytes are const and shared, so the height is corrected in a copy. A 32x32 icon
  // stores 64, which becomes 32 so that ReadDib sees the colour rows alone. Stored heights of 1 or
  // less give no rows and are refused.
  std::vector<std::uint8_t> colour(image.begin(), image.end());
  std::int32_t doubled = 0;
  std::memcpy(&doubled, colour.data() + 8, 4);
  const std::int32_t height = doubled / 2;
  std::memcpy(colour.data() + 8, &height, 4);
  fmt::Dib dib;
  if (height <= 0 || !fmt::ReadDib(colour, &dib, &why)) {
    platform::DebugPrintf("resources: icon: %s", height <= 0 ? "bad height" : why.c_str());
    return FailWith(ERROR_INVALID_DATA, HICON{nullptr});
  }
  // The mask follows the colour rows: bottom-up, 1 bit a pixel, rows padded to 32 bits.
  std::uint32_t header = 0;
  std::memcpy(&header, image.data(), 4);
  // Offset of the mask: header, then 2^bitCount palette entries of four bytes for 8 bits or fewer,
  // then the colour rows. For 32x32 at 4 bits with a 40-byte header: palette 64, stride 16, so the
  // mask starts at 40 + 64 + 512 = 616 and, at 4 bytes a row, ends at 744.
  const std::size_t palette = dib.bitCount <= 8 ? (std::size_t{4} << dib.bitCount) : 0;
  const std::size_t colour_stride = ((static_cast<std::size_t>(dib.width) * dib.bitCount + 31) / 32) * 4;
  const std::size_t mask_at = header + palette + colour_stride * static_cast<std::size_t>(dib.height);
  const std::size_t mask_stride = ((static_cast<std::size_t>(dib.width) + 31) / 32) * 4;
  std::vector<bool> transparent;
  // A mask that does not fit in the image is not read, and the icon is then created with an empty
  // `transparent` vector.
  if (mask_at + mask_stride * static_cast<std::size_t>(dib.height) <= image.size()) {
    transparent.assign(dib.pixels.size(), false);
    for (int row = 0; row < dib.height; ++row) {
      const std::uint8_t* line = image.data() + mask_at + mask_stride * static_cast<std::size_t>(row);
      // The first row in the file is the bottom one, while `transparent` is indexed from the top:
      // with 32 rows, row 0 is y 31.
      const int y = dib.height - 1 - row;
      for (int x = 0; x < dib.width; ++x) {
        // The leftmost pixel is the highest bit of a byte: x = 9 is byte 1, bit 0x40.
        if (line[x / 8] & (0x80 >> (x % 8))) transparent[static_cast<std::size_t>(y * dib.width + x)] = true;
      }
    }
  }
  return gdi::CreateIconFromPixels(dib.width, dib.height, std::move(dib.pixels), std::move(transparent));
}

// Index of the entry whose width is closest to `wanted`; height and colour depth are not compared.
// On a tie the earlier entry wins: widths 16, 32 and 48 with 40 wanted give 32. An empty list also
// returns 0, so a caller must not index with the result then.
template <typename Entry>
std::size_t Nearest(const std::vector<Entry>& entries, int wanted) {
  std::size_t best = 0;
  int best_distance = 1 << 30;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Icon directories store the width in one byte, where 0 stands for 256.
    const int width = entries[i].width == 0 ? 256 : entries[i].width;
    const int distance = std::abs(width - wanted);
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

std::optional<std::vector<std::uint8_t>> ReadDeviceFile(std::u16string_view ce_path) {
  const auto host = platform::Device::Current().MapPath(ce_path);
  if (!host) return std::nullopt;
  return ReadHostFile(*host);
}

HICON LoadIconFile(std::u16string_view ce_path, int size) {
  const auto bytes = ReadDeviceFile(ce_path);
  if (!bytes) return FailWith(ERROR_FILE_NOT_FOUND, HICON{nullptr});
  std::vector<fmt::IconFileImage> images;
  std::string why;
  if (!fmt::ReadIconFile(*bytes, &images, &why)) {
    platform::DebugPrintf("resources: %s: %s", platform::ToUtf8(ce_path).c_str(), why.c_str());
    return FailWith(ERROR_INVALID_DATA, HICON{nullptr});
  }
  std::vector<fmt::IconGroupEntry> entries;
  for (const auto& image : images) entries.push_back(image.entry);
  return IconFromImage(images[Nearest(entries, size)].data);
}

// The image of an icon group nearest `size`.
HICON IconOfGroup(const ModuleResources& module, const fmt::ResourceView& group, int size) {
  std::vector<fmt::IconGroupEntry> entries;
  std::string why;
  if (!fmt::ReadIconGroup(group.data, &entries, &why) || entries.empty()) {
    return FailWith(ERROR_INVALID_DATA, HICON{nullptr});
  }
  const auto& entry = entries[Nearest(entries, size)];
  DWORD error = 0;
  const auto* image = Find(module, fmt::ResId::Number(entry.id), fmt::ResId::Number(fmt::kRtIcon), &error);
  if (image == nullptr) return FailWith(ERROR_INVALID_DATA, HICON{nullptr});
  return IconFromImage(image->data);
}

HICON LoadIconResource(HINSTANCE instance, LPCWSTR name, int size) {
  const Located group = Locate(instance, name, RT_GROUP_ICON);
  if (group.view == nullptr) return nullptr;
  return IconOfGroup(*group.module, *group.view, size);
}

// The icon-group resources of a module in the platform's order (see IconGroups).
std::vector<const fmt::ResourceView*> SortedIconGroups(const ModuleResources& module) {
  std::vector<const fmt::ResourceView*> groups;
  // The result points into module.views, so the module must outlive it.
  for (const auto& view : module.views) {
    if (view.type == fmt::ResId::Number(fmt::kRtGroupIcon)) groups.push_back(&view);
  }
  // Entries with equal names must end up side by side for std::unique below. The stable sort keeps
  // them in container order, so the one that remains is the first, the same one Find would return.
  std::stable_sort(groups.begin(), groups.end(), [](const fmt::ResourceView* a, const fmt::ResourceView* b) {
    if (a->name.IsNumber() != b->name.IsNumber()) return !a->name.IsNumber();
    if (a->name.IsNumber()) return a->name.id < b->name.id;
    return a->name.name < b->name.name;  // kept in upper case
  });
  // One entry per name: several languages of a group are one icon.
  groups.erase(std::unique(groups.begin(), groups.end(),
                           [](const fmt::ResourceView* a, const fmt::ResourceView* b) { return a->name == b->name; }),
               groups.end());
  return groups;
}

}  // namespace

// Drops the handle but not the resources, which the cache still holds. Pointers taken through the
// handle stay readable, while new lookups with it fail.
BOOL FreeResourceModule(HMODULE module) {
  auto& state = Global();
  std::lock_guard lock(state.mutex);
  if (state.data_modules.erase(reinterpret_cast<std::uintptr_t>(module)) == 0) {
    return FailWith(ERROR_INVALID_HANDLE, FALSE);
  }
  return TRUE;
}

std::vector<fmt::ResId> IconGroups(HMODULE module) {
  const auto resources = ResourcesOf(module);
  std::vector<fmt::ResId> ids;
  if (!resources) return ids;
  for (const auto* view : SortedIconGroups(*resources)) ids.push_back(view->name);
  return ids;
}

// The span outlives `found` because the cache also owns the module's bytes.
std::span<const std::uint8_t> ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const Located found = Locate(module, name, type);
  if (found.view == nullptr) return {};
  return found.view->data;
}

// A path that does not map to the host and a file that cannot be read both give
// ERROR_FILE_NOT_FOUND.
HBITMAP LoadBitmapFile(std::u16string_view ce_path) {
  const auto bytes = ReadDeviceFile(ce_path);
  if (!bytes) return FailWith(ERROR_FILE_NOT_FOUND, HBITMAP{nullptr});
  fmt::Dib dib;
  std::string why;
  if (!fmt::ReadBmpFile(*bytes, &dib, &why)) {
    platform::DebugPrintf("resources: %s: %s", platform::ToUtf8(ce_path).c_str(), why.c_str());
    return FailWith(ERROR_INVALID_DATA, HBITMAP{nullptr});
  }
  return BitmapFromDib(dib);
}

}  // namespace platform::ui

namespace ui = platform::ui;

// Without the data-file flag this is plain LoadLibrary. With it, the file is parsed at once, so a
// file without usable resources fails here rather than at the first lookup. `file` must be null.
HMODULE LoadLibraryEx(LPCWSTR name, HANDLE file, DWORD flags) {
  if (file != nullptr) return ui::FailWith(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
  if ((flags & LOAD_LIBRARY_AS_DATAFILE) == 0) return ::LoadLibrary(name);
  if (name == nullptr || name[0] == 0) return ui::FailWith(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
  const auto host = platform::Device::Current().MapPath(ui::ModulePath(name));
  if (!host) return ui::FailWith(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
  DWORD error = ERROR_MOD_NOT_FOUND;
  auto resources = ui::LoadFile(host->string(), &error);
  // A missing file becomes ERROR_MOD_NOT_FOUND, while a file without resources keeps
  // ERROR_RESOURCE_DATA_NOT_FOUND.
  if (!resources) return ui::FailWith(error == ERROR_FILE_NOT_FOUND ? DWORD{ERROR_MOD_NOT_FOUND} : error, HMODULE{nullptr});
  auto& state = ui::Global();
  // Taken after LoadFile has returned, since LoadFile locks the same mutex.
  std::lock_guard lock(state.mutex);
  const std::uintptr_t handle = state.next;
  state.next += 2;
  state.data_modules.emplace(handle, std::make_unique<ui::DataModule>(ui::DataModule{std::move(resources)}));
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(handle);
}

// The handle is the address of the cached view, so there is nothing to free. On failure the view
// is null and so is the handle, with the error set by Locate.
HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const ui::Located found = ui::Locate(module, name, type);
  return reinterpret_cast<HRSRC>(const_cast<platform::ui::format::ResourceView*>(found.view));
}

// Needs the same module the resource was found in; with another one IsOurs does not find the
// address and the call fails with ERROR_INVALID_HANDLE.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const auto resources = ui::ResourcesOf(module);
  if (resources == nullptr || resource == nullptr || !ui::IsOurs(*resources, resource)) {
    return ui::FailWith(ERROR_INVALID_HANDLE, HGLOBAL{nullptr});
  }
  const auto* view = reinterpret_cast<const platform::ui::format::ResourceView*>(resource);
  // An empty resource still needs a handle that is not null.
  return const_cast<std::uint8_t*>(view->data.empty() ? resources->bytes.data() : view->data.data());
}

// LoadResource already returns the address of the bytes, so there is nothing to lock.
LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const auto resources = ui::ResourcesOf(module);
  if (resources == nullptr || resource == nullptr || !ui::IsOurs(*resources, resource)) {
    return ui::FailWith(ERROR_INVALID_HANDLE, DWORD{0});
  }
  return static_cast<DWORD>(reinterpret_cast<const platform::ui::format::ResourceView*>(resource)->data.size());
}

// The cache owns the bytes, so nothing is released. FALSE is the Win32 result for success here.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadString(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount) {
  if (buffer == nullptr || maxCount < 0) return ui::FailWith(ERROR_INVALID_PARAMETER, 0);
  // Done before the lookups, so that a caller who ignores a failure finds an empty string. With
  // maxCount 0 the buffer is to receive a pointer and is left alone until the text is found.
  if (maxCount > 0) buffer[0] = 0;
  // MAKEINTRESOURCE takes 16 bits, so larger ids are refused before the block number is worked
  // out.
  if (id > 0xFFFF) return ui::FailWith(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
  const ui::Located block = ui::Locate(instance, MAKEINTRESOURCE(platform::ui::format::StringBlockOf(id)), RT_STRING);
  if (block.view == nullptr) return 0;
  platform::ui::format::StringSlot slot;
  std::string why;
  // Strings are stored in blocks of 16, with the low four bits of the id choosing the slot: string
  // 100 is slot 4 of its block.
  if (!platform::ui::format::FindInStringBlock(block.view->data, id % 16, &slot, &why)) {
    platform::DebugPrintf("resources: string %u: %s", id, why.c_str());
    return ui::FailWith(ERROR_INVALID_DATA, 0);
  }
  if (slot.length == 0) return ui::FailWith(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
  // The container keeps data 4-byte aligned and string text at even offsets, so the text can be
  // handed out in place.
  const auto* text = reinterpret_cast<const char16_t*>(block.view->data.data() + slot.offset);
  if (maxCount == 0) {
    *reinterpret_cast<const char16_t**>(buffer) = text;
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(slot.length);
  }
  // One unit is kept for the terminator: maxCount 8 copies up to 7 units, and maxCount 1 writes
  // the terminator alone and returns 0 without an error.
  const std::size_t n = std::min<std::size_t>(slot.length, static_cast<std::size_t>(maxCount - 1));
  std::copy_n(text, n, buffer);
  buffer[n] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(n);
}

// Copies the entries, so the caller's array may go away afterwards. The table lives until
// DestroyAcceleratorTable.
HACCEL CreateAcceleratorTable(const ACCEL* entries, int count) {
  if (entries == nullptr || count <= 0) return ui::FailWith(ERROR_INVALID_PARAMETER, HACCEL{nullptr});
  auto table = std::make_unique<ui::Accelerators>();
  table->entries.assign(entries, entries + count);
  auto& state = ui::Global();
  std::lock_guard lock(state.mutex);
  const std::uintptr_t handle = state.next;
  state.next += 2;
  state.accelerators.emplace(handle, std::move(table));
  return reinterpret_cast<HACCEL>(handle);
}

HACCEL LoadAccelerators(HINSTANCE instance, LPCWSTR name) {
  const ui::Located found = ui::Locate(instance, name, RT_ACCELERATOR);
  if (found.view == nullptr) return nullptr;
  std::vector<platform::ui::format::Accelerator> table;
  std::string why;
  if (!platform::ui::format::ReadAccelerators(found.view->data, &table, &why)) {
    platform::DebugPrintf("resources: accelerators: %s", why.c_str());
    return ui::FailWith(ERROR_INVALID_DATA, HACCEL{nullptr});
  }
  std::vector<ACCEL> entries;
  for (const auto& a : table) entries.push_back(ACCEL{a.flags, a.key, a.command});
  // A resource with no entries gives count 0, which CreateAcceleratorTable refuses with
  // ERROR_INVALID_PARAMETER.
  return CreateAcceleratorTable(entries.data(), static_cast<int>(entries.size()));
}

int CopyAcceleratorTable(HACCEL table, ACCEL* entries, int count) {
  auto& state = ui::Global();
  // Held during the copy, so another thread cannot destroy the table halfway through.
  std::lock_guard lock(state.mutex);
  auto it = state.accelerators.find(reinterpret_cast<std::uintptr_t>(table));
  if (it == state.accelerators.end()) return ui::FailWith(ERROR_INVALID_HANDLE, 0);
  const auto& all = it->second->entries;
  if (entries == nullptr) return static_cast<int>(all.size());
  // A negative count survives std::min and is raised to 0 below, so nothing is copied.
  const int n = std::min(count, static_cast<int>(all.size()));
  std::copy_n(all.begin(), std::max(n, 0), entries);
  return std::max(n, 0);
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  auto& state = ui::Global();
  std::lock_guard lock(state.mutex);
  if (state.accelerators.erase(reinterpret_cast<std::uintptr_t>(table)) == 0) {
    return ui::FailWith(ERROR_INVALID_HANDLE, FALSE);
  }
  return TRUE;
}

// The width alone picks an icon's image, and bitmaps keep their own size. Of the flags,
// LR_LOADFROMFILE is the one acted on. Types other than bitmap and icon, cursors included, end in
// ERROR_INVALID_PARAMETER.
HANDLE LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int, UINT flags) {
  if (name == nullptr) return ui::FailWith(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  const int size = cx > 0 ? cx : 32;
  if (flags & LR_LOADFROMFILE) {
    // A number made by MAKEINTRESOURCE is not a pointer to text, so it must be refused before
    // WideView reads it as a path.
    if (IS_INTRESOURCE(name)) return ui::FailWith(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    if (type == IMAGE_BITMAP) return ui::LoadBitmapFile(platform::WideView(name));
    if (type == IMAGE_ICON) return ui::LoadIconFile(platform::WideView(name), size);
    return ui::FailWith(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  }
  if (type == IMAGE_BITMAP) {
    const ui::Located found = ui::Locate(instance, name, RT_BITMAP);
    if (found.view == nullptr) return nullptr;
    platform::ui::format::Dib dib;
    std::string why;
    if (!platform::ui::format::ReadDib(found.view->data, &dib, &why)) {
      platform::DebugPrintf("resources: bitmap: %s", why.c_str());
      return ui::FailWith(ERROR_INVALID_DATA, HANDLE{nullptr});
    }
    return ui::BitmapFromDib(dib);
  }
  if (type == IMAGE_ICON) return ui::LoadIconResource(instance, name, size);
  return ui::FailWith(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
}

HBITMAP LoadBitmap(HINSTANCE instance, LPCWSTR name) {
  return static_cast<HBITMAP>(LoadImage(instance, name, IMAGE_BITMAP, 0, 0, 0));
}

HICON LoadIcon(HINSTANCE instance, LPCWSTR name) {
  return static_cast<HICON>(LoadImage(instance, name, IMAGE_ICON, 32, 32, 0));
}

UINT ExtractIconEx(LPCWSTR file, int index, HICON* large, HICON* small, UINT count) {
  // Cleared before anything can fail, so the slots past the returned count are null on every path.
  for (UINT i = 0; i < count; ++i) {
    if (large != nullptr) large[i] = nullptr;
    if (small != nullptr) small[i] = nullptr;
  }
  if (file == nullptr || file[0] == 0) return ui::FailWith(ERROR_INVALID_PARAMETER, UINT{0});
  const std::u16string ce = ui::ModulePath(file);
  // Index -1 asks for the count just when both arrays are null; with either array given it names
  // the group with id 1.
  const bool counting = index == -1 && large == nullptr && small == nullptr;
  // An .ico file holds one icon.
  if (ce.size() > 4 && platform::EqualsIgnoreCase(std::u16string_view(ce).substr(ce.size() - 4), u".ico")) {
    if (!platform::Device::Current().MapPath(ce) || !ui::ReadDeviceFile(ce)) {
      return ui::FailWith(ERROR_FILE_NOT_FOUND, UINT{0});
    }
    if (counting) return 1;
    // The file's one icon has index 0, so other indexes extract nothing.
    if (index != 0 || count == 0) return 0;
    HICON big = large != nullptr ? ui::LoadIconFile(ce, kLargeIconSize) : nullptr;
    HICON little = small != nullptr ? ui::LoadIconFile(ce, kSmallIconSize) : nullptr;
    // Large and small succeed or fail together: if one that was asked for fails, the other is
    // destroyed so that it does not leak.
    if ((large != nullptr && big == nullptr) || (small != nullptr && little == nullptr)) {
      if (big != nullptr) DestroyIcon(big);
      if (little != nullptr) DestroyIcon(little);
      return ui::FailWith(ERROR_INVALID_DATA, UINT{0});
    }
    if (large != nullptr) large[0] = big;
    if (small != nullptr) small[0] = little;
    return 1;
  }
  const auto host = platform::Device::Current().MapPath(ce);
  if (!host) return ui::FailWith(ERROR_FILE_NOT_FOUND, UINT{0});
  DWORD error = ERROR_FILE_NOT_FOUND;
  const auto resources = ui::LoadFile(host->string(), &error);
  if (!resources) return ui::FailWith(error, UINT{0});
  const auto groups = ui::SortedIconGroups(*resources);
  if (counting) return static_cast<UINT>(groups.size());
  // Starting at the end means that an unknown id, or an index below -65535, leaves the loop below
  // nothing to do. With groups APP, 1 and 7, index 1 starts at group 1, index -7 starts at
  // position 2, and index -5 extracts nothing.
  std::size_t first = groups.size();
  if (index >= 0) {
    first = static_cast<std::size_t>(index);
  } else if (index >= -0xFFFF) {
    const auto id = platform::ui::format::ResId::Number(static_cast<std::uint16_t>(-index));
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (groups[i]->name == id) first = i;
    }
  }
  UINT extracted = 0;
  // With both arrays null and an index other than -1, no icon is created, but the groups from
  // `first` are still counted, up to `count`.
  for (std::size_t i = first; i < groups.size() && extracted < count; ++i, ++extracted) {
    HICON big = large != nullptr ? ui::IconOfGroup(*resources, *groups[i], kLargeIconSize) : nullptr;
    HICON little = small != nullptr ? ui::IconOfGroup(*resources, *groups[i], kSmallIconSize) : nullptr;
    if ((large != nullptr && big == nullptr) || (small != nullptr && little == nullptr)) {
      // A damaged group ends the extraction; what came before it stays the caller's.
      if (big != nullptr) DestroyIcon(big);
      if (little != nullptr) DestroyIcon(little);
      SetLastError(ERROR_INVALID_DATA);
      break;
    }
    if (large != nullptr) large[extracted] = big;
    if (small != nullptr) small[extracted] = little;
  }
  return extracted;
}
