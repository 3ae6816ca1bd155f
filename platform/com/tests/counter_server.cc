// \Windows\com_test_server.dll: an in-process server of one class, a counter, with the four
// exports every server has. The host layer (registration helper) comes from the loading process.
#include "platform/com/class_factory.h"
#include "platform/com/tests/counter_server.h"
#include "platform/kernel/kernel.h"

namespace {

// Counts live Counter objects, and g_factory is handed the same variable. DllCanUnloadNow allows
// unloading only when it is zero.
LONG g_live = 0;  // objects and LockServer holds

class Counter final : public ITestCounter {
 public:
  Counter() { InterlockedIncrement(&g_live); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // ITestCounter derives singly from IUnknown, so one pointer answers both ids and a client
    // comparing identities sees the same object.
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
    // The count is kept in a local because refs_ no longer exists after the delete below.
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
  // Private, so a Counter cannot live on the stack or be deleted by a client; Release is the way
  // out.
  ~Counter() { InterlockedDecrement(&g_live); }
  // Starts at 1: the creator already owns a reference, and one Release without an AddRef destroys
  // the object.
  LONG refs_ = 1;
  LONG value_ = 0;
};

platform::com::ClassFactory g_factory(CLSID_TestCounter, platform::com::CreateObject<Counter>, g_live);

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return g_factory.GetClassObject(clsid, iid, object);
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
