// \Windows\com_test_server.dll: an in-process server of one class, a counter, with the four
// exports every server has. The host layer (registration helper) comes from the loading process.
#include <new>

#include "platform/com/tests/counter_server.h"
#include "platform/kernel/kernel.h"

namespace {

LONG g_live = 0;  // objects and LockServer holds

class Counter final : public ITestCounter {
 public:
  Counter() { InterlockedIncrement(&g_live); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITestCounter) {
      *object = static_cast<ITestCounter*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT Add(LONG amount) override {
    value_ += amount;
    return S_OK;
  }
  LONG Value() override { return value_; }

 private:
  ~Counter() { InterlockedDecrement(&g_live); }
  LONG refs_ = 1;
  LONG value_ = 0;
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One static factory: its references keep nothing alive.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* counter = new (std::nothrow) Counter;
    if (counter == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = counter->QueryInterface(iid, object);
    counter->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&g_live);
    } else {
      InterlockedDecrement(&g_live);
    }
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_TestCounter)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return g_live == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  return platform::com::RegisterInprocServer(CLSID_TestCounter, u"Test counter",
                                             u"\\Windows\\com_test_server.dll", u"Free");
}

extern "C" HRESULT DllUnregisterServer() {
  return platform::com::UnregisterInprocServer(CLSID_TestCounter);
}

extern "C" LONG TestCounterLive() { return g_live; }
