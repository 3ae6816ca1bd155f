// The class object of an in-process server that serves one class, and the body of the
// server's DllGetClassObject. Header only: server modules take the host layer from the process
// that loads them and link no library of it.
//
// The factory is one static object of the module, so its references keep nothing alive. Its
// CreateInstance refuses aggregation and makes the object through the module's `create`; its
// LockServer holds count in the module's `locks`, which the module's DllCanUnloadNow reads
// (usually the same count as its live objects).
//
// Threading: every member may be called from any thread.
#pragma once

#include <new>

#include "platform/com/com.h"
#include "platform/kernel/kernel.h"

namespace platform::com {

class ClassFactory final : public IClassFactory {
 public:
  // Makes an object and queries it for `iid`, *object already null; returns what the query
  // returned, or why nothing was made.
  using CreateFn = HRESULT (*)(REFIID iid, void** object);

  ClassFactory(const CLSID& clsid, CreateFn create, LONG& locks) : clsid_(clsid), create_(create), locks_(locks) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  // DllGetClassObject: this factory for its own class, CLASS_E_CLASSNOTAVAILABLE for others.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == clsid_)) return CLASS_E_CLASSNOTAVAILABLE;
    return QueryInterface(iid, object);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&locks_);
    } else {
      InterlockedDecrement(&locks_);
    }
    return S_OK;
  }

 private:
  const CLSID& clsid_;
  CreateFn create_;
  LONG& locks_;
};

// A ClassFactory::CreateFn for objects that start with one reference: makes a T, queries it
// and drops the creation reference, so a refused interface frees the object.
template <typename T>
HRESULT CreateObject(REFIID iid, void** object) {
  auto* created = new (std::nothrow) T;
  if (created == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

}  // namespace platform::com
