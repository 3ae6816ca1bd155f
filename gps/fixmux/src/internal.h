// Shared by the driver's source files.
#pragma once

#include <mutex>

#include "gps/fixmux/fixmux.h"
#include "gps/fixmux/src/log.h"

namespace gps::fixmux {

// Releases a held lock for a wait and takes it again.
struct Fixmux::Unlock {
  explicit Unlock(std::recursive_mutex& m) : m_(m) { m_.unlock(); }
  ~Unlock() { m_.lock(); }
  Unlock(const Unlock&) = delete;
  Unlock& operator=(const Unlock&) = delete;
  std::recursive_mutex& m_;
};

}  // namespace gps::fixmux
