// Trace lines of the accessory driver (zone 0x200).
#pragma once

#include "bsp/bsplib/bsplib.h"

#define VQX_TRACE(...) BSP_TRACE(0x200, ::bsp::kLevelInfo, (__VA_ARGS__))
#define VQX_ALWAYS(...) BSP_TRACE(0x200, ::bsp::kLevelAlways, (__VA_ARGS__))
