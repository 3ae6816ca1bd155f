// \Windows\Tonedecode.dll: the class factory of "ZYL Audio Decode Transform" and its
// registration (class entry, merit, pins and media types).
#include <new>

#include "media/codec/tonedecode/tonedecode.h"
#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/media/filter_registration.h"

namespace tonedecode {

namespace {

LONG g_live = 0;  // objects and LockServer holds

class Filter final : public IAudioDecodeFilter {
 public:
  Filter() { InterlockedIncrement(&g_live); }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IAudioDecodeFilter) {
      *object = static_cast<IAudioDecodeFilter*>(this);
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
  HRESULT CheckInputType(const CMediaType& type) override { return transform_.CheckInputType(type); }
  HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) override {
    return transform_.CheckTransform(in, out);
  }
  HRESULT GetMediaType(int position, CMediaType* type) override { return transform_.GetMediaType(position, type); }
  HRESULT Transform(const CMediaSample& in, CMediaSample* out) override { return transform_.Transform(in, out); }
  HRESULT EndFlush() override { return transform_.EndFlush(); }

 private:
  ~Filter() { InterlockedDecrement(&g_live); }
  LONG refs_ = 1;
  CAudioDecodeTransform transform_;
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
    auto* filter = new (std::nothrow) Filter;
    if (filter == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = filter->QueryInterface(iid, object);
    filter->Release();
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

platform::media::FilterRegistration Registration() {
  platform::media::PinRegistration in{u"Audio In", false, {}};
  for (const GUID& subtype : {MEDIASUBTYPE_AacSbr, MEDIASUBTYPE_AacSbr2, MEDIASUBTYPE_AmrNb, MEDIASUBTYPE_AmrWb,
                              MEDIASUBTYPE_Evrc, MEDIASUBTYPE_Qcelp, MEDIASUBTYPE_RealAudio}) {
    in.types.push_back({MEDIATYPE_Audio, subtype});
  }
  platform::media::PinRegistration out{u"Audio Out", true, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_NULL}}};
  return {CLSID_Tonedecode, u"ZYL Audio Decode Transform", kMerit, {in, out}};
}

}  // namespace

}  // namespace tonedecode

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == tonedecode::CLSID_Tonedecode)) return CLASS_E_CLASSNOTAVAILABLE;
  return tonedecode::g_factory.QueryInterface(iid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return tonedecode::g_live == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  HRESULT hr = platform::com::RegisterInprocServer(tonedecode::CLSID_Tonedecode, u"ZYL Audio Decode Transform",
                                                   u"\\Windows\\Tonedecode.dll", u"Both");
  if (FAILED(hr)) return hr;
  return platform::media::RegisterFilter(tonedecode::Registration());
}

extern "C" HRESULT DllUnregisterServer() {
  HRESULT filter = platform::media::UnregisterFilter(tonedecode::CLSID_Tonedecode);
  HRESULT server = platform::com::UnregisterInprocServer(tonedecode::CLSID_Tonedecode);
  return FAILED(filter) ? filter : server;
}
