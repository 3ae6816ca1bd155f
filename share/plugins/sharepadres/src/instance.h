// The module instance of Sharepadres, from which its strings are loaded.
#pragma once

#include "platform/window/window.h"

namespace share::plugins {

// The instance kept at process attach; before that, the loaded module of that name (or null).
HINSTANCE ResourceInstance();

}  // namespace share::plugins
