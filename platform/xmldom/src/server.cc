// \Windows\xmldom.dll: the XML DOM document class as an in-process server. The host layer
// (registry, BSTR, device paths) comes from the loading process; libxml2 is the module's own.
#include "platform/xmldom/xmldom.h"

namespace {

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
    return platform::xmldom::CreateDocument(iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    locks_ += lock ? 1 : -1;
    return S_OK;
  }
  LONG locks() const { return locks_; }

 private:
  LONG locks_ = 0;
};

Factory g_factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_DOMDocument)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

extern "C" HRESULT DllCanUnloadNow() {
  return platform::xmldom::LiveObjects() == 0 && g_factory.locks() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer() {
  return platform::com::RegisterInprocServer(CLSID_DOMDocument, u"XML DOM Document", u"\\Windows\\xmldom.dll", u"Both");
}

extern "C" HRESULT DllUnregisterServer() { return platform::com::UnregisterInprocServer(CLSID_DOMDocument); }
