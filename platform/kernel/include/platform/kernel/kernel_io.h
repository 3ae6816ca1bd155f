// KernelIoControl: the calls into the board's kernel layer. A code is answered by a handler that
// this process registered, else by the board's kernel module (\Windows\BoardOal.dll, loaded on
// the first call and exporting `OEMIoControl` with KernelIoControl's signature), which holds the
// board's table of codes. A code nobody answers fails with ERROR_NOT_SUPPORTED.
//
// Threading: any thread; a handler may run on several threads at once.
#pragma once

#include <functional>

#include "platform/kernel/kernel.h"
#include "platform/kernel/types.h"

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                     LPDWORD returned);

namespace platform {

using KernelIoHandler = std::function<BOOL(DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                                           DWORD out_size, LPDWORD returned)>;
using OemIoControlFn = BOOL (*)(DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                LPDWORD returned);

inline constexpr char16_t kBoardKernelModule[] = u"\\Windows\\BoardOal.dll";

// Adds (or replaces) this process's handler of `code`; an empty handler removes it.
void SetKernelIoHandler(DWORD code, KernelIoHandler handler);

// One row of a table of codes (the board module's, a test's).
struct KernelIoEntry {
  DWORD code;
  DWORD in_size;   // the input size the code needs exactly (0: no input)
  DWORD out_size;  // the least output size (0: no output)
  BOOL (*handle)(LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned);
};

// Runs the row of `code` in `table` after checking the sizes (ERROR_INVALID_PARAMETER when the
// input is not the size the code takes, or a buffer of non-zero size is null;
// ERROR_INSUFFICIENT_BUFFER when the output is short); ERROR_NOT_SUPPORTED for a code not in it.
// A code that takes inputs of several sizes has a row per size: the row of the caller's size runs.
// Inline, so that a module that holds a table needs nothing from the process that loads it.
inline BOOL DispatchKernelIo(const KernelIoEntry* table, size_t rows, DWORD code, LPVOID in,
                             DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned) {
  bool known = false;
  for (size_t i = 0; i < rows; ++i) {
    const KernelIoEntry& row = table[i];
    if (row.code != code) continue;
    known = true;
    if (in_size != row.in_size) continue;
    if ((in_size > 0 && in == nullptr) || (out_size > 0 && out == nullptr)) break;
    if (out_size < row.out_size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    if (returned != nullptr) *returned = 0;
    return row.handle(in, in_size, out, out_size, returned);
  }
  SetLastError(known ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace platform
