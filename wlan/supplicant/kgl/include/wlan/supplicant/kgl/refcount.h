// The reference-count base of every object the supplicant hands out. Counting is interlocked,
// so references to one object may be taken and dropped on any thread.
#pragma once

#include "platform/kernel/types.h"

class kglRefCount {
 public:
  kglRefCount() = default;
  kglRefCount(const kglRefCount&) = delete;
  kglRefCount& operator=(const kglRefCount&) = delete;
  virtual ~kglRefCount() = default;

  // Both return the new count. Release destroys the object when the count reaches 0.
  virtual ULONG AddRef();
  virtual ULONG Release();

 protected:
  // Object creation hands out a fresh object at 0 and takes the caller's reference itself.
  void SetCount(ULONG count) { count_ = static_cast<LONG>(count); }

 private:
  LONG volatile count_ = 1;
};
