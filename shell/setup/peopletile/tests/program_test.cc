// \Windows\Peopletile.exe as a process of a device whose \Windows folder is the test's own (the
// program reads `SearchContact` beside itself, and the build's \Windows is shared by every test
// device): the contacts the test adds to the device's contacts store are found by number, the
// unmatched line uses no index, a rerun overwrites from 0, and an empty or missing list writes
// nothing (a missing one does not even open the store).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/pim/contacts.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "shell/setup/peopletile.h"
#include "shell/setup/setup.h"

namespace {

using platform::pim::Phone;
using shell::setup::kPhoneProperties;
using shell::setup::ReadDword;

std::u16string Key(int index) { return u"\\SOFTWARE\\ZYL\\Contacts\\" + platform::ToUtf16(std::to_string(index)); }

DWORD PropertyOf(Phone phone) { return kPhoneProperties[static_cast<size_t>(phone)]; }

class PeopletileProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_ = outer_.Folder() / "Windows";
    std::filesystem::create_directories(windows_);
    std::filesystem::create_symlink(PEOPLETILE_PROGRAM, windows_ / "Peopletile.exe");
    device_ = std::make_unique<platform::Device>(outer_.Folder() / "phone", windows_);
  }
  void TearDown() override {
    platform::reg::CloseStore();
    device_.reset();
  }
  void WriteList(const std::string& text) { std::ofstream(windows_ / "SearchContact", std::ios::binary) << text; }
  uint32_t AddContact(Phone phone, const std::u16string& number) {
    platform::pim::ContactsStore store;
    EXPECT_EQ(store.Logon(), S_OK);
    EXPECT_EQ(store.OpenFolder(platform::pim::kFolderContacts), S_OK);
    platform::pim::Contact contact;
    contact.file_as = u"Person " + number;
    contact.phone(Phone::kMobile) = u"+49 1000";
    contact.phone(phone) = number;
    EXPECT_EQ(store.Add(&contact), S_OK);
    return contact.oid;
  }
  // The program's exit code (-1 when it did not start or end in time).
  static int Run() {
    PROCESS_INFORMATION info{};
    if (!CreateProcess(u"Peopletile.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info)) {
      return -1;
    }
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);
    return static_cast<int>(code);
  }
  static std::u16string PhoneAt(int index) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key(index).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<none>";
    char16_t data[128] = {};
    DWORD type = 0, size = sizeof data;
    RegQueryValueEx(key, u"PHONE", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    BYTE stamp[32];
    DWORD stamp_type = 0, stamp_size = sizeof stamp;
    RegQueryValueEx(key, u"LastUpdate", nullptr, &stamp_type, stamp, &stamp_size);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stamp_size, 16u);
    return std::u16string(data, size / 2);
  }

  platform::testing::TestDevice outer_;
  std::filesystem::path windows_;
  std::unique_ptr<platform::Device> device_;
};

TEST_F(PeopletileProgramTest, FoundContactsAreWrittenInOrderAndARerunOverwritesFromZero) {
  const uint32_t first = AddContact(Phone::kHome, u"+49 (11) 1");
  const uint32_t third = AddContact(Phone::kCompany, u"0221-333");
  WriteList("+49111\r\n0999\r\n0221 333\r\n");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(PhoneAt(0), u"+49111\n");
  EXPECT_EQ(ReadDword(Key(0), u"OID"), first);
  EXPECT_EQ(ReadDword(Key(0), u"PHONETYPE"), PropertyOf(Phone::kHome));
  EXPECT_EQ(PhoneAt(1), u"0221 333\n");
  EXPECT_EQ(ReadDword(Key(1), u"OID"), third);
  EXPECT_EQ(ReadDword(Key(1), u"PHONETYPE"), platform::pim::kPropCompanyTelephone);
  EXPECT_EQ(PhoneAt(2), u"<none>");

  WriteList("0221333");
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(PhoneAt(0), u"0221333");
  EXPECT_EQ(ReadDword(Key(0), u"OID"), third);
  EXPECT_EQ(PhoneAt(1), u"0221 333\n") << "what lies beyond the new count stays";
}

TEST_F(PeopletileProgramTest, AnEmptyOrMissingListWritesNothing) {
  ASSERT_EQ(Run(), 0);
  EXPECT_FALSE(std::filesystem::exists(device_->Folder() / "pim")) << "a missing list opens no store";
  AddContact(Phone::kMobile, u"+4911");
  WriteList("");
  ASSERT_EQ(Run(), 0);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\ZYL\\Contacts", 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
