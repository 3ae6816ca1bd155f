// The file-source library \Windows\ZYLFSrc.dll: the five file operations every media reader
// goes through, over the device's files (CE paths mapped by the device).
#pragma once

#include <cstddef>

#include "platform/kernel/types.h"

extern "C" {

// C-library semantics: fopen returns null on failure; fseek returns 0 on success; fread the
// count of items read; ftell the position or -1.
struct ZYLFileOps {
  void* (*fopen)(const WCHAR* name, const WCHAR* mode);
  int (*fseek)(void* handle, long offset, int origin);
  size_t (*fread)(void* buffer, size_t size, size_t count, void* handle);
  int (*fclose)(void* handle);
  long (*ftell)(void* handle);
};

// Fills `table` with the library's operations (a null table is ignored).
void SetupFileSourcePointers(ZYLFileOps* table);

}  // extern "C"
