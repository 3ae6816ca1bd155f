// A new reference holding a clone of `src`, made by one of the codec's clone functions; empty
// when `src` is null or the clone fails.
#pragma once

#include "ims/sip/clone.h"

namespace sip {

template <class T>
Ref<T> copyOf(const T* src, int (*clone)(T*, const T*, Error*)) {
  if (!src) return {};
  Ref<T> r = make<T>();
  Error e = kErrNone;
  return clone(r.get(), src, &e) ? r : Ref<T>();
}

}  // namespace sip
