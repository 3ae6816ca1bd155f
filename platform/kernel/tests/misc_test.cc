// CE paths, shared memory and the driver-globals block, debug output, protection, random bytes.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

// Exercises the kernel layer inside the test process and checks each result against the host: real
// paths, shared bytes, log files and key files. Each fixture test gets its own TestDevice, whose
// folders hold the files that are mapped, logged to or used as keys. The mapping tests write
// through one view and read through another to prove that both show the same memory. The text and
// handle-duplication tests at the end need no fixture. Refusals are checked by the return value
// and mostly by the last error too, so GetLastError has to be read right after the call it belongs
// to.
class MiscTest : public ::testing::Test {
 protected:
  // Built before each test body and destroyed after it, so handles held in a body's locals close
  // while the device still exists.
  platform::testing::TestDevice device_;
};

TEST_F(MiscTest, CePathMappingTable) {
  auto& d = device_.device();
  // The case-insensitive rows need these folders on disk: "\my documents\SUB\b.txt" takes the
  // spelling "My Documents/Sub" from them, while the last part, b.txt, need not exist and keeps
  // the caller's spelling.
  std::filesystem::create_directories(d.FileRoot() / "My Documents" / "Sub");
  const auto windows = platform::testing::WindowsFolder();
  struct Row {
    const char16_t* ce;
    std::optional<std::filesystem::path> host;
  };
  // Paths under \Windows go to the shared program folder, except StartUp, which belongs to the
  // device's own folder. StartUpX shows that the exception matches a whole path component, not a
  // prefix. Device names, the empty path and paths that climb out with ".." have no host path.
  const Row rows[] = {
      {u"\\My Documents\\a.txt", d.FileRoot() / "My Documents" / "a.txt"},
      {u"\\my documents\\SUB\\b.txt", d.FileRoot() / "My Documents" / "Sub" / "b.txt"},
      {u"/My Documents/Sub", d.FileRoot() / "My Documents" / "Sub"},
      {u"\\ovx_logs.txt", d.FileRoot() / "ovx_logs.txt"},
      {u"ovx_logs.txt", d.FileRoot() / "ovx_logs.txt"},
      {u"\\Windows\\Radiolink.dll", windows / "Radiolink.dll"},
      {u"\\WINDOWS\\kernel_helper.EXE", windows / "kernel_helper.exe"},
      {u"\\Windows\\StartUp", d.Folder() / "StartUp"},
      {u"\\windows\\startup\\Mailstart.lnk", d.Folder() / "StartUp" / "Mailstart.lnk"},
      {u"\\Windows\\StartUpX", windows / "StartUpX"},
      {u"\\Windows\\StartUp\\..\\..\\etc", std::nullopt},
      {u"RIL1:", std::nullopt},
      {u"COM1:", std::nullopt},
      {u"\\My Documents\\..\\..\\etc\\passwd", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.ce));
    EXPECT_EQ(d.MapPath(row.ce), row.host);
  }
  // The form decides: a leading backslash makes the same text a path and not a device name.
  EXPECT_TRUE(platform::IsDeviceName(u"BKL1:"));
  EXPECT_FALSE(platform::IsDeviceName(u"\\BKL1:"));
}

TEST_F(MiscTest, NamedMappingIsSharedAndSized) {
  UniqueHandle a(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Velmo0"));
  ASSERT_TRUE(a);
  UniqueHandle b(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, u"Velmo0"));
  ASSERT_TRUE(b);
  // A length of 0 maps from the offset to the end, so byte 4095 is within this view.
  auto* va = static_cast<uint8_t*>(MapViewOfFile(a.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Without a requested address the offset may lie off a page: this view starts at byte 100, so
  // vb[0] is va[100].
  auto* vb = static_cast<uint8_t*>(MapViewOfFile(b.get(), FILE_MAP_READ, 0, 100, 16));
  ASSERT_NE(va, nullptr);
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(va[4095], 0) << "zero-filled";
  va[100] = 0xAB;
  EXPECT_EQ(vb[0], 0xAB);
  // 4000 + 200 = 4200 passes the end at 4096, and the request is refused, not shortened.
  EXPECT_EQ(MapViewOfFile(a.get(), FILE_MAP_READ, 0, 4000, 200), nullptr) << "beyond the end";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // From here on only the two views keep the mapping and its name alive.
  a.reset();
  b.reset();
  va[0] = 1;  // views outlive the handles
  {
    // ... and keep the name while one is mapped.
    UniqueHandle again(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, u"Velmo0"));
    ASSERT_TRUE(again);
    auto* vc = static_cast<uint8_t*>(MapViewOfFile(again.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(vc, nullptr);
    EXPECT_EQ(vc[100], 0xAB);
    EXPECT_TRUE(UnmapViewOfFile(vc));
  }
  EXPECT_TRUE(UnmapViewOfFile(va));
  UniqueHandle last(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, u"Velmo0"));
  EXPECT_TRUE(last) << "the second view still keeps it";
  // This handle would keep the name by itself, so it must go before the check that the name ends
  // with the last view.
  last.reset();
  EXPECT_TRUE(UnmapViewOfFile(vb));
  // The first call removed the view, so its address no longer names one and the second call fails.
  EXPECT_FALSE(UnmapViewOfFile(vb));
  EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, u"Velmo0"), nullptr);
}

TEST_F(MiscTest, ViewAtAnAddressOfTheCallersChoice) {
  UniqueHandle a(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 4096, u"Velmo1"));
  ASSERT_TRUE(a);
  auto* whole = static_cast<uint8_t*>(MapViewOfFile(a.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  // A free range: reserved and given back.
  void* free_range = ::mmap(nullptr, 2 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // The reservation only finds an address. It has to be given back before the view is requested
  // there, because a taken range is refused, as the first row below shows.
  ASSERT_NE(free_range, MAP_FAILED);
  ::munmap(free_range, 2 * 4096);
  // Skips the first of the three pages: at[7] is whole[4103], and at[4096] is whole[8192], the
  // start of the third page.
  auto* at = static_cast<uint8_t*>(MapViewOfFileEx(a.get(), FILE_MAP_ALL_ACCESS, 0, 4096, 2 * 4096, free_range));
  ASSERT_EQ(at, free_range);
  whole[4096 + 7] = 0x5A;
  EXPECT_EQ(at[7], 0x5A) << "the same bytes from the offset on";
  at[4096] = 0xC3;
  EXPECT_EQ(whole[2 * 4096], 0xC3);
  // The last row's address is page-aligned and lies past the two-page view. Its offset of 100 is
  // refused because an address is given; the test above maps at offset 100 without one.
  struct Row {
    const char* legend;
    DWORD offset;
    void* base;
  } rows[] = {
      {"the range is taken", 0, at},
      {"an address off a page", 0, at + 1},
      {"an offset off a page at an address", 100, at + 4 * 4096},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    // Clears the error left by the previous row, which would otherwise satisfy the check below
    // even if this call set none.
    SetLastError(0);
    EXPECT_EQ(MapViewOfFileEx(a.get(), FILE_MAP_READ, 0, row.offset, 4096, row.base), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(at[7], 0x5A) << "a refused view leaves the one there alone";
  EXPECT_TRUE(UnmapViewOfFile(at));
  EXPECT_TRUE(UnmapViewOfFile(whole));
}

TEST_F(MiscTest, DriverGlobalsAndInterruptLock) {
  auto* globals = static_cast<volatile uint32_t*>(platform::DriverGlobals());
  ASSERT_NE(globals, nullptr);
  // Word 1023 is the last one in the first 4096 bytes, so the block is at least that long and
  // starts zeroed.
  EXPECT_EQ(globals[1023], 0u);
  constexpr int kRounds = 2000;
  auto bump = [&] {
    for (int i = 0; i < kRounds; ++i) {
      platform::InterruptGuard outer;
      // Taking the lock again on the same thread must not block, and the inner guard's release
      // must leave the outer one holding it.
      platform::InterruptGuard inner;  // recursive
      // A separate read and write: without the lock two threads could read the same value and one
      // increment would be lost, leaving less than 2 * 2000 = 4000.
      globals[0] = globals[0] + 1;
    }
  };
  std::thread t1(bump), t2(bump);
  t1.join();
  t2.join();
  EXPECT_EQ(globals[0], 2u * kRounds);
}

TEST_F(MiscTest, DebugOutputReachesCapturesAndTheDeviceLog) {
  // Has to exist before the first message, since the expected list starts with that one.
  platform::DebugCapture capture;
  OutputDebugString(u"service line \u00e9\n");
  // Only the error zone is on, which is zone 0, so the "init 6" message for zone 1 must appear
  // neither in the capture nor in the log.
  platform::DebugZones zones{"Test", ZONEMASK_ERROR};
  DEBUGMSG(DEBUGZONE_ON(zones, 0), ("error %d", 5));
  DEBUGMSG(DEBUGZONE_ON(zones, 1), ("init %d", 6));
  RETAILMSG(1, ("retail %s", "x"));
  // Captured lines are UTF-8 without the line end: U+00E9 becomes the bytes C3 A9, and the newline
  // that was passed in is gone.
  const std::vector<std::string> expected{"service line \xc3\xa9", "error 5", "retail x"};
  EXPECT_EQ(capture.Lines(), expected);
  std::ifstream log(device_.Folder() / "debug.log");
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // In the file each message follows a prefix ending in a colon and a space, and a newline is
  // added although the message had none.
  EXPECT_NE(all.find(": error 5\n"), std::string::npos);
  EXPECT_EQ(all.find("init 6"), std::string::npos);
}

TEST_F(MiscTest, ProtectRoundTripAndTamperTable) {
  const char secret[] = "1234";
  // The length of 4 leaves out the terminating zero of the string.
  DATA_BLOB in{4, reinterpret_cast<BYTE*>(const_cast<char*>(secret))};
  BYTE salt[] = {1, 2, 3};
  DATA_BLOB entropy{3, salt};
  DATA_BLOB sealed{};
  ASSERT_TRUE(CryptProtectData(&in, u"PIN", &entropy, nullptr, nullptr, CRYPTPROTECT_SYSTEM, &sealed));
  ASSERT_GT(sealed.cbData, 4u);
  // std::search returns the end of the range when the four bytes occur nowhere in the blob.
  EXPECT_EQ(std::search(sealed.pbData, sealed.pbData + sealed.cbData, secret, secret + 4),
            sealed.pbData + sealed.cbData)
      << "no clear text in the blob";
  DATA_BLOB out{};
  // Preset to a non-null value, so the null check below proves that the call wrote it. The
  // description "PIN" given when sealing does not come back.
  LPWSTR description = reinterpret_cast<LPWSTR>(1);
  ASSERT_TRUE(CryptUnprotectData(&sealed, &description, &entropy, nullptr, nullptr, 0, &out));
  EXPECT_EQ(description, nullptr);
  ASSERT_EQ(out.cbData, 4u);
  EXPECT_EQ(std::memcmp(out.pbData, secret, 4), 0);
  LocalFree(out.pbData);

  BYTE other_salt[] = {1, 2, 4};
  DATA_BLOB other_entropy{3, other_salt};
  struct Row {
    const char* legend;
    size_t flip;  // byte to alter, or SIZE_MAX
    const DATA_BLOB* entropy;
  };
  // Each altered row flips one bit, at byte 0, at byte 16 or in the last byte; the two SIZE_MAX
  // rows leave the blob whole and change only the entropy. All must fail with the same error.
  const Row rows[] = {
      {"wrong entropy", SIZE_MAX, &other_entropy},
      {"no entropy", SIZE_MAX, nullptr},
      {"altered cipher text", 4 + 12, &entropy},
      {"altered tag", sealed.cbData - 1, &entropy},
      {"altered magic", 0, &entropy},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    // A fresh copy for each row keeps one row's change out of the next.
    std::vector<BYTE> copy(sealed.pbData, sealed.pbData + sealed.cbData);
    if (row.flip != SIZE_MAX) copy[row.flip] ^= 0x01;
    DATA_BLOB blob{static_cast<DWORD>(copy.size()), copy.data()};
    DATA_BLOB result{};
    EXPECT_FALSE(CryptUnprotectData(&blob, nullptr, row.entropy, nullptr, nullptr, 0, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(result.pbData, nullptr);
  }
  // Ten bytes end before byte 16, which the table above treats as cipher text.
  DATA_BLOB truncated{10, sealed.pbData};
  EXPECT_FALSE(CryptUnprotectData(&truncated, nullptr, &entropy, nullptr, nullptr, 0, &out));
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  LocalFree(sealed.pbData);
  // The calls above left a 32-byte key file in the device's folder, with no permission bit set for
  // the group.
  const auto key = device_.Folder() / "keys" / "protect.key";
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
}

TEST_F(MiscTest, RandomBytesDiffer) {
  // Both start as zeros, so a call that reported success without writing would leave them equal
  // and fail the comparison.
  BYTE a[32] = {}, b[32] = {};
  ASSERT_TRUE(CeGenRandom(sizeof a, a));
  ASSERT_TRUE(CeGenRandom(sizeof b, b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_FALSE(CeGenRandom(4, nullptr));
}

TEST(TextTest, Utf16RoundTripAndMalformedInput) {
  // One character for each UTF-8 length from one to four bytes; the last one takes a surrogate
  // pair in UTF-16.
  const std::u16string text = u"A\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(platform::ToUtf16(platform::ToUtf8(text)), text);
  // Half a surrogate pair has no UTF-8 form and becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(platform::ToUtf8(std::u16string(1, char16_t{0xD800})), "\xef\xbf\xbd");
  // A lead byte whose continuation is missing gives one U+FFFD. In the next case C0 and AF, a
  // two-byte spelling of "/", are replaced separately.
  EXPECT_EQ(platform::ToUtf16("\xc3"), u"\ufffd");
  EXPECT_EQ(platform::ToUtf16("\xc0\xaf"), u"\ufffd\ufffd") << "overlong form refused";
  EXPECT_TRUE(platform::EqualsIgnoreCase(u"Windows", u"WINDOWS"));
}

}  // namespace

// DuplicateHandle gives this process a second handle to the same object; with
// DUPLICATE_CLOSE_SOURCE the first goes; a handle that is not live is refused.
TEST(DuplicateHandleTest, SameObjectAndRefusals) {
  // Manual reset keeps the event signalled through both waits below; an auto-reset event would be
  // used up by the first.
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, event);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  HANDLE moved = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(copy)) << "the source was closed";
  CloseHandle(event);
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0) << "the object lives on in the copy";
  CloseHandle(moved);
  HANDLE none = nullptr;
  // `moved` still has its old value but was closed just above, so it no longer names an object.
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), moved, GetCurrentProcess(), &none, 0, FALSE,
                               DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), nullptr, 0, FALSE,
                               DUPLICATE_SAME_ACCESS));
}
