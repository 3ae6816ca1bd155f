// Exports by ordinal. A module declares the ordinals of its exports where it is built:
//
//   extern "C" BOOL RegistryNotifyCallbackByOrdinal(...);
//   PHONE_EXPORT_ORDINALS({346, "RegistryNotifyCallbackByOrdinal"}, {343, "CloseNotification"})
//
// and a caller asks for one with GetProcAddress(module, MAKEINTRESOURCEA(346)) (any name pointer
// whose value is below 0x10000 is an ordinal). An ordinal the module does not declare, or that
// names a symbol it lacks, fails with ERROR_PROC_NOT_FOUND; ordinal 0 with ERROR_INVALID_PARAMETER.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace platform {

struct OrdinalExport {
  WORD ordinal;
  const char* name;  // the export's symbol name
};

// The symbol that holds a module's table, ended by {0, nullptr}.
inline constexpr char kOrdinalTableSymbol[] = "PhoneExportOrdinals";

inline bool IsOrdinalName(const void* name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

}  // namespace platform

#define MAKEINTRESOURCEA(n) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(n))))
#define MAKEINTRESOURCEW(n) (reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(static_cast<WORD>(n))))

#define PHONE_EXPORT_ORDINALS(...) \
  extern "C" __attribute__((visibility("default"))) const ::platform::OrdinalExport \
      PhoneExportOrdinals[] = {__VA_ARGS__, {0, nullptr}};
