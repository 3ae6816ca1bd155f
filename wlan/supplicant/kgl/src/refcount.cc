/*
 * Counts references with interlocked operations and deletes the object when the last one is
 * released.
 */
#include "wlan/supplicant/kgl/refcount.h"

#include "platform/kernel/kernel.h"

ULONG kglRefCount::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&count_)); }

ULONG kglRefCount::Release() {
  const LONG count = InterlockedDecrement(&count_);
  // The result comes from the local copy, because count_ is gone after the delete.
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}
