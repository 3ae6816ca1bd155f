/*
 * Checks an IOCTL input by its pointer and size alone, without reading its bytes; a rule outside
 * the enumeration is refused.
 */
#include "radio/ril/families/family/family.h"

namespace ril {

bool InputPasses(InputRule rule, uint32_t size, const uint8_t* in, uint32_t in_size) {
  switch (rule) {
    case InputRule::kNone: return true;
    case InputRule::kExact: return in && in_size == size;
    case InputRule::kAny: return in != nullptr;
    case InputRule::kAtLeast: return in && in_size >= size;
    case InputRule::kNullOrAtLeast: return !in || in_size >= size;
  }
  return false;
}

}  // namespace ril
