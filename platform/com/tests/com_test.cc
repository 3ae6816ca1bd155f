// In-process COM: a server module registered, created, released and unloaded; the errors of
// unknown classes and broken servers; the task allocator; GUID text; HGLOBAL and its streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/tests/counter_server.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

constexpr char16_t kServer[] = u"\\Windows\\com_test_server.dll";

// {11111111-2222-3333-4444-555555555555}: a class the tests point at modules of their choice.
constexpr CLSID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Gives each test an initialised thread and a device that exists before SetUp and after TearDown.
// Expecting S_OK rather than S_FALSE also fails the test if something earlier left the thread
// initialised.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
  platform::testing::TestDevice device_;
};

// Follows one server through its life: registered, loaded on first creation, kept by a live object
// and then by LockServer, unloaded by CoFreeUnusedLibraries, unregistered. Each step relies on the
// state the one before it left.
TEST_F(ComTest, RegisteredServerIsCreatedReleasedAndUnloaded) {
  ASSERT_EQ(platform::com::RegisterServerModule(kServer), S_OK);
  EXPECT_EQ(platform::reg::ReadString(HKEY_CLASSES_ROOT,
                                      u"CLSID\\{5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A913}\\InprocServer32",
                                      u"", u""),
            kServer);
  EXPECT_EQ(platform::reg::ReadString(HKEY_CLASSES_ROOT,
                                      u"CLSID\\{5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A913}\\InprocServer32",
                                      u"ThreadingModel", u""),
            u"Free");

  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  ASSERT_NE(counter, nullptr);
  counter->Add(5);
  counter->Add(-2);
  EXPECT_EQ(counter->Value(), 3);
  // One entry: registering loaded the module only for that call, and creating the object put it in
  // the table.
  EXPECT_EQ(platform::com::LoadedServers(), 1u);

  HMODULE module = GetModuleHandle(u"com_test_server.dll");
  ASSERT_NE(module, nullptr);
  // Looked up while the module is loaded; calls through it are valid only until the unload below.
  auto live = reinterpret_cast<TestCounterLiveFn>(GetProcAddress(module, "TestCounterLive"));
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live(), 1);

  // A live object keeps its server loaded.
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServers(), 1u);
  // The object is gone but the server is not: unloading waits for CoFreeUnusedLibraries, so live()
  // can still be called.
  EXPECT_EQ(counter->Release(), 0u);
  EXPECT_EQ(live(), 0);
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServers(), 0u);
  EXPECT_EQ(GetModuleHandle(u"com_test_server.dll"), nullptr);

  // The class object itself, and what the server refuses.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // Starts non-null so that the check after the call proves it was cleared.
  void* object = &object;
  // A non-null outer asks for aggregation, which this server refuses; the factory is merely a
  // pointer at hand.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_ITestCounter, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  // A LockServer hold keeps the server loaded after its last object and reference are gone.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServers(), 1u);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServers(), 0u);

  ASSERT_EQ(platform::com::UnregisterServerModule(kServer), S_OK);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, u"CLSID\\{5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A913}", 0,
                         KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  // Fails at the registry lookup, so no server is loaded and the table stays empty.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, &object),
            REGDB_E_CLASSNOTREG);
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServers(), 0u);
}

// Points one class at a different module from round to round and checks the code of the step that
// fails: the registry lookup, loading, finding the export, or the server's own refusal. The last
// row has a registered server but asks for another context, which is refused before the registry
// is read.
TEST_F(ComTest, ClassesWithoutAWorkingServerFail) {
  struct Case {
    const char16_t* module;  // null: not registered
    DWORD context;
    HRESULT expected;
  };
  const Case cases[] = {
      {nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {u"\\Windows\\no_such_server.dll", CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {u"\\Windows\\kernel_test_module.dll", CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {kServer, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE},  // a server of other classes
      {kServer, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module ? platform::ToUtf8(c.module) : std::string("unregistered"));
    // Removes the previous round's registration. In the first round there is none, which counts as
    // success.
    ASSERT_EQ(platform::com::UnregisterInprocServer(kOther), S_OK);
    if (c.module) {
      ASSERT_EQ(platform::com::RegisterInprocServer(kOther, u"x", c.module, u""), S_OK);
    }
    void* object = &object;
    EXPECT_EQ(CoCreateInstance(kOther, nullptr, c.context, IID_IUnknown, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(platform::com::RegisterServerModule(u"\\Windows\\kernel_test_module.dll"), CO_E_ERRORINDLL);
  EXPECT_EQ(platform::com::RegisterServerModule(u"\\Windows\\no_such_server.dll"), CO_E_DLLNOTFOUND);
  // The fourth row left its server in the table although it refused the class.
  CoFreeUnusedLibraries();
}

// Traces the thread's count: 1 after the first call, 2 after the nested one, still 2 after the
// refused model, then 1 and 0. Classes can be asked for until it reaches 0.
TEST(ComInit, NestingModelsAndUninitialisedThreads) {
  platform::testing::TestDevice device;
  void* object = &object;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  // Still initialised at count 1: the call gets as far as the registry, where the class is
  // missing.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_NOTINITIALIZED);
  // After the last uninitialise the thread may choose another model.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST(GuidText, RoundTripAndMalformedText) {
  char16_t text[39];
  EXPECT_EQ(StringFromGUID2(CLSID_TestCounter, text, 38), 0);
  ASSERT_EQ(StringFromGUID2(CLSID_TestCounter, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A913}");
  CLSID back{};
  // Lower-case digits are accepted although the text is produced in upper case.
  ASSERT_EQ(CLSIDFromString(u"{5a0c3e1d-7b24-4f0a-9c61-0d2e8b47a913}", &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(back, CLSID_TestCounter));
  LPWSTR allocated = nullptr;
  // Its zeros would go missing if the fields were not padded to fixed widths.
  ASSERT_EQ(StringFromCLSID(IID_IStream, &allocated), S_OK);
  EXPECT_EQ(std::u16string(allocated), u"{0000000C-0000-0000-C000-000000000046}");
  CoTaskMemFree(allocated);

  // Each breaks one rule: empty, no braces, a digit short, a digit over, a space for a dash, a
  // letter beyond F, a sign that some number parsers accept, and round brackets.
  const char16_t* bad[] = {
      u"", u"5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A913", u"{5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A91}",
      u"{5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A9133}", u"{5A0C3E1D 7B24-4F0A-9C61-0D2E8B47A913}",
      u"{5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A91G}", u"{+A0C3E1D-7B24-4F0A-9C61-0D2E8B47A913}",
      u"(5A0C3E1D-7B24-4F0A-9C61-0D2E8B47A913)"};
  for (const char16_t* t : bad) {
    // Set beforehand so that an unwanted write would show.
    IID iid = CLSID_TestCounter;
    EXPECT_EQ(CLSIDFromString(t, &back), CO_E_CLASSSTRING) << platform::ToUtf8(t);
    EXPECT_EQ(IIDFromString(t, &iid), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(iid, CLSID_TestCounter));  // left alone
  }
  EXPECT_EQ(CLSIDFromString(nullptr, &back), CO_E_CLASSSTRING);
}

TEST(GlobalMemory, BlocksLockResizeAndRefuseForeignHandles) {
  HGLOBAL block = GlobalAlloc(GPTR, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 16u);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  ASSERT_EQ(bytes, block);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), std::vector<uint8_t>(16, 0));
  std::memcpy(bytes, "0123456789abcdef", 16);
  // The one lock is undone, so FALSE here means unlocked, and the last error tells it from a bad
  // handle.
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  HGLOBAL bigger = GlobalReAlloc(block, 32, GMEM_MOVEABLE | GMEM_ZEROINIT);
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(GlobalSize(bigger), 32u);
  const auto* grown = static_cast<const uint8_t*>(GlobalLock(bigger));
  EXPECT_EQ(std::memcmp(grown, "0123456789abcdef", 16), 0);
  EXPECT_EQ(grown[31], 0);
  GlobalUnlock(bigger);
  // After a move the old handle is no longer in the table; it is looked up, not dereferenced, and
  // reads as size 0.
  if (bigger != block) {
    EXPECT_EQ(GlobalSize(block), 0u);
  }

  // The address of a local was never returned by GlobalAlloc, so the three calls given it fail.
  int local = 0;
  EXPECT_EQ(GlobalLock(&local), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(GlobalReAlloc(&local, 4, 0), nullptr);
  EXPECT_EQ(GlobalFree(bigger), nullptr);
  EXPECT_EQ(GlobalFree(bigger), bigger);  // twice: no longer a block
}

TEST(HGlobalStream, WritesGrowReadsSeekAndClones) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  std::string text(10000, '\0');
  // Repeats the alphabet, so the byte at an offset can be predicted: offset 9974 holds 'q', as
  // 9974 % 26 is 16.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  ULONG done = 0;
  // Ten writes of 1000 make the block grow to 1000, 2000, 4000, 8000 and 16000 bytes, replacing it
  // each time.
  for (size_t at = 0; at < text.size(); at += 1000) {
    ASSERT_EQ(stream->Write(text.data() + at, 1000, &done), S_OK);
    EXPECT_EQ(done, 1000u);
  }
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 10000u);
  EXPECT_EQ(stat.type, STGTY_STREAM);

  HGLOBAL memory = nullptr;
  // Asked for after the writes, since growth replaces the handle.
  ASSERT_EQ(GetHGlobalFromStream(stream, &memory), S_OK);
  EXPECT_EQ(std::memcmp(GlobalLock(memory), text.data(), text.size()), 0);
  GlobalUnlock(memory);

  LARGE_INTEGER move{};
  ULARGE_INTEGER position{};
  // 10000 - 26 = 9974; the 40 bytes asked for below then meet an end 26 bytes away.
  move.QuadPart = -26;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 9974u);
  char tail[40] = {};
  ASSERT_EQ(stream->Read(tail, sizeof tail, &done), S_OK);
  EXPECT_EQ(done, 26u);  // short at the end
  EXPECT_EQ(std::string(tail, 26), text.substr(9974));
  move.QuadPart = -1;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(move, 7, &position), STG_E_INVALIDFUNCTION);

  // A clone shares the bytes, not the position; the block lives until the last is released.
  IStream* clone = nullptr;
  move.QuadPart = 3;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  // Both stand at 3. The clone overwrites bytes 3 to 5, "def", and its own position goes to 6; the
  // original still reads from 3 and gets XYZ, then "ghi" from 6 to 8.
  ASSERT_EQ(clone->Write("XYZ", 3, &done), S_OK);
  char head[6] = {};
  ASSERT_EQ(stream->Read(head, 6, &done), S_OK);
  EXPECT_EQ(std::string(head, 6), "XYZghi");
  // 0 is this stream's own reference count; the clone still holds the shared block.
  EXPECT_EQ(stream->Release(), 0u);
  ULARGE_INTEGER size{};
  size.QuadPart = 4;
  ASSERT_EQ(clone->SetSize(size), S_OK);
  ASSERT_EQ(clone->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 4u);
  ASSERT_EQ(GetHGlobalFromStream(clone, &memory), S_OK);
  EXPECT_EQ(clone->Release(), 0u);
  EXPECT_EQ(GlobalSize(memory), 0u);  // freed with the last stream
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HGlobalStream, OverAGivenBlockAndCopyTo) {
  HGLOBAL memory = GlobalAlloc(GMEM_FIXED, 5);
  std::memcpy(GlobalLock(memory), "hello", 5);
  GlobalUnlock(memory);
  IStream* source = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(memory, FALSE, &source), S_OK);
  IStream* target = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  ULARGE_INTEGER want{}, read{}, written{};
  // More than the source holds: the copy stops after its 5 bytes and still succeeds.
  want.QuadPart = 100;
  ASSERT_EQ(source->CopyTo(target, want, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 5u);
  EXPECT_EQ(written.QuadPart, 5u);
  HGLOBAL copy = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(target, &copy), S_OK);
  EXPECT_EQ(std::memcmp(GlobalLock(copy), "hello", 5), 0);
  GlobalUnlock(copy);
  EXPECT_EQ(source->Release(), 0u);
  EXPECT_EQ(target->Release(), 0u);
  EXPECT_EQ(GlobalSize(memory), 5u);  // not the stream's to free
  EXPECT_EQ(GlobalFree(memory), nullptr);

  int local = 0;
  // A non-null start value, never used as a stream; the refused call has to null it.
  IStream* none = reinterpret_cast<IStream*>(&local);
  EXPECT_EQ(CreateStreamOnHGlobal(&local, FALSE, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

TEST(TaskMemory, AllocReallocFree) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcd", 4);
  // May move the block, so the old pointer is replaced; the first 4 bytes must survive.
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

}  // namespace
