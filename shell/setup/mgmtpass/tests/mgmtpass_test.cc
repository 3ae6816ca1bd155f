// Mgmtpass: the derivation (its digest checked by openssl), the documents (checked by xmllint and
// the certificate's thumbprint by openssl), the run's order and failures, and the configuration
// manager applying the registry part.
#include "shell/setup/mgmtpass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/crypto/csp.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/config_manager.h"
#include "platform/testing/testing.h"
#include "shell/setup/setup.h"

namespace {

using shell::setup::DmPasswordForm;
using shell::setup::DerivePassword;

// A valid 15-digit IMEI. The base-36 text and the exit codes expected below depend on it.
constexpr char kImei[] = "490154203237518";

// `client` changes only the weights, as in RunMgmtpass. On failure DerivePassword leaves the
// zeroed buffer alone, so the result is an empty string.
std::string Derive(std::string_view imei, std::string_view server, bool client, const DmPasswordForm& form,
                   DWORD* rc) {
  char out[32] = {};
  *rc = DerivePassword(imei, server, client ? form.client_weights : form.server_weights, form, out, sizeof out);
  return out;
}

// A file that can't be opened reads as an empty string, so a check that text is absent passes for
// it; the tests also look for text that must be there.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Shell(const std::string& command) { return platform::testing::RunCommand(command); }

TEST(DmPasswordTest, FormAndDigestAgreeWithOpenssl) {
  platform::testing::TestDevice device;
  const auto form = DmPasswordForm::Defaults();
  // Starts at a value other than success, so the 0 checked below must come from the call.
  DWORD rc = 1;
  const std::string server = Derive(kImei, "Telvoran", false, form, &rc);
  ASSERT_EQ(rc, 0u);
  // Six digest digits and ten base-36 digits.
  EXPECT_EQ(server.size(), 16u);
  EXPECT_TRUE(std::regex_match(server, std::regex("[0-9a-z]{16}"))) << server;
  const std::string client = Derive(kImei, "Telvoran", true, form, &rc);
  ASSERT_EQ(rc, 0u);
  // The IMEI and the server are the same here, so the difference comes from the weights alone,
  // through the digest.
  EXPECT_NE(server, client);
  EXPECT_NE(server, Derive(kImei, "Telvoranlab", false, form, &rc));
  EXPECT_EQ(server, Derive(kImei, "Telvoran", false, form, &rc));

  // Undo the permutation (three times) to see the six digest characters and the base-36 IMEI.
  std::string text = server;
  for (int round = 0; round < 3; ++round) {
    std::string back = text;
    // The derivation sets place i from permutation[i], so the way back writes character i to place
    // permutation[i].
    for (size_t i = 0; i < 16; ++i) back[form.permutation[i]] = text[i];
    text = back;
  }
  EXPECT_EQ(text.substr(6), "4tqtqd78ni");  // 490154203237518 in base 36
  const std::string input = shell::setup::DmDigestInput(kImei, "Telvoran", form.server_weights);
  const auto file = device.Folder() / "digest.in";
  // The temporary stream closes at the end of the statement, so openssl reads a complete file. No
  // line break is added, as it would change the digest.
  std::ofstream(file, std::ios::binary) << input;
  // With -r the digest comes first on the line, so the form's positions can index the output
  // directly.
  const std::string md5 = Shell("openssl dgst -md5 -r " + file.string());
  ASSERT_GE(md5.size(), 32u);
  std::string picked;
  for (uint8_t p : form.digest_positions) picked += md5[p];
  EXPECT_EQ(text.substr(0, 6), picked);
}

TEST(DmPasswordTest, Errors) {
  const auto form = DmPasswordForm::Defaults();
  struct Case {
    const char* imei;
    DWORD rc;
  } cases[] = {{"49015420323751", 102}, {"4901542032375181", 102}, {"49015420323751a", 102}, {"", 100},
               {"49015420323751812", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imei);
    DWORD rc = 0;
    const std::string out = Derive(c.imei, "Telvoran", false, form, &rc);
    EXPECT_EQ(rc, c.rc);
    // This IMEI needs eleven base-36 digits, so the password has 6 + 11 characters.
    if (c.rc == 0) EXPECT_EQ(out.size(), 17u);
  }
  // Room for the 16 characters but not for the terminator, hence 101.
  char small[16];
  EXPECT_EQ(DerivePassword(kImei, "Telvoran", form.server_weights, form, small, sizeof small), 101u);
  EXPECT_EQ(DerivePassword(kImei, "Telvoran", form.server_weights, form, nullptr, 32), 100u);
  auto broken = form;
  // Now 4 appears twice and 11 not at all, which IsPermutation refuses.
  broken.permutation[0] = broken.permutation[1];
  char out[32];
  EXPECT_EQ(DerivePassword(kImei, "Telvoran", form.server_weights, broken, out, sizeof out), 100u);
}

TEST(DmPasswordTest, SettingsReplaceTheBuiltInValuesAndBadOnesAreIgnored) {
  platform::testing::TestDevice device;
  const auto defaults = DmPasswordForm::Defaults();
  DWORD rc = 0;
  const std::string before = Derive(kImei, "Telvoran", false, defaults, &rc);
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, shell::setup::kMgmtpassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &key, &disposition),
            ERROR_SUCCESS);
  const BYTE weights[15] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // The length is right, so this passes ReadBinary and is refused by the permutation check; the
  // three-byte ClientWeights below fails on its length instead.
  const BYTE bad_permutation[16] = {0};
  RegSetValueEx(key, u"ServerWeights", 0, REG_BINARY, weights, sizeof weights);
  RegSetValueEx(key, u"Permutation", 0, REG_BINARY, bad_permutation, sizeof bad_permutation);
  RegSetValueEx(key, u"ClientWeights", 0, REG_BINARY, weights, 3);
  const std::u16string nonce = u"bm9uY2U=";
  // The registry counts a string in bytes and with its terminator, hence the added one and the
  // factor of two.
  RegSetValueEx(key, u"ServerNonce", 0, REG_SZ, reinterpret_cast<const BYTE*>(nonce.c_str()),
                static_cast<DWORD>((nonce.size() + 1) * 2));
  RegCloseKey(key);
  const auto form = DmPasswordForm::FromSettings();
  EXPECT_EQ(form.server_weights, std::vector<uint8_t>(weights, weights + 15));
  // The rejected settings keep their defaults while the valid ones beside them take effect.
  EXPECT_EQ(form.permutation, defaults.permutation);
  EXPECT_EQ(form.client_weights, defaults.client_weights);
  EXPECT_EQ(form.server_nonce, nonce);
  // With all weights at 1 the two sums fall from 191 and 184 to 40 and 41, so the digest input
  // changes.
  EXPECT_NE(Derive(kImei, "Telvoran", false, form, &rc), before);
}

// Runs RunMgmtpass with hooks that supply `imei_` and record each document instead of applying it.
class MgmtpassTest : public ::testing::Test {
 protected:
  // Dereferences the mapping without a check, so the path must be one the test device can map.
  std::filesystem::path Host(std::u16string_view path) { return *platform::Device::Current().MapPath(path); }
  shell::setup::MgmtpassContext Context() {
    shell::setup::MgmtpassContext context;
    // The hooks capture the fixture and read its members when called, so a test may change `imei_`
    // or `first_result_` after building the context.
    context.read_imei = [this] { return imei_; };
    context.apply = [this](const std::u16string& document) {
      applied_.push_back(platform::ToUtf8(document));
      // The document is stored before this test, so size 1 means the first call; later calls
      // succeed.
      return applied_.size() == 1 ? first_result_ : ERROR_SUCCESS;
    };
    return context;
  }
  // Gives the server password and then the client password for each server, so server i has
  // indexes 2 * i and 2 * i + 1. The built-in form is used, so the context under test must hold
  // the same values.
  std::vector<std::string> Passwords() {
    const auto form = DmPasswordForm::Defaults();
    std::vector<std::string> out;
    DWORD rc = 0;
    for (const char* id : {"Telvoran", "Telvoranlab"}) {
      out.push_back(Derive(kImei, id, false, form, &rc));
      out.push_back(Derive(kImei, id, true, form, &rc));
    }
    return out;
  }

  platform::testing::TestDevice device_;
  std::optional<std::string> imei_ = std::string(kImei);
  LONG first_result_ = ERROR_SUCCESS;
  std::vector<std::string> applied_;
};

TEST_F(MgmtpassTest, BothDocumentsAreValidAndTheCopiesAndTheLogHoldNoPassword) {
  // The folder's presence is what makes the run write copies, so it has to exist beforehand.
  std::filesystem::create_directories(Host(u"\\release"));
  // Has to be in place before the run whose log lines are examined below.
  platform::DebugCapture capture;
  first_result_ = ERROR_INVALID_DATA;  // the second is applied all the same
  // The refused first document doesn't change the exit code.
  EXPECT_EQ(shell::setup::RunMgmtpass(Context()), 0);
  ASSERT_EQ(applied_.size(), 2u);
  const auto passwords = Passwords();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string& doc = applied_[i];
    EXPECT_NE(doc.find("value=\"" + passwords[2 * i] + "\""), std::string::npos);
    EXPECT_NE(doc.find("value=\"" + passwords[2 * i + 1] + "\""), std::string::npos);
    EXPECT_NE(doc.find("<parm name=\"AAUTHNAME\" value=\"490154203237518\"/>"), std::string::npos);
    EXPECT_NE(doc.find(i == 0 ? "\"PROVIDER-ID\" value=\"Telvoran\"" : "\"PROVIDER-ID\" value=\"Telvoranlab\""),
              std::string::npos);
    // No placeholder may be left in a document that was applied.
    EXPECT_EQ(doc.find("_PASSWD"), std::string::npos);
    EXPECT_EQ(doc.find("USER_NAME"), std::string::npos);
    const auto file = device_.Folder() / ("doc" + std::to_string(i) + ".xml");
    std::ofstream(file) << doc;
    // Starts at -1, so a 0 can only come from the command.
    int status = -1;
    platform::testing::RunCommand("xmllint --noout " + file.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0);
    // The thumbprint characteristic names the certificate's SHA-1 fingerprint.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<characteristic type=\"([0-9a-f]{40})\">")));
    std::smatch c;
    ASSERT_TRUE(std::regex_search(doc, c, std::regex("\"EncodedCertificate\" value=\"([A-Za-z0-9+/=]+)\"")));
    const auto cert = device_.Folder() / "root.b64";
    std::ofstream(cert) << c[1].str();
    std::string fingerprint =
        platform::testing::RunCommand("base64 -d " + cert.string() + " | openssl x509 -inform DER -noout -fingerprint -sha1");
    // Drops the label up to the equals sign first, because its letters could pass for hex digits
    // in the loop below.
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    std::string hex;
    for (char ch : fingerprint) {
      // Removes the colons and the line end and lowers the case, so "CF:1A" becomes "cf1a" like
      // the thumbprint in the document.
      if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::tolower(ch));
    }
    EXPECT_EQ(hex, m[1].str());
  }
  const std::string copy1 = ReadFile(Host(u"\\release\\input.xml"));
  const std::string copy2 = ReadFile(Host(u"\\release\\input2.xml"));
  EXPECT_NE(copy1.find("490154203237518"), std::string::npos);
  EXPECT_NE(copy2.find("Telvoranlab"), std::string::npos);
  std::string log;
  for (const auto& line : capture.Lines()) log += line + "\n";
  // None of the four passwords may turn up in either copy or in the log.
  for (const auto& p : passwords) {
    EXPECT_EQ(copy1.find(p), std::string::npos);
    EXPECT_EQ(copy2.find(p), std::string::npos);
    EXPECT_EQ(log.find(p), std::string::npos);
  }
  EXPECT_NE(log.find("[Mgmtpass]Device IMEI=[490154203237518]"), std::string::npos);
  // ERROR_INVALID_DATA is 13, printed as 0xd; it is the answer the fixture gave for the first
  // document.
  EXPECT_NE(log.find("[Mgmtpass]DMProcessConfigXML result=[0xd]"), std::string::npos);
  EXPECT_NE(log.find("[Mgmtpass]DMProcessConfigXML result=[0x0]"), std::string::npos);
}

TEST_F(MgmtpassTest, WithoutReleaseNoCopyIsWritten) {
  EXPECT_EQ(shell::setup::RunMgmtpass(Context()), 0);
  EXPECT_EQ(applied_.size(), 2u);
  // The run must not create the folder itself.
  EXPECT_FALSE(std::filesystem::exists(Host(u"\\release")));
}

TEST_F(MgmtpassTest, NoDocumentIsAppliedWhenADerivationFailsOrTheImeiIsBad) {
  // Eleven digits: cutting to 15 leaves them as they are, and the derivation refuses the length.
  imei_ = "49015420323";
  EXPECT_EQ(shell::setup::RunMgmtpass(Context()), 102);
  // Here the run ends before any derivation, with the same code as for a bad IMEI.
  imei_ = std::nullopt;
  EXPECT_EQ(shell::setup::RunMgmtpass(Context()), 102);
  imei_ = std::string(kImei);
  auto context = Context();
  // The server password of the first server still succeeds, so this reaches the second derivation,
  // which reports empty weights as missing input.
  context.form.client_weights.clear();  // the client password cannot be derived
  EXPECT_EQ(shell::setup::RunMgmtpass(context), 100);
  // Covers all three runs above, as they share one fixture.
  EXPECT_TRUE(applied_.empty());
}

TEST_F(MgmtpassTest, TheConfigurationManagerAppliesTheRegistryPart) {
  auto context = Context();
  context.apply = shell::setup::ApplyWithConfigManager;
  // The list may already hold documents from earlier tests, so the check counts the increase.
  const size_t before = platform::shell::ProcessedConfigDocuments().size();
  EXPECT_EQ(shell::setup::RunMgmtpass(context), 0);
  EXPECT_EQ(platform::shell::ProcessedConfigDocuments().size(), before + 2);
  // Reads back the value carried by the Registry part of the documents, which shows that it was
  // carried out and not just accepted.
  EXPECT_EQ(shell::setup::ReadDword(u"Drivers\\BuiltIn\\RIL", u"EnableShortIMEI"), 1u);
}

TEST(ConfigManagerTest, DocumentsThatDoNotParseApplyNothing) {
  platform::testing::TestDevice device;
  // Each entry breaks one rule: empty text, a wrong root, an unclosed root, a number with a letter
  // in it, an unknown registry root, a mismatched end tag, an unknown entity, and two roots.
  const char* bad[] = {
      "",
      "<other/>",
      "<wap-provisioningdoc>",
      "<wap-provisioningdoc><characteristic type=\"Registry\"><characteristic type=\"HKLM\\A\">"
      "<parm name=\"X\" datatype=\"integer\" value=\"12x\"/></characteristic></characteristic></wap-provisioningdoc>",
      "<wap-provisioningdoc><characteristic type=\"Registry\"><characteristic type=\"HKXX\\A\">"
      "<parm name=\"X\" value=\"1\"/></characteristic></characteristic></wap-provisioningdoc>",
      "<wap-provisioningdoc><characteristic type=\"A\"></parm></wap-provisioningdoc>",
      "<wap-provisioningdoc><parm name=\"a\" value=\"&bad;\"/></wap-provisioningdoc>",
      "<wap-provisioningdoc></wap-provisioningdoc><wap-provisioningdoc></wap-provisioningdoc>",
  };
  for (const char* doc : bad) {
    SCOPED_TRACE(doc);
    // The answer pointer may be null.
    EXPECT_EQ(platform::shell::DMProcessConfigXML(doc, nullptr), ERROR_INVALID_DATA);
  }
  // Adds parts a parser must step over, a declaration and a comment, and a parm without a
  // datatype, which is stored as a string.
  const std::string good =
      "<?xml version=\"1.0\"?><wap-provisioningdoc version=\"1.1\"><!-- c --><characteristic type=\"Registry\">"
      "<characteristic type=\"HKLM\\Software\\A\"><parm name=\"N\" datatype=\"integer\" value=\"7\"/>"
      "<parm name=\"S\" value=\"a&amp;b\"/></characteristic></characteristic></wap-provisioningdoc>";
  std::string answer;
  EXPECT_EQ(platform::shell::DMProcessConfigXML(good, &answer), ERROR_SUCCESS);
  EXPECT_EQ(answer, good);
  EXPECT_EQ(shell::setup::ReadDword(u"Software\\A", u"N"), 7u);
  // The entity is decoded before the value is stored.
  EXPECT_EQ(shell::setup::ReadString(u"Software\\A", u"S"), u"a&b");
}

}  // namespace
