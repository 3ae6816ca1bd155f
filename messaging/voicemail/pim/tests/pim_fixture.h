// What the VKD_Poom tests share: a fresh device, a second session of its contacts store to seed
// items and read them back, host paths of CE files, and python3 (Debian's, with its vobject and
// icalendar packages) run on a script with arguments.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messaging/voicemail/pim/poom.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {

class PimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(device_.device().FileRoot());
    ASSERT_EQ(seed_.Logon(), S_OK);
    ASSERT_EQ(seed_.OpenFolder(platform::pim::kFolderContacts), S_OK);
  }
  void TearDown() override { ASSERT_EQ(VKD_Poom::SharedApplication(), nullptr) << "an instance was left initialised"; }

  std::filesystem::path Host(const std::string& name) { return device_.device().FileRoot() / name; }
  static std::u16string Ce(const std::string& name) { return u"\\" + std::u16string(name.begin(), name.end()); }
  std::string Read(const std::string& name) {
    std::ifstream in(Host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Host(name), std::ios::binary) << bytes;
  }
  void SetPicture(uint32_t oid, const std::string& bytes) {
    std::unique_ptr<platform::pim::PictureStream> stream;
    ASSERT_EQ(seed_.OpenPicture(oid, true, &stream), S_OK);
    uint32_t written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written), S_OK);
    ASSERT_EQ(stream->Commit(), S_OK);
  }
  // Runs `script` with Debian's python3; its standard output (errors appended).
  std::string Python(const std::string& script, const std::vector<std::string>& args) {
    const auto file = device_.device().Folder() / "check.py";
    std::ofstream(file) << script;
    std::string command = "/usr/bin/python3 '" + file.string() + "'";
    for (const auto& a : args) command += " '" + a + "'";
    int status = -1;
    const std::string out = platform::testing::RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  static double Date(int y, int m, int d, int h = 0, int min = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(m);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(min);
    return SystemTimeToOleDate(t);
  }

  platform::testing::TestDevice device_;
  platform::pim::ContactsStore seed_;
};

}  // namespace messaging::voicemail
