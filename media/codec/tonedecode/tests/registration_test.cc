// \Windows\Tonedecode.dll as a server: registration (class entry, merit, pins, media types),
// objects by class id, unloading, and the transform a graph finds for compressed audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "media/codec/tonedecode/tonedecode.h"
#include "platform/com/com.h"
#include "platform/media/filter_registration.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace tonedecode {
namespace {

using platform::media::FilterRegistration;

// Registers the DLL on a test device before each test, so the tests start from a complete class
// and filter entry. The asserts in SetUp keep a test from running without them.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Tonedecode.dll"), S_OK);
  }
  void TearDown() override {
    // COM is shut down and the registry store closed here, while device_ still exists; the
    // fixture's members are destroyed after TearDown.
    CoUninitialize();
    platform::reg::CloseStore();
  }
  platform::testing::TestDevice device_;
};

// Compares the major type as well, so a matching subtype under another major type does not count.
bool Has(const platform::media::PinRegistration& pin, const GUID& sub) {
  return std::any_of(pin.types.begin(), pin.types.end(),
                     [&](const platform::media::PinMediaType& t) { return t.majortype == MEDIATYPE_Audio && t.subtype == sub; });
}

TEST_F(RegistrationTest, ClassEntryMeritPinsAndTypes) {
  // A GUID in braces has 32 digits, 4 hyphens and 2 braces, 38 characters, plus the terminator.
  WCHAR clsid[39];
  StringFromGUID2(CLSID_Tonedecode, clsid, 39);
  EXPECT_EQ(std::u16string(clsid), u"{30F82E17-17B4-4AD7-9887-2F9C249B1C2F}");
  EXPECT_EQ(platform::reg::ReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32", u"", u""),
            u"\\Windows\\Tonedecode.dll");
  FilterRegistration filter = platform::media::ReadFilter(CLSID_Tonedecode);
  EXPECT_EQ(filter.name, u"ZYL Audio Decode Transform");
  // Pins down the value of kMerit. CompressedAudioFindsTheTransformByMerit depends on it lying
  // between 0x100000 and 0x600000.
  EXPECT_EQ(filter.merit, 0x200000u);
  ASSERT_EQ(filter.pins.size(), 2u);
  // The test does not rely on the order in which pins are read back; the direction flag tells them
  // apart.
  const auto& in = filter.pins[0].output ? filter.pins[1] : filter.pins[0];
  const auto& out = filter.pins[0].output ? filter.pins[0] : filter.pins[1];
  EXPECT_EQ(in.name, u"Audio In");
  EXPECT_EQ(out.name, u"Audio Out");
  EXPECT_EQ(in.types.size(), 7u);
  for (const GUID& sub : {MEDIASUBTYPE_AacSbr, MEDIASUBTYPE_AacSbr2, MEDIASUBTYPE_AmrNb, MEDIASUBTYPE_AmrWb,
                          MEDIASUBTYPE_Evrc, MEDIASUBTYPE_Qcelp, MEDIASUBTYPE_RealAudio}) {
    EXPECT_TRUE(Has(in, sub));
  }
  // Evrc2 is a subtype the transform does not take, so it must not be offered; together with the
  // count of seven this fixes the list exactly.
  EXPECT_FALSE(Has(in, MEDIASUBTYPE_Evrc2));
  EXPECT_EQ(out.types.size(), 2u);
  EXPECT_TRUE(Has(out, MEDIASUBTYPE_PCM));
  EXPECT_TRUE(Has(out, MEDIASUBTYPE_NULL));
}

// Follows one object from creation through real use to release, and checks that the DLL stays
// loaded exactly as long as it lives. Two refused creations follow.
TEST_F(RegistrationTest, ObjectsByClassIdAndUnloading) {
  IAudioDecodeFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Tonedecode, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioDecodeFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  ASSERT_NE(filter, nullptr);
  CMediaType amr;
  amr.majortype = MEDIATYPE_Audio;
  amr.subtype = MEDIASUBTYPE_AmrNb;
  amr.formattype = FORMAT_WaveFormatEx;
  amr.format.assign(18, 0);
  const uint32_t avg = 1525;
  // Offset 8 is nAvgBytesPerSec, behind two 2-byte fields and one 4-byte field. The rest of the
  // header stays zero, so the output format below has to come from the decoder.
  std::memcpy(amr.format.data() + 8, &avg, 4);
  EXPECT_EQ(filter->CheckInputType(amr), S_OK);
  CMediaType pcm;
  ASSERT_EQ(filter->GetMediaType(0, &pcm), S_OK);
  // The decoder yields 16000 bytes/s, so 200 ms are 3200 bytes, and a sample holds three such
  // blocks.
  EXPECT_EQ(pcm.lSampleSize, 3u * 3200);
  EXPECT_EQ(filter->CheckTransform(amr, pcm), S_OK);
  EXPECT_EQ(platform::com::LoadedServers(), 1u);
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServers(), 1u);  // an object is alive
  // Drops the last reference, so DllCanUnloadNow changes from S_FALSE to S_OK and the next call
  // can unload the DLL.
  filter->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServers(), 0u);

  // A non-null outer pointer is what asks for aggregation. The address of the AMR type merely
  // supplies one, and the creation is expected to be refused.
  IUnknown* unknown = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Tonedecode, reinterpret_cast<IUnknown*>(&amr), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            CLASS_E_NOAGGREGATION);
  // IClassFactory belongs to the factory, not to the filter it creates, so asking the new object
  // for it fails.
  EXPECT_EQ(CoCreateInstance(CLSID_Tonedecode, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                             reinterpret_cast<void**>(&unknown)),
            E_NOINTERFACE);
}

// First the transform alone must be found, for a subtype it registers and not for Evrc2. Then two
// competitors for the same types show that the results come highest merit first.
TEST_F(RegistrationTest, CompressedAudioFindsTheTransformByMerit) {
  std::vector<FilterRegistration> found = platform::media::FindTransforms(MEDIATYPE_Audio, MEDIASUBTYPE_AmrNb, MEDIASUBTYPE_PCM);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].clsid == CLSID_Tonedecode);
  EXPECT_TRUE(platform::media::FindTransforms(MEDIATYPE_Audio, MEDIASUBTYPE_Evrc2, MEDIASUBTYPE_PCM).empty());

  const CLSID low = {0x11111111, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const CLSID high = {0x22222222, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  // One merit lies below the transform's 0x200000 and one above, and the lower is registered
  // first, so the order of registration cannot pass for the order of merit.
  for (const auto& [clsid, merit] : {std::pair{low, 0x100000u}, std::pair{high, 0x600000u}}) {
    FilterRegistration other{clsid, u"other", merit,
                             {{u"In", false, {{MEDIATYPE_Audio, MEDIASUBTYPE_AmrNb}}},
                              {u"Out", true, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}}};
    ASSERT_EQ(platform::media::RegisterFilter(other), S_OK);
  }
  found = platform::media::FindTransforms(MEDIATYPE_Audio, MEDIASUBTYPE_AmrNb, MEDIASUBTYPE_PCM);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(found[0].clsid == high);
  EXPECT_TRUE(found[1].clsid == CLSID_Tonedecode);
  EXPECT_TRUE(found[2].clsid == low);
}

// Checks both halves of DllUnregisterServer: the filter entry reads back without a name, and the
// class can no longer be created.
TEST_F(RegistrationTest, UnregisterRemovesBoth) {
  ASSERT_EQ(platform::com::UnregisterServerModule(u"\\Windows\\Tonedecode.dll"), S_OK);
  EXPECT_TRUE(platform::media::ReadFilter(CLSID_Tonedecode).name.empty());
  IUnknown* unknown = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_Tonedecode, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace tonedecode
