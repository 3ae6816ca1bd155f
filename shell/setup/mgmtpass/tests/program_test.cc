// \Windows\Mgmtpass.exe as a process of a booted device: devmgr's Radiolink over the simulated
// modem gives the IMEI through the telephony line API; the program's configuration manager
// writes the documents' registry part into the device's registry, which the running driver reads
// at its next request. Covered: the modem's IMEI in both documents' copies and the debug output,
// no password in either; a 17-digit serial taken as its first 15 digits and, once the document
// has set EnableShortIMEI, reported as 15 digits by the driver; a serial of the wrong length or an
// identity the driver cannot give, and a device without the driver: 102, nothing applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "radio/ril/radiolink/tests/booted_radio.h"
#include "shell/setup/mgmtpass.h"
#include "shell/setup/setup.h"

namespace {

constexpr char16_t kRilKey[] = u"Drivers\\BuiltIn\\RIL";

// Runs \Windows\Mgmtpass.exe to its end (bounded far above a loaded run): its exit code, or -1.
int RunMgmtpass() {
  PROCESS_INFORMATION info{};
  if (!CreateProcess(u"Mgmtpass.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info)) {
    return -1;
  }
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(info.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  if (info.hThread) CloseHandle(info.hThread);
  return static_cast<int>(code);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The four passwords of `imei` with the built-in derivation.
std::vector<std::string> Passwords(const std::string& imei) {
  const auto form = shell::setup::DmPasswordForm::Defaults();
  std::vector<std::string> out;
  for (const char* id : {"Telvoran", "Telvoranlab"}) {
    for (const auto* weights : {&form.server_weights, &form.client_weights}) {
      char password[32] = {};
      EXPECT_EQ(shell::setup::DerivePassword(imei, id, *weights, form, password, sizeof password), 0u);
      out.emplace_back(password);
    }
  }
  return out;
}

class MgmtpassProgramTest : public ril_test::BootedRadioTest {
 protected:
  std::filesystem::path Host(std::u16string_view path) { return *platform::Device::Current().MapPath(path); }
};

TEST_F(MgmtpassProgramTest, TheModemsImeiGoesIntoBothDocumentsAndNoPasswordIsKept) {
  std::filesystem::create_directories(Host(u"\\release"));
  ASSERT_EQ(RunMgmtpass(), 0) << Log();
  EXPECT_TRUE(WaitForModemLine("AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN"));
  const std::string log = Log();
  EXPECT_NE(log.find("[Mgmtpass]Device IMEI=[490154203237518]"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "[Mgmtpass]DMProcessConfigXML result=[0x0]"), 2u) << log;
  EXPECT_EQ(shell::setup::ReadDword(kRilKey, u"EnableShortIMEI"), 1u);
  const auto passwords = Passwords("490154203237518");
  for (const char16_t* copy : {u"\\release\\input.xml", u"\\release\\input2.xml"}) {
    SCOPED_TRACE(std::filesystem::path(Host(copy)).filename().string());
    const auto file = Host(copy);
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("<parm name=\"AAUTHNAME\" value=\"490154203237518\"/>"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "value=\"********\""), 2u);
    int status = -1;
    platform::testing::RunCommand("xmllint --noout " + file.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    for (const auto& p : passwords) EXPECT_EQ(text.find(p), std::string::npos);
  }
  for (const auto& p : passwords) EXPECT_EQ(log.find(p), std::string::npos);
}

TEST_F(MgmtpassProgramTest, ASeventeenDigitSerialIsReportedShortOnceTheDocumentIsApplied) {
  modem_->WithInterpreter([](modem::Interpreter& m) { m.equipment().serial = "49015420323751899"; });
  ASSERT_EQ(RunMgmtpass(), 0) << Log();
  const std::string first = Log();
  EXPECT_NE(first.find("[Mgmtpass]Device IMEI=[49015420323751899]"), std::string::npos) << first;
  EXPECT_NE(first.find("[Mgmtpass]Replace IMEI using 490154203237518"), std::string::npos) << first;
  EXPECT_EQ(shell::setup::ReadDword(kRilKey, u"EnableShortIMEI"), 1u);
  // The driver reads the switch at the next request.
  ASSERT_EQ(RunMgmtpass(), 0) << Log();
  const std::string second = Log().substr(first.size());
  EXPECT_NE(second.find("[Mgmtpass]Device IMEI=[490154203237518]"), std::string::npos) << second;
}

TEST_F(MgmtpassProgramTest, NothingIsAppliedWithoutAUsableImei) {
  modem_->WithInterpreter([](modem::Interpreter& m) { m.equipment().serial = "49015420323"; });
  EXPECT_EQ(RunMgmtpass(), 102) << Log();
  std::string log = Log();
  EXPECT_NE(log.find("[Mgmtpass]Device IMEI=[49015420323]"), std::string::npos) << log;
  EXPECT_NE(log.find("[Mgmtpass][err]Generate server or client password error."), std::string::npos) << log;
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.AddRule({"AT+CGMI;", modem::Interpreter::Rule::Kind::kCme, {}, 10, false});
  });
  EXPECT_EQ(RunMgmtpass(), 102) << Log();
  log = Log();
  EXPECT_NE(log.find("[Mgmtpass][err]lineGetGeneralInfo failed, err=[0x80000048]"), std::string::npos) << log;
  EXPECT_NE(log.find("[Mgmtpass][err]Device IMEI cannot be read; nothing is applied."), std::string::npos) << log;
  EXPECT_EQ(log.find("DMProcessConfigXML"), std::string::npos) << log;
  EXPECT_FALSE(shell::setup::ReadDword(kRilKey, u"EnableShortIMEI"));
}

TEST(MgmtpassWithoutRadioTest, TheLineDoesNotOpenAndNothingIsApplied) {
  platform::testing::TestDevice device;
  EXPECT_EQ(RunMgmtpass(), 102);
  const std::string log = ReadFile(device.Folder() / "debug.log");
  EXPECT_NE(log.find("[Mgmtpass][err]lineOpen failed, err=[0x80000045]"), std::string::npos) << log;
  EXPECT_EQ(log.find("DMProcessConfigXML"), std::string::npos) << log;
  EXPECT_FALSE(shell::setup::ReadDword(kRilKey, u"EnableShortIMEI"));
  platform::reg::CloseStore();
}

}  // namespace
