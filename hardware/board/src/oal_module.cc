// \Windows\BoardOal.dll: the board's kernel layer, loaded by the host kernel on the first
// KernelIoControl that no handler of the calling process answers.
#include "hardware/board/kernel_io.h"

extern "C" BOOL OEMIoControl(DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                             LPDWORD returned) {
  size_t rows = 0;
  const platform::KernelIoEntry* table = board::KernelIoTable(&rows);
  return platform::DispatchKernelIo(table, rows, code, in, in_size, out, out_size, returned);
}
