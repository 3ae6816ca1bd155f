// Feeds the bytes to every resource reader: as a module file (ELF section or bare container, each
// resource through the reader of its type), and as a bitmap, a .bmp file and an .ico file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/ui/format/format.h"

namespace fmt = platform::ui::format;

namespace {

// Sends a resource to the reader for its numeric type; named types and other numbers are ignored.
// A reader may refuse the data, so only successful string and bitmap reads are checked.
void ReadResource(const fmt::ResourceView& view) {
  std::string error;
  if (!view.type.IsNumber()) return;
  switch (view.type.id) {
    case fmt::kRtString:
      for (unsigned i = 0; i < 16; ++i) {
        fmt::StringSlot slot;
        // The offset is in bytes but the length in 16-bit units, hence the doubling: offset 2 with
        // length 3 ends at byte 8, so the block must hold at least 8 bytes.
        if (fmt::FindInStringBlock(view.data, i, &slot, &error) &&
            slot.offset + 2 * slot.length > view.data.size()) {
          __builtin_trap();
        }
      }
      break;
    case fmt::kRtDialog: {
      fmt::DialogTemplate d;
      (void)fmt::ReadDialogTemplate(view.data, &d, &error);
      break;
    }
    case fmt::kRtMenu: {
      std::vector<fmt::MenuItem> items;
      (void)fmt::ReadMenuTemplate(view.data, &items, &error);
      break;
    }
    case fmt::kRtAccelerator: {
      std::vector<fmt::Accelerator> table;
      (void)fmt::ReadAccelerators(view.data, &table, &error);
      break;
    }
    case fmt::kRtGroupIcon: {
      std::vector<fmt::IconGroupEntry> entries;
      (void)fmt::ReadIconGroup(view.data, &entries, &error);
      break;
    }
    case fmt::kRtVersion: {
      fmt::VersionInfo info;
      (void)fmt::ReadVersionInfo(view.data, &info, &error);
      break;
    }
    case fmt::kRtBitmap: {
      fmt::Dib dib;
      // A decoded bitmap holds one element per pixel, without row padding: 5 by 3 must give
      // exactly 15.
      if (fmt::ReadDib(view.data, &dib, &error) &&
          dib.pixels.size() != static_cast<std::size_t>(dib.width) * static_cast<std::size_t>(dib.height)) {
        __builtin_trap();
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copied so that the data is aligned as the loader's own copy is.
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::string error;
  std::span<const std::uint8_t> section = bytes;
  // Without the named ELF section the whole input is taken as a bare container. Either way the
  // span must stay within bytes, which owns the storage.
  if (!fmt::FindElfSection(bytes, "phone_rsrc", &section, &error)) section = bytes;
  std::vector<fmt::ResourceView> views;
  if (fmt::ReadResourceSection(section, &views, &error)) {
    for (const auto& view : views) {
      // Views must point into the section itself, so both ends are compared as addresses. This
      // comes before ReadResource, whose readers rely on the view's bounds.
      if (view.data.data() < section.data() || view.data.data() + view.data.size() > section.data() + section.size()) {
        __builtin_trap();
      }
      ReadResource(view);
    }
  }
  // These readers run on the raw input whatever the container parse gave, so bytes that form no
  // valid module still reach them.
  fmt::Dib dib;
  (void)fmt::ReadDib(bytes, &dib, &error);
  (void)fmt::ReadBmpFile(bytes, &dib, &error);
  std::vector<fmt::IconFileImage> images;
  (void)fmt::ReadIconFile(bytes, &images, &error);
  fmt::DialogTemplate d;
  (void)fmt::ReadDialogTemplate(bytes, &d, &error);
  std::vector<fmt::MenuItem> items;
  (void)fmt::ReadMenuTemplate(bytes, &items, &error);
  fmt::VersionInfo info;
  (void)fmt::ReadVersionInfo(bytes, &info, &error);
  return 0;
}
