// The dial-plan extension: the dial-string parser over a table of strings, and Dialplan.dll
// loaded into the test process without a RIL driver to reach (every radio string is taken over without a
// command, and the next one tries to load the proxy again) and with "*21**10#" setting the RIL
// driver's CFWorkaround.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/dialplan/dial_string.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::dialplan;

TEST(DialStringTest, Table) {
  struct Row {
    std::u16string text;
    DialKind kind;
    bool change;
    const char* old_password;
    const char* new_password;
  } rows[] = {
      {u"*#37#", DialKind::kCcbsStatus, false, "", ""},
      {u"*#37#1", DialKind::kNormal, false, "", ""},
      {u"*74*#", DialKind::kTuneview, false, "", ""},
      {u"*21**10#", DialKind::kForwardingWorkaround, false, "", ""},
      {u"*21**11#", DialKind::kNormal, false, "", ""},
      {u"**03*330*1234*5678*5679#", DialKind::kBarringPassword, true, "1234", "5678"},
      {u"**03*330*1234*5678*5678#", DialKind::kBarringPassword, false, "", ""},   // equal
      {u"**03*330*123*5678*5679#", DialKind::kBarringPassword, false, "", ""},    // 3 digits
      {u"**03*330*1234*5678901234*5679#", DialKind::kBarringPassword, false, "", ""},  // 10
      {u"**03*330*123456789*5678*5679#", DialKind::kBarringPassword, true, "123456789", "5678"},
      {u"**03*330*1234*5678*5679#1", DialKind::kBarringPassword, false, "", ""},  // after '#'
      {u"**03*330*1234*5678#5679#", DialKind::kBarringPassword, false, "", ""},   // wrong close
      {u"**03*330*1234*5678*5679", DialKind::kBarringPassword, false, "", ""},    // cut
      {u"**03*330*12a4*5678*5679#", DialKind::kBarringPassword, false, "", ""},
      {std::u16string(u"**03*330*1234*5678*567") + char16_t(0x0139) + u"#",  // low byte '9'
       DialKind::kBarringPassword, true, "1234", "5678"},
      {u"", DialKind::kNormal, false, "", ""},
      {u"0123456789", DialKind::kNormal, false, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text.begin(), row.text.end()));
    const DialRequest r = ParseDialString(row.text.data(), row.text.size());
    EXPECT_EQ(r.kind, row.kind);
    EXPECT_EQ(r.change, row.change);
    EXPECT_EQ(r.old_password, row.old_password);
    EXPECT_EQ(r.new_password, row.new_password);
  }
  EXPECT_EQ(ParseDialString(nullptr, 5).kind, DialKind::kNormal);
  const std::u16string with_nul(u"*#37#\0xyz", 9);
  EXPECT_EQ(ParseDialString(with_nul.data(), with_nul.size()).kind, DialKind::kCcbsStatus);
}

class DialplanModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibrary(u"Dialplan.dll");
    ASSERT_NE(module_, nullptr);
    preprocess_ = reinterpret_cast<Preprocess>(GetProcAddress(module_, "PreprocessDialRequest"));
    immediate_ = reinterpret_cast<Immediate>(GetProcAddress(module_, "IsImmediateDialRequestRequired"));
    ASSERT_NE(preprocess_, nullptr);
    ASSERT_NE(immediate_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    platform::reg::CloseStore();
  }
  using Preprocess = DWORD (*)(DWORD, const char16_t*);
  using Immediate = DWORD (*)();

  platform::testing::TestDevice device_;
  HMODULE module_ = nullptr;
  Preprocess preprocess_ = nullptr;
  Immediate immediate_ = nullptr;
};

TEST_F(DialplanModuleTest, WithoutTheRilProxy) {
  platform::DebugCapture capture;
  EXPECT_EQ(immediate_(), 0u);
  EXPECT_EQ(preprocess_(0, u"*#37#"), 2u);
  EXPECT_EQ(preprocess_(0, u"*#37#"), 2u);
  EXPECT_EQ(preprocess_(0, u"**03*330*1234*5678*5679#"), 2u);
  // Without the radio a password string is taken over even when it would be a normal one.
  EXPECT_EQ(preprocess_(0, u"**03*330*1234*5678*5678#"), 2u);
  EXPECT_EQ(preprocess_(0, u"*#37#1"), 1u);
  EXPECT_EQ(preprocess_(0, u"+12345"), 1u);
  EXPECT_EQ(preprocess_(0, nullptr), 1u);
  const auto lines = capture.Lines();
  const auto loads = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    // The proxy missing, or there without a RIL driver to open.
    return line.find("InitRIL() : failed to load Radiolink.dll") != std::string::npos ||
           line.find("InitRIL() : failed to initialize RIL.") != std::string::npos;
  });
  EXPECT_EQ(loads, 4);  // every radio string tried again
}

TEST_F(DialplanModuleTest, ForwardingWorkaroundFlag) {
  EXPECT_EQ(preprocess_(0, u"*21**10#"), 1u);
  DWORD flag = 0;
  EXPECT_TRUE(bsp::RegGetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"CFWorkaround", &flag));
  EXPECT_EQ(flag, 1u);
}

}  // namespace
