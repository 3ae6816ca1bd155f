// A platform critical section owned by an object, and the scope guard that holds it.
#pragma once

#include "platform/kernel/kernel.h"

// Ties a platform critical section's setup and deletion to an object's lifetime, and its entry and
// exit to a scope. The guard leaves in its destructor, so early returns and exceptions release the
// section too. It holds a reference, so the section must outlive every guard on it.
class kglCriticalSection {
 public:
  kglCriticalSection() { InitializeCriticalSection(&section_); }
  ~kglCriticalSection() { DeleteCriticalSection(&section_); }
  kglCriticalSection(const kglCriticalSection&) = delete;
  kglCriticalSection& operator=(const kglCriticalSection&) = delete;

  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class kglCriticalSectionLock {
 public:
  explicit kglCriticalSectionLock(kglCriticalSection& section) : section_(section) { section_.Enter(); }
  ~kglCriticalSectionLock() { section_.Leave(); }
  kglCriticalSectionLock(const kglCriticalSectionLock&) = delete;
  kglCriticalSectionLock& operator=(const kglCriticalSectionLock&) = delete;

 private:
  kglCriticalSection& section_;
};
