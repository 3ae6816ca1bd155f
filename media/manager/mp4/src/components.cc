/*
 * Copies the framework's default registry into static storage on first use, then swaps
 * constructors in the copy, so callers share one writable configuration and the default stays
 * untouched.
 */
#include "media/manager/mp4/components.h"

#include <algorithm>
#include <array>

#include "media/manager/framework/framework.h"
#include "media/manager/mp4/file_source.h"
#include "media/manager/mp4/writer_component.h"

namespace {

constexpr size_t kMaxRows = 16;

struct Registries {
  std::array<MFW_ComponentRow, kMaxRows> rows{};
  MFW_Config config{};

  Registries() {
    const MFW_Config* base = MFW_DefaultConfig();
    const uint32_t count = std::min<uint32_t>(base->component_rows, kMaxRows);
    std::copy_n(base->components, count, rows.begin());
    for (uint32_t i = 0; i < count; ++i) {
      // A row with a null constructor keeps it, so this never enables a component the default
      // registry leaves without one.
      if (rows[i].id == kMfwFileSourceId && rows[i].constructor) rows[i].constructor = MFW_FileSourceCreate;
      if (rows[i].id == kMfwWriterId && rows[i].constructor) rows[i].constructor = MFW_WriterCreate;
    }
    config = *base;
    config.component_rows = count;
    config.components = rows.data();
  }
};

}  // namespace

MFW_Config* MFW_FileComponentsConfig() {
  static Registries registries;
  return &registries.config;
}
