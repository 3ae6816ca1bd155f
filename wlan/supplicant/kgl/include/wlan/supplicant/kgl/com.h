// COM-style objects without COM: a class T that derives from its interfaces becomes an object
// as CComObject<T>, which adds the one reference count (kglRefCount) and answers AddRef, Release
// and QueryInterface for every interface of T. There is no registration and no working
// QueryInterface: callers get each interface from the operation that makes the object.
#pragma once

#include <new>

#include "platform/com/unknown.h"
#include "wlan/supplicant/kgl/exception.h"
#include "wlan/supplicant/kgl/refcount.h"

// Threading model of the objects: the counting is interlocked in kglRefCount, so it holds nothing.
class CComMultiThreadModel {};

template <class ThreadModel>
class CComObjectRootEx {};

template <class T>
class CComCoClass {};

template <class T>
class CComObject final : public T, public kglRefCount {
 public:
  // Allocates and constructs the object and leaves its count at 0: the caller takes the first
  // reference. E_FAIL when the allocation fails.
  static HRESULT CreateInstance(CComObject** object) {
    if (object == nullptr) return E_POINTER;
    *object = new (std::nothrow) CComObject();
    if (*object == nullptr) return E_FAIL;
    (*object)->SetCount(0);
    return S_OK;
  }

  // One function for every interface: it ignores its arguments and writes nothing.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return kglRefCount::AddRef(); }
  ULONG Release() override { return kglRefCount::Release(); }

 private:
  CComObject() = default;
};

// Creates an object of class T and stores its one reference, owned by the caller, through
// `out`, as interface I (the object itself when I is CComObject<T>). Raises kglRunTimeException
// with the failing status stored when the object cannot be created; nothing is stored then.
template <class T, class I>
void kglCreateInstance(I** out) {
  CComObject<T>* object = nullptr;
  const HRESULT status = CComObject<T>::CreateInstance(&object);
  if (status < 0) {
    kglRaise<kglRunTimeException>("kglCreateInstance: Error on CreateInstance()", status, 150, "kglcom");
  }
  object->AddRef();
  *out = object;
}

// Drops the reference held in *held when there is one; the pointer itself is left as it is.
// Returns that Release's result, or 0 when there was nothing to release.
template <class I>
ULONG ReleaseHeldInterface(I** held) {
  return held != nullptr && *held != nullptr ? (*held)->Release() : 0;
}
