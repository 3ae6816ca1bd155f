// A RIL handle of port 1 through \Windows\ril.dll, as the phone's programs open it by name: the
// pages' tests load the proxy that way beside Callprefs.dll's own copy.
#pragma once

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/telephony/ril.h"

namespace callprefs_test {

class RilModuleHandle {
 public:
  RilModuleHandle() {
    module_ = LoadLibrary(u"ril.dll");
    const auto init = Function<platform::RilHresult (*)(uint32_t, platform::RILRESULTCALLBACK,
                                                         platform::RILNOTIFYCALLBACK, uint32_t, void*, platform::HRIL*)>(
        "RIL_Initialize");
    if (init != nullptr && init(1, nullptr, nullptr, 0, nullptr, &handle_) != 0) handle_ = nullptr;
  }
  ~RilModuleHandle() {
    if (const auto deinit = Function<platform::RilHresult (*)(platform::HRIL)>("RIL_Deinitialize");
        deinit != nullptr && handle_ != nullptr) {
      EXPECT_EQ(deinit(handle_), 0);
    }
    if (module_ != nullptr) FreeLibrary(module_);
  }
  RilModuleHandle(const RilModuleHandle&) = delete;
  RilModuleHandle& operator=(const RilModuleHandle&) = delete;

  // The module's function by its C name; null when the module or the name is missing.
  template <typename Fn>
  Fn Function(const char* name) const {
    return module_ != nullptr ? reinterpret_cast<Fn>(GetProcAddress(module_, name)) : nullptr;
  }
  platform::HRIL handle() const { return handle_; }

 private:
  HMODULE module_ = nullptr;
  platform::HRIL handle_ = nullptr;
};

}  // namespace callprefs_test
