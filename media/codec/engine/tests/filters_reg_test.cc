// The registry files the device imports at boot for the playback filters (Clipsource.reg,
// Tonedecode.reg in \Windows) against what the modules' own DllRegisterServer writes, and the
// source filter they name for every extension the engine builds through the registry.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace media::engine {
namespace {

constexpr char16_t kClipsourceClass[] = u"{C4EF1AB7-F52D-4E83-8C74-0C512FB7EA43}";
constexpr char16_t kTonedecodeClass[] = u"{30F82E17-17B4-4AD7-9887-2F9C249B1C2F}";

// The server and filter keys of both modules as .reg text (a missing key as its name alone).
std::string FilterKeysText() {
  std::string all;
  for (const char16_t* clsid : {kClipsourceClass, kTonedecodeClass}) {
    for (const char16_t* folder : {u"CLSID\\", u"Filters\\"}) {
      std::string text;
      const std::u16string key = std::u16string(folder) + clsid;
      if (platform::reg::ExportText(HKEY_CLASSES_ROOT, key, &text) != ERROR_SUCCESS) text = "missing key\n";
      all += text;
    }
  }
  return all;
}

class FiltersRegistryFileTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::reg::CloseStore(); }
  void ImportShipped() {
    for (const char* name : {"Clipsource.reg", "Tonedecode.reg"}) {
      platform::reg::ImportError error;
      ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / name, &error), ERROR_SUCCESS)
          << name << ":" << error.line << ": " << error.message;
    }
  }
  platform::testing::TestDevice device_;
};

TEST_F(FiltersRegistryFileTest, TheShippedFilesRegisterWhatTheModulesRegister) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Clipsource.dll"), S_OK);
  ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Tonedecode.dll"), S_OK);
  const std::string registered = FilterKeysText();
  ASSERT_EQ(platform::com::UnregisterServerModule(u"\\Windows\\Clipsource.dll"), S_OK);
  ASSERT_EQ(platform::com::UnregisterServerModule(u"\\Windows\\Tonedecode.dll"), S_OK);
  CoUninitialize();
  ASSERT_NE(FilterKeysText(), registered);
  ImportShipped();
  EXPECT_EQ(FilterKeysText(), registered);
}

TEST_F(FiltersRegistryFileTest, EveryRegistryBuiltExtensionNamesTheSourceFilter) {
  ImportShipped();
  for (const char16_t* ext : {u".aac", u".amr", u".m4a", u".awb", u".qcp", u".3gp", u".mp4"}) {
    EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\ZYL\\DirectShow\\Extensions\\") + ext,
                                        u"Source Filter", u"", 64),
              kClipsourceClass);
  }
}

}  // namespace
}  // namespace media::engine
