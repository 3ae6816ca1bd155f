// \Windows\xmldom.dll: the XML DOM document class as an in-process server. The host layer
// (registry, BSTR, device paths) comes from the loading process; libxml2 is the module's own.
#include "platform/com/class_factory.h"
#include "platform/xmldom/xmldom.h"

namespace {

LONG g_locks = 0;  // LockServer holds
platform::com::ClassFactory g_factory(CLSID_DOMDocument, platform::xmldom::CreateDocument, g_locks);

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return g_factory.GetClassObject(clsid, iid, object);
}

extern "C" HRESULT DllCanUnloadNow() {
  return platform::xmldom::LiveObjects() == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT DllRegisterServer() {
  return platform::com::RegisterInprocServer(CLSID_DOMDocument, u"XML DOM Document", u"\\Windows\\xmldom.dll", u"Both");
}

extern "C" HRESULT DllUnregisterServer() { return platform::com::UnregisterInprocServer(CLSID_DOMDocument); }
