// The rule of every exported function: no exception crosses the C interface. A kgl exception or
// any other one is traced (level 1) and becomes the export's failure result.
#pragma once

#include <cstdint>
#include <exception>

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/kgl/exception.h"

template <class Body>
uint32_t ybGuardExport(const char* name, uint32_t on_exception, Body&& body) noexcept {
  try {
    return body();
  } catch (const kglException& e) {
    YB_TRACE(kTraceError, kTraceInterface, nullptr, 0, "%s: exception handled: %s: %s\n", name, e.ClassName(),
             e.Trail(0).message);
  } catch (const std::exception& e) {
    YB_TRACE(kTraceError, kTraceInterface, nullptr, 0, "%s: exception handled: %s\n", name, e.what());
  } catch (...) {
    YB_TRACE(kTraceError, kTraceInterface, nullptr, 0, "%s: exception handled\n", name);
  }
  return on_exception;
}
