// \Windows\Cardkeeper.exe as a process of a booted device (devmgr's Radiolink over the simulated
// modem), driven through its probe from the test's process: twelve entries at capacity 250 read in
// two chunks over the program's RIL session, an international 123 shown as +123, the name
// header's sort, the Talk key's call reaching the modem, and the send chooser starting the
// messaging program with its command line; and with the radio off, the start-up check's error.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"
#include "radio/apps/cardkeeper/tests/program_end.h"
#include "radio/ril/radiolink/tests/booted_radio.h"

namespace {

class CardkeeperBootedTest : public ril_test::BootedRadioTest {
 protected:
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(program_->pid()), request, &answer);
    return answer;
  }
  // Waits (bounded at 30 s) until the program's window tree holds `text`.
  bool WaitForTree(const std::string& text) {
    for (int i = 0; i < 1500; ++i) {
      if (Ask("tree").find(text) != std::string::npos) return true;
      Sleep(20);
    }
    return false;
  }
  // The order of two rows in the tree: true when `first` comes before `second`.
  bool Before(const std::string& first, const std::string& second) {
    const std::string tree = Ask("tree");
    const size_t a = tree.find(first), b = tree.find(second);
    return a != std::string::npos && b != std::string::npos && a < b;
  }
  bool Sent(const std::string& line, size_t from) {
    const auto transcript = modem_->Transcript();
    return from <= transcript.size() &&
           std::find(transcript.begin() + static_cast<long>(from), transcript.end(), line) != transcript.end();
  }
  static std::u16string TmailLine() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\Software\\Tests\\tmail", 0, 0, &key) != ERROR_SUCCESS) return {};
    char16_t text[600] = {};
    DWORD type = 0, bytes = sizeof text;
    RegQueryValueEx(key, u"CommandLine", nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes);
    RegCloseKey(key);
    return text;
  }

  std::unique_ptr<ril_test::Process> program_;
};

void IgnoreResult(uint32_t, platform::RilHresult, const void*, uint32_t, void*) {}

TEST_F(CardkeeperBootedTest, TheSimsPhonebookInTheProgramsWindow) {
  // The radio on, as the phone's shell switches it on at start.
  platform::HRIL ril = nullptr;
  ASSERT_EQ(platform::RIL_Initialize(1, IgnoreResult, nullptr, 0, nullptr, &ril), 0);
  EXPECT_GT(platform::RIL_SetEquipmentState(ril, ril::kEquipmentStateFull), 0);
  ASSERT_TRUE(WaitForLog("Radiolink: SIM ready")) << Log();
  platform::RIL_Deinitialize(ril);
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.sim().phonebook.clear();
    for (int i = 1; i <= 12; ++i) m.sim().phonebook[i] = {"55501" + std::to_string(10 + i), 129, "N" + std::to_string(100 - i)};
    m.sim().phonebook[5] = {"+123", 145, "Plus"};
    m.sim().phonebook_used = 12;
    m.sim().phonebook_total = 250;
  });
  const size_t from = modem_->Transcript().size();
  program_ = std::make_unique<ril_test::Process>(u"Cardkeeper.exe", nullptr);
  ASSERT_TRUE(program_->ok());
  ASSERT_TRUE(WaitForTree("\"5\\tPlus\\t+123\"")) << Ask("tree") << Log();
  ASSERT_TRUE(WaitForTree("\"12\\tN88\\t5550122\""));
  EXPECT_TRUE(Sent("AT+CPBR=1,10", from));
  EXPECT_TRUE(Sent("AT+CPBR=11,20", from));
  EXPECT_FALSE(Sent("AT+CPBR=21,30", from)) << "the used count was reached";
  EXPECT_TRUE(Before("\"12\\tN88", "\"1\\tN99")) << "by name";

  EXPECT_EQ(Ask("column 1000 1"), "ok");
  ASSERT_TRUE(WaitForTree("\"5\\tPlus"));
  for (int i = 0; i < 1500 && !Before("\"5\\tPlus", "\"12\\tN88"); ++i) Sleep(20);
  EXPECT_TRUE(Before("\"5\\tPlus", "\"1\\tN99")) << "the name header sorts descending" << Ask("tree");
  EXPECT_TRUE(Before("\"1\\tN99", "\"12\\tN88"));

  // "Plus" is the first row now: the Talk key calls it through the phone library and the driver.
  EXPECT_EQ(Ask("select 1000 0"), "ok");
  EXPECT_EQ(Ask("key 114"), "ok");
  EXPECT_TRUE(WaitForModemLine("ATD+123;")) << Log();

  EXPECT_EQ(Ask("softkey 1"), "ok");
  for (int i = 0; i < 1500 && Ask("menu 40006") != "ok"; ++i) Sleep(20);
  ASSERT_TRUE(WaitForTree("softkey 0 enabled=1 \"Select\"")) << Ask("tree");
  EXPECT_EQ(Ask("softkey 0"), "ok");
  for (int i = 0; i < 1500 && TmailLine().empty(); ++i) Sleep(20);
  EXPECT_EQ(TmailLine(), u"-service \"SMS\" -to \"Plus<+123>\"");
}

// The phone function is off: the start-up check shows its error and the program ends.
TEST_F(CardkeeperBootedTest, WithTheRadioOffTheProgramShowsTheErrorAndEnds) {
  const auto end = cardkeeper::testing::RunToEnd(device_.Folder(), CARDKEEPER);
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_NE(end.messages.find("SIM Manager\tThe phone function is disabled. Please turn on the phone function first in Linkpanel.\t"),
            std::string::npos)
      << end.messages;
  EXPECT_EQ(end.messages.find("SIM isn't inserted"), std::string::npos) << end.messages;
}

}  // namespace
