// \Windows\Tonedecode.dll: the class factory of "ZYL Audio Decode Transform" and its
// registration (class entry, merit, pins and media types).
#include <algorithm>

#include "media/codec/tonedecode/tonedecode.h"
#include "platform/com/class_factory.h"
#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_registration.h"

namespace tonedecode {

namespace {

using platform::media::ALLOCATOR_PROPERTIES;
using platform::media::CMemAllocator;

// The filter: the transform on its pins ("Audio In", "Audio Out"), and the transform's own
// operations behind IAudioDecodeFilter for callers without a graph.
class Filter final : public platform::media::CTransformFilter, public IAudioDecodeFilter {
 public:
  Filter() : CTransformFilter(CLSID_Tonedecode, u"Audio In", u"Audio Out") {}

  // The filter inherits the IUnknown methods from both bases, so they are routed to CBaseFilter:
  // one reference count, whichever interface the caller holds.
  HRESULT QueryInterface(REFIID iid, void** object) override { return CBaseFilter::QueryInterface(iid, object); }
  ULONG AddRef() override { return CBaseFilter::AddRef(); }
  ULONG Release() override { return CBaseFilter::Release(); }
  // Adds just the decode interface and leaves *object untouched for other ids. The cast matters
  // because the IAudioDecodeFilter base can lie at another address than the filter, and the added
  // reference belongs to the caller.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IAudioDecodeFilter) return E_NOINTERFACE;
    *object = static_cast<IAudioDecodeFilter*>(this);
    AddRef();
    return S_OK;
  }

  HRESULT CheckInputType(const CMediaType& type) override { return transform_.CheckInputType(type); }
  HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) override {
    return transform_.CheckTransform(in, out);
  }
  HRESULT GetMediaType(int position, CMediaType* type) override { return transform_.GetMediaType(position, type); }
  // Asks the transform twice: first to learn the size it wants, ignoring the verdict, then to
  // judge what was granted. For 3200-byte blocks a request for 4096 bytes is raised to 9600.
  HRESULT DecideBufferSize(CMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    long wanted = 0;
    transform_.DecideBufferSize(request->cBuffers, request->cbBuffer, &wanted);
    ALLOCATOR_PROPERTIES granted{};
    const HRESULT hr = allocator->SetProperties({std::max(request->cBuffers, 1L), std::max(request->cbBuffer, wanted),
                                                 request->cbAlign, request->cbPrefix}, &granted);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than it was asked for, so the granted numbers decide.
    return transform_.DecideBufferSize(granted.cBuffers, granted.cbBuffer, nullptr);
  }
  HRESULT Transform(const CMediaSample& in, CMediaSample* out) override { return transform_.Transform(in, out); }
  HRESULT EndFlush() override { return transform_.EndFlush(); }
  // PCM short of a full block is still waiting when the stream ends; draining it here keeps the
  // tail from being lost.
  HRESULT OnEndOfStream(CMediaSample* out) override { return transform_.Drain(out); }

 private:
  CAudioDecodeTransform transform_;
};

// The factory is handed the same ModuleObjects() count that DllCanUnloadNow tests.
platform::com::ClassFactory g_factory(CLSID_Tonedecode, platform::com::CreateObject<Filter>,
                                      platform::media::ModuleObjects());

// The input list has to match Registered() in transform.cc: a subtype listed only here would be
// offered to graphs and then refused by CheckTransform.
platform::media::FilterRegistration Registration() {
  platform::media::PinRegistration in{u"Audio In", false, {}};
  for (const GUID& subtype : {MEDIASUBTYPE_AacSbr, MEDIASUBTYPE_AacSbr2, MEDIASUBTYPE_AmrNb, MEDIASUBTYPE_AmrWb,
                              MEDIASUBTYPE_Evrc, MEDIASUBTYPE_Qcelp, MEDIASUBTYPE_RealAudio}) {
    in.types.push_back({MEDIATYPE_Audio, subtype});
  }
  // The null subtype is merely advertised; CheckTransform accepts PCM alone as output.
  platform::media::PinRegistration out{u"Audio Out", true, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {MEDIATYPE_Audio, MEDIASUBTYPE_NULL}}};
  return {CLSID_Tonedecode, u"ZYL Audio Decode Transform", kMerit, {in, out}};
}

}  // namespace

}  // namespace tonedecode

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return tonedecode::g_factory.GetClassObject(clsid, iid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return platform::media::ModuleObjects() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  HRESULT hr = platform::com::RegisterInprocServer(tonedecode::CLSID_Tonedecode, u"ZYL Audio Decode Transform",
                                                   u"\\Windows\\Tonedecode.dll", u"Both");
  // Without its class entry the filter could be found but not created, so the filter is not
  // registered after a failure.
  if (FAILED(hr)) return hr;
  return platform::media::RegisterFilter(tonedecode::Registration());
}

// Both removals run even if the first fails, so that one error does not leave the other entry
// behind. The filter's error is reported first.
extern "C" HRESULT DllUnregisterServer() {
  HRESULT filter = platform::media::UnregisterFilter(tonedecode::CLSID_Tonedecode);
  HRESULT server = platform::com::UnregisterInprocServer(tonedecode::CLSID_Tonedecode);
  return FAILED(filter) ? filter : server;
}
