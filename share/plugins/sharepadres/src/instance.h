// The module instance of Sharepadres, and the loading of its strings.
#pragma once

#include <string>

#include "platform/ui/resources/resources.h"
#include "platform/window/window.h"
#include "share/plugins/common.h"

namespace share::plugins {

// The instance kept at process attach; before that, the loaded module of that name (or null).
HINSTANCE ResourceInstance();

// A string of the module's resources; empty when it has none of that id.
inline std::u16string LoadText(UINT id) {
  char16_t buffer[260] = {};
  return LoadString(ResourceInstance(), id, buffer, 260) > 0 ? std::u16string(FieldText(buffer)) : std::u16string();
}

}  // namespace share::plugins
